#include "shell/effect_parser.h"

namespace zyl {

// The statement parse has not landed yet: there is no context to make.
void efp_create_context() {}

}  // namespace zyl
