// One RDV request of the output routines: a negative status goes to rdv_on_failure, which ends the
// step unless the status is the tolerated one.
#pragma once
#include <cstdint>

#include "host/abi/rdv.h"
#include "host/rdv.h"

namespace zyl {

inline void out_rdv_send(RdvObject* object, int32_t method, int32_t count, RdvAttribute* attributes) {
  const int32_t status = rdv_invoke(object, nullptr, method, count, attributes);
  if (status < 0) rdv_on_failure(status);
}

}  // namespace zyl
