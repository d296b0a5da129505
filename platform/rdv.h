// The stand-in's RDV: the objects the modules drive by method codes, and the tables they deliver.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zyl::host {

// One delivered table, as the listing and the HTML report show it.
struct RenderedColumn {
  std::string name;
  std::string label;
  int type = 0;  // 3 integer (BEST), 5 double, 6 character
  int width = 0;
  std::string format;
};

struct RenderedTable {
  std::string template_name;
  std::string name;
  std::string title;
  std::string footnote;
  std::vector<RenderedColumn> columns;
  std::vector<std::vector<std::string>> rows;  // formatted cells
};

// Everything delivered in this run of stathost, in order.
const std::vector<RenderedTable>& delivered_tables();
const std::string& procedure_title();

// Formats a number as the BEST format of width w does.
std::string format_best(double value, int width);

// Objects made, and objects still alive (for the end-of-step check).
size_t live_rdv_objects();
void release_step_rdv();

// Opens the --rdv-trace file (every call as one JSON line).
bool open_rdv_trace(const std::string& path);
// Writes the collected tables as a self-contained HTML report.
bool write_html_report(const std::string& path);

}  // namespace zyl::host
