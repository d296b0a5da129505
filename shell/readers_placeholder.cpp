// The MODEL readers until their issues land: each does the least a step needs to run.
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "shell/statement_parse.h"

namespace zyl {

void stmt_read_responses(RunContext*, ParsePass*) {}

void stmt_read_model(RunContext*, ParsePass*) {}

}  // namespace zyl
