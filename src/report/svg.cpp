/*
 * Builds an SVG document as one growing string. The constructor writes the prolog and leaves the
 * root element open. After that, open and close keep a stack of tag names so that end tags come
 * out in reverse order, while leaf and text write whole elements that need no stack entry.
 * Attribute values and text content pass through escape on the way out; tag and attribute names
 * are written as given. finish closes what is still open and moves the string out, so it has to be
 * the last call.
 */
#include "report/svg.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace report::svg {

namespace {

// Without the test for a point, "100" would shrink to "1"; the point also stops the loop. From
// number, 12.5 arrives as "12.50" and leaves as "12.5", and -0.001 goes from "-0.00" through "-0"
// to "0".
std::string trim_fixed(std::string text) {
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") return std::string(1, '0');
  return text;
}

// The length of the well-formed UTF-8 sequence at the start of `s` that
// encodes a character XML 1.0 allows, or 0.
std::size_t xml_char_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return (b0 >= 0x20 || b0 == '\t' || b0 == '\n' || b0 == '\r') ? 1 : 0;
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  // 0xC0 and 0xC1 are left out as lead bytes because they could only start overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code = b0 & 0x1Fu, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code = b0 & 0x0Fu, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code = b0 & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes 0x03 << 6 | 0x29 =
    // 0xE9.
    code = (code << 6) | (b & 0x3Fu);
  }
  // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800. The upper bound catches F4
  // 90 80 80, which decodes to 0x110000.
  if (code < least || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

}  // namespace

std::string number(double value) {
  if (!std::isfinite(value)) return "0";
  // The largest double has 309 digits before the point; sign, point and two decimals make 313
  // characters, so 400 hold every finite value.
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

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = xml_char_length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so decoding resumes at the very next one; a sequence cut off after
      // two bytes gives two replacement characters.
      text.remove_prefix(1);
      continue;
    }
    switch (text[0]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

Document::Document(double width, double height, std::string_view title,
                   std::string_view description) {
  out_ +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";
  const std::string w = number(width);
  const std::string h = number(height);
  // Width and height repeat in the viewBox, which makes one user unit equal one unit of the stated
  // size.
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
    out_ += escape(a.value);
    out_ += '"';
  }
}

void Document::metadata(std::string_view text_content) { text("metadata", {}, text_content); }

void Document::open(std::string_view tag, std::initializer_list<Attribute> attributes) {
  start_tag(tag, attributes);
  out_ += ">\n";
  open_.emplace_back(tag);
}

void Document::close() {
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
  out_ += escape(content);
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

std::string Document::finish() {
  while (!open_.empty()) close();
  return std::move(out_);
}

}  // namespace report::svg
