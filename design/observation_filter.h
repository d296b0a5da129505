// Whether an observation of the BY group enters the design, from the fixed-effect model's status
// word after loading it. The same test serves the design set-up and the subject indexing.
#pragma once
#include <cstdint>

#include "host/abi/levelization.h"
#include "host/abi/types.h"

namespace zyl {

enum class ObsVerdict : int32_t { kAccept, kRejectMissing, kRejectTrials, kRejectOffset };

// missing_mode 1 drops every observation with a missing value; otherwise missing values pass here
// (the design row and the response decide later). trials: the trials value, or missing when the
// model has no trials variable (has_trials false).
inline ObsVerdict dsg_filter_observation(int32_t missing_mode, uint32_t status, bool has_trials, double trials) {
  const bool missing = (status & kLevStatusMissing) != 0;
  const bool bad_trials = (status & kLevStatusTrialsInvalid) != 0;
  const bool bad_offset = (status & kLevStatusOffsetInvalid) != 0;
  if (missing_mode == 1 && missing) return ObsVerdict::kRejectMissing;
  if (missing_mode != 1 && missing && bad_trials) {
    bool usable = !is_missing(trials) && trials > 0 && !bad_offset;
    return usable ? ObsVerdict::kAccept : ObsVerdict::kRejectTrials;
  }
  if (bad_trials) return ObsVerdict::kRejectTrials;
  if (has_trials && trials == 0) return ObsVerdict::kRejectTrials;
  if (bad_offset) return ObsVerdict::kRejectOffset;
  return ObsVerdict::kAccept;
}

}  // namespace zyl
