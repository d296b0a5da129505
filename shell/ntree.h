// Moved to host/ so that both procedure modules share it; kept so existing includes keep working.
#pragma once
#include "host/ntree.h"
