#include "report/markup.h"

#include <cstddef>

#include "textio/printable.h"

namespace report {
namespace {

enum class Markup { html, xml };

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

/// Whether the well-formed sequence of `length` bytes at `text[at]` is
/// U+FFFE or U+FFFF (EF BF BE, EF BF BF).
bool noncharacter(std::string_view text, std::size_t at, std::size_t length) {
  return length == 3 && text.substr(at, 2) == "\xEF\xBF" &&
         (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

/// Whether the one-byte character `byte` is a control character `markup`
/// does not allow.
bool refused_control(unsigned char byte, Markup markup) {
  if (byte == 0x7F) return markup == Markup::html;
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string escaped(std::string_view text, Markup markup) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = textio::utf8_sequence_length(text, at);
    if (length == 0 || (markup == Markup::xml && noncharacter(text, at, length))) {
      out += kReplacement;
      ++at;
      continue;
    }
    if (length == 1) {
      switch (byte) {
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
          out += markup == Markup::html ? "&#39;" : "&apos;";
          break;
        default:
          if (refused_control(byte, markup)) {
            out += kReplacement;
          } else {
            out.push_back(text[at]);
          }
      }
    } else if (markup == Markup::html && length == 2 && byte == 0xC2 &&
               static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      out += kReplacement;  // U+0080 to U+009F, the C1 controls
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string html(std::string_view text) { return escaped(text, Markup::html); }

std::string xml(std::string_view text) { return escaped(text, Markup::xml); }

}  // namespace report
