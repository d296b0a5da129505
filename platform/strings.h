// Host string objects: every RDV name, label and template name travels as one. They live until the
// end of the step.
#pragma once
#include <string>

namespace zyl::host {

struct StringObject {
  unsigned tag;
  std::string text;  // UTF-8
};

StringObject* new_string(std::string text);
// The text of a string object, or "" for NULL or an object that is not one.
const std::string& string_text(const void* object);
size_t release_step_strings();

}  // namespace zyl::host
