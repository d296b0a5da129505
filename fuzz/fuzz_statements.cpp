// One ZORVEL step per input over a small data set: PROC options, then statements, split at ';'
// (step_fuzz.h says what a step must do).
#include "fuzz/step_fuzz.h"

extern "C" const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task, void* binding);
extern "C" int vxvercn1(void* buffer);

namespace {

zyl::fuzz::StepTarget make_target() {
  return zyl::fuzz::StepTarget("ZORVEL", &mcn_main, &vxvercn1,
                               {{"d.csv",
                                 "g,a,b,s,t,x,y,w,n,e\n"
                                 "1,p,u,s1,0,0.5,1,r,3,1\n1,q,v,s1,1,1.5,0,r,3,2\n"
                                 "1,p,v,s3,0,1.0,0,r,5,3\n1,q,u,s3,1,2.0,1,z,5,1\n"
                                 "2,p,v,s2,0,2.5,1,z,4,0\n2,q,u,s2,1,3.5,.,z,4,4\n"
                                 "2,p,u,s4,0,0.2,0,r,2,1\n2,q,v,s4,1,1.2,1,z,2,2\n"}});
}

}  // namespace

ZYL_STEP_FUZZ_ENTRIES(make_target)
