// Re-centring of a random-effect subject whose chain stopped moving: the host optimiser moves the
// subject's coefficients to the mode of its conditional posterior (derivative-free, the objective
// read on the caller's thread). The optimiser is loaded on first use and released with the record.
#pragma once
#include <cstdint>
#include <vector>

namespace zyl {

struct ExtensionInstance;
struct OptimizerObject;
struct SubjectPass;

class SubjectRecentring {
 public:
  SubjectRecentring() = default;
  SubjectRecentring(const SubjectRecentring&) = delete;
  SubjectRecentring& operator=(const SubjectRecentring&) = delete;
  ~SubjectRecentring();

 private:
  friend int32_t smp_recentre_subject(SubjectRecentring&, const SubjectPass&, double*, int32_t);
  ExtensionInstance* instance_ = nullptr;
  OptimizerObject* optimizer_ = nullptr;
  std::vector<double> lower_, upper_, saved_;
};

// Moves subject s of the pass's statement in theta. The subject keeps its old value unless the
// optimiser succeeded and its point can be evaluated. 0, or 1016 when the optimiser cannot be had.
[[nodiscard]] int32_t smp_recentre_subject(SubjectRecentring& r, const SubjectPass& pass, double* theta, int32_t s);

}  // namespace zyl
