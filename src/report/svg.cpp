/*
 * Builds an SVG document as one growing string, in call order. The constructor writes the prolog
 * and leaves the root element open, so whatever follows lands inside it. Tags still open are kept
 * on a stack, which close() pops and finish() empties before handing over the text. Callers format
 * their coordinates with number() first, since attributes take strings.
 */
#include "report/svg.h"

#include <array>
#include <charconv>
#include <cmath>

#include "report/markup.h"

namespace report::svg {

namespace {

// Only text with a point is trimmed, so "100" keeps its zeros, while "12.50" becomes "12.5" and
// "3.00" becomes "3".
std::string trim_fixed(std::string text) {
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // Must follow the trimming: -0.001 is rounded to "-0.00" and only then shrinks to "-0".
  if (text == "-0") return std::string(1, '0');
  return text;
}

}  // namespace

std::string number(double value) {
  if (!std::isfinite(value)) return "0";
  // The largest double has 309 digits before the point; with sign, point and two decimals that is
  // 313 characters, so any finite value fits.
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 2);
  return trim_fixed(std::string(buffer.data(), result.ptr));
}

std::string significant(double value, int digits) {
  if (!std::isfinite(value)) return "not finite";
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::general, digits);
  std::string text(buffer.data(), result.ptr);
  return text == "-0" ? "0" : text;
}

Document::Document(double width, double height, std::string_view title,
                   std::string_view description) {
  out_ +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";
  const std::string w = number(width);
  const std::string h = number(height);
  open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
               {"version", "1.1"},
               {"width", w},
               {"height", h},
               {"viewBox", "0 0 " + w + " " + h},
               {"font-family", "sans-serif"},
               {"font-size", "14"}});
  text("title", {}, title);
  text("desc", {}, description);
}

void Document::start_tag(std::string_view tag, std::initializer_list<Attribute> attributes) {
  out_ += '<';
  out_ += tag;
  for (const Attribute& a : attributes) {
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    out_ += xml(a.value);
    out_ += '"';
  }
}

void Document::metadata(std::string_view text_content) { text("metadata", {}, text_content); }

void Document::open(std::string_view tag, std::initializer_list<Attribute> attributes) {
  start_tag(tag, attributes);
  out_ += ">\n";
  // Stores its own copy of the name, as the caller's view may be gone by the time close() needs
  // it.
  open_.emplace_back(tag);
}

void Document::close() {
  // With nothing open this does nothing, but one close() too many inside the document ends the
  // root early.
  if (open_.empty()) return;
  out_ += "</";
  out_ += open_.back();
  out_ += ">\n";
  open_.pop_back();
}

void Document::leaf(std::string_view tag, std::initializer_list<Attribute> attributes) {
  start_tag(tag, attributes);
  out_ += "/>\n";
}

void Document::text(std::string_view tag, std::initializer_list<Attribute> attributes,
                    std::string_view content) {
  start_tag(tag, attributes);
  out_ += '>';
  out_ += xml(content);
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

std::string Document::finish() {
  while (!open_.empty()) close();
  // Moves the text out, so this must be the last call on the document.
  return std::move(out_);
}

}  // namespace report::svg
