/*
 * Turns arbitrary bytes into text fit for a message line. One decoder judges the sequence at a
 * given position; the validity check steps through a text by the lengths it returns, and the
 * escaper copies what it accepts and escapes the rest. Quoting and lists build on the escaper, so
 * cuts and escapes look the same in each.
 */
#include "textio/printable.h"

namespace textio {

// `at` must be below text.size(), as the lead byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  // The range of the second byte narrows for the leads whose sequences
  // could be overlong (E0, F0), surrogates (ED) or beyond U+10FFFF (F4).
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would spell U+0000 in three bytes; its second byte 80 is below A0, so the result is
    // 0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads of the following bytes, which would otherwise run past the end.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Plain ASCII runs are the common case; they need no decoding.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string printable(std::string_view text, std::size_t max_characters) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string line;
  std::size_t characters = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Tested only while bytes remain, so a text of exactly `max_characters` characters gets no
    // "...".
    if (characters == max_characters) {
      line += "...";
      break;
    }
    ++characters;
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = utf8_sequence_length(text, at);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7f || length == 0) {
      line += "\\x";
      line += kDigits[byte >> 4];
      line += kDigits[byte & 15];
    } else {
      line.append(text.substr(at, length));
      at += length;
      continue;
    }
    // An escape consumes one byte, so the byte after a bad lead is judged afresh: C3 28 gives \xc3
    // and then a plain parenthesis.
    ++at;
  }
  return line;
}

std::string quoted(std::string_view text, std::size_t max_characters) {
  return '"' + printable(text, max_characters) + '"';
}

std::string quoted_list(std::span<const std::string> names, std::size_t count,
                        std::size_t max_characters) {
  // Also guards the subtraction below, which would wrap if `count` were smaller than names.size().
  const bool more = count > names.size();
  std::string text;
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (n > 0) text += n + 1 == names.size() && !more ? " and " : ", ";
    text += quoted(names[n], max_characters);
  }
  if (more) text += " and " + std::to_string(count - names.size()) + " more";
  return text;
}

}  // namespace textio
