// The drawings behind the graph templates: trace lines, autocorrelation bars and kernel density
// curves of sample columns, laid out in a grid and written as one inline SVG element. Output is a
// function of the values alone, so a report is the same from run to run.
#pragma once
#include <string>
#include <vector>

namespace zyl::host {

// Text for HTML and SVG content and attribute values.
std::string html_escape(const std::string& s);

enum class PlotKind { Trace, Autocorr, Density };

struct PlotCell {
  PlotKind kind = PlotKind::Trace;
  std::string title;
  const std::vector<double>* x = nullptr;  // iterations (trace only); row numbers when null
  const std::vector<double>* y = nullptr;  // NULL or empty: an empty place
};

// Autocorrelations at lags 1..max_lag (fewer when the series is shorter); a constant series
// gives zeros.
std::vector<double> sample_acf(const std::vector<double>& y, int max_lag);

// R's bw.nrd0.
double bandwidth_nrd0(const std::vector<double>& y);

// A Gaussian kernel density on `points` equally spaced points from min - 3h to max + 3h.
struct DensityCurve {
  std::vector<double> x, f;
};
DensityCurve kernel_density(const std::vector<double>& y, int points);

// Traces longer than this are drawn from every k-th draw.
inline constexpr size_t kMaxTracePoints = 2000;

// The cells row by row, `columns` to a row; `lags` for the autocorrelation cells.
std::string plot_grid_svg(const std::vector<PlotCell>& cells, int columns, int lags);

}  // namespace zyl::host
