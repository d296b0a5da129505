#include "platform/knobs.h"

#include <cstdlib>
#include <sstream>

namespace zyl::host {

namespace {
bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}
}  // namespace

void Knobs::read_environment() {
  if (const char* v = std::getenv("ZYL_FAIL_ALLOC")) fail_alloc = std::strtoll(v, nullptr, 10);
  if (const char* v = std::getenv("ZYL_MISSING_EXTENSIONS")) {
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) if (!item.empty()) missing_extensions.insert(item);
  }
  if (const char* v = std::getenv("ZYL_RDV_STATUS")) {
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
      auto eq = item.find('=');
      if (eq == std::string::npos) continue;
      rdv_status[std::atoi(item.substr(0, eq).c_str())] =
          static_cast<int32_t>(std::strtoll(item.substr(eq + 1).c_str(), nullptr, 0));
    }
  }
  bridge_fails = flag("ZYL_BRIDGE_FAILS");
  bridge_no_entry = flag("ZYL_BRIDGE_NO_ENTRY");
  table_create_fails = flag("ZYL_TABLE_CREATE_FAILS");
  name_container_fails = flag("ZYL_NAME_CONTAINER_FAILS");
  team_refuses = flag("ZYL_TEAM_REFUSES");
  if (const char* v = std::getenv("ZYL_TEAM_REFUSE_FROM")) team_refuse_from = std::strtoll(v, nullptr, 10);
  team_signal_fails = flag("ZYL_TEAM_SIGNAL_FAILS");
  event_fails = flag("ZYL_EVENT_FAILS");
  no_rdrand = flag("ZYL_NO_RDRAND");
  generic_cpu = flag("ZYL_GENERIC_CPU");
  if (const char* v = std::getenv("ZYL_PDATA_FAIL_PARTITION")) {
    pdata_fail_partition = *v ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : -1;
  }
  pdata_refuse_threads = flag("ZYL_PDATA_REFUSE_THREADS");
  pdata_serial = flag("ZYL_PDATA_SERIAL");
}

}  // namespace zyl::host
