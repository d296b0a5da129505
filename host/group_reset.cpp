#include "host/group_reset.h"

#include <initializer_list>

namespace zyl {

void reset_group_objects(void*& partitioned_data, void* table_factory, void* levelization) {
  if (partitioned_data) {
    auto* ops = *static_cast<void***>(partitioned_data);
    auto release = reinterpret_cast<void (*)(void**)>(ops[0x68 / 8]);
    if (release) release(&partitioned_data);
  }
  for (void* object : {table_factory, levelization}) {
    if (!object) continue;
    auto* ops = *reinterpret_cast<void***>(static_cast<char*>(object) + 0x10);
    if (!ops) continue;
    auto reset = reinterpret_cast<void (*)(void*)>(ops[0x10 / 8]);
    if (reset) reset(object);
  }
}

}  // namespace zyl
