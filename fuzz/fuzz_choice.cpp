// One KESTRAN step per input over small choice data (two BY groups, a missing price): PROC
// options, then statements, split at ';' (step_fuzz.h says what a step must do).
#include "fuzz/step_fuzz.h"

extern "C" const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task, void* binding);
extern "C" int vxvercn1(void* buffer);

namespace {

zyl::fuzz::StepTarget make_target() {
  return zyl::fuzz::StepTarget(
      "KESTRAN", &mcn_main, &vxvercn1,
      {{"d.csv",
        "g,person,set,alt,choice,price,brand,w,z\n"
        "1,1,13,1,1,1.65,A,1,0.5\n1,1,13,2,0,1.3,B,2,1.0\n1,1,13,3,0,2.3,C,1,1.5\n"
        "1,1,14,1,0,2.01,A,1,2.0\n1,1,14,2,1,1.5,B,2,0.0\n1,1,14,3,0,0.9,C,1,0.5\n"
        "1,2,15,1,0,1.1,A,1,1.0\n1,2,15,2,1,2.4,B,2,1.5\n1,2,15,3,0,1.8,C,1,2.0\n"
        "1,2,16,1,0,1.2,A,1,0.0\n1,2,16,2,0,2.2,B,2,0.5\n1,2,16,3,1,1.7,C,1,1.0\n"
        "2,1,23,1,0,1.65,A,1,1.5\n2,1,23,2,1,1.3,B,2,2.0\n2,1,23,3,0,2.3,C,1,0.0\n"
        "2,1,24,1,0,2.01,A,1,0.5\n2,1,24,2,0,1.5,B,2,1.0\n2,1,24,3,1,0.9,C,1,1.5\n"
        "2,2,25,1,0,1.1,A,1,2.0\n2,2,25,2,0,2.4,B,2,0.0\n2,2,25,3,1,1.8,C,1,0.5\n"
        "2,2,26,1,1,1.2,A,1,1.0\n2,2,26,2,0,.,B,2,1.5\n2,2,26,3,0,1.7,C,1,2.0\n"}});
}

}  // namespace

ZYL_STEP_FUZZ_ENTRIES(make_target)
