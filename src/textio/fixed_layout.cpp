#include "textio/fixed_layout.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>

#include "common/capacity.h"
#include "runtime/run_stop.h"
#include "textio/line_io.h"
#include "textio/number_text.h"

// Verbatim: the error texts (IO-10, IO-27) are the program's own; never
// corrected.

namespace textio {
namespace {

constexpr std::size_t kLineLimit = cap::kMaxLineLength;

[[noreturn]] void kind_mismatch() {
  runtime::error_stop("IO-10", "format specification does not match data type");
}

// The line being built: blank-filled, with the current column and the
// furthest column reached by the end of a data field. Columns skipped past
// the furthest one are not part of the line unless a later field follows.
class FixedLine {
 public:
  explicit FixedLine(LineSink& out) : out_(out) { buffer_.fill(' '); }

  void skip(int columns) {
    // Any field starting past the limit fails, so the column need not grow
    // further than that.
    column_ = std::min(column_ + static_cast<std::size_t>(columns), kLineLimit + 1);
  }

  void put(std::string_view field) {
    if (column_ + field.size() > kLineLimit) {
      runtime::error_stop(
          "IO-27", "formatted record or format edit descriptor is too large for record size");
    }
    std::copy(field.begin(), field.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(column_));
    column_ += field.size();
    furthest_ = std::max(furthest_, column_);
  }

  /// A numeric field too narrow for its value: its overflow mark.
  void note_overflow() { out_.count_overflow(); }

  void end_line() {
    out_.write_line(std::string_view(buffer_.data(), furthest_));
    std::fill_n(buffer_.begin(), furthest_, ' ');
    column_ = 0;
    furthest_ = 0;
  }

 private:
  LineSink& out_;
  std::array<char, kLineLimit> buffer_;
  std::size_t column_ = 0;
  std::size_t furthest_ = 0;
};

// A text one character too long for its field loses the 0 before the point
// of a magnitude below 1 (after the sign, if any).
void fit_leading_zero(std::string& text, int width) {
  const std::size_t zero = text[0] == '-' ? 1 : 0;
  if (text.size() == static_cast<std::size_t>(width) + 1 && text[zero] == '0') text.erase(zero, 1);
}

std::string render_integer(std::int32_t value, int width) {
  return right_justify(std::to_string(value), width);
}

std::string render_fixed(double x, int width, int decimals) {
  if (!std::isfinite(x)) return right_justify(nonfinite_text(x), width);
  std::string text = fixed_text(x, decimals);
  fit_leading_zero(text, width);
  return right_justify(text, width);
}

std::string render_exponent(double x, int width, int decimals) {
  if (!std::isfinite(x)) return right_justify(nonfinite_text(x), width);
  const SignificantDigits significand = significant_digits(x, decimals);
  // A nonzero value keeps a nonzero first digit, so only zero shows as zero.
  std::string text = x < 0 ? "-0." : "0.";
  text += significand.digits;
  const int magnitude = std::abs(significand.exponent);
  // An exponent beyond two digits takes the letter's place.
  if (magnitude <= 99) text += 'E';
  text += significand.exponent < 0 ? '-' : '+';
  text += zero_padded(magnitude, 2);
  fit_leading_zero(text, width);
  return right_justify(text, width);
}

std::string render_text(std::string_view text, int width) {
  if (width == 0) return std::string(text);
  const auto field = static_cast<std::size_t>(width);
  return text.size() > field ? std::string(text.substr(0, field)) : right_justify(text, width);
}

double real_item(const Item& item) {
  if (const auto* single = std::get_if<float>(&item)) return *single;
  if (const auto* real = std::get_if<double>(&item)) return *real;
  kind_mismatch();
}

std::string render(const LayoutNode& node, const Item& item) {
  switch (node.kind) {
    case LayoutNode::Kind::integer:
      if (const auto* value = std::get_if<std::int32_t>(&item))
        return render_integer(*value, node.width);
      kind_mismatch();
    case LayoutNode::Kind::fixed:
      return render_fixed(real_item(item), node.width, node.decimals);
    case LayoutNode::Kind::exponent:
      return render_exponent(real_item(item), node.width, node.decimals);
    case LayoutNode::Kind::text:
      if (const auto* text = std::get_if<std::string_view>(&item))
        return render_text(*text, node.width);
      kind_mismatch();
    default:
      assert(false && "not a data descriptor");
      return {};
  }
}

// Carries out the layout until processing stops: at the first data
// descriptor without an item, or at the end of the layout once every item
// is written. The line in progress is left for the caller to end.
void run_layout(FixedLine& line, const Layout& layout, std::span<const Item> items) {
  // A layout without data descriptors cannot take items.
  assert(layout.has_data() || items.empty());
  const std::span<const LayoutNode> nodes = layout.nodes();
  std::array<int, kMaxLayoutNodes> repeats_left{};
  std::size_t next_item = 0;
  std::size_t pos = 0;
  for (;;) {
    if (pos == nodes.size()) {
      if (next_item == items.size() || !layout.has_data()) return;
      line.end_line();
      pos = static_cast<std::size_t>(layout.restart());
      continue;
    }
    const LayoutNode& node = nodes[pos];
    switch (node.kind) {
      case LayoutNode::Kind::skip:
        line.skip(node.width);
        break;
      case LayoutNode::Kind::line_end:
        for (int i = 0; i < node.width; ++i) line.end_line();
        break;
      case LayoutNode::Kind::group_open:
        repeats_left[pos] = node.width;
        break;
      case LayoutNode::Kind::group_close: {
        const auto open = static_cast<std::size_t>(node.partner);
        if (--repeats_left[open] > 0) pos = open;
        break;
      }
      default: {
        if (next_item == items.size()) return;
        const std::string field = render(node, items[next_item++]);
        if (node.kind != LayoutNode::Kind::text && !field.empty() &&
            field.find_first_not_of('*') == std::string::npos) {
          line.note_overflow();
        }
        line.put(field);
        break;
      }
    }
    ++pos;
  }
}

}  // namespace

void write_fixed(LineSink& out, const Layout& layout, std::span<const Item> items) {
  FixedLine line(out);
  run_layout(line, layout, items);
  line.end_line();
}

void write_fixed(LineSink& out, const Layout& layout, std::initializer_list<Item> items) {
  write_fixed(out, layout, std::span<const Item>(items.begin(), items.size()));
}

}  // namespace textio
