// Data-set routines over the CSV data sets.
#include "host/abi/routines.h"
#include "platform/directory.h"

namespace zyl::host {

namespace {
int32_t rewind(void*, int32_t) { return 0; }
int32_t next_by_group(void*) { return 0; }
}  // namespace

void install_data_routines() {
  install<rt::ds_rewind>(212, 5, &rewind);
  install<rt::ds_next_by_group>(212, 4, &next_by_group);
}

}  // namespace zyl::host
