// Fault-injection knobs: let tests reach the failure paths of the modules.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zyl::host {

struct Knobs {
  // The n-th memory request of a step (pool block, pool creation or heap block) fails; 0: never.
  // With a stride (ZYL_FAIL_ALLOC=N+S) each later step of the run fails the request S further on,
  // so that one run of a program that repeats a step sweeps many requests.
  int64_t fail_alloc = 0;
  int64_t fail_alloc_stride = 0;
  // Extensions that cannot be loaded.
  std::set<std::string> missing_extensions;
  // RDV method code -> status it answers.
  std::map<int32_t, int32_t> rdv_status;
  bool bridge_fails = false;
  bool bridge_no_entry = false;  // the bridge image offers no entry point
  bool team_refuses = false;
  // The n-th submission of every worker-team batch and the later ones are refused; 0: never.
  int64_t team_refuse_from = 0;
  bool team_signal_fails = false;  // a worker team cannot be asked to signal an event
  bool event_fails = false;        // the environment cannot create events
  bool no_rdrand = false;
  bool generic_cpu = false;  // clears the wide-vector bit of the processor-feature word
  // Parallel passes: the worker of this partition counts as having given up (-1: none); every
  // thread start of the pass pool is refused; passes run their partitions in order on the caller;
  // every pass of several partitions goes to the threads, however little work it has.
  int32_t pdata_fail_partition = -1;
  bool pdata_refuse_threads = false;
  bool pdata_serial = false;
  bool pdata_parallel = false;
  // Data set files of at least this many bytes have their numbers spooled (-1: the default); every
  // read of a spool fails (and without ZYL_SPOOL_BYTES every file is spooled).
  int64_t spool_bytes = -1;
  bool spool_reads_fail = false;
  bool table_create_fails = false;  // the TableFactory makes no table
  bool name_container_fails = false;  // vxeavl makes no name container

  // Reads ZYL_FAIL_ALLOC, ZYL_MISSING_EXTENSIONS (comma list), ZYL_RDV_STATUS (method=status,...),
  // ZYL_BRIDGE_FAILS, ZYL_BRIDGE_NO_ENTRY, ZYL_TEAM_REFUSES, ZYL_TEAM_REFUSE_FROM, ZYL_TEAM_SIGNAL_FAILS,
  // ZYL_EVENT_FAILS, ZYL_NO_RDRAND, ZYL_GENERIC_CPU, ZYL_PDATA_FAIL_PARTITION, ZYL_PDATA_REFUSE_THREADS,
  // ZYL_PDATA_SERIAL, ZYL_PDATA_PARALLEL, ZYL_TABLE_CREATE_FAILS, ZYL_NAME_CONTAINER_FAILS, ZYL_SPOOL_BYTES,
  // ZYL_SPOOL_READS_FAIL from the environment, and checks
  // ZYL_FAIL_STAGE and ZYL_LEV_FAIL.
  // Returns "" or what could not be read: a knob that is not understood is refused, not guessed at.
  std::string read_environment();
};

// A whole decimal number in [min, max] with nothing around it; `hex` also takes 0x... status
// words up to 0xFFFFFFFF, read as 32-bit signed values.
[[nodiscard]] bool parse_knob_integer(const std::string& text, int64_t min, int64_t max, int64_t& out, bool hex = false);
// 1/yes/true/on, 0/no/false/off or empty; nothing for anything else.
std::optional<bool> parse_knob_flag(const std::string& text);

// STAGE:GROUP:CODE[,...] (group 0: every BY group).
struct StageFailure {
  std::string stage;
  int32_t group = 0;
  int32_t code = 0;
};
[[nodiscard]] bool parse_stage_failures(const std::string& text, std::vector<StageFailure>& out, std::string& error);

// NAME:N[,...] with N >= 1 and NAME one of `names`.
[[nodiscard]] bool parse_name_counts(const std::string& text, const std::vector<std::string>& names,
                       std::map<std::string, int64_t>& out, std::string& error);
// The levelization operations ZYL_LEV_FAIL names, in the order of LevOp.
const std::vector<std::string>& lev_fail_operations();

}  // namespace zyl::host
