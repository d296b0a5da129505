// Display names of effects: the variable names joined by "*" with the nested ones in parentheses,
// fitted into the name width by cutting the widest names first, in display columns of the session
// encoding so that a cut never splits a character.
#include <algorithm>
#include <cstring>

#include "host/abi/text_service.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

// Floor for the work buffer in characters: a width of 20 asks for 21, so 25 are reserved.
constexpr int32_t kMinNameChars = 25;
constexpr char kLongName[] = "LONGNAME EFFECT";
constexpr char kIntercept[] = "Intercept";

// Effects of the step named LONGNAME EFFECT; the parse of one step runs on one thread.
int32_t g_long_names = 0;

// Holds the text object for one name and releases it on scope exit, also when open() failed before
// making one.
struct TextService {
  void* object = nullptr;

  // False means that no names can be measured; the caller then leaves the effect's name as it was.
  bool open() {
    HostEnvironment* env = current_environment();
    void* nls = env ? env->nls : nullptr;
    if (!nls) return false;
    const NlsObject* service = nls_view(nls);
    if (!service->open_text) return false;
    return service->open_text(nls, service->default_encoding, 0, &object) == 0 && object;
  }
  ~TextService() {
    if (!object) return;
    if (auto release = text_view(object)->release) release(object);
  }
};

void set_name(EffectNode* effect, const char* text, int32_t length, size_t block_bytes) {
  if (!effect->name || static_cast<size_t>(length) + 1 > block_bytes)
    effect->name = static_cast<char*>(efp_alloc_bytes(efp_task_heap(), static_cast<size_t>(length) + 1));
  std::memcpy(effect->name, text, static_cast<size_t>(length));
  // The terminator is not counted in name_length.
  effect->name[length] = '\0';
  effect->name_length = length;
}

// A name part: the name of the variable at a position of PROC slot 1 or 2.
bool part_of(int32_t slot, int32_t position, const char** text, int32_t* bytes) {
  // The subtraction recovers the statement number: entry -10000002 gives k = 2.
  if (efp_is_constructed_entry(position)) return efp_constructed_name(kConstructedEntryBase - position, text, bytes);
  OptionSlot* list = efp_proc_slot(slot);
  if (!list || position < 0 || position >= list->count) return false;
  const HostVariableDescriptor* d = efp_variable_info(static_cast<const int32_t*>(list->elements)[position]);
  if (!d || !d->name || d->name_length < 0) return false;
  *text = d->name;
  *bytes = d->name_length;
  return true;
}

}  // namespace

// Measures all parts, narrows the widest until the whole fits, turns the column widths into byte
// counts, then writes the parts with their separators. The parts must come in the order
// continuous, crossed, nested, since only the three counts tell them apart. On any outcome but
// built, length stays 0 and the buffer may hold an unterminated piece of a name.
EffectNameOutcome efp_compose_effect_name(void* text_object, const char* const* texts, const int32_t* bytes,
                                          int32_t continuous, int32_t crossed, int32_t nested, int32_t width,
                                          char* buffer, size_t capacity, int32_t* length) {
  *length = 0;
  int32_t n = continuous + crossed + nested;
  // The arrays below have a fixed size, so the count is checked before anything is stored in them.
  if (n < 0 || n > kEffectNameMaxParts) return EffectNameOutcome::too_long;
  const TextObject* service = text_view(text_object);
  auto measure = service->width;
  auto cut = service->cut;
  auto prepare = service->prepare;
  if (!measure || !cut) return EffectNameOutcome::service_failed;

  int32_t widths[kEffectNameMaxParts];
  int64_t kept[kEffectNameMaxParts];
  int64_t total = 0;
  int32_t maxw = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (measure(text_object, texts[i], bytes[i], &widths[i], 0, 0) != 0) return EffectNameOutcome::service_failed;
    // The extra column is the part's separator or the closing parenthesis: A*B(C) has three parts
    // of width 1 and takes 6 columns.
    total += widths[i] + 1;
    maxw = std::max(maxw, widths[i]);
  }
  // Without nested parts there is no closing parenthesis: A*B takes 3 columns, not 4.
  if (continuous + crossed > 0 && nested == 0) total -= 1;

  // Each pass lowers the ceiling by one, so a part above it is exactly one column too wide and
  // loses one. Widths 10, 8 and 3 with two separators make 23; for a limit of 20 the first part
  // goes to 9, 8 and then 7, and the loop stops at 7, 8 and 3. Earlier parts are cut first among
  // equals, and no part is cut below one column.
  while (total > width && maxw > 1) {
    maxw -= 1;
    for (int32_t i = 0; i < n && total > width; ++i) {
      if (widths[i] <= maxw) continue;
      widths[i] = maxw;
      total -= 1;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    kept[i] = bytes[i];
    if (prepare && prepare(text_object, texts[i], bytes[i]) != 0) return EffectNameOutcome::service_failed;
    if (cut(text_object, texts[i], bytes[i], widths[i], &kept[i]) != 0) return EffectNameOutcome::service_failed;
    // The cut is given in columns but kept in bytes; the clamp holds the later copy inside the
    // source text.
    kept[i] = std::clamp<int64_t>(kept[i], 0, bytes[i]);
  }
  // Still too wide with the parts at one column: 11 crossed names need 21 columns, more than 20.
  if (total > width) return EffectNameOutcome::too_long;

  size_t at = 0;
  auto put = [&](const char* text, size_t count) {
    // The comparison with >= keeps one byte back for the terminator.
    if (at + count >= capacity) return false;
    std::memcpy(buffer + at, text, count);
    at += count;
    return true;
  };
  if (n == 0) {
    if (!put(kIntercept, sizeof kIntercept - 1)) return EffectNameOutcome::too_long;
  } else {
    for (int32_t i = 0; i < n; ++i) {
      // Each part but the first has a separator before it: "*" between parts of one kind and
      // between the crossed parts, "(" where the nested parts begin.
      if (i > 0 && !put(i == continuous + crossed ? "(" : "*", 1)) return EffectNameOutcome::too_long;
      // With nested parts alone, the first part has no separator before it, so the parenthesis is
      // opened here.
      if (i == 0 && nested > 0 && continuous + crossed == 0 && !put("(", 1)) return EffectNameOutcome::too_long;
      if (!put(texts[i], static_cast<size_t>(kept[i]))) return EffectNameOutcome::too_long;
    }
    if (nested > 0 && !put(")", 1)) return EffectNameOutcome::too_long;
  }
  buffer[at] = '\0';
  *length = static_cast<int32_t>(at);
  return EffectNameOutcome::built;
}

void efp_reset_long_names() { g_long_names = 0; }
int32_t efp_long_name_count() { return g_long_names; }
void efp_note_long_names() {
  // A single long name has already been reported by the message issued when it was met, so the
  // note appears only from two on.
  if (g_long_names > 1)
    host_log_line("NOTE: %d effects were named LONGNAME EFFECT because their names do not fit in 20 columns.",
                  g_long_names);
  g_long_names = 0;
}

// Gathers the parts of one effect, composes them in a work buffer and stores the result on the
// effect. A name that does not fit becomes the fixed long name; a part that cannot be found, or a
// failing text service, leaves the name untouched.
void efp_build_effect_name(EffectNode* effect) {
  EffectListState* s = efp_state();
  HostHeap* heap = efp_task_heap();
  int32_t width = s->name_width;
  // The width counts columns while the buffer counts bytes, so the character width scales it:
  // width 20 with 4 bytes a character gives 4 * 25 = 100.
  size_t capacity = static_cast<size_t>(efp_char_width()) * static_cast<size_t>(std::max(width + 1, kMinNameChars));
  auto* buffer = static_cast<char*>(efp_alloc_bytes(heap, capacity));
  {
    // The inner scope releases the text object before the work buffer is freed.
    TextService service;
    if (service.open()) {
      int32_t parts = effect->continuous_count + effect->crossed_count + effect->nested_count;
      // By-value entries count double here although they add no text to the name. When the limit
      // is passed the loop below does not run, which keeps it inside the two arrays.
      bool long_name = parts + 2 * effect->by_value_count > kEffectNameMaxParts;
      const char* texts[kEffectNameMaxParts];
      int32_t bytes[kEffectNameMaxParts];
      bool found = true;
      for (int32_t i = 0; !long_name && found && i < parts; ++i) {
        int32_t slot = i < effect->continuous_count ? kEffectSlotContinuous : kEffectSlotClass;
        // One index runs over the three lists in turn: with 1 continuous, 2 crossed and 1 nested
        // part, i = 3 reads nested[0].
        int32_t position = i < effect->continuous_count ? effect->continuous[i]
                           : i < effect->continuous_count + effect->crossed_count
                               ? effect->crossed[i - effect->continuous_count]
                               : effect->nested[i - effect->continuous_count - effect->crossed_count];
        found = part_of(slot, position, &texts[i], &bytes[i]);
      }
      int32_t length = 0;
      EffectNameOutcome outcome =
          long_name ? EffectNameOutcome::too_long
          : found
              ? efp_compose_effect_name(service.object, texts, bytes, effect->continuous_count, effect->crossed_count,
                                        effect->nested_count, width, buffer, capacity, &length)
              : EffectNameOutcome::service_failed;
      if (outcome == EffectNameOutcome::too_long) {
        // Only the first long name since the last reset issues the message; later ones are just
        // counted.
        if (g_long_names++ == 0) host_issue_message(kEffectMessages, 10);
        effect->name = static_cast<char*>(efp_alloc_bytes(heap, sizeof kLongName));
        std::memcpy(effect->name, kLongName, sizeof kLongName);
        // The copy above includes the terminator, the length does not.
        effect->name_length = static_cast<int32_t>(sizeof kLongName - 1);
      } else if (outcome == EffectNameOutcome::built) {
        set_name(effect, buffer, length, capacity);
      }
    }
  }
  hheap_free(heap, buffer);
}

}  // namespace zyl
