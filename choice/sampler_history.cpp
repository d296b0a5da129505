// The history objects of the logit sampler. Level 1 gives one summary row per phase (the range of
// the blocks' scales and rates when there are several blocks), level 2 one row per block.
#include "choice/sampler_history.h"

#include <algorithm>
#include <cstring>

#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"

namespace zyl {

namespace {

constexpr int32_t kNoHistory = 99;
// Equals the length of "Random Effects", the longer of the two labels written to the Parameter
// column.
constexpr int32_t kParameterWidth = 14;

struct HistoryObject {
  const char* name;
  int32_t label;  // message of the procedure's group
  const char* template_name;
  RdvObject* ChoiceRunContext::*object;
};
// The order matters: ch_smp_history_row turns kind 1, 2 or 3 into index 0, 1 or 2 here.
constexpr HistoryObject kObjects[3] = {
    {"TuningHistory", 201, "Stat.Kestran.TuningHistory", &ChoiceRunContext::tuning_history},
    {"BurnInHistory", 202, "Stat.Kestran.BurnInHistory", &ChoiceRunContext::burnin_history},
    {"SamplingHistory", 203, "Stat.Kestran.SamplingHistory", &ChoiceRunContext::sampling_history},
};

void check(int32_t status) {
  if (status < 0) rdv_on_failure(status);
}

RdvObject* manager_of(const ChoiceRunContext* ctx) {
  const auto* conn = ctx->rdv_connection;
  return conn ? conn->manager : nullptr;
}

// The exported functions that call the manager test this first, because manager_of may return null
// and bind and end do not check it again.
bool active(const ChoiceRunContext* ctx) { return ctx->history_level != kNoHistory && manager_of(ctx); }

LogitSamplerWork* work_of(ChoiceRunContext* ctx) { return ctx->sampler_work; }
ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }

// Gives 0 when there is no work record or q is 0, so loops over the per-subject arrays do not run
// then.
int64_t subjects_of(ChoiceRunContext* ctx) {
  const LogitSamplerWork* w = work_of(ctx);
  return w && w->q > 0 ? w->subjects : 0;
}

// With n = 3, q = 2 and 50 subjects this is 1 + 50 = 51; with q = 0 it is 1.
int64_t block_count(ChoiceRunContext* ctx) {
  const LogitSamplerWork* w = work_of(ctx);
  return (w && w->n > 0 ? 1 : 0) + subjects_of(ctx);
}

// Registers the address of the cell, not a value, so the cell must stay in place while rows are
// written. Only kind 6, the text column, passes the fourth attribute with the width.
void column(RdvObject* data, const char* name, int32_t kind, void* cell) {
  RdvAttribute a[4] = {rdv_string(138, host_string(name, -1)), rdv_cell(285, cell), rdv_int(103, kind),
                       rdv_int(289, kParameterWidth)};
  check(rdv_invoke(data, nullptr, RDV_DEFINE_COLUMN, kind == 6 ? 4 : 3, a));
}

// Passes no values: the registered cells must be filled before the call.
void write_row(RdvObject* data) {
  check(rdv_invoke(data, nullptr, RDV_WRITE_ROW, 0, nullptr));
}

// The field is padded with blanks and gets no terminating null. Clearing it first keeps the last
// letter of "Random Effects" from staying behind the shorter "Fixed Effects". The text must fit
// the field.
void set_label(ChoiceModelSpec* spec, const char* text) {
  std::memset(spec->history_label, ' ', sizeof spec->history_label);
  std::memcpy(spec->history_label, text, std::strlen(text));
}

// The call returns the binding in a[0]. All three objects share the one tuning_binding field, so a
// binding must be ended before the next is made, or its handle is lost.
void bind(ChoiceRunContext* ctx, int32_t index) {
  RdvAttribute a[3] = {rdv_handle(0, nullptr), rdv_handle(0, ctx->*kObjects[index].object),
                       rdv_string(339, host_string(kObjects[index].template_name, -1))};
  check(rdv_invoke(manager_of(ctx), nullptr, RDV_BIND_TEMPLATE, 3, a));
  ctx->tuning_binding = a[0].value.ptr;
}

// Ends the rows first, then releases the binding that bind stored, and clears the field for the
// next object.
void end(ChoiceRunContext* ctx, int32_t index) {
  RdvAttribute e[1] = {rdv_int(291, 1)};
  check(rdv_invoke(ctx->*kObjects[index].object, nullptr, RDV_END_ROWS, 1, e));
  RdvAttribute r[1] = {rdv_handle(0, ctx->tuning_binding)};
  check(rdv_invoke(manager_of(ctx), nullptr, RDV_RELEASE, 1, r));
  ctx->tuning_binding = nullptr;
}

}  // namespace

double ch_smp_history_phase_value(int32_t kind) { return special_missing(kind == 2 ? 'B' : 'S'); }

void ch_smp_history_columns(RdvObject** slot, ChoiceRunContext* ctx) {
  auto* data = *slot;
  if (!data) return;
  const bool walk = ctx->algorithm == 2;
  column(data, "Phase", 5, &ctx->history_phase);
  if (ctx->history_level == 2) {
    column(data, "Parameter", 6, spec_of(ctx)->history_label);
    column(data, "Block", 3, &ctx->history_block);
    if (walk) column(data, "Scale", 5, &ctx->history_scale);
    column(data, "AcceptRate", 5, &ctx->history_accept_rate);
    return;
  }
  // The count comes from the sampler's work record, which must therefore be set up before the
  // objects are opened. With 0 blocks, Phase is the only column.
  const int64_t blocks = block_count(ctx);
  if (blocks == 1) {
    if (walk) column(data, "Scale", 5, &ctx->history_scale);
    column(data, "AcceptRate", 5, &ctx->history_accept_rate);
  } else if (blocks >= 2) {
    if (walk) {
      column(data, "ScaleLow", 5, &ctx->history_scale_low);
      column(data, "ScaleHigh", 5, &ctx->history_scale_high);
    }
    column(data, "ARLow", 5, &ctx->history_ar_low);
    column(data, "ARHigh", 5, &ctx->history_ar_high);
  }
}

void ch_smp_history_open(ChoiceRunContext* ctx) {
  if (!active(ctx)) return;
  for (int32_t i = 0; i < 3; ++i) {
    RdvAttribute a[7] = {rdv_text(143, "rdv", 3),
                         rdv_text(146, "data", 4),
                         rdv_handle(144, nullptr),
                         rdv_int(148, -1),
                         rdv_int(332, 1),
                         rdv_string(138, host_string(kObjects[i].name, -1)),
                         rdv_string(296, host_message_string(kGroupKestran, kObjects[i].label))};
    check(rdv_invoke(manager_of(ctx), nullptr, RDV_OPEN, 7, a));
    // The call hands back the new object in a[2]; if that is null, no columns are defined and no
    // rows begun.
    RdvObject** slot = &(ctx->*kObjects[i].object);
    *slot = static_cast<RdvObject*>(a[2].value.ptr);
    ch_smp_history_columns(slot, ctx);
    if (*slot) check(rdv_invoke(*slot, nullptr, RDV_BEGIN_ROWS, 0, nullptr));
  }
}

void ch_smp_history_begin_tuning(ChoiceRunContext* ctx) {
  if (active(ctx) && ctx->tuning_history) bind(ctx, 0);
}

void ch_smp_history_end_tuning(ChoiceRunContext* ctx) {
  if (active(ctx) && ctx->tuning_history) end(ctx, 0);
}

void ch_smp_history_row(ChoiceRunContext* ctx, int32_t kind) {
  const int32_t index = kind - 1;
  if (!active(ctx) || index < 0 || index > 2 || !(ctx->*kObjects[index].object)) return;
  // A phase with no iterations gets no row.
  const int32_t length = kind == 2 ? ctx->nbi : kind == 3 ? ctx->nmc : ctx->ntu;
  if (length < 1) return;
  auto* data = ctx->*kObjects[index].object;
  ctx->history_phase = kind == 1 ? ctx->tune_phase : ch_smp_history_phase_value(kind);
  // Tuning writes a row for each of its phases under one binding, held between begin_tuning and
  // end_tuning, so it is not bound here.
  if (kind != 1) bind(ctx, index);
  const LogitSamplerWork* w = work_of(ctx);
  const bool fixed = w && w->n > 0;
  const int64_t N = subjects_of(ctx);
  if (ctx->history_level == 2) {
    ChoiceModelSpec* spec = spec_of(ctx);
    if (fixed) {
      set_label(spec, "Fixed Effects");
      ctx->history_block = 1;
      ctx->history_accept_rate = ctx->fixed_accept_rate;
      ctx->history_scale = ctx->current_scale;
      write_row(data);
    }
    set_label(spec, "Random Effects");
    for (int64_t g = 0; g < N; ++g) {
      // Block 1 is reserved for the fixed effects even when there are none: subject index 0 is
      // block 2, index 1 is block 3.
      ctx->history_block = static_cast<int32_t>(g + 2);
      ctx->history_accept_rate = ctx->subject_accept_rates[g];
      ctx->history_scale = ctx->subject_scales[g];
      write_row(data);
    }
  } else {
    bool started = false;
    // The first block sets both ends of each range and the single-block cells; later ones only
    // widen the ranges. Rates 0.25, 0.40 and 0.31 give ARLow 0.25 and ARHigh 0.40.
    auto take = [&](double scale, double rate) {
      if (!started) {
        ctx->history_scale = ctx->history_scale_low = ctx->history_scale_high = scale;
        ctx->history_accept_rate = ctx->history_ar_low = ctx->history_ar_high = rate;
        started = true;
        return;
      }
      ctx->history_scale_low = std::min(ctx->history_scale_low, scale);
      ctx->history_scale_high = std::max(ctx->history_scale_high, scale);
      ctx->history_ar_low = std::min(ctx->history_ar_low, rate);
      ctx->history_ar_high = std::max(ctx->history_ar_high, rate);
    };
    if (fixed) take(ctx->current_scale, ctx->fixed_accept_rate);
    for (int64_t g = 0; g < N; ++g) take(ctx->subject_scales[g], ctx->subject_accept_rates[g]);
    write_row(data);
  }
  if (kind != 1) end(ctx, index);
}

}  // namespace zyl
