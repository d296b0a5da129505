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

// One rendered graph page: its names, labels and the drawing as inline SVG (empty when no
// report is written).
struct RenderedFigure {
  std::string graph;  // the graph opened on the manager
  std::string name, label, subtitle, template_name;
  std::string svg;
};

// A procedure step's part of the report: its title and its tables and figures in delivery order.
struct ReportItem {
  bool figure = false;
  size_t index = 0;  // in delivered_tables() or rendered_figures()
  std::string by_line;  // not empty: the BY line of the group whose output follows
};
struct ReportSection {
  std::string title;
  std::vector<ReportItem> items;
};

// Everything delivered in this run of stathost, in order.
const std::vector<RenderedTable>& delivered_tables();
const std::string& procedure_title();
const std::vector<RenderedFigure>& rendered_figures();

// Formats a number as the BEST format of width w does.
std::string format_best(double value, int width);

// Objects made, and objects still alive (for the end-of-step check).
size_t live_rdv_objects();
void release_step_rdv();

const std::vector<ReportSection>& report_sections();
// Forgets what was delivered so far (the tables, figures and sections of the report), for a
// process that runs one step after another without a report of them all (the fuzz targets).
void clear_report();
// A procedure began a BY group: its BY line ("Trt=0") heads the group's first table or graph.
void announce_by_group(std::string by_line);

// Opens the --rdv-trace file (every call as one JSON line); it gets its name at close_rdv_trace().
[[nodiscard]] bool open_rdv_trace(const std::string& path, std::string& error);
// Finishes the trace; false when any of it could not be written.
[[nodiscard]] bool close_rdv_trace();
// Opens the --html file up front, so an unwritable path is found before the program runs.
[[nodiscard]] bool open_html_report(const std::string& path, std::string& error);
// The report: a section per step with its title and tables.
std::string html_report();
// Writes the collected tables as a self-contained HTML report (to the file opened up front).
[[nodiscard]] bool write_html_report(const std::string& path);

}  // namespace zyl::host
