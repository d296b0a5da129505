// The CSV reader over arbitrary bytes: it reads a data set or refuses the text with a message,
// and every cell of a data set it reads can be read, and written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyl::host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DataSet ds;
  DsResult r = DataSet::parse_csv(text, "WORK.FUZZ", ds);
  if (!r.ok()) {
    if (r.message.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (int v = 0; v < ds.var_count(); ++v) {
    for (int64_t row = 0; row < ds.obs_count(); ++row) {
      if (ds.var(v).type == VarType::numeric) {
        (void)ds.num(row, v);
      } else {
        (void)ds.chr(row, v).size();
      }
    }
  }
  (void)to_csv(ds).size();
  return 0;
}
