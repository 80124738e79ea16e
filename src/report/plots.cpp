/*
 * Draws four SVG plots from the numbers of a run: a histogram of permutation statistics, a log-log
 * scatter, panels of multipliers by trait and an error plot by quadrat. Each plot function sets
 * aside the values it cannot place, derives its axes from the rest, stores the figures behind the
 * picture as JSON metadata and then draws. Later elements paint over earlier ones, so the order of
 * the drawing calls matters, and each group opened on the document is closed before finish(). SVG
 * y grows downwards, which is why the y scales run from the bottom of a frame to its top.
 */
#include "report/plots.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detmath/exp_log.h"
#include "report/svg.h"

namespace report {

namespace {

using Json = nlohmann::ordered_json;
using svg::Document;
using svg::number;

// The Okabe-Ito palette, which readers with any common colour-vision
// deficiency tell apart.
constexpr const char* kBlack = "#000000";
constexpr const char* kOrange = "#E69F00";
constexpr const char* kSkyBlue = "#56B4E9";
constexpr const char* kBlue = "#0072B2";
// Sets apart the observed D, tested traits, predictions below the axis and flagged quadrats from
// the blue of the ordinary marks.
constexpr const char* kVermillion = "#D55E00";

constexpr double kLn10 = 2.302585092994046;

// Decimal exponents the axes work with: values closer to 0 are drawn at the
// low end of a log axis.
constexpr int kLowestDecade = -300;
// Must stay equal to 10^kLowestDecade. Values are raised to this before their logarithm is taken,
// so a 0 that reaches a log axis gives its low end instead of minus infinity.
constexpr double kLowestPositive = 1e-300;

// Parsing the decimal text gives the double nearest to 10^k, where repeated multiplication would
// gather rounding errors. decade_floor relies on this when it compares a value with a power of
// ten.
double pow10(int k) {
  const std::string text = "1e" + std::to_string(k);
  double value = 1.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double log10_of(double x) { return detmath::log(x) / kLn10; }

// floor(log10 x) for a finite x > 0 (at least kLowestDecade).
int decade_floor(double x) {
  x = std::max(x, kLowestPositive);
  // The rounded logarithm is only an estimate and can put an exact power of ten one decade off, so
  // k is checked against the powers themselves. If the quotient for 1000 came out just under 3, k
  // would start at 2; 10^3 <= 1000 then holds and k becomes 3.
  int k = static_cast<int>(std::floor(log10_of(x)));
  if (pow10(k) > x) {
    --k;
  } else if (pow10(k + 1) <= x) {
    ++k;
  }
  return std::max(k, kLowestDecade);
}

// ceil(log10 x) for a finite x > 0.
int decade_ceil(double x) {
  // An exact power is its own ceiling: 100 gives 2, while 250 has floor 2, lies above 100 and
  // gives 3.
  const int k = decade_floor(x);
  return pow10(k) < x ? k + 1 : k;
}

// Writes the JSON on one line and keeps non-ASCII text as it is. With the replace handler a label
// that is not valid UTF-8 gets U+FFFD for its bad bytes; the library's default would throw and
// lose the whole plot.
std::string json_text(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Values at the ends of an axis that the data reach are drawn this far
// inside the frame, so that a marker there stands clear of its edge.
constexpr double kInset = 16;

// The metadata's account of values a plot leaves out ("left_out") or draws
// away from their place ("at_axis_end"): an entry for each reason that
// applies, with its count, the axis end it is drawn at, and why.
void account(Json& list, std::int64_t count, std::string_view why, std::string_view end = {}) {
  // A count of 0 adds no entry. The callers create the list beforehand, so an empty list in the
  // metadata says that the reason was looked at and applied to no value.
  if (count <= 0) return;
  Json entry;
  entry["count"] = count;
  if (!end.empty()) entry["end"] = end;
  entry["why"] = why;
  list.push_back(std::move(entry));
}

// Linear quantile (R's type 7) of sorted values.
double quantile(const std::vector<double>& sorted, double p) {
  // `sorted` must be in ascending order and hold at least one value, since size() - 1 would wrap
  // on an empty vector; the callers test for that. For {1, 2, 3, 10} and p = 0.75, h is 2.25, so
  // the result lies a quarter of the way from 3 to 10: 4.75.
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const double j = std::floor(h);
  const auto index = static_cast<std::size_t>(j);
  // At p = 1, or with a single value, there is no right neighbour to interpolate towards.
  if (index + 1 >= sorted.size()) return sorted.back();
  return sorted[index] + (h - j) * (sorted[index + 1] - sorted[index]);
}

// ---------------------------------------------------------------- axes --

// Round ticks of a linear axis: multiples of 1, 2 or 5 x 10^k covering
// [a, b]; the axis runs from the first tick to the last.
struct LinearTicks {
  double lo = 0.0;
  double hi = 1.0;
  int exponent = 0;  ///< k of the step
  std::vector<double> values;
};

// Aims at about five steps and rounds the step up to a round number. For 0 to 37 the raw step is
// 7.4, which becomes 10, and the ticks are 0, 10, 20, 30 and 40. Axes of counts and positions pass
// a `least_step` of 1, so that no tick falls between whole numbers: 0 to 3 gives 0, 1, 2, 3 and
// not steps of 0.6 rounded up.
LinearTicks linear_ticks(double a, double b, double least_step = 0.0) {
  // An empty span is widened on both sides, because a scale divides by its length: a = b = 5
  // becomes 4.5 to 5.5, and a = b = 0 becomes -1 to 1.
  if (!(b > a)) {
    const double w = a == 0.0 ? 1.0 : std::fabs(a) * 0.1;
    a -= w;
    b += w;
  }
  LinearTicks ticks;
  if (!std::isfinite(b - a)) {
    // Values near both ends of the doubles: no step counts the span.
    ticks.lo = a;
    ticks.hi = b;
    ticks.values = {a, b};
    return ticks;
  }
  const double raw = std::max((b - a) / 5.0, least_step);
  int k = decade_floor(raw);
  const double m = raw / pow10(k);
  double multiple = m <= 1.0 ? 1.0 : m <= 2.0 ? 2.0 : m <= 5.0 ? 5.0 : 10.0;
  // A step of 10 x 10^k is rewritten as 1 x 10^(k+1), so that `exponent` names the decade of the
  // step's leading digit. tick_label takes its number of decimals from it, and a stale k would
  // print one decimal too many.
  if (multiple == 10.0) {
    multiple = 1.0;
    ++k;
  }
  const double step = multiple * pow10(k);
  ticks.exponent = k;
  // Both ends are rounded outwards to whole steps, so the data lie between the first tick and the
  // last. Each tick is then computed from its own index, which keeps rounding errors from adding
  // up along the axis.
  const double first = std::floor(a / step);
  const double last = std::ceil(b / step);
  // Counted in whole steps: far from 0, first + 1 may round back to first.
  const double intervals = std::min(last - first, 50.0);
  for (int j = 0; j <= static_cast<int>(intervals); ++j) ticks.values.push_back((first + j) * step);
  ticks.lo = ticks.values.front();
  ticks.hi = ticks.values.back();
  if (!(ticks.hi > ticks.lo) || !std::isfinite(ticks.hi - ticks.lo)) {
    // Values a few units in the last place apart, or near the largest
    // double: the axis runs over the values themselves.
    ticks.lo = a;
    ticks.hi = b;
    ticks.values = {a, b};
  }
  return ticks;
}

// Prints just enough digits to tell neighbouring ticks apart. With a step exponent of -1 the value
// 0.6000000000000001 becomes "0.6"; 2.5e7 with a step exponent of 6 is too large for the fixed
// form and becomes "2.5e+07".
std::string tick_label(double value, int step_exponent) {
  // Zero has no decade, so it is answered before decade_floor is asked; this also gives "0" on
  // axes whose other labels have decimals.
  if (value == 0.0) return "0";
  std::array<char, 400> buffer{};
  const int largest = decade_floor(std::fabs(value));
  std::to_chars_result result{};
  if (step_exponent >= -4 && largest <= 6) {
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                           std::chars_format::fixed, std::max(0, -step_exponent));
  } else {
    // The digits after the point reach from the value's own decade down to that of the step, and
    // are held to 15, about what a double can carry.
    result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                      std::chars_format::scientific, std::clamp(largest - step_exponent, 0, 15));
  }
  return std::string(buffer.data(), result.ptr);
}

// A linear axis on the page: value lo at pixel from, hi at pixel to.
struct Scale {
  // `lo` and `hi` must differ, as `at` divides by their distance. `from` may be larger than `to`,
  // and is on the y axes, where a larger value has to get a smaller pixel coordinate.
  double lo, hi, from, to;
  [[nodiscard]] double at(double v) const {
    // Halved where the span is beyond the doubles, which halving keeps exact.
    const double t = std::isfinite(hi - lo) ? (v - lo) / (hi - lo)
                                            : (v / 2.0 - lo / 2.0) / (hi / 2.0 - lo / 2.0);
    return from + t * (to - from);
  }
};

// A log axis over whole decades [lo, hi].
struct LogScale {
  // `hi` must be greater than `lo`; the plots choose their decades at least one apart for this
  // reason.
  int lo, hi;
  double from, to;
  [[nodiscard]] double at(double v) const {
    // With lo = -3, hi = 0 and pixels 140 to 560, the value 0.01 is one decade of three along and
    // lands at 280. The clamp below draws a value outside the decades at the nearer end of the
    // axis, so a caller that wants to show it as out of range must mark it itself.
    const double t = (log10_of(std::max(v, kLowestPositive)) - lo) / (hi - lo);
    return from + std::clamp(t, 0.0, 1.0) * (to - from);
  }
};

struct Tick {
  double value;
  std::string label;
};

// The label of multiple x 10^k on a log axis: "0.002", "5e-7".
std::string decade_label(int k, int multiple = 1) {
  // The step exponent is k for small decades, which gives 2 x 10^-3 its three decimals, and 0 for
  // whole numbers, which need none. Decades further out use the short form, with no padded
  // exponent as tick_label would give.
  if (k >= -4 && k <= 4) return tick_label(multiple * pow10(k), std::min(k, 0));
  return std::to_string(multiple) + "e" + std::to_string(k);
}

// Decades of a log axis (every n-th when there are many), with 2 and 5
// between them when the axis spans at most two decades.
std::vector<Tick> log_ticks(int lo, int hi) {
  std::vector<Tick> ticks;
  const int span = hi - lo;
  // Rounds span / 8 up, so at most nine decades get a label: a span of 8 labels each one, and a
  // span of 20 gives 27 / 8 = 3, every third.
  const int every = std::max(1, (span + 7) / 8);
  const auto label = decade_label;
  for (int k = lo; k <= hi; ++k) {
    if ((k - lo) % every == 0) ticks.push_back({pow10(k), label(k, 1)});
    // The test k < hi keeps 2 and 5 of the top decade off, as they would lie beyond the axis. From
    // -1 to 0 the labels are 0.1, 0.2, 0.5 and 1.
    if (span <= 2 && k < hi) {
      ticks.push_back({2.0 * pow10(k), label(k, 2)});
      ticks.push_back({5.0 * pow10(k), label(k, 5)});
    }
  }
  return ticks;
}

// The frame of a plot: the plotting area and the axis lines at its left and
// bottom edges.
struct Frame {
  double left, top, width, height;
  [[nodiscard]] double right() const { return left + width; }
  [[nodiscard]] double bottom() const { return top + height; }
};

// The id is a parameter because the multipliers plot draws two frames in one document, where an id
// may occur once. The tick and title helpers of the y axis take one for the same reason.
void draw_frame(Document& doc, const Frame& f, std::string_view id = "frame") {
  doc.leaf("rect", {{"id", std::string(id)},
                    {"x", number(f.left)},
                    {"y", number(f.top)},
                    {"width", number(f.width)},
                    {"height", number(f.height)},
                    {"fill", "none"},
                    {"stroke", kBlack},
                    {"stroke-width", "1"}});
}

// Ticks below the x axis at y = `axis_y`.
void draw_x_ticks(Document& doc, const std::vector<std::pair<double, std::string>>& ticks,
                  double axis_y, double label_dy = 20) {
  // The first of each pair is already a pixel position, so this serves linear and log axes alike;
  // the caller applies the scale.
  doc.open("g", {{"id", "x-ticks"}, {"stroke", kBlack}, {"text-anchor", "middle"}});
  for (const auto& [x, label] : ticks) {
    doc.leaf(
        "line",
        {{"x1", number(x)}, {"y1", number(axis_y)}, {"x2", number(x)}, {"y2", number(axis_y + 5)}});
    // The group's stroke is meant for the tick lines; text that inherited it would be drawn with
    // an outline. Plots with a zero band under the frame pass a `label_dy` of 45, which puts the
    // labels below the band instead of on it.
    doc.text("text", {{"x", number(x)}, {"y", number(axis_y + label_dy)}, {"stroke", "none"}},
             label);
  }
  doc.close();
}

void draw_y_ticks(Document& doc, const std::vector<std::pair<double, std::string>>& ticks,
                  double axis_x, double label_dx = 8, std::string_view id = "y-ticks") {
  doc.open("g", {{"id", std::string(id)}, {"stroke", kBlack}, {"text-anchor", "end"}});
  for (const auto& [y, label] : ticks) {
    doc.leaf(
        "line",
        {{"x1", number(axis_x - 5)}, {"y1", number(y)}, {"x2", number(axis_x)}, {"y2", number(y)}});
    // The baseline is lowered by 5 so that the digits are centred on their tick. A plot with a
    // band at the left of the frame passes a larger `label_dx` to clear it.
    doc.text("text", {{"x", number(axis_x - label_dx)}, {"y", number(y + 5)}, {"stroke", "none"}},
             label);
  }
  doc.close();
}

void x_axis_title(Document& doc, const Frame& f, std::string_view title, double y) {
  doc.text("text",
           {{"id", "x-title"},
            {"x", number(f.left + f.width / 2)},
            {"y", number(y)},
            {"text-anchor", "middle"}},
           title);
}

void y_axis_title(Document& doc, const Frame& f, std::string_view title, double x,
                  std::string_view id = "y-title") {
  const std::string cx = number(x);
  const std::string cy = number(f.top + f.height / 2);
  // The rotation is about the text's own anchor, so the title stays at that point. Without the
  // centre in the transform it would turn about the page's origin and leave its place.
  doc.text("text",
           {{"id", std::string(id)},
            {"x", cx},
            {"y", cy},
            {"text-anchor", "middle"},
            {"transform", "rotate(-90 " + cx + " " + cy + ")"}},
           title);
}

void axis_titles(Document& doc, const Frame& f, std::string_view x_title, double x_title_y,
                 std::string_view y_title, double y_title_x) {
  x_axis_title(doc, f, x_title, x_title_y);
  y_axis_title(doc, f, y_title, y_title_x);
}

void caption(Document& doc, double x, double y, std::string_view text,
             std::string_view id = "caption") {
  doc.text("text", {{"id", std::string(id)}, {"x", number(x)}, {"y", number(y)}}, text);
}

// multipliers_svg also sizes its page with this, so the text and the room for it change together.
constexpr double kLineHeight = 20;  // of the text lines of a caption

// `text` broken at spaces into lines of at most `width` bytes (a longer
// word is a line of its own): an SVG file cannot wrap its text.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  // Fills each line greedily. With a width of 5, "aa bb cc" gives "aa bb" and "cc": the line holds
  // 5 bytes, and a space and "cc" would make it 8.
  std::vector<std::string> lines;
  std::string line;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified content, so it is emptied before the next word is
      // added.
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// A caption of several lines, the first at baseline y.
void caption_lines(Document& doc, double x, double y, const std::vector<std::string>& lines) {
  doc.open("text", {{"id", "caption"}, {"x", number(x)}, {"y", number(y)}});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each line goes back to the same x and moves down relative to the line before it; the first
    // has a shift of 0 and so stays on the baseline given.
    doc.text("tspan", {{"x", number(x)}, {"dy", i == 0 ? "0" : number(kLineHeight)}}, lines[i]);
  }
  doc.close();
}

// ------------------------------------------------------------- markers --

// Paths of the marks centred at (cx, cy): a triangle pointing up, down or
// left (a value beyond an axis, a flagged quadrat), a cross (a fit that did
// not converge) and a diamond (a fit on the edge).
std::string path_at(double x, double y, std::string_view rest) {
  // Only the starting point is absolute. `rest` holds relative path commands, so one string draws
  // the same shape wherever it is placed.
  std::string d = "M";
  d += number(x);
  d += ' ';
  d += number(y);
  d += rest;
  return d;
}
// Starts at the tip, 5 above the centre, and goes down 9 to a base 10 wide. The down and left
// triangles are the same shape turned.
std::string triangle(double cx, double cy) { return path_at(cx, cy - 5, "l5 9h-10z"); }
std::string down_triangle(double cx, double cy) { return path_at(cx, cy + 5, "l5 -9h-10z"); }
std::string left_triangle(double cx, double cy) { return path_at(cx - 5, cy, "l9 -5v10z"); }
// Two separate strokes that enclose no area, so the cross shows only where the element or its
// group sets a stroke.
std::string cross(double cx, double cy) { return path_at(cx - 3.5, cy - 3.5, "l7 7m0 -7l-7 7"); }
std::string diamond(double cx, double cy) {
  return path_at(cx, cy - 4.5, "l4.5 4.5l-4.5 4.5l-4.5 -4.5z");
}

// One legend entry: a swatch drawn by `swatch` at (x, y) and its label.
template <class Swatch>
void legend_entry(Document& doc, double x, double y, std::string_view label, Swatch swatch) {
  // The swatch gets the centre of its mark, 5 above the text's baseline, which sets it level with
  // the middle of the letters; the label starts 22 to the right of x.
  swatch(x + 8, y - 5);
  doc.text("text", {{"x", number(x + 22)}, {"y", number(y)}}, label);
}

// ---------------------------------------------------- null distribution --

constexpr int kMostBins = 200;

// When there are values, `edges` has one entry more than `counts`, and bin i lies between edges i
// and i + 1. With no values both are empty and `rule` stays "none".
struct Bins {
  std::vector<double> edges;
  std::vector<std::int64_t> counts;
  const char* rule = "none";
};

// Equal bins from the smallest to the largest value: as many as the
// Freedman-Diaconis width 2 IQR n^(-1/3) asks (at most kMostBins), or by
// Sturges' rule ceil(log2 n) + 1 when the interquartile range is 0.
Bins make_bins(const std::vector<double>& sorted) {
  // `sorted` must be ascending and hold finite values, as the first and last are taken for the
  // range and the quantiles are read by position.
  Bins bins;
  const std::size_t n = sorted.size();
  if (n == 0) return bins;
  const double lo = sorted.front();
  const double hi = sorted.back();
  // All values are equal, so the range has no width to divide. One bin is centred on the value:
  // for 4 it runs from 3.8 to 4.2.
  if (!(hi > lo)) {
    const double w = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    bins.edges = {lo - w / 2, lo + w / 2};
    bins.counts = {static_cast<std::int64_t>(n)};
    bins.rule = "single value";
    return bins;
  }
  const double iqr = quantile(sorted, 0.75) - quantile(sorted, 0.25);
  int k = 0;
  if (iqr > 0.0) {
    // Smallest k with k bins of width (hi - lo) / k no wider than
    // 2 IQR / cbrt(n): (k r)^3 >= n with r = 2 IQR / (hi - lo).
    const double r = 2.0 * iqr / (hi - lo);
    const auto count = static_cast<double>(n);
    k = 1;
    while (k < kMostBins) {
      // Comparing cubes avoids a cube root. For 1000 values with a range of 10 and an
      // interquartile range of 2, r is 0.4, and k = 25 is the first to reach (25 x 0.4)^3 = 1000,
      // which is the bin width of 0.4 the rule asks for. A very small r stops at kMostBins.
      const double kr = k * r;
      if (kr * kr * kr >= count) break;
      ++k;
    }
    bins.rule = "freedman-diaconis";
  } else {
    // bit_width(n - 1) is ceil(log2 n) in whole numbers, for n of 2 or more, which holds here
    // since two values differ. Five values give 3 + 1 = 4 bins, and so do eight.
    k = static_cast<int>(std::bit_width(n - 1)) + 1;
    bins.rule = "sturges";
  }
  const double width = (hi - lo) / k;
  for (int i = 0; i < k; ++i) {
    // A span beyond the doubles is counted in halves.
    bins.edges.push_back(std::isfinite(width) ? lo + i * width
                                              : (lo / 2.0 + i * ((hi / 2.0 - lo / 2.0) / k)) * 2.0);
  }
  // The last edge is the largest value itself, since lo + k * width may round to something
  // slightly different.
  bins.edges.push_back(hi);
  bins.counts.assign(static_cast<std::size_t>(k), 0);
  // Bin i holds [edge i, edge i+1); the last also its upper edge.
  for (const double v : sorted) {
    // Only the inner edges are searched, so the index stays within the bins even for the smallest
    // and largest values. With edges 0, 1, 2, 3 the value 1 goes to bin 1, and 3 passes both inner
    // edges and goes to bin 2.
    const auto it = std::upper_bound(bins.edges.begin() + 1, bins.edges.end() - 1, v);
    ++bins.counts[static_cast<std::size_t>(it - (bins.edges.begin() + 1))];
  }
  return bins;
}

}  // namespace

std::string null_distribution_svg(const NullDistribution& data) {
  std::vector<double> sorted;
  sorted.reserve(data.statistics.size());
  // Values that are not finite are removed before sorting: a NaN has no order, which std::sort
  // requires, and an infinity would leave no usable range. They are counted in `left_out`.
  for (const double s : data.statistics) {
    if (std::isfinite(s)) sorted.push_back(s);
  }
  const auto left_out = static_cast<std::int64_t>(data.statistics.size() - sorted.size());
  std::sort(sorted.begin(), sorted.end());
  const Bins bins = make_bins(sorted);
  const bool d_finite = std::isfinite(data.D);

  // With no finite statistic the axis is built around D alone, or around 0 when D is not finite
  // either; linear_ticks then widens the single point.
  double a = bins.edges.empty() ? (d_finite ? data.D : 0.0) : bins.edges.front();
  double b = bins.edges.empty() ? a : bins.edges.back();
  // The axis is stretched to take in D, so the observed line falls inside the frame even when D
  // lies beyond all the permutation statistics.
  if (d_finite) {
    a = std::min(a, data.D);
    b = std::max(b, data.D);
  }
  const LinearTicks xt = linear_ticks(a, b);
  // Starts at 1 so that the count axis has a height even when there is no bin.
  std::int64_t tallest = 1;
  for (const auto c : bins.counts) tallest = std::max(tallest, c);
  const LinearTicks yt = linear_ticks(0.0, static_cast<double>(tallest), 1.0);

  const Frame f{80, 40, 600, 360};
  // The inset keeps the outermost bars and the line of D clear of the frame's sides. The y scale
  // has none, because the bars stand on the bottom edge.
  const Scale x{xt.lo, xt.hi, f.left + kInset, f.right() - kInset};
  const Scale y{yt.lo, yt.hi, f.bottom(), f.top};

  Json meta;
  meta["bins"] = bins.edges;
  meta["counts"] = bins.counts;
  meta["rule"] = bins.rule;
  // JSON has no NaN or infinity, so numbers that are not finite are stored as an explicit null,
  // here and in the other plots.
  meta["D"] = d_finite ? Json(data.D) : Json(nullptr);
  meta["runs"] = data.runs;
  meta["statistics"] = sorted.size();
  meta["left_out"] = Json::array();
  account(meta["left_out"], left_out, "statistic not finite");
  meta["exceeding"] = std::isfinite(data.exceeding) ? Json(data.exceeding) : Json(nullptr);
  meta["null_probability"] =
      std::isfinite(data.null_probability) ? Json(data.null_probability) : Json(nullptr);
  // Without a count of runs at or above D there is no p-value to give, so both entries are null
  // together.
  meta["at_least"] = data.at_least ? Json(*data.at_least) : Json(nullptr);
  meta["p_value"] =
      data.at_least && std::isfinite(data.p_value) ? Json(data.p_value) : Json(nullptr);
  // The two axis ends and their pixels fix the linear map, so a position in the drawing can be
  // turned back into a value.
  meta["axis"] = {{"x", {xt.lo, xt.hi}}, {"pixels", {x.from, x.to}}};

  Document doc(720, 500, "Null distribution of the test statistic D",
               "Histogram of the statistic D of every permutation run, with the observed D "
               "marked by a vertical line.");
  doc.metadata(json_text(meta));
  draw_frame(doc, f);

  doc.open("g", {{"id", "histogram"}, {"fill", kSkyBlue}, {"stroke", kBlue}});
  for (std::size_t i = 0; i < bins.counts.size(); ++i) {
    const double x0 = x.at(bins.edges[i]);
    const double x1 = x.at(bins.edges[i + 1]);
    // Bars grow upwards from the bottom edge, so the rectangle starts at the y of its count and
    // reaches down to the frame.
    const double top = y.at(static_cast<double>(bins.counts[i]));
    doc.leaf("rect", {{"x", number(x0)},
                      {"y", number(top)},
                      {"width", number(x1 - x0)},
                      {"height", number(f.bottom() - top)}});
  }
  doc.close();

  if (d_finite) {
    const std::string dx = number(x.at(data.D));
    doc.leaf("line", {{"id", "observed-D"},
                      {"x1", dx},
                      {"y1", number(f.top)},
                      {"x2", dx},
                      {"y2", number(f.bottom())},
                      {"stroke", kVermillion},
                      {"stroke-width", "3"}});
    // The label stays inside the frame: it ends at a D near the right edge,
    // starts at one near the left.
    const double at = x.at(data.D);
    const double third = (f.right() - f.left) / 3.0;
    // With the frame from 80 to 680, a D right of 480 gets a label that ends at it, one left of
    // 280 a label that starts at it, and the others are centred.
    const char* anchor = at > f.right() - third ? "end" : at < f.left + third ? "start" : "middle";
    doc.text("text",
             {{"x", dx}, {"y", number(f.top - 8)}, {"text-anchor", anchor}, {"fill", kVermillion}},
             "observed D = " + svg::significant(data.D, 4));
  }

  std::vector<std::pair<double, std::string>> ticks;
  for (const double v : xt.values) ticks.emplace_back(x.at(v), tick_label(v, xt.exponent));
  draw_x_ticks(doc, ticks, f.bottom());
  ticks.clear();
  for (const double v : yt.values) ticks.emplace_back(y.at(v), tick_label(v, yt.exponent));
  draw_y_ticks(doc, ticks, f.left);
  axis_titles(doc, f, "statistic D of a permutation run", f.bottom() + 40, "number of runs", 25);

  // The p-value first: it is the test's answer; the null probability is
  // the dialogue's share, which ties with D do not enter.
  const std::string done = std::to_string(data.statistics.size());
  std::string p_line =
      "p-value not available: the runs at or above D cannot be counted from these files";
  if (data.at_least) {
    const std::string count = std::to_string(*data.at_least);
    // The quotient is spelled out for the reader, but the p-value itself comes from the data and
    // is not computed here: 4 of 99 runs read as (4 + 1) / (99 + 1), or 0.05. `done` includes the
    // runs whose statistic was not finite.
    p_line = "p-value " + svg::significant(data.p_value, 4) + " = (" + count + " + 1) / (" + done +
             " + 1): " + count + " of " + done + " runs at or above D";
  }
  caption(doc, f.left, f.bottom() + 70, p_line);
  std::string null_line = "null probability " + svg::significant(data.null_probability, 4) + ": " +
                          svg::significant(data.exceeding, 10) + " runs strictly above D";
  if (data.runs != static_cast<std::int64_t>(data.statistics.size())) {
    null_line += "; " + done + " of " + std::to_string(data.runs) + " runs done";
  }
  if (left_out > 0) null_line += "; " + std::to_string(left_out) + " not finite, left out";
  caption(doc, f.left, f.bottom() + 90, null_line, "caption-null");
  return doc.finish();
}

// ---------------------------------------------------- observed-predicted --

namespace {

constexpr std::size_t kPointsDrawnWhole = 20000;  // above: dense cells are counted
constexpr int kGridCells = 60;                    // per axis, over the decades
constexpr std::int64_t kLeastCountedCell = 5;     // sparser cells keep their points

// The column (or row) of the grid a value falls in; -1 for 0, on its band.
int grid_index(double v, const LogScale& s) {
  if (v == 0.0) return -1;
  // Places the value as LogScale::at does, but in cells: on an axis from 10^-3 to 1 the value 0.03
  // is 0.492 of the way and falls in column 29. The value 1 would give 60 and is held to the last
  // column, 59; values below the axis fall in column 0.
  const double t = (log10_of(std::max(v, kLowestPositive)) - s.lo) / (s.hi - s.lo);
  return std::clamp(static_cast<int>(std::floor(t * kGridCells)), 0, kGridCells - 1);
}

std::vector<std::pair<double, std::string>> log_tick_positions(const LogScale& s) {
  std::vector<std::pair<double, std::string>> ticks;
  for (const Tick& t : log_ticks(s.lo, s.hi)) ticks.emplace_back(s.at(t.value), t.label);
  return ticks;
}

}  // namespace

std::string observed_predicted_svg(const ObservedPredicted& data) {
  // Pairs are matched by position, so the surplus of a longer list is ignored.
  const std::size_t size = std::min(data.observed.size(), data.predicted.size());
  auto usable = [](double v) { return std::isfinite(v) && v >= 0.0; };
  // Both axes run from the decade of the smallest positive observed
  // abundance (the data) to 1: a fit may predict abundances far smaller
  // (1e-44) for absent states, which are drawn at the axis's left end.
  std::size_t valid = 0;
  double smallest = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    const double o = data.observed[i];
    const double p = data.predicted[i];
    if (!usable(o) || !usable(p)) continue;
    ++valid;
    // Here 0 stands for "none found yet", which cannot clash with a real minimum as only positive
    // values are considered.
    if (o > 0.0) smallest = smallest == 0.0 ? o : std::min(smallest, o);
  }
  // Held to -1 at most, so that the axis has at least one decade even when the smallest
  // observation is 1. A smallest value of 0.004 gives -3, which is also the choice when nothing
  // positive was observed.
  const int lo = smallest > 0.0 ? std::min(decade_floor(smallest), -1) : -3;
  const int hi = 0;
  const double axis_start = pow10(lo);
  std::int64_t below_axis = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const double p = data.predicted[i];
    // A prediction of exactly 0 is not counted here: it has a band of its own, while a positive
    // one below the axis is drawn at the axis's end.
    if (usable(data.observed[i]) && usable(p) && p > 0.0 && p < axis_start) ++below_axis;
  }

  // The plotting area is square and both scales get the same decades, so the 1:1 line is the
  // diagonal and the grid cells are squares.
  const Frame f{140, 40, 420, 420};
  const LogScale x{lo, hi, f.left, f.right()};
  const LogScale y{lo, hi, f.bottom(), f.top};
  const double bottom_band = f.bottom() + 16;  // observed 0
  const double left_band = f.left - 30;        // predicted 0
  // Zero has no place on a log scale, so it is sent to a band outside the frame. The scales would
  // otherwise clamp it to the axis's end, where it could not be told from small positive values.
  auto px = [&](double p) { return p == 0.0 ? left_band : x.at(p); };
  auto py = [&](double o) { return o == 0.0 ? bottom_band : y.at(o); };
  auto below = [&](double p) { return p > 0.0 && p < axis_start; };

  // Beyond kPointsDrawnWhole usable pairs, every pair is put in a cell of
  // the grid (the bands are a row and a column of their own); cells with at
  // least kLeastCountedCell pairs are drawn as counted cells, the others'
  // pairs as points.
  const bool binning = valid > kPointsDrawnWhole;
  constexpr int kSide = kGridCells + 1;
  std::vector<std::int64_t> cell_counts;
  // Both grid indices are shifted by one, so that the bands' -1 becomes row or column 0 of a 61 x
  // 61 table. Grid row 2 and column 5 give 3 x 61 + 6 = 189; 189 / 61 - 1 and 189 % 61 - 1 give 2
  // and 5 back. The loops that undo this must change along with it.
  auto cell_of = [&](double o, double p) {
    return static_cast<std::size_t>((grid_index(o, y) + 1) * kSide + grid_index(p, x) + 1);
  };
  if (binning) {
    cell_counts.assign(static_cast<std::size_t>(kSide) * kSide, 0);
    for (std::size_t i = 0; i < size; ++i) {
      const double o = data.observed[i];
      const double p = data.predicted[i];
      if (usable(o) && usable(p)) ++cell_counts[cell_of(o, p)];
    }
  }
  // `cell_counts` is empty unless `binning` is set, so a caller must test that first or take the
  // cell from a loop over the table.
  auto counted = [&](std::size_t cell) { return cell_counts[cell] >= kLeastCountedCell; };

  Json cells = Json::array();
  std::int64_t binned = 0;
  std::int64_t densest = 1;
  for (std::size_t cell = 0; cell < cell_counts.size(); ++cell) {
    if (!counted(cell)) continue;
    const int row = static_cast<int>(cell) / kSide - 1;
    const int column = static_cast<int>(cell) % kSide - 1;
    cells.push_back({column, row, cell_counts[cell]});
    binned += cell_counts[cell];
    densest = std::max(densest, cell_counts[cell]);
  }
  // Each usable pair is either in a counted cell or drawn on its own, so points, binned and
  // left-out pairs add up to `size`. Pairs drawn as triangles below the axis are among the points.
  const auto points = static_cast<std::int64_t>(valid) - binned;

  Json meta;
  meta["size"] = size;
  meta["points"] = points;
  meta["binned"] = binned;
  meta["left_out"] = Json::array();
  account(meta["left_out"], static_cast<std::int64_t>(size - valid),
          "observed or predicted abundance not finite or negative");
  meta["at_axis_end"] = Json::array();
  account(meta["at_axis_end"], below_axis,
          "predicted abundance below the axis, which starts at the decade of the smallest "
          "positive observed abundance",
          "left");
  meta["r2"] = std::isfinite(data.r2) ? Json(data.r2) : Json(nullptr);
  meta["threshold"] = kPointsDrawnWhole;
  meta["grid"] = {
      {"log10_lo", lo}, {"log10_hi", hi}, {"columns", kGridCells}, {"rows", kGridCells}};
  meta["cells"] = std::move(cells);

  Document doc(760, 600, "Observed against predicted relative abundance",
               "Observed relative abundance of every state in every quadrat against the "
               "abundance the fit of the whole model predicts, on log scales, with the 1:1 "
               "line. States absent from a quadrat lie on the band at the bottom edge; a "
               "predicted abundance of 0 on the band at the left edge.");
  doc.metadata(json_text(meta));
  draw_frame(doc, f);
  doc.leaf("rect", {{"id", "observed-zero-band"},
                    {"x", number(f.left)},
                    {"y", number(bottom_band - 8)},
                    {"width", number(f.width)},
                    {"height", "16"},
                    {"fill", "#EEEEEE"}});
  doc.leaf("rect", {{"id", "predicted-zero-band"},
                    {"x", number(left_band - 8)},
                    {"y", number(f.top)},
                    {"width", "16"},
                    {"height", number(f.height)},
                    {"fill", "#EEEEEE"}});

  if (binning) {
    doc.open("g", {{"id", "cells"}, {"fill", kBlue}});
    const double cell_w = f.width / kGridCells;
    const double log_densest = detmath::log(static_cast<double>(densest));
    for (std::size_t cell = 0; cell < cell_counts.size(); ++cell) {
      if (!counted(cell)) continue;
      const int row = static_cast<int>(cell) / kSide - 1;
      const int column = static_cast<int>(cell) % kSide - 1;
      // A band cell is 16 wide and centred on its band; the others are laid out from the frame's
      // left edge. y1 is the lower edge of the cell, as rows count upwards from the bottom, so the
      // rectangle begins at y1 - h.
      const double x0 = column < 0 ? left_band - 8 : f.left + column * cell_w;
      const double w = column < 0 ? 16 : cell_w;
      const double y1 = row < 0 ? bottom_band + 8 : f.bottom() - row * cell_w;
      const double h = row < 0 ? 16 : cell_w;
      // The shade follows the logarithm of the count, so that one very dense cell does not fade
      // the rest. With a densest cell of 1000, a cell of 10 gets 0.2 + 0.8 / 3, about 0.47; the
      // base of 0.2 keeps the sparsest cells visible.
      const double shade =
          log_densest > 0.0
              ? 0.2 + 0.8 * detmath::log(static_cast<double>(cell_counts[cell])) / log_densest
              : 1.0;
      // The rectangle is opened rather than written as a leaf because it needs a title child,
      // which browsers show as the cell's tooltip.
      doc.open("rect", {{"x", number(x0)},
                        {"y", number(y1 - h)},
                        {"width", number(w)},
                        {"height", number(h)},
                        {"fill-opacity", number(shade)}});
      doc.text("title", {}, std::to_string(cell_counts[cell]) + " states");
      doc.close();
    }
    doc.close();
  }

  // Points below the axis are drawn apart, as triangles at its left end.
  for (const bool beyond : {false, true}) {
    if (beyond && below_axis == 0) continue;
    if (beyond) {
      doc.open("g", {{"id", "below-axis"}, {"fill", kVermillion}});
    } else {
      doc.open("g", {{"id", "points"}, {"fill", kBlue}, {"fill-opacity", "0.5"}});
    }
    for (std::size_t i = 0; i < size; ++i) {
      const double o = data.observed[i];
      const double p = data.predicted[i];
      // The two passes split the usable pairs: the first takes those on the axis or its zero
      // bands, the second those below it, so no pair is drawn twice.
      if (!usable(o) || !usable(p) || below(p) != beyond) continue;
      // A pair in a counted cell is already shown by that cell.
      if (binning && counted(cell_of(o, p))) continue;
      if (beyond) {
        doc.leaf("path", {{"d", left_triangle(px(p), py(o))}});
      } else {
        doc.leaf("circle", {{"cx", number(px(p))}, {"cy", number(py(o))}, {"r", "2"}});
      }
    }
    doc.close();
  }

  doc.leaf("line", {{"id", "one-to-one"},
                    {"x1", number(f.left)},
                    {"y1", number(f.bottom())},
                    {"x2", number(f.right())},
                    {"y2", number(f.top)},
                    {"stroke", kBlack},
                    {"stroke-dasharray", "6 4"}});

  auto xt = log_tick_positions(x);
  // log_ticks yields powers of ten and their multiples, so the band's label 0 is added by hand at
  // the band's own position.
  xt.emplace_back(left_band, "0");
  draw_x_ticks(doc, xt, f.bottom(), 45);
  auto yt = log_tick_positions(y);
  yt.emplace_back(bottom_band, "0");
  draw_y_ticks(doc, yt, f.left, 46);
  axis_titles(doc, f, "predicted relative abundance", f.bottom() + 70,
              "observed relative abundance", 25);

  doc.open("g", {{"id", "legend"}});
  legend_entry(doc, 580, 60, "state in a quadrat", [&](double cx, double cy) {
    doc.leaf("circle", {{"cx", number(cx)}, {"cy", number(cy)}, {"r", "3"}, {"fill", kBlue}});
  });
  if (binning) {
    legend_entry(doc, 580, 85, "counted cell", [&](double cx, double cy) {
      doc.leaf("rect", {{"x", number(cx - 6)},
                        {"y", number(cy - 6)},
                        {"width", "12"},
                        {"height", "12"},
                        {"fill", kBlue},
                        {"fill-opacity", "0.6"}});
    });
  }
  // The entry moves up when there is no counted cell, which leaves no gap in the legend.
  double entry_y = binning ? 110 : 85;
  legend_entry(doc, 580, entry_y, "1:1 line", [&](double cx, double cy) {
    doc.leaf("line", {{"x1", number(cx - 8)},
                      {"y1", number(cy)},
                      {"x2", number(cx + 8)},
                      {"y2", number(cy)},
                      {"stroke", kBlack},
                      {"stroke-dasharray", "6 4"}});
  });
  if (below_axis > 0) {
    entry_y += 25;
    legend_entry(doc, 580, entry_y, "predicted below " + decade_label(lo),
                 [&](double cx, double cy) {
                   doc.leaf("path", {{"d", left_triangle(cx, cy)}, {"fill", kVermillion}});
                 });
  }
  doc.close();

  std::string text = "R2 = " + svg::significant(data.r2, 4) + "; " + std::to_string(size) +
                     " states x quadrats: " + std::to_string(points) + " points, " +
                     std::to_string(binned) + " in counted cells";
  if (size > valid) text += "; " + std::to_string(size - valid) + " not plotted";
  caption(doc, 20, f.bottom() + 100, text);
  if (below_axis > 0) {
    caption(doc, 20, f.bottom() + 120,
            std::to_string(below_axis) + " predicted below " + decade_label(lo) +
                ", the decade of the smallest observed abundance: drawn at the axis's left end",
            "caption-below-axis");
  }
  return doc.finish();
}

// ----------------------------------------------------------- multipliers --

namespace {

constexpr std::size_t kMostPointsPerTrait = 1000;  // above: the box alone
constexpr std::size_t kMostMarksPerTrait = 1000;   // of fits not converged or on the edge

// A quadrat beyond the end of `fits` counts as converged, so data that give no fit ends still plot
// in full.
FitEnd fit_end(const ModelMultipliers& data, std::size_t q) {
  return q < data.fits.size() ? data.fits[q] : FitEnd::converged;
}

// About the width of `text` at the plots' font size, for laying out a row
// of legend entries (an SVG file cannot measure its text).
double text_width(std::string_view text) { return 7.5 * static_cast<double>(text.size()); }

// A fixed spread across a trait's strip, so that equal values stay apart.
double spread(std::size_t q, double half) {
  // The offset depends on q alone, so the same data give the same picture. As 37 and 21 share no
  // factor, 21 quadrats in a row get 21 different offsets from -10 to 10. For q = 1 the remainder
  // is 16, the offset 6, and with half = 30 the point moves 14.4 to the right; the largest shift
  // is 0.8 of `half`.
  return static_cast<double>(static_cast<int>((q * 37) % 21) - 10) / 10.0 * half * 0.8;
}

// One trait in a panel of the multipliers plot.
struct TraitPanel {
  std::vector<double> finite;       ///< the finite values, in quadrat order
  std::vector<double> sorted;       ///< the values the axis spans, sorted: the box's
  std::vector<std::size_t> marked;  ///< quadrats of marked fits with a value within the axis
  std::int64_t empty_edge = 0;      ///< no value: the fit lies on the edge
  std::int64_t not_finite = 0;      ///< no value otherwise
  std::int64_t above = 0;           ///< beyond the axis's top
  std::int64_t below = 0;           ///< beyond its bottom
};

// A panel of the multipliers plot: each trait's multipliers (per standard
// deviation when `per_sd`). Its axis spans 0 and the converged fits (every
// fit when none converged): the multipliers of fits that did not converge
// or lie on the edge grow without bound, and one such site would flatten
// every trait. Those fits are marked; their values beyond the axis are
// drawn as a triangle at its end with their count.
struct Panel {
  bool per_sd = false;
  bool any_converged = false;
  LinearTicks ticks;
  std::vector<TraitPanel> traits;

  [[nodiscard]] const std::vector<double>& values(const TraitMultipliers& t) const {
    return per_sd ? t.per_sd : t.values;
  }
};

Panel panel_of(const ModelMultipliers& data, bool per_sd) {
  Panel panel;
  panel.per_sd = per_sd;
  for (const TraitMultipliers& t : data.traits) {
    const std::vector<double>& v = panel.values(t);
    for (std::size_t q = 0; q < v.size(); ++q) {
      // This pass must cover all traits before on_axis is used: one converged fit with a finite
      // value in any trait switches the whole panel to an axis over converged fits.
      panel.any_converged |= std::isfinite(v[q]) && fit_end(data, q) == FitEnd::converged;
    }
  }
  const auto on_axis = [&](std::size_t q, double v) {
    return std::isfinite(v) && (!panel.any_converged || fit_end(data, q) == FitEnd::converged);
  };
  // Starting both ends at 0 keeps 0 on the axis, where draw_panel puts its zero line.
  double a = 0.0;
  double b = 0.0;
  for (const TraitMultipliers& t : data.traits) {
    const std::vector<double>& v = panel.values(t);
    for (std::size_t q = 0; q < v.size(); ++q) {
      if (!on_axis(q, v[q])) continue;
      a = std::min(a, v[q]);
      b = std::max(b, v[q]);
    }
  }
  // Reached when no value counts for the axis or all that do are 0.
  if (!(b > a)) {
    a = -1.0;
    b = 1.0;
  }
  panel.ticks = linear_ticks(a, b);
  for (const TraitMultipliers& t : data.traits) {
    const std::vector<double>& v = panel.values(t);
    TraitPanel& trait = panel.traits.emplace_back();
    for (std::size_t q = 0; q < v.size(); ++q) {
      if (!std::isfinite(v[q])) {
        // The conditional picks which counter is raised, so that a fit on the edge, which has no
        // finite multipliers, is reported apart from other values that are not finite.
        ++(fit_end(data, q) == FitEnd::edge ? trait.empty_edge : trait.not_finite);
        continue;
      }
      trait.finite.push_back(v[q]);
      // When nothing converged, on_axis accepts each finite value, so the box then describes the
      // unconverged fits too.
      if (on_axis(q, v[q])) trait.sorted.push_back(v[q]);
      if (fit_end(data, q) == FitEnd::converged) continue;
      // Compared with the rounded axis, not with the range of the converged fits. If those run
      // from 0 to 37 the axis ends at 40: an unconverged fit at 39 is marked in its place, and one
      // at 41 is counted as above.
      if (v[q] > panel.ticks.hi) {
        ++trait.above;
      } else if (v[q] < panel.ticks.lo) {
        ++trait.below;
      } else {
        trait.marked.push_back(q);
      }
    }
    std::sort(trait.sorted.begin(), trait.sorted.end());
  }
  return panel;
}

Json panel_metadata(const Panel& panel, const ModelMultipliers& data) {
  Json list = Json::array();
  const char* beyond =
      "beyond the axis, which spans the converged fits: of a fit that did not converge or lies "
      "on the edge";
  // panel_of added one entry for each trait in the same order, so t indexes both lists.
  for (std::size_t t = 0; t < panel.traits.size(); ++t) {
    const TraitPanel& trait = panel.traits[t];
    Json entry;
    entry["label"] = data.traits[t].label;
    entry["tested"] = data.traits[t].tested;
    entry["values"] = trait.finite;
    const std::vector<double>& s = trait.sorted;
    // The five numbers are the lower whisker, first quartile, median, third quartile and upper
    // whisker, taken with the same quantiles as the drawing; null when the trait has no value on
    // the axis.
    entry["box"] =
        s.empty()
            ? Json(nullptr)
            : Json({s.front(), quantile(s, 0.25), quantile(s, 0.5), quantile(s, 0.75), s.back()});
    entry["left_out"] = Json::array();
    account(entry["left_out"], trait.empty_edge,
            "no multiplier: the quadrat's fit lies on the edge, where no finite multipliers exist");
    account(entry["left_out"], trait.not_finite, "not finite");
    entry["at_axis_end"] = Json::array();
    account(entry["at_axis_end"], trait.above, beyond, "top");
    account(entry["at_axis_end"], trait.below, beyond, "bottom");
    list.push_back(std::move(entry));
  }
  Json meta;
  meta["axis"] = {{"lo", panel.ticks.lo},
                  {"hi", panel.ticks.hi},
                  {"spans", panel.any_converged ? "0 and the converged fits"
                                                : "0 and every fit, since none converged"}};
  meta["traits"] = std::move(list);
  return meta;
}

// What the panels mark, for the legend.
struct Marks {
  bool not_converged = false;
  bool edge = false;
  bool beyond = false;
};

void draw_panel(Document& doc, const Frame& f, const Panel& panel, const ModelMultipliers& data,
                std::string_view title, std::string_view y_title, Marks& marks) {
  const std::vector<TraitMultipliers>& traits = data.traits;
  // Both panels go into one document, so the second one's ids get a prefix to keep them unique.
  const std::string prefix = panel.per_sd ? "per-sd-" : "";
  const LinearTicks& yt = panel.ticks;
  // The inset leaves a strip of 16 at the top and the bottom, free of the axis's values, in which
  // the triangles for values beyond the axis are placed.
  const Scale y{yt.lo, yt.hi, f.bottom() - kInset, f.top + kInset};
  // Each trait gets an equal share of the width; the test avoids dividing by 0 when there is no
  // trait.
  const double band = traits.empty() ? f.width : f.width / static_cast<double>(traits.size());

  doc.text("text",
           {{"id", prefix + "panel-title"}, {"x", number(f.left)}, {"y", number(f.top - 8)}},
           title);
  draw_frame(doc, f, prefix + "frame");
  doc.leaf("line", {{"id", prefix + "zero-line"},
                    {"x1", number(f.left)},
                    {"y1", number(y.at(0.0))},
                    {"x2", number(f.right())},
                    {"y2", number(y.at(0.0))},
                    {"stroke", kBlack},
                    {"stroke-dasharray", "4 3"}});

  for (std::size_t t = 0; t < traits.size(); ++t) {
    const TraitPanel& trait = panel.traits[t];
    const std::vector<double>& v = panel.values(traits[t]);
    const char* colour = traits[t].tested ? kVermillion : kBlue;
    const double cx = f.left + (static_cast<double>(t) + 0.5) * band;
    // The box fills 60% of a narrow band and stops growing at 60 wide: 10 traits on a width of 600
    // give a half width of 18, while 4 traits would give 45 and get 30.
    const double half = std::min(band * 0.3, 30.0);
    doc.open("g", {{"id", prefix + "trait-" + std::to_string(t + 1)},
                   {"class", traits[t].tested ? "tested" : "conditioning"},
                   {"fill", colour},
                   {"stroke", colour}});
    const std::vector<double>& sorted = trait.sorted;
    if (!sorted.empty()) {
      const double q1 = y.at(quantile(sorted, 0.25));
      const double q3 = y.at(quantile(sorted, 0.75));
      const double median = y.at(quantile(sorted, 0.5));
      // The whisker line is drawn before the box, whose white, partly clear fill then mutes it
      // between the quartiles.
      doc.leaf("line", {{"x1", number(cx)},
                        {"y1", number(y.at(sorted.front()))},
                        {"x2", number(cx)},
                        {"y2", number(y.at(sorted.back()))}});
      // The third quartile is higher on the page and so has the smaller y; it is the top of the
      // box, and q1 - q3 is its height.
      doc.leaf("rect", {{"x", number(cx - half)},
                        {"y", number(q3)},
                        {"width", number(2 * half)},
                        {"height", number(q1 - q3)},
                        {"fill", "#FFFFFF"},
                        {"fill-opacity", "0.6"}});
      doc.leaf("line", {{"x1", number(cx - half)},
                        {"y1", number(median)},
                        {"x2", number(cx + half)},
                        {"y2", number(median)},
                        {"stroke-width", "2"}});
      if (sorted.size() <= kMostPointsPerTrait) {
        doc.open("g", {{"stroke", "none"}, {"fill-opacity", "0.6"}});
        for (std::size_t q = 0; q < v.size(); ++q) {
          // Fits that did not converge or lie on the edge are skipped, as they get a cross or a
          // diamond below.
          if (!std::isfinite(v[q]) || fit_end(data, q) != FitEnd::converged) continue;
          doc.leaf(
              "circle",
              {{"cx", number(cx + spread(q, half))}, {"cy", number(y.at(v[q]))}, {"r", "2.5"}});
        }
        doc.close();
      }
    }
    // Beyond the limit no mark is drawn and no flag is set, so the legend does not explain marks
    // that are absent from the plot.
    if (trait.marked.size() <= kMostMarksPerTrait) {
      for (const FitEnd end : {FitEnd::not_converged, FitEnd::edge}) {
        const bool edge = end == FitEnd::edge;
        // The group is opened at the first matching quadrat, so a kind without marks leaves no
        // empty group; the same flag then tells the legend whether the kind occurs.
        bool opened = false;
        for (const std::size_t q : trait.marked) {
          if (fit_end(data, q) != end) continue;
          if (!opened) {
            doc.open("g", {{"class", edge ? "edge" : "not-converged"},
                           {"fill", edge ? "#FFFFFF" : "none"},
                           {"stroke-width", "1.5"}});
            opened = true;
          }
          const double mx = cx + spread(q, half);
          doc.leaf("path", {{"d", edge ? diamond(mx, y.at(v[q])) : cross(mx, y.at(v[q]))}});
        }
        if (opened) doc.close();
        (edge ? marks.edge : marks.not_converged) |= opened;
      }
    }
    for (const bool top : {true, false}) {
      const std::int64_t n = top ? trait.above : trait.below;
      if (n == 0) continue;
      // Half the inset puts the triangle in the middle of the free strip, past the last value the
      // scale can place on the axis.
      const double my = top ? f.top + kInset / 2 : f.bottom() - kInset / 2;
      doc.open("g", {{"class", top ? "above-axis" : "below-axis"}});
      doc.leaf("path", {{"d", top ? triangle(cx, my) : down_triangle(cx, my)}});
      doc.text("text", {{"x", number(cx + 8)}, {"y", number(my + 5)}, {"stroke", "none"}},
               std::to_string(n));
      doc.close();
      marks.beyond = true;
    }
    doc.close();
  }

  std::vector<std::pair<double, std::string>> ticks;
  for (const double value : yt.values) {
    ticks.emplace_back(y.at(value), tick_label(value, yt.exponent));
  }
  draw_y_ticks(doc, ticks, f.left, 8, prefix + "y-ticks");
  y_axis_title(doc, f, y_title, 25, prefix + "y-title");
}

}  // namespace

std::string multipliers_scale_note(bool per_sd) {
  std::string note =
      "Each trait is shifted (when its minimum is not positive) and divided by its sample "
      "variance before the fit, so the multipliers of different traits are not on one scale; ";
  note += per_sd ? "the lower panel gives each per standard deviation of its trait "
                   "(multiplier_per_sd)."
                 : "the files of this run give no multipliers per standard deviation of the traits "
                   "(multiplier_per_sd).";
  return note;
}

std::string multipliers_svg(const ModelMultipliers& data) {
  const std::vector<TraitMultipliers>& traits = data.traits;
  std::size_t quadrats = data.fits.size();
  // `fits` may be shorter than the values, or empty, so the longest list decides how many quadrats
  // there are.
  for (const TraitMultipliers& t : traits) quadrats = std::max(quadrats, t.values.size());
  Json not_converged = Json::array();
  Json edge = Json::array();
  for (std::size_t q = 0; q < quadrats; ++q) {
    // Positions are stored counting from 1.
    if (fit_end(data, q) == FitEnd::not_converged) not_converged.push_back(q + 1);
    if (fit_end(data, q) == FitEnd::edge) edge.push_back(q + 1);
  }
  const Panel scaled = panel_of(data, false);
  const std::optional<Panel> per_sd =
      data.per_sd ? std::optional<Panel>(panel_of(data, true)) : std::nullopt;

  Json meta = panel_metadata(scaled, data);
  meta["quadrats"] = quadrats;
  meta["fits"] = {{"not_converged", not_converged}, {"edge", edge}};
  meta["per_sd"] = per_sd ? panel_metadata(*per_sd, data) : Json(nullptr);
  meta["left_out"] = Json::array();
  // With no multipliers per standard deviation the second panel is not drawn, and the metadata
  // records how many values it would have shown.
  if (!per_sd) {
    std::int64_t values = 0;
    for (const TraitMultipliers& t : traits) values += static_cast<std::int64_t>(t.values.size());
    account(meta["left_out"], values,
            "the panel per standard deviation of each trait: these files give no multipliers "
            "per standard deviation");
  }

  std::string text = multipliers_scale_note(data.per_sd);
  text += ' ';
  text += std::to_string(quadrats);
  text += " quadrats";
  if (not_converged.empty() && edge.empty()) {
    text += ", every fit converged.";
  } else {
    // Picks the wording for one or several: " fit did not converge" after 1, " fits did not
    // converge" after 3.
    const auto fits = [](std::size_t k, const char* one, const char* many) {
      return std::to_string(k) + (k == 1 ? one : many);
    };
    text += ": ";
    if (!not_converged.empty()) {
      text += fits(not_converged.size(), " fit did not converge", " fits did not converge");
    }
    if (!not_converged.empty() && !edge.empty()) text += " and ";
    if (!edge.empty()) text += fits(edge.size(), " fit lies on the edge", " fits lie on the edge");
    text += ", marked; each axis spans the converged fits.";
  }
  // Wrapped before the document is made, because the number of lines decides the height of the
  // page.
  const std::vector<std::string> lines = wrapped(text, 105);

  // More than eight labels are written at a slant to avoid running into each other, and the axis
  // title then moves from 50 to 130 below the frame to make room for them.
  const bool slanted = traits.size() > 8;
  const Frame top_frame{90, 60, 600, 280};
  const Frame low_frame{90, top_frame.bottom() + 50, 600, 280};
  // The trait labels and the x title stand under the lowest panel drawn and serve both. With two
  // panels and level labels, that frame ends at 670, the title is at 720 and the caption at 755,
  // so three lines give a page height of 815.
  const Frame& last = per_sd ? low_frame : top_frame;
  const double x_title_y = last.bottom() + (slanted ? 130 : 50);
  const double caption_y = x_title_y + 35;
  const double height = caption_y + kLineHeight * static_cast<double>(lines.size());

  Document doc(720, height, "Standardized multipliers of the model traits",
               "For every trait of the model, its standardized multiplier in each quadrat "
               "(points) with the quartiles and median of the converged fits (box) and their "
               "range (whiskers); tested and conditioning traits in their own colours, fits "
               "that did not converge or lie on the edge marked, and values beyond an axis "
               "drawn at its end with their count. A second panel, where the run's files give "
               "them, shows the multipliers per standard deviation of each trait.");
  doc.metadata(json_text(meta));
  // The draw_panel calls set these flags and the legend reads them, so the legend must come after
  // both panels.
  Marks marks;
  draw_panel(doc, top_frame, scaled, data,
             "On the scale of the fit: each trait divided by its variance",
             "standardized multiplier", marks);
  if (per_sd) {
    draw_panel(doc, low_frame, *per_sd, data, "Per standard deviation of each trait",
               "multiplier per SD", marks);
  }

  const double band = traits.empty() ? last.width : last.width / static_cast<double>(traits.size());
  for (std::size_t t = 0; t < traits.size(); ++t) {
    const double cx = last.left + (static_cast<double>(t) + 0.5) * band;
    const double ly = last.bottom() + 20;
    if (slanted) {
      const std::string sx = number(cx);
      const std::string sy = number(ly);
      // Anchored at its end and turned about that point, the label rises from the lower left and
      // finishes under its trait.
      doc.text("text",
               {{"x", sx},
                {"y", sy},
                {"text-anchor", "end"},
                {"transform", "rotate(-45 " + sx + " " + sy + ")"}},
               traits[t].label);
    } else {
      doc.text("text", {{"x", number(cx)}, {"y", number(ly)}, {"text-anchor", "middle"}},
               traits[t].label);
    }
  }
  x_axis_title(doc, last, "model trait", x_title_y);

  // The legend lists what the plot shows.
  doc.open("g", {{"id", "legend"}});
  double x = 20;
  const auto entry = [&](std::string_view label, auto swatch) {
    legend_entry(doc, x, 30, label, swatch);
    // Moves on by the swatch's room, the estimated text width and a gap: "tested trait" has 12
    // characters, so 90, and the next entry starts at 20 + 22 + 90 + 16 = 148. Entries follow each
    // other without holes whichever of them apply.
    x += 22 + text_width(label) + 16;
  };
  const auto dot = [&](const char* colour) {
    // `colour` is captured by value because the returned lambda is used after the parameter it
    // comes from has gone; the document outlives it.
    return [&doc, colour](double cx, double cy) {
      doc.leaf("circle", {{"cx", number(cx)}, {"cy", number(cy)}, {"r", "5"}, {"fill", colour}});
    };
  };
  const auto has = [&](bool tested) {
    return std::any_of(traits.begin(), traits.end(),
                       [&](const TraitMultipliers& t) { return t.tested == tested; });
  };
  if (has(true)) entry("tested trait", dot(kVermillion));
  if (has(false)) entry("conditioning trait", dot(kBlue));
  if (marks.not_converged) {
    entry("not converged", [&](double cx, double cy) {
      doc.leaf(
          "path",
          {{"d", cross(cx, cy)}, {"fill", "none"}, {"stroke", kBlack}, {"stroke-width", "1.5"}});
    });
  }
  if (marks.edge) {
    entry("on the edge", [&](double cx, double cy) {
      doc.leaf("path", {{"d", diamond(cx, cy)},
                        {"fill", "#FFFFFF"},
                        {"stroke", kBlack},
                        {"stroke-width", "1.5"}});
    });
  }
  if (marks.beyond) {
    entry("beyond the axis", [&](double cx, double cy) {
      doc.leaf("path", {{"d", triangle(cx, cy)}, {"fill", kBlack}});
    });
  }
  doc.close();

  caption_lines(doc, 20, caption_y, lines);
  return doc.finish();
}

// ----------------------------------------------------------- fit quality --

std::string fit_quality_svg(const FitQuality& data) {
  const std::size_t q = data.worst_error.size();
  // A quadrat beyond the end of the list counts as not flagged.
  auto flagged = [&](std::size_t i) { return i < data.flagged.size() && data.flagged[i]; };
  // A log axis has no place for a threshold of 0 or less, so such a one is neither drawn nor
  // allowed to shape the axis.
  const bool threshold_drawn = std::isfinite(data.threshold) && data.threshold > 0.0;
  // Starting from the threshold makes the axis include it, so its line shows even when all errors
  // lie far to one side.
  double smallest = threshold_drawn ? data.threshold : 0.0;
  double largest = smallest;
  Json errors = Json::array();
  Json positions = Json::array();
  Json flags = Json::array();
  std::int64_t zeros = 0;
  for (std::size_t i = 0; i < q; ++i) {
    // Flags are collected before the error is tested, so a flagged quadrat is counted even when
    // its error cannot be plotted.
    if (flagged(i)) flags.push_back(i + 1);
    const double e = data.worst_error[i];
    if (!std::isfinite(e) || e < 0.0) continue;
    errors.push_back(e);
    // Kept in step with `errors`: entry i of both belongs to one quadrat, which the index alone
    // would not tell once some are left out.
    positions.push_back(i + 1);
    // An error of 0 is recorded but does not reach `smallest`, which would otherwise drag the axis
    // to its lowest decade.
    if (e == 0.0) {
      ++zeros;
      continue;
    }
    smallest = smallest == 0.0 ? e : std::min(smallest, e);
    largest = std::max(largest, e);
  }
  // These decades apply when there is neither a positive error nor a threshold.
  int lo = -8;
  int hi = 0;
  if (largest > 0.0) {
    lo = decade_floor(smallest);
    // Errors from 3e-9 to 2e-4 give decades -9 to -3. When all values are the same power of ten,
    // floor and ceiling agree, and lo + 1 keeps the scale from dividing by 0.
    hi = std::max(decade_ceil(largest), lo + 1);
  }

  const Frame f{110, 40, 560, 360};
  // At least 2 is used as the end, so that a single quadrat still gets an axis with a span, from 1
  // to 2. Rounding outwards may start the axis at 0: 30 quadrats give steps of 10 from 0 to 30.
  const LinearTicks xt = linear_ticks(1.0, static_cast<double>(std::max<std::size_t>(q, 2)), 1.0);
  const Scale x{xt.lo, xt.hi, f.left, f.right()};
  const LogScale y{lo, hi, f.bottom() - kInset, f.top + kInset};
  const double zero_band = f.bottom() + 16;

  Json meta;
  meta["quadrats"] = q;
  meta["errors"] = errors;
  meta["positions"] = positions;
  meta["flagged"] = flags;
  meta["zero"] = zeros;
  meta["left_out"] = Json::array();
  account(meta["left_out"], static_cast<std::int64_t>(q - errors.size()),
          "constraint error not finite or negative");
  meta["threshold"] = threshold_drawn ? Json(data.threshold) : Json(nullptr);

  Document doc(720, 540, "Largest relative constraint error of each quadrat's fits",
               "For each quadrat, the largest relative error of its fits' constraints on a log "
               "scale, with the warning threshold; quadrats whose fit reached the pass cap or "
               "did not converge are marked. Errors of 0 lie on the band at the bottom edge.");
  doc.metadata(json_text(meta));
  draw_frame(doc, f);
  doc.leaf("rect", {{"id", "zero-band"},
                    {"x", number(f.left)},
                    {"y", number(zero_band - 8)},
                    {"width", number(f.width)},
                    {"height", "16"},
                    {"fill", "#EEEEEE"}});
  if (threshold_drawn) {
    const std::string ty = number(y.at(data.threshold));
    // Drawn before the errors, so the marks stay visible where they cross the line.
    doc.leaf("line", {{"id", "threshold"},
                      {"x1", number(f.left)},
                      {"y1", ty},
                      {"x2", number(f.right())},
                      {"y2", ty},
                      {"stroke", kOrange},
                      {"stroke-width", "2"},
                      {"stroke-dasharray", "8 4"}});
  }

  doc.open("g", {{"id", "errors"}, {"fill", kBlue}});
  for (std::size_t i = 0; i < q; ++i) {
    const double e = data.worst_error[i];
    if (!std::isfinite(e) || e < 0.0) continue;
    const double cx = x.at(static_cast<double>(i + 1));
    const double cy = e == 0.0 ? zero_band : y.at(e);
    if (flagged(i)) {
      // The path's own fill overrides the blue of the group.
      doc.leaf("path", {{"class", "flagged"}, {"d", triangle(cx, cy)}, {"fill", kVermillion}});
    } else {
      doc.leaf("circle", {{"cx", number(cx)}, {"cy", number(cy)}, {"r", "3"}});
    }
  }
  doc.close();

  std::vector<std::pair<double, std::string>> ticks;
  for (const double v : xt.values) ticks.emplace_back(x.at(v), tick_label(v, xt.exponent));
  draw_x_ticks(doc, ticks, f.bottom(), 45);
  auto yt = log_tick_positions(y);
  yt.emplace_back(zero_band, "0");
  draw_y_ticks(doc, yt, f.left);
  axis_titles(doc, f, "quadrat position", f.bottom() + 70, "largest relative constraint error", 30);

  doc.open("g", {{"id", "legend"}});
  legend_entry(doc, f.left, 25, "quadrat", [&](double cx, double cy) {
    doc.leaf("circle", {{"cx", number(cx)}, {"cy", number(cy)}, {"r", "3"}, {"fill", kBlue}});
  });
  legend_entry(doc, f.left + 110, 25, "cap reached or not converged", [&](double cx, double cy) {
    doc.leaf("path", {{"d", triangle(cx, cy)}, {"fill", kVermillion}});
  });
  legend_entry(doc, f.left + 360, 25, "warning threshold", [&](double cx, double cy) {
    doc.leaf("line", {{"x1", number(cx - 8)},
                      {"y1", number(cy)},
                      {"x2", number(cx + 8)},
                      {"y2", number(cy)},
                      {"stroke", kOrange},
                      {"stroke-width", "2"}});
  });
  doc.close();

  std::size_t above = 0;
  for (std::size_t i = 0; i < q; ++i) {
    // Counts errors strictly above the threshold; an infinite error is not among them but among
    // those not plotted, and without a usable threshold the count stays 0.
    if (threshold_drawn && std::isfinite(data.worst_error[i]) &&
        data.worst_error[i] > data.threshold) {
      ++above;
    }
  }
  caption(doc, 20, f.bottom() + 100,
          std::to_string(q) + " quadrats; " + std::to_string(above) + " above the threshold " +
              svg::significant(data.threshold, 3) + "; " + std::to_string(flags.size()) +
              " reached the pass cap or did not converge" +
              (q > errors.size() ? "; " + std::to_string(q - errors.size()) + " not plotted" : ""));
  return doc.finish();
}

}  // namespace report
