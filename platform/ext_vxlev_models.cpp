// vxlev models: creating a model with its options and its response, trials and offset variables,
// adding its effects, and ending it.
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"

namespace zyl::host {

namespace {

// Counts units of the name as it came: bytes for a plain name, UTF-16 units for a wide one, whose
// UTF-8 text can therefore be longer than this.
constexpr int32_t kLongestName = 32767;

// Names stay in UTF-16 as the module gave them; messages need them in UTF-8.
std::string model_name(const LevModel& m) { return utf16_to_utf8(m.name.data(), static_cast<long>(m.name.size())); }

}  // namespace

// Returns the record inside the new model, or null after a message. The model joins the instance's
// list only once every check has passed, so a refused request leaves no half-built model behind.
LevModelRecord* lev_create_model(LevInstance* instance, const LevModelRequest* request) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return nullptr;
  lev_adopt_feed(impl);
  if (!lev_begin(impl, LevOp::create_model)) {
    lev_fail(impl, "ERROR: The levelization could not create a model.");
    return nullptr;
  }
  // The length must lie in 1 to 256 before it is cast to size_t, where a negative one would turn
  // into a huge size.
  if (!request || !request->name || request->name_length <= 0 || request->name_length > 256) {
    lev_fail(impl, "ERROR: A model was requested without a valid name.");
    return nullptr;
  }
  auto m = std::make_unique<LevModel>();
  m->name.assign(request->name, static_cast<size_t>(request->name_length));
  std::string name = model_name(*m);
  for (const auto& known : impl->models) {
    if (known->name == m->name) {
      lev_fail(impl, "ERROR: The model " + name + " exists already.");
      return nullptr;
    }
  }
  // The response cell belongs to the module's parse: its handle is taken now.
  const void* response = request->response_cell ? *request->response_cell : nullptr;
  m->response = lev_var(impl, response);
  m->trials = lev_var(impl, request->trials);
  m->offset = lev_var(impl, request->offset);
  // A null handle means that the request leaves this role out. Only a handle that was given and
  // finds no variable is an error.
  if ((response && !m->response) || (request->trials && !m->trials) || (request->offset && !m->offset)) {
    lev_fail(impl, "ERROR: The model " + name + " names a variable that the levelization does not know.");
    return nullptr;
  }
  // The record borrows the text of the model's own name, so that name must not change from here
  // on. Moving the owning pointer into the list leaves the model where it is, and the borrowed
  // address stays good.
  m->abi.name = m->name.data();
  m->abi.name_length = request->name_length;
  for (int i = 0; i < kLevOptionBytes; ++i) m->abi.options[i] = request->options[i];
  m->abi.host = m.get();
  impl->models.push_back(std::move(m));
  return &impl->models.back()->abi;
}

// The effect is built in a local and appended last, so a failure at any check leaves the model's
// effects as they were.
int32_t lev_add_effect(LevInstance* instance, LevModelRecord* model, const LevEffectRequest* request) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return static_cast<int32_t>(kStatusNullPointer);
  lev_adopt_feed(impl);
  if (!lev_begin(impl, LevOp::add_effect)) return lev_fail(impl, "ERROR: The levelization refused an effect.");
  LevModel* m = lev_model(impl, model);
  if (!m) return lev_fail(impl, "ERROR: An effect was added to a model that the levelization does not know.");
  std::string mname = model_name(*m);
  if (m->ended) return lev_fail(impl, "ERROR: An effect was added to the model " + mname + " after its end.");
  if (!request) return lev_fail(impl, "ERROR: An effect of the model " + mname + " came without a request.");
  LevEffect e;
  int32_t length = request->name_length;
  // A length of zero passes without any pointer and gives an effect with an empty name.
  if (length < 0 || length > kLongestName || (length > 0 && !request->name && !request->wide_name))
    return lev_fail(impl, "ERROR: An effect of the model " + mname + " has an invalid name.");
  // The wide name wins when both are given.
  if (request->wide_name) {
    e.name = utf16_to_utf8(request->wide_name, length);
  } else if (request->name) {
    e.name.assign(request->name, static_cast<size_t>(length));
  }
  // The count bounds the loop over the handles, so it is checked before any of them is read.
  if (request->handle_count < 0 || request->handle_count > kLevEffectHandles)
    return lev_fail(impl, "ERROR: The effect " + e.name + " of the model " + mname + " has " +
                              std::to_string(request->handle_count) + " variables; an effect holds at most " +
                              std::to_string(kLevEffectHandles) + ".");
  if (request->crossed_count < 0 || request->crossed_count > request->handle_count)
    return lev_fail(impl, "ERROR: The effect " + e.name + " of the model " + mname + " has an invalid crossed count.");
  // The crossed variables come first in an effect of a statement; an effect crossed with its
  // statement's subjects has them behind its own variables. Either way they are CLASS variables.
  int32_t levelized = 0;
  for (int32_t i = 0; i < request->handle_count; ++i) {
    LevVar* v = lev_var(impl, request->handles[i]);
    // The effect of an EFFECT statement stands among the variables as its object.
    if (!v && i >= request->crossed_count) {
      // Constructed effects go to a list of their own, so a place in vars can differ from the
      // place among the handles: A, a constructed effect and B with a crossed count of 1 leave A
      // and B in vars.
      if (LevConstructed* c = lev_constructed(impl, request->handles[i])) {
        e.constructed.push_back(c);
        continue;
      }
    }
    if (!v)
      return lev_fail(impl, "ERROR: The effect " + e.name + " of the model " + mname +
                                " names a variable that the levelization does not know.");
    if (v->levelized) levelized += 1;
    e.vars.push_back(v);
  }
  // Levelized variables count wherever they stand, since crossed ones may come last. With a
  // crossed count of 2, the variables x, A, B pass if A and B are levelized; x, y, A give 1 and
  // fail.
  if (levelized < request->crossed_count)
    return lev_fail(impl, "ERROR: The effect " + e.name + " of the model " + mname + " crosses " +
                              std::to_string(request->crossed_count) + " variables but has only " +
                              std::to_string(levelized) + " CLASS variables.");
  e.crossed_count = request->crossed_count;
  m->effects.push_back(std::move(e));
  return 0;
}

// Ending only sets the flag that makes lev_add_effect refuse further effects; a second end is an
// error, not a repeat without effect.
int32_t lev_end_model(LevInstance* instance, LevModelRecord* model) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return static_cast<int32_t>(kStatusNullPointer);
  lev_adopt_feed(impl);
  if (!lev_begin(impl, LevOp::end_model)) return lev_fail(impl, "ERROR: The levelization could not end a model.");
  LevModel* m = lev_model(impl, model);
  if (!m) return lev_fail(impl, "ERROR: The levelization does not know the model it was asked to end.");
  if (m->ended) return lev_fail(impl, "ERROR: The model " + model_name(*m) + " was ended twice.");
  m->ended = true;
  return 0;
}

}  // namespace zyl::host
