#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "textio/item.h"

namespace textio {

class LineSink;

/// Most descriptors and group parentheses that one layout may hold.
inline constexpr int kMaxLayoutNodes = 32;

/// One step of a layout: a descriptor, or a parenthesis of a group.
struct LayoutNode {
  enum class Kind : std::uint8_t {
    integer,      ///< Iw
    fixed,        ///< Fw.d
    exponent,     ///< Ew.d
    text,         ///< Aw, or A
    skip,         ///< nX
    line_end,     ///< n/
    group_open,   ///< n(
    group_close,  ///< )
  };
  Kind kind = Kind::skip;
  /// w of a data descriptor (0 for A: the text's own length), n of nX and n/,
  /// the repeat count at a group's opening parenthesis.
  std::int16_t width = 0;
  std::int16_t decimals = 0;  ///< d of Fw.d and Ew.d
  std::int16_t partner = 0;   ///< at a closing parenthesis, its opening one
};

/// A field layout such as (A40,I4,/), parsed when the program is built.
class Layout {
 public:
  /// Parses layout notation; nothing when the text is malformed, or when the
  /// part a layout restarts at holds no data descriptor although others do.
  static constexpr std::optional<Layout> parse(std::string_view text);

  constexpr std::span<const LayoutNode> nodes() const {
    return {nodes_.data(), static_cast<std::size_t>(size_)};
  }
  /// The node that processing resumes at when the layout ends with items
  /// left: the last group of the top level, or the first node.
  constexpr int restart() const { return restart_; }
  constexpr bool has_data() const { return has_data_; }

 private:
  friend class LayoutParser;
  std::array<LayoutNode, kMaxLayoutNodes> nodes_{};
  std::int16_t size_ = 0;
  std::int16_t restart_ = 0;
  bool has_data_ = false;
};

/// The layout written in `text`; a malformed text fails the build.
consteval Layout layout(std::string_view text);

/// Writes `items` in `layout` as one or more complete lines. An item whose
/// kind does not suit its descriptor ends the run with IO-10, a field that
/// would pass the line limit with IO-27.
void write_fixed(LineSink& out, const Layout& layout, std::span<const Item> items);
void write_fixed(LineSink& out, const Layout& layout, std::initializer_list<Item> items);

// ---------------------------------------------------------------------------
// Build-time parsing.

/// Reads the notation: a parenthesised, comma-separated list of Iw, Fw.d,
/// Ew.d, Aw, A, nX, / and n/ descriptors and of (...) and n(...) groups.
class LayoutParser {
 public:
  constexpr explicit LayoutParser(std::string_view text) : text_(text) {}

  constexpr std::optional<Layout> run() {
    if (!take('(') || !list() || !take(')') || pos_ != text_.size()) return std::nullopt;
    layout_.restart_ = top_group_;
    bool restart_has_data = false;
    for (int i = 0; i < layout_.size_; ++i) {
      const bool data = is_data(layout_.nodes_[static_cast<std::size_t>(i)].kind);
      layout_.has_data_ = layout_.has_data_ || data;
      restart_has_data = restart_has_data || (data && i >= top_group_);
    }
    if (layout_.has_data_ && !restart_has_data) return std::nullopt;
    return layout_;
  }

 private:
  // Counts, widths and decimals above this cannot be meant: no line is longer
  // than 1024 characters.
  static constexpr int kLargestNumber = 9999;

  static constexpr bool is_data(LayoutNode::Kind kind) {
    using enum LayoutNode::Kind;
    return kind == integer || kind == fixed || kind == exponent || kind == text;
  }

  constexpr bool list() {
    if (!item()) return false;
    while (take(',')) {
      if (!item()) return false;
    }
    return true;
  }

  constexpr bool item() {
    using enum LayoutNode::Kind;
    if (peek_digit()) {
      const int count = number();
      if (count < 1) return false;
      if (take('X')) return add({skip, narrow(count), 0, 0});
      if (take('/')) return add({line_end, narrow(count), 0, 0});
      return peek() == '(' && group(count);
    }
    if (peek() == '(') return group(1);
    if (take('/')) return add({line_end, 1, 0, 0});
    if (take('I')) return data(integer, false);
    if (take('F')) return data(fixed, true);
    if (take('E')) return data(exponent, true);
    if (take('A')) return peek_digit() ? data(text, false) : add({text, 0, 0, 0});
    return false;
  }

  constexpr bool group(int count) {
    const int open = layout_.size_;
    if (depth_ == 0) top_group_ = narrow(open);
    ++depth_;
    if (!take('(') || !add({LayoutNode::Kind::group_open, narrow(count), 0, 0}) || !list() ||
        !take(')')) {
      return false;
    }
    --depth_;
    return add({LayoutNode::Kind::group_close, 0, 0, narrow(open)});
  }

  constexpr bool data(LayoutNode::Kind kind, bool with_decimals) {
    const int width = number();
    if (width < 1) return false;
    int decimals = 0;
    if (with_decimals) {
      if (!take('.')) return false;
      decimals = number();
      // An exponent form needs at least one significant digit.
      if (decimals < (kind == LayoutNode::Kind::exponent ? 1 : 0)) return false;
    }
    return add({kind, narrow(width), narrow(decimals), 0});
  }

  // The unsigned number at the current position; -1 when there is none or
  // it is too large.
  constexpr int number() {
    if (!peek_digit()) return -1;
    int value = 0;
    while (peek_digit()) {
      value = value * 10 + (text_[pos_++] - '0');
      if (value > kLargestNumber) return -1;
    }
    return value;
  }

  constexpr bool add(LayoutNode node) {
    if (layout_.size_ == kMaxLayoutNodes) return false;
    layout_.nodes_[static_cast<std::size_t>(layout_.size_++)] = node;
    return true;
  }

  constexpr char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  constexpr bool peek_digit() const { return peek() >= '0' && peek() <= '9'; }
  constexpr bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  static constexpr std::int16_t narrow(int value) { return static_cast<std::int16_t>(value); }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::int16_t top_group_ = 0;
  Layout layout_{};
};

constexpr std::optional<Layout> Layout::parse(std::string_view text) {
  return LayoutParser(text).run();
}

// Not constexpr: reaching it during constant evaluation is the build error
// that reports a malformed layout.
void malformed_layout();

consteval Layout layout(std::string_view text) {
  const std::optional<Layout> parsed = Layout::parse(text);
  if (!parsed) malformed_layout();
  return *parsed;
}

}  // namespace textio
