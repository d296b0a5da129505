/*
 * Turns columns of sample values into one SVG string. plot_grid_svg places each cell by its index
 * and hands the cell's origin to the drawer for its kind. The drawer takes its numbers from the
 * raw column, sample_acf or kernel_density, fits a Frame to their range and puts its own line or
 * path after the box that axes returns. Statistics are taken over the finite values alone. No
 * state outlives a call, and each piece is returned as text and joined in cell order.
 */
#include "platform/plot_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zyl::host {

namespace {

// Cell size and margins in SVG units; the margins hold the labels, which leaves a plotting area of
// 320 - 52 - 12 = 256 by 220 - 26 - 30 = 164.
constexpr double kCellWidth = 320, kCellHeight = 220;
constexpr double kLeft = 52, kRight = 12, kTop = 26, kBottom = 30;

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Four significant digits keep a label within the left margin: 0.5 stays 0.5, 123456 becomes
// 1.235e+05.
std::string tick(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Quantile by linear interpolation between the two neighbouring order statistics. For {1, 2, 3, 4}
// and p = 0.25, h is 0.75, so the result is 1 + 0.75 * (2 - 1) = 1.75. The input must be sorted
// and not empty; the cap on hi matters at the last element, which has no neighbour above.
double type7(const std::vector<double>& sorted, double p) {
  const double h = (static_cast<double>(sorted.size()) - 1) * p;
  const auto lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// A single NaN would spoil every mean and sum and break the ordering that std::sort relies on. The
// kept values close up in order, so lags in sample_acf count kept values, not rows.
std::vector<double> finite(const std::vector<double>& y) {
  std::vector<double> v;
  v.reserve(y.size());
  for (double d : y)
    if (std::isfinite(d)) v.push_back(d);
  return v;
}

// Maps data ranges onto the plotting area of the cell at (ox, oy).
struct Frame {
  double ox, oy, x0, x1, y0, y1;
  // Both mappings divide by the width of the data range, so x1 and y1 must differ from x0 and y0;
  // widen sees to that for ranges taken from data.
  double px(double x) const { return ox + kLeft + (x - x0) / (x1 - x0) * (kCellWidth - kLeft - kRight); }
  // SVG's y grows downwards, hence the subtraction: y0 lands 190 below the cell's top and y1 lands
  // 26 below it.
  double py(double y) const { return oy + kCellHeight - kBottom - (y - y0) / (y1 - y0) * (kCellHeight - kTop - kBottom); }
};

void widen(double& lo, double& hi) {
  if (!(hi > lo)) {
    const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.05;
    lo -= pad;
    hi += pad;
  }
}

// Box, axis ticks at both ends and the middle (or at the given x values), and the title. The
// rightmost x label ends at its tick, so the cell's margin never cuts it.
std::string axes(const Frame& f, const std::string& title, const char* x_label, std::vector<double> x_ticks = {}) {
  std::string s = "<g class=\"axes\"><rect x=\"" + num(f.ox + kLeft) + "\" y=\"" + num(f.oy + kTop) + "\" width=\"" +
                  num(kCellWidth - kLeft - kRight) + "\" height=\"" + num(kCellHeight - kTop - kBottom) +
                  "\" fill=\"none\" stroke=\"#444\"/>";
  if (x_ticks.empty())
    for (double t : {0.0, 0.5, 1.0}) x_ticks.push_back(f.x0 + t * (f.x1 - f.x0));
  for (size_t i = 0; i < x_ticks.size(); ++i) {
    // A lone tick stays centred, since it sits at the left end and not at the right edge.
    const bool last = i + 1 == x_ticks.size() && x_ticks.size() > 1;
    s += "<text class=\"xtick\" x=\"" + num(f.px(x_ticks[i])) + "\" y=\"" + num(f.oy + kCellHeight - kBottom + 14) +
         "\" text-anchor=\"" + (last ? "end" : "middle") + "\">" + tick(x_ticks[i]) + "</text>";
  }
  for (double t : {0.0, 0.5, 1.0}) {
    const double yv = f.y0 + t * (f.y1 - f.y0);
    s += "<text x=\"" + num(f.ox + kLeft - 4) + "\" y=\"" + num(f.py(yv) + 4) + "\" text-anchor=\"end\">" + tick(yv) +
         "</text>";
  }
  // x_label goes in unescaped, so it must hold no markup characters; the drawers pass plain
  // literals. The title comes from the cell and is escaped.
  s += "<text class=\"xlabel\" x=\"" + num(f.ox + kLeft + (kCellWidth - kLeft - kRight) / 2) + "\" y=\"" +
       num(f.oy + kCellHeight - 3) + "\" text-anchor=\"middle\">" + x_label + "</text>";
  s += "<text class=\"title\" x=\"" + num(f.ox + kCellWidth / 2) + "\" y=\"" + num(f.oy + 16) +
       "\" text-anchor=\"middle\">" + html_escape(title) + "</text></g>";
  return s;
}

// Needs a non-empty column, because n - 1 is used as an index; plot_grid_svg skips empty ones
// beforehand.
std::string trace_cell(const PlotCell& c, double ox, double oy) {
  const std::vector<double>& y = *c.y;
  const size_t n = y.size();
  // Rounded up so that the limit holds: 5000 draws give step 3 and 1667 points, while 2000 draws
  // give step 1.
  const size_t step = (n + kMaxTracePoints - 1) / kMaxTracePoints;
  auto xv = [&](size_t i) { return c.x && i < c.x->size() ? (*c.x)[i] : static_cast<double>(i + 1); };
  Frame f{ox, oy, xv(0), xv(n - 1), 0, 0};
  std::vector<double> v = finite(y);
  // The range comes from all finite draws, not just the ones drawn, so thinning does not change
  // the axis. With no finite draw it is 0..1.
  f.y0 = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  f.y1 = v.empty() ? 1 : *std::max_element(v.begin(), v.end());
  widen(f.x0, f.x1);
  widen(f.y0, f.y1);
  std::string points;
  for (size_t i = 0; i < n; i += std::max<size_t>(step, 1)) {
    // A skipped draw leaves no gap: the polyline joins the points on either side of it.
    if (!std::isfinite(y[i])) continue;
    points += (points.empty() ? "" : " ") + num(f.px(xv(i))) + "," + num(f.py(y[i]));
  }
  return axes(f, c.title, "Iteration") + "<polyline class=\"trace\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"0.8\" points=\"" +
         points + "\"/>";
}

std::string acf_cell(const PlotCell& c, double ox, double oy, int lags) {
  const std::vector<double> r = sample_acf(*c.y, lags);
  // The half lag on the right keeps the last bar off the box edge, and the range has width even
  // when there are no lags.
  Frame f{ox, oy, 0, static_cast<double>(std::max<size_t>(r.size(), 1)) + 0.5, -1, 1};
  std::string d;
  for (size_t k = 0; k < r.size(); ++k) {
    const double x = f.px(static_cast<double>(k + 1));
    d += "M" + num(x) + " " + num(f.py(0)) + "V" + num(f.py(r[k]));
  }
  // Lags are whole numbers: ticks at 0, the middle lag and the last.
  const double last = static_cast<double>(r.size());
  std::vector<double> ticks{0};
  // Five lags give ticks 0, 2 and 5; one lag gives 0 and 1, with no middle tick to repeat either.
  if (last >= 2) ticks.push_back(std::floor(last / 2));
  if (last >= 1) ticks.push_back(last);
  return axes(f, c.title, "Lag", ticks) + "<line x1=\"" + num(f.px(f.x0)) + "\" y1=\"" + num(f.py(0)) + "\" x2=\"" + num(f.px(f.x1)) +
         "\" y2=\"" + num(f.py(0)) + "\" stroke=\"#888\"/><path class=\"acf\" stroke=\"#1f5fa8\" stroke-width=\"3\" d=\"" +
         d + "\"/>";
}

std::string density_cell(const PlotCell& c, double ox, double oy) {
  const DensityCurve k = kernel_density(*c.y, 200);
  Frame f{ox, oy, 0, 1, 0, 1};
  if (!k.x.empty()) {
    f.x0 = k.x.front();
    f.x1 = k.x.back();
    // Five percent of headroom keeps the peak off the top edge.
    f.y1 = *std::max_element(k.f.begin(), k.f.end()) * 1.05;
  }
  widen(f.x0, f.x1);
  widen(f.y0, f.y1);
  std::string d;
  for (size_t i = 0; i < k.x.size(); ++i) d += (i ? "L" : "M") + num(f.px(k.x[i])) + " " + num(f.py(k.f[i]));
  return axes(f, c.title, "Value") + "<path class=\"density\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" d=\"" + d +
         "\"/>";
}

}  // namespace

// One pass over the input, so the ampersands it writes are not escaped again. Single quotes pass
// unchanged, so attribute values need double quotes around them.
std::string html_escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '<') r += "&lt;";
    else if (c == '>') r += "&gt;";
    else if (c == '&') r += "&amp;";
    else if (c == '"') r += "&quot;";
    else r += c;
  }
  return r;
}

std::vector<double> sample_acf(const std::vector<double>& y, int max_lag) {
  const std::vector<double> v = finite(y);
  const size_t n = v.size();
  std::vector<double> r;
  if (n < 2 || max_lag < 1) return r;
  double mean = 0;
  for (double d : v) mean += d;
  mean /= static_cast<double>(n);
  double c0 = 0;
  for (double d : v) c0 += (d - mean) * (d - mean);
  // Lag n - 1 is the last with a pair of values to multiply.
  const size_t lags = std::min<size_t>(static_cast<size_t>(max_lag), n - 1);
  r.assign(lags, 0.0);
  // Returns the zeros already assigned, before c0 would be a divisor.
  if (c0 <= 0) return r;
  for (size_t k = 1; k <= lags; ++k) {
    double s = 0;
    for (size_t t = 0; t + k < n; ++t) s += (v[t] - mean) * (v[t + k] - mean);
    // Each lag has n - k products but is divided by the full sum of squares, which keeps the
    // result within -1..1, the fixed range of acf_cell. For {1, 2, 3}, c0 is 2 and the lag 2
    // product is -1, giving -0.5.
    r[k - 1] = s / c0;
  }
  return r;
}

double bandwidth_nrd0(const std::vector<double>& y) {
  std::vector<double> v = finite(y);
  if (v.size() < 2) return 1;
  std::sort(v.begin(), v.end());
  const double n = static_cast<double>(v.size());
  double mean = 0;
  for (double d : v) mean += d;
  mean /= n;
  double ss = 0;
  for (double d : v) ss += (d - mean) * (d - mean);
  const double sd = std::sqrt(ss / (n - 1));
  const double iqr = type7(v, 0.75) - type7(v, 0.25);
  double lo = std::min(sd, iqr / 1.34);
  // Tied values can make the quartile range zero while the spread is not: {1, 1, 1, 1, 9} falls
  // back to sd. A constant sample uses its absolute value, or 1 when that is zero, so that
  // kernel_density gets a positive divisor.
  if (!(lo > 0)) lo = sd > 0 ? sd : std::fabs(v.front()) > 0 ? std::fabs(v.front()) : 1;
  return 0.9 * lo * std::pow(n, -0.2);
}

DensityCurve kernel_density(const std::vector<double>& y, int points) {
  DensityCurve c;
  const std::vector<double> v = finite(y);
  if (v.empty() || points < 2) return c;
  const double h = bandwidth_nrd0(v);
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  const double lo = *mn - 3 * h, hi = *mx + 3 * h;
  // Scales the sum of n Gaussians of width h to a total area of one.
  const double norm = 1 / (static_cast<double>(v.size()) * h * std::sqrt(2 * M_PI));
  c.x.resize(static_cast<size_t>(points));
  c.f.assign(static_cast<size_t>(points), 0.0);
  for (int i = 0; i < points; ++i) c.x[static_cast<size_t>(i)] = lo + (hi - lo) * i / (points - 1);
  // Long samples are binned linearly on a fine grid first, as R's density does, so the cost is
  // one pass over the draws plus a fixed amount per curve point.
  constexpr int kBins = 1024;
  std::vector<double> weight(kBins, 0.0);
  const double width = (hi - lo) / (kBins - 1);
  for (double d : v) {
    const double at = (d - lo) / width;
    // Each draw is shared between its two nearest grid points: position 10.25 adds 0.75 to bin 10
    // and 0.25 to bin 11. The cap keeps k + 1 inside the array.
    const int k = std::min(kBins - 2, static_cast<int>(at));
    const double frac = at - k;
    weight[static_cast<size_t>(k)] += 1 - frac;
    weight[static_cast<size_t>(k + 1)] += frac;
  }
  for (int i = 0; i < points; ++i) {
    double s = 0;
    const double x = c.x[static_cast<size_t>(i)];
    for (int k = 0; k < kBins; ++k) {
      if (weight[static_cast<size_t>(k)] == 0) continue;
      const double u = (x - (lo + k * width)) / h;
      s += weight[static_cast<size_t>(k)] * std::exp(-0.5 * u * u);
    }
    c.f[static_cast<size_t>(i)] = s * norm;
  }
  return c;
}

std::string plot_grid_svg(const std::vector<PlotCell>& cells, int columns, int lags) {
  columns = std::max(columns, 1);
  // Rounded up, so 7 cells in 3 columns take 3 rows; columns was raised to at least 1 first
  // because it divides here and below.
  const int rows = std::max(1, static_cast<int>((cells.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns)));
  const double width = kCellWidth * columns, height = kCellHeight * rows;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" + num(width) + "\" height=\"" +
                  num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                  "\" font-family=\"sans-serif\" font-size=\"10\">";
  for (size_t i = 0; i < cells.size(); ++i) {
    const PlotCell& c = cells[i];
    // The place stays blank and later cells do not move up, since positions come from the index i.
    if (!c.y || c.y->empty()) continue;
    const double ox = kCellWidth * static_cast<double>(i % static_cast<size_t>(columns));
    const double oy = kCellHeight * static_cast<double>(i / static_cast<size_t>(columns));
    s += "<g class=\"cell\">";
    switch (c.kind) {
      case PlotKind::Trace: s += trace_cell(c, ox, oy); break;
      case PlotKind::Autocorr: s += acf_cell(c, ox, oy, lags); break;
      case PlotKind::Density: s += density_cell(c, ox, oy); break;
    }
    s += "</g>";
  }
  return s + "</svg>";
}

}  // namespace zyl::host
