// The coded response and the observation filter, case by case.
#include <gtest/gtest.h>

#include "design/observation_filter.h"
#include "design/response_value.h"
#include "records/zorvel_model_spec.h"

namespace zyl {
namespace {

// Feeds tables of named cases to the functions that code a response and to the filter that accepts
// or rejects an observation. The cases do not depend on each other, and SCOPED_TRACE adds the case
// name to a failure. Where a missing result is expected, the tests ask is_missing instead of
// comparing values. The level and numeric codings return the response itself, while the filter
// returns a verdict drawn from status bits, the mode and the number of trials.
TEST(ResponseValue, LevelizedResponses) {
  struct Case {
    const char* name;
    int32_t level, count, event, ref, code;
    double expected;
  };
  // With two levels the event codes 1 and the other level 0. When event is -1 the option decides:
  // under kLevelText, level 0 codes 1 if the reference is 1 and 0 if it is itself the reference.
  // With three levels the index comes back unchanged.
  const Case cases[] = {
      {"no level", -1, 2, 0, -1, kLevelFirst, missing_value()},
      {"event is the first level: it codes 1", 0, 2, 0, -1, kLevelFirst, 1},
      {"event is the first level: the second codes 0", 1, 2, 0, -1, kLevelFirst, 0},
      {"event second", 0, 2, 1, -1, kLevelFirst, 0},
      {"no event level, last-level option", 0, 2, -1, -1, kLevelLast, 1},
      {"no event level, text option with reference 1", 0, 2, -1, 1, kLevelText, 1},
      {"no event level, text option with reference 0", 0, 2, -1, 0, kLevelText, 0},
      {"more than two levels: the level", 2, 3, 0, -1, kLevelFirst, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double v = mdl_level_response(c.level, c.count, c.event, c.ref, c.code);
    if (is_missing(c.expected)) {
      EXPECT_TRUE(is_missing(v));
    } else {
      EXPECT_EQ(v, c.expected);
    }
  }
}

TEST(ResponseValue, NumericResponses) {
  const double M = missing_value();
  struct Case {
    const char* name;
    double y;
    bool with_trials;
    double trials;
    int32_t dist;
    double expected;
    int32_t status;
  };
  // 2e-308 is positive but below the smallest normal double, about 2.2e-308, so a plain y > 0 test
  // would not give the expected result. Events above trials, negative events and missing trials
  // yield a missing value with status 0, so the status alone does not reveal them.
  const Case cases[] = {
      {"normal", -2.5, false, 0, kDistNormal, -2.5, 0},
      {"missing", M, false, 0, kDistNormal, M, 0},
      {"gamma zero is invalid", 0, false, 0, kDistGamma, M, 14},
      {"gamma tiny is invalid", 2e-308, false, 0, kDistGamma, M, 14},
      {"exponential positive", 0.5, false, 0, kDistExponential, 0.5, 0},
      {"inverse Gaussian negative", -1, false, 0, kDistInvGaussian, M, 14},
      {"Poisson zero stays valid", 0, false, 0, kDistPoisson, 0, 0},
      {"Poisson negative", -1, false, 0, kDistPoisson, M, 14},
      {"negative binomial negative", -3, false, 0, kDistNegBinomial, M, 14},
      {"events within trials", 3, true, 5, kDistBinomial, 3, 0},
      {"events above trials: missing, no status", 6, true, 5, kDistBinomial, M, 0},
      {"negative events", -1, true, 5, kDistBinomial, M, 0},
      {"missing trials", 1, true, M, kDistBinomial, M, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t status = 0;
    // Trials are passed by pointer, and null means that the response has none.
    double v = mdl_numeric_response(c.y, c.with_trials ? &c.trials : nullptr, c.dist, &status);
    EXPECT_EQ(status, c.status);
    if (is_missing(c.expected)) {
      EXPECT_TRUE(is_missing(v));
    } else {
      EXPECT_EQ(v, c.expected);
    }
  }
}

TEST(ObservationFilter, Cases) {
  const double M = missing_value();
  constexpr uint32_t kMiss = kLevStatusMissing, kTr = kLevStatusTrialsInvalid, kOff = kLevStatusOffsetInvalid;
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t status;
    bool has_trials;
    double t;
    ObsVerdict expected;
  };
  // A trials flag is overlooked only together with the missing flag, in mode 2, with usable trials
  // and a good offset. Adding the offset flag to that case gives kRejectTrials, not kRejectOffset,
  // so trials are judged first. Zero trials are rejected by their value even when the status is 0.
  const Case cases[] = {
      {"usable", 2, 0, false, M, ObsVerdict::kAccept},
      {"missing, mode 1", 1, kMiss, false, M, ObsVerdict::kRejectMissing},
      {"missing, mode 2: passes here", 2, kMiss, false, M, ObsVerdict::kAccept},
      {"missing and trials flagged with good trials", 2, kMiss | kTr, true, 4, ObsVerdict::kAccept},
      {"missing and trials flagged, trials 0", 2, kMiss | kTr, true, 0, ObsVerdict::kRejectTrials},
      {"missing and trials flagged, trials missing", 2, kMiss | kTr, true, M, ObsVerdict::kRejectTrials},
      {"missing and trials flagged, bad offset", 2, kMiss | kTr | kOff, true, 4, ObsVerdict::kRejectTrials},
      {"trials flagged", 2, kTr, true, 4, ObsVerdict::kRejectTrials},
      {"trials flagged, mode 1", 1, kTr, true, 4, ObsVerdict::kRejectTrials},
      {"zero trials", 2, 0, true, 0, ObsVerdict::kRejectTrials},
      {"bad offset", 2, kOff, false, M, ObsVerdict::kRejectOffset},
      {"bad offset and missing, mode 2", 2, kOff | kMiss, false, M, ObsVerdict::kRejectOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without trials pass a missing t, which must not lead to a rejection while has_trials
    // is false.
    EXPECT_EQ(dsg_filter_observation(c.mode, c.status, c.has_trials, c.t), c.expected);
  }
}

}  // namespace
}  // namespace zyl
