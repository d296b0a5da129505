#include "shell/statement_parse.h"

namespace zyl {

// The statements are not read yet.
void stmt_parse(RunContext*) {}

}  // namespace zyl
