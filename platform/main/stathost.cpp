// stathost: the stand-in host program. Runs a program of procedure steps against the modules.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/data_sets.h"
#include "platform/data_spool.h"
#include "platform/host_state.h"
#include "platform/locale_catalog.h"
#include "platform/modules.h"
#include "platform/output_file.h"
#include "platform/program_runner.h"
#include "platform/rdv.h"
#include "platform/settings_check.h"
#include "platform/temp_files.h"

namespace {

const char kUsage[] =
    "usage: stathost [options] PROGRAM\n"
    "       stathost --modules\n"
    "options:\n"
    "  --modules            list the procedure modules with their version texts\n"
    "  --module-dir DIR     folder of the modules (default: the build's module folder)\n"
    "  --work DIR           folder of library WORK (default: the current directory)\n"
    "  --lib NAME=DIR       assign a library\n"
    "  --set NAME=VALUE     set a host name-value (e.g. vxbug.RNGSEED=1)\n"
    "  --log FILE           write the log to FILE instead of standard error\n"
    "  --html FILE          write an HTML report of the output\n"
    "  --rdv-trace FILE     write every output call as one JSON line\n"
    "  --locale zh          look messages up in the Chinese catalogue first\n";

// Returns the exit status 1 so that callers can return it directly. The problem goes to standard
// error, not to the log.
int usage(const std::string& problem) {
  std::cerr << "stathost: " << problem << "\n" << kUsage;
  return 1;
}

std::string default_module_dir() {
  char exe[4096];
  // readlink adds no terminator, so one byte of the buffer is kept free for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    // A program at /opt/zyl/stathost gives /opt/zyl/modules. If that folder cannot be read, the
    // one fixed at build time is used.
    dir = dir.substr(0, dir.rfind('/')) + "/modules";
    if (access(dir.c_str(), R_OK) == 0) return dir;
  }
  return ZYL_MODULE_DIR;
}

void print_version(const zyl::VersionRecord& v) {
  // A version record may hold null strings; printf must not be given those for %s.
  auto text = [](const char* s) { return s ? s : ""; };
  std::printf("  release %s, component %s, %s %s, platform %s, built %s\n", text(v.host_release), text(v.component),
              text(v.version_word), text(v.ident1), text(v.platform), text(v.build_stamp));
}

// Gives 0 when at least one procedure module loads and 2 when none does. The catalogue module is
// listed too but does not count.
int list_modules() {
  using namespace zyl::host;
  int found = 0;
  for (const char* name : {"zorvproc", "kestproc"}) {
    std::string error;
    LoadedModule* m = load_module(name, error);
    // A module that cannot be loaded is left out of the list, and its message is dropped.
    if (!m) continue;
    ++found;
    std::printf("%s (%s)\n", m->name.c_str(), m->path.c_str());
    print_version(m->version);
  }
  zyl::VersionRecord catalog{};
  std::string path;
  if (catalog_module_version(catalog, path)) {
    std::printf("vxmgr039zh (%s)\n", path.c_str());
    print_version(catalog);
  }
  if (!found) {
    std::fprintf(stderr, "ERROR: No procedure module found in %s.\n", state().module_dir.c_str());
    return 2;
  }
  return 0;
}

// Finishes every output: the trace, the HTML report, standard output and the log. Output that
// could not be written is an error, never a silent success.
int finish(int status) {
  using namespace zyl::host;
  // The log is closed last because the steps before it report their failures there.
  HostState& host = state();
  bool failed = false;
  if (!host.trace_path.empty() && !close_rdv_trace()) {
    host.log.line("ERROR: The trace file " + host.trace_path + " could not be written.");
    failed = true;
  }
  if (!host.html_path.empty() && !write_html_report(host.html_path)) {
    host.log.line("ERROR: The HTML report " + host.html_path + " could not be written.");
    failed = true;
  }
  // The flush catches output still in the buffer; ferror catches a write that failed earlier in
  // the run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    host.log.line("ERROR: The listing could not be written to standard output.");
    failed = true;
  }
  if (!host.log.close()) {
    // The log is closed by now, so this message goes straight to standard error.
    std::fputs("stathost: the log could not be written.\n", stderr);
    failed = true;
  }
  // A failed output turns success into 2 but never replaces a status that already tells of a
  // failure.
  return failed && status == 0 ? 2 : status;
}

}  // namespace

// Reads knobs and options, checks the output paths, opens the outputs, runs the program and
// finishes the outputs. Bad usage, a bad knob or an output that cannot be opened gives 1, a
// catalogue that cannot be used gives 2, and a run gives its own status unless finish() raises it.
int main(int argc, char** argv) {
  using namespace zyl::host;
  HostState& host = state();
  install_signal_cleanup();
  // Lines are written out but not stored, so a long run does not collect its log in memory.
  host.log.set_keep(false);
  std::string knob_problem = host.knobs.read_environment();
  if (!knob_problem.empty()) {
    std::cerr << "stathost: " << knob_problem << "\n";
    return 1;
  }
  // Failing reads matter only where there is a spool: without a size of its own every file gets one.
  if (host.knobs.spool_bytes >= 0 || host.knobs.spool_reads_fail)
    set_spool_threshold_bytes(host.knobs.spool_bytes >= 0 ? static_cast<size_t>(host.knobs.spool_bytes) : 1);
  set_spool_reads_fail(host.knobs.spool_reads_fail);
  // Set before the options are read, so that --module-dir can replace it.
  host.module_dir = default_module_dir();
  bool modules = false;
  std::string program_path;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, even if it begins with a
    // dash. False when there is none.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--modules") {
      modules = true;
    } else if (a == "--module-dir") {
      if (!value(host.module_dir)) return usage("--module-dir needs a folder");
    } else if (a == "--work") {
      if (!value(v)) return usage("--work needs a folder");
      DsResult r = libraries().assign("WORK", v);
      if (!r.ok()) return usage(r.message);
    } else if (a == "--lib") {
      if (!value(v) || v.find('=') == std::string::npos) return usage("--lib needs NAME=DIR");
      // Splits at the first '=', so a folder name may hold further ones: A=/x=y assigns /x=y to A.
      DsResult r = libraries().assign(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
      if (!r.ok()) return usage(r.message);
    } else if (a == "--set") {
      if (!value(v) || v.find('=') == std::string::npos) return usage("--set needs NAME=VALUE");
      std::string name = v.substr(0, v.find('='));
      // Names are stored in upper case: vxbug.RNGSEED=1 becomes VXBUG.RNGSEED with the value 1,
      // and a later --set of the same name replaces it. The cast is needed because toupper is
      // undefined for negative char values.
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      host.settings[name] = v.substr(v.find('=') + 1);
    } else if (a == "--log") {
      if (!value(log_path)) return usage("--log needs a file");
    } else if (a == "--html") {
      if (!value(host.html_path)) return usage("--html needs a file");
    } else if (a == "--rdv-trace") {
      if (!value(host.trace_path)) return usage("--rdv-trace needs a file");
    } else if (a == "--locale") {
      if (!value(host.locale) || (host.locale != "zh" && host.locale != "en")) return usage("--locale takes zh or en");
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (program_path.empty()) {
      program_path = a;
    } else {
      return usage("only one program file can be given");
    }
  }
  // The log file is not open yet, so these warnings go to standard error even with --log.
  for (const std::string& warning : setting_warnings(host.settings)) host.log.line(warning);
  // Output files are checked before anything runs; two of them (or one and the program) naming
  // the same file would overwrite each other.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--log", &log_path}, {"--html", &host.html_path}, {"--rdv-trace", &host.trace_path}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    if (outputs[i].second->empty()) continue;
    if (!program_path.empty() && same_file(*outputs[i].second, program_path)) {
      return usage(std::string(outputs[i].first) + " names the program file " + program_path);
    }
    // Starting at i + 1 compares each pair once: log with HTML, log with trace, HTML with trace.
    for (size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[j].second->empty() && same_file(*outputs[i].second, *outputs[j].second)) {
        return usage(std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file " +
                     *outputs[j].second);
      }
    }
  }
  // Nor may one of them be a data set the program reads or writes: opening it would truncate the
  // input, or the step would replace the file. The program is read for its data set names first.
  std::string program_text;
  if (!program_path.empty()) {
    std::error_code dir_error;
    // On Linux an ifstream can open a folder without complaint, so this is tested first. The
    // error_code form does not throw when the path is missing.
    if (std::filesystem::is_directory(program_path, dir_error)) return usage(program_path + " is a folder, not a program file");
    std::ifstream in(program_path, std::ios::binary);
    if (!in) return usage("cannot read the program file " + program_path);
    std::stringstream text;
    text << in.rdbuf();
    program_text = text.str();
    // The text is read once, and the same string is run below, so the names checked here belong to
    // the program that runs.
    const std::vector<NamedDataSet> named = program_data_sets(program_text);
    for (const auto& [option, path] : outputs) {
      if (path->empty()) continue;
      if (const NamedDataSet* ds = file_is_data_set(*path, named)) {
        std::cerr << "ERROR: " << option << " " << *path << " is the file of data set " << ds->name
                  << ", which the program reads or writes; nothing was run.\n";
        return 1;
      }
    }
  }
  std::string error;
  // Opening the log empties the file, so this must stay below the checks above.
  if (!log_path.empty() && !host.log.open_file(log_path)) return usage("cannot write the log file " + log_path);
  if (!host.html_path.empty() && !open_html_report(host.html_path, error)) {
    return usage("cannot write the HTML report " + error);
  }
  if (!host.trace_path.empty() && !open_rdv_trace(host.trace_path, error)) {
    return usage("cannot write the trace file " + error);
  }
  if (modules && program_path.empty()) return finish(list_modules());
  // With a program given as well, the status of the listing is dropped and the run goes on even if
  // no module was found.
  if (modules) list_modules();
  if (program_path.empty()) return usage("no program file given");
  if (host.locale == "zh") {
    std::string error;
    if (!open_locale_catalog(error)) {
      host.log.line(error);
      return 2;
    }
  }
  ProgramOutcome outcome = run_program(program_text);
  // Done after the last step, when the run needs no more messages, and before the outputs are
  // finished. Without --locale zh there is no instance, and only the empty callback is set.
  close_locale_catalog();
  return finish(outcome.exit_status());
}
