// The sampler extension vxbsamp: an adaptive multivariate random-walk
// Metropolis sampler over the parameters a HostSamplerSettings record describes.
//
// Settled here: the proposal is N(x, (c^2 / p) C) with C the settings'
// covariance (the identity without one) and c the initial scale (2.38 when not
// positive). Tuning runs up to MAXTUNE phases of NTU draws and adapts at every
// draw: log c moves towards the target rate a (0.45, 0.35 or 0.234 by
// dimension) by a Robbins-Monro step, and in the first half of each phase C
// becomes, every 50 draws, TUNEWT times the covariance of the tuning draws since
// the start of phase ceil(k/2) (up to phase 6; later, a span of at least the last
// quarter of the phases) plus the rest of the old one (when that mixture is
// positive definite). C is held in the second half; tuning stops once
// MINTUNE phases ran, that half's rate lies within ACCEPTTOL of a and C moved
// little over the phase. Then NBI burn-in draws and NMC draws of
// which every THIN-th is kept (Iteration NBI + 1 + m THIN). A proposal outside
// the bounds, or whose log posterior is not finite, is rejected without
// calling the callback again. The log posterior is evaluated one point at a
// time. The kept draws go to a sample table of vxtab: Iteration, the p
// parameters and, when asked, LogLike and LogPost.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "host/abi/host_sampler.h"
#include "host/abi/output_table.h"
#include "host/abi/table_factory.h"
#include "host/abi/types.h"
#include "platform/extensions.h"

namespace zyl::host {

namespace {

struct SamplerImpl {
  HostSamplerObject abi{};  // first
  ExtensionInstance* tab = nullptr;
  TableFactory* factory = nullptr;
  OutputTable* table = nullptr;
};

// Lower Cholesky factor of a packed matrix into a dense p x p; false when not
// positive definite.
bool factor(const std::vector<double>& packed, int32_t p, std::vector<double>& L) {
  L.assign(static_cast<size_t>(p) * p, 0.0);
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double s = packed[static_cast<size_t>(i) * (i + 1) / 2 + j];
      for (int32_t k = 0; k < j; ++k) s -= L[static_cast<size_t>(i) * p + k] * L[static_cast<size_t>(j) * p + k];
      if (i == j) {
        if (!(s > 0) || !std::isfinite(s)) return false;
        L[static_cast<size_t>(i) * p + i] = std::sqrt(s);
      } else {
        L[static_cast<size_t>(i) * p + j] = s / L[static_cast<size_t>(j) * p + j];
      }
    }
  return true;
}

// Draws between two refreshes of the proposal shape during tuning.
constexpr int32_t kRefresh = 50;
// How far the shape may move in a phase for tuning to stop after it.
constexpr double kSettled = 1.25;

double target_rate(int32_t p) { return p <= 1 ? 0.45 : p <= 4 ? 0.35 : 0.234; }

// Sums of tuning draws and of their cross products (packed).
struct Sums {
  explicit Sums(int32_t p)
      : sum(static_cast<size_t>(p)), cross(static_cast<size_t>(p) * (p + 1) / 2) {}
  void clear() {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(cross.begin(), cross.end(), 0.0);
    count = moves = 0;
  }
  void add(const double* x, bool moved) {
    for (size_t i = 0; i < sum.size(); ++i) {
      sum[i] += x[i];
      for (size_t j = 0; j <= i; ++j) cross[i * (i + 1) / 2 + j] += x[i] * x[j];
    }
    ++count;
    moves += moved ? 1 : 0;
  }
  std::vector<double> sum, cross;
  int64_t count = 0, moves = 0;
};

class Chain {
 public:
  Chain(HostSamplerSettings* s) : s_(s), p_(s->parameter_count), rng_(static_cast<uint64_t>(s->seed)) {
    x_.assign(s->start, s->start + p_ + 1);
    y_ = x_;
    cov_.assign(static_cast<size_t>(p_) * (p_ + 1) / 2, 0.0);
    if (s->covariance)
      std::copy(s->covariance, s->covariance + cov_.size(), cov_.begin());
    if (!s->covariance || !factor(cov_, p_, L_)) {
      std::fill(cov_.begin(), cov_.end(), 0.0);
      for (int32_t i = 0; i < p_; ++i) cov_[static_cast<size_t>(i) * (i + 1) / 2 + i] = 1.0;
      factor(cov_, p_, L_);
    }
    scale_ = s->initial_scale > 0 ? s->initial_scale : 2.38;
    z_.assign(static_cast<size_t>(p_), 0.0);
  }

  // The log posterior at the start: false when it does not evaluate.
  bool start() {
    if (!inside(x_.data())) clamp(x_.data());
    current_ = evaluate(x_.data());
    return std::isfinite(current_);
  }

  // One Metropolis step; true when accepted.
  bool step() {
    const double c = scale_ / std::sqrt(static_cast<double>(p_));
    for (auto& v : z_) v = normal_(rng_);
    for (int32_t i = 0; i < p_; ++i) {
      double t = x_[static_cast<size_t>(i)];
      for (int32_t k = 0; k <= i; ++k) t += c * L_[static_cast<size_t>(i) * p_ + k] * z_[static_cast<size_t>(k)];
      y_[static_cast<size_t>(i)] = t;
    }
    const double u = uniform_(rng_);
    if (!inside(y_.data())) return false;
    const double candidate = evaluate(y_.data());
    if (!std::isfinite(candidate)) return false;
    if (candidate - current_ >= 0 || std::log(u) < candidate - current_) {
      x_.swap(y_);
      current_ = candidate;
      return true;
    }
    return false;
  }

  // The tuning phases. The proposal adapts at every step: the log scale follows the acceptance
  // (a Robbins-Monro step towards a), and every kRefresh draws the shape takes TUNEWT of the
  // covariance of the later tuning draws (the rest from the old shape). A shape estimated from
  // one phase of a chain that barely moves is smaller than the posterior, and a scale rescued
  // only once per phase never catches up with it; the start's shape (an identity for the nest
  // parameters) can be wrong by orders of magnitude.
  void tune() {
    const int32_t n = s_->tune_draws;
    if (n <= 0 || s_->max_tune <= 0) return;
    const double a = target_rate(p_);
    const double tolerance = s_->accept_tolerance > 0 ? s_->accept_tolerance : 0.075;
    const double weight = s_->tune_weight > 0 && s_->tune_weight <= 1 ? s_->tune_weight : 0.75;
    // The draws' sums since the latest of the phases 2, 3, 5, 9, 17, ... began, and over the span
    // before it: together the phases from ceil(k/2) on up to phase 6, at least the last quarter
    // after.
    Sums recent(p_), earlier(p_);
    std::vector<double> mean(static_cast<size_t>(p_)), mixed(cov_.size()), L;
    double log_scale = std::log(scale_);
    int64_t t = 0;
    for (int32_t phase = 1; phase <= s_->max_tune; ++phase) {
      if (phase >= 2 && ((phase - 1) & (phase - 2)) == 0) {
        std::swap(earlier, recent);
        recent.clear();
      }
      // The shape is refreshed in the first half of a phase and held in the second, whose rate
      // decides whether tuning stops.
      const int32_t half = n / 2;
      const std::vector<double> before = L_;
      int32_t accepted = 0;
      for (int32_t k = 0; k < n; ++k) {
        const bool moved = step();
        accepted += moved && k >= half ? 1 : 0;
        ++t;
        log_scale += std::min(0.5, 2.0 / std::sqrt(static_cast<double>(t))) * ((moved ? 1.0 : 0.0) - a);
        log_scale = std::clamp(log_scale, -30.0, 10.0);
        scale_ = std::exp(log_scale);
        recent.add(x_.data(), moved);
        if (k < half && ((k + 1) % kRefresh == 0 || k + 1 == half)) reshape(recent, earlier, weight, mean, mixed, L);
      }
      const double rate = static_cast<double>(accepted) / (n - half);
      if (phase >= std::max(s_->min_tune, 1) && std::fabs(rate - a) <= tolerance && settled(before)) break;
    }
  }

  const double* point() const { return x_.data(); }
  double log_posterior() const { return current_; }

 private:
  // The shape from the pooled draws of both spans; kept when they moved too little to say
  // anything or the mixture is not positive definite.
  void reshape(const Sums& recent, const Sums& earlier, double weight, std::vector<double>& mean,
               std::vector<double>& mixed, std::vector<double>& L) {
    const auto P = static_cast<size_t>(p_);
    const int64_t count = recent.count + earlier.count, moved = recent.moves + earlier.moves;
    if (count < 2 || moved < 2 * static_cast<int64_t>(P)) return;
    const double m = static_cast<double>(count);
    for (size_t i = 0; i < P; ++i) mean[i] = recent.sum[i] + earlier.sum[i];
    for (size_t i = 0; i < P; ++i)
      for (size_t j = 0; j <= i; ++j) {
        const size_t o = i * (i + 1) / 2 + j;
        const double sample = (recent.cross[o] + earlier.cross[o] - mean[i] * mean[j] / m) / (m - 1);
        mixed[o] = weight * sample + (1 - weight) * cov_[o];
      }
    if (factor(mixed, p_, L)) {
      cov_.swap(mixed);
      L_.swap(L);
    }
  }

  // Whether the shape moved little from the one factored in before: the mean eigenvalue of
  // C_before^-1 C and of its inverse, ||B^-1 L||^2 / p and ||L^-1 B||^2 / p, both within kSettled.
  bool settled(const std::vector<double>& before) const {
    auto spread = [this](const std::vector<double>& A, const std::vector<double>& B) {
      // ||A^-1 B||_F^2 with A and B lower triangular: column by column by forward substitution.
      const size_t P = static_cast<size_t>(p_);
      double total = 0;
      std::vector<double> c(P);
      for (size_t j = 0; j < P; ++j) {
        for (size_t i = 0; i < P; ++i) {
          double v = B[i * P + j];
          for (size_t k = 0; k < i; ++k) v -= A[i * P + k] * c[k];
          c[i] = v / A[i * P + i];
          total += c[i] * c[i];
        }
      }
      return total / static_cast<double>(P);
    };
    return spread(before, L_) <= kSettled && spread(L_, before) <= kSettled;
  }

  bool inside(const double* v) const {
    for (int32_t i = 0; i < p_; ++i) {
      if (s_->lower && v[i] < s_->lower[i]) return false;
      if (s_->upper && v[i] > s_->upper[i]) return false;
    }
    return true;
  }
  void clamp(double* v) const {
    for (int32_t i = 0; i < p_; ++i) {
      if (s_->lower) v[i] = std::max(v[i], s_->lower[i]);
      if (s_->upper) v[i] = std::min(v[i], s_->upper[i]);
    }
  }
  double evaluate(double* v) {
    double sum = 0;
    for (int32_t k = 0; k < std::max(s_->callback_count, 1); ++k) {
      const HostSamplerCallback& cb = s_->callbacks[k];
      if (!cb.log_posterior) return -HUGE_VAL;
      const double value = cb.log_posterior(v, cb.user_data);
      if (!std::isfinite(value) || is_missing(value)) return -HUGE_VAL;
      sum += value;
    }
    return sum;
  }

  HostSamplerSettings* s_;
  int32_t p_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_;
  std::uniform_real_distribution<double> uniform_;
  std::vector<double> x_, y_, cov_, L_, z_;
  double scale_ = 2.38;
  double current_ = 0;
};

bool make_table(SamplerImpl* o, HostSamplerSettings* s, std::vector<OutputColumn*>& columns) {
  o->tab = load_extension("vxtab");
  if (!o->tab) return false;
  auto make_factory = extension_view<TabInstance>(o->tab)->make_factory;
  TableFactoryParams params{};
  params.one = 1;
  params.one2 = 1;
  o->factory = make_factory ? make_factory(o->tab, &params, nullptr) : nullptr;
  if (!o->factory) return false;
  static const char16_t kName[] = u"ByPostSample";
  TableCreateRecord req{};
  req.storage = kTableRowStore;
  req.name_length = 12;
  req.name = kName;
  req.sample_table = 1;
  req.name_kind = kTableNamesNarrow;
  o->table = o->factory->ops->create(o->factory, &req, nullptr);
  if (!o->table) return false;
  auto add = [&](const char* name, const char* label) {
    ColumnSpec c{};
    c.name = name;
    c.label = label;
    c.kind = kColumnDouble;
    c.width = 8;
    OutputColumn* column = o->table->ops->add_column(o->table, &c, nullptr);
    columns.push_back(column);
    return column != nullptr;
  };
  if (!add("Iteration", "Iteration")) return false;
  for (int32_t i = 0; i < s->parameter_count; ++i) {
    const char* name = s->parameters && s->parameters[i].name ? s->parameters[i].name : "";
    if (!add(name, name)) return false;
  }
  if (s->store_loglike && (!add("LogLike", "Log Likelihood") || !add("LogPost", "Log Posterior"))) return false;
  return true;
}

void destroy_table(SamplerImpl* o) {
  if (o->factory && o->table && o->factory->ops->destroy) o->factory->ops->destroy(o->factory, nullptr, nullptr, &o->table);
  o->table = nullptr;
  if (o->factory && o->factory->ops->release) o->factory->ops->release(&o->factory);
  o->factory = nullptr;
  if (o->tab && o->tab->release) o->tab->release(o->tab);
  o->tab = nullptr;
}

int32_t run(HostSamplerObject* object, HostSamplerSettings* s) {
  auto* o = reinterpret_cast<SamplerImpl*>(object);
  if (!s || s->parameter_count <= 0 || !s->start || !s->callbacks || s->callback_count < 1 || s->thin < 0 ||
      s->draws < 0 || s->burn_in < 0)
    return -1;
  destroy_table(o);
  s->result = nullptr;
  std::vector<OutputColumn*> columns;
  if (!make_table(o, s, columns)) {
    destroy_table(o);
    return -1;
  }
  const int32_t p = s->parameter_count;
  Chain chain(s);
  if (!chain.start()) return -1;
  chain.tune();
  const int32_t thin = std::max(s->thin, 1);
  auto* dic = s->dic ? s->dic_record : nullptr;
  if (dic) {
    dic->loglik_sum = 0;
    dic->kept_draws = 0;
    dic->parameter_count = p;
    if (dic->parameter_sums) std::fill(dic->parameter_sums, dic->parameter_sums + p, 0.0);
  }
  for (int32_t t = 0; t < s->burn_in; ++t) chain.step();
  double iteration = s->burn_in + 1.0;
  for (int32_t t = 0; t < s->draws; ++t) {
    chain.step();
    if (t % thin != 0) continue;
    const double* x = chain.point();
    auto put = [&](size_t k, double v) { columns[k]->ops->set_value(columns[k], &v, 1); };
    put(0, iteration);
    for (int32_t i = 0; i < p; ++i) put(static_cast<size_t>(i) + 1, x[i]);
    if (s->store_loglike) {
      put(static_cast<size_t>(p) + 1, x[p]);
      put(static_cast<size_t>(p) + 2, chain.log_posterior());
    }
    if (o->table->ops->commit_row(o->table) != 0) return -1;
    if (dic) {
      dic->loglik_sum += x[p];
      dic->kept_draws += 1;
      if (dic->parameter_sums)
        for (int32_t i = 0; i < p; ++i) dic->parameter_sums[i] += x[i];
    }
    iteration += thin;
  }
  if (o->table->ops->finish && o->table->ops->finish(o->table) != 0) return -1;
  std::copy(chain.point(), chain.point() + p + 1, s->start);
  s->result = o->table;
  return 0;
}

void destroy(HostSamplerObject** holder, HostSamplerSettings* s) {
  if (!holder || !*holder) return;
  auto* o = reinterpret_cast<SamplerImpl*>(*holder);
  destroy_table(o);
  if (s) s->result = nullptr;
  delete o;
  *holder = nullptr;
}

const HostSamplerOps kOps = {&destroy, &run};

HostSamplerObject* create(ExtensionInstance*, const HostSamplerCreate* request) {
  if (!request || request->one != 1) return nullptr;
  auto* o = new (std::nothrow) SamplerImpl;
  if (!o) return nullptr;
  o->abi.ops = &kOps;
  return &o->abi;
}

}  // namespace

void setup_vxbsamp(ExtensionImpl* e) { set_slot(e, kHostSamplerCreateSlot, &create); }

}  // namespace zyl::host
