// What both procedures' statement parses share: the parse context's reset and the input data set's
// display name.
#pragma once

#include "host/abi/grammar.h"
#include "host/abi/objects.h"

namespace zyl {

// Clears the context for this parse but keeps what was stored when it was made.
void reset_parse_context(ParseContext* ctx);

// *name := "LIBRARY.MEMBER" of the data set, from the pool (an earlier name is freed to it first);
// false when no memory is left.
[[nodiscard]] bool set_data_set_name(void* data_set, MemoryPool* pool, char** name);

// While it lives, the ERROR and WARNING lines issued say where the program gave `about` (a
// statement record or one of its option slots): readers that run after the parse use it.
class MessagePlace {
 public:
  explicit MessagePlace(const void* about);
  ~MessagePlace();
  MessagePlace(const MessagePlace&) = delete;
  MessagePlace& operator=(const MessagePlace&) = delete;

 private:
  bool placed_;  // a null `about` places nothing
};

}  // namespace zyl
