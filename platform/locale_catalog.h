// The Chinese-language catalogue module, asked before the English catalogue under --locale zh.
#pragma once
#include <string>

#include "host/abi/image.h"

namespace zyl::host {

// Loads vxmgr039zh from the module folder, binds it and makes its catalogue instance; the host then
// looks every message up there first. False with a message when the module cannot be used.
[[nodiscard]] bool open_locale_catalog(std::string& error);
// Destroys the instance (at the end of the run).
void close_locale_catalog();
// The catalogue module's version record, when it can be loaded.
[[nodiscard]] bool catalog_module_version(VersionRecord& out, std::string& path);

}  // namespace zyl::host
