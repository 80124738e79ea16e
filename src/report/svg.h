#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

/// A small writer of SVG 1.1 documents: one element per line, attribute
/// values and text escaped, numbers in one fixed format, so that the same
/// calls give the same bytes on every machine.
namespace report::svg {

/// A coordinate or length: fixed notation with two decimals, trailing zeros
/// and a trailing point dropped, "-0" written as "0" (std::to_chars, which
/// does not depend on the locale). A value that is not finite is written as
/// "0": the plots leave such values out before they reach the writer.
std::string number(double value);

/// A number in `digits` significant digits (shortest form of std::to_chars
/// general format), for captions; "not finite" for NaN and infinities.
std::string significant(double value, int digits);

struct Attribute {
  std::string_view name;
  std::string value;  ///< raw: escaped when written (report::xml)
};

class Document {
 public:
  /// Writes the XML declaration, the SVG 1.1 DOCTYPE, the root element (of
  /// width x height user units, font family sans-serif, font size 14), its
  /// <title> and its <desc>.
  Document(double width, double height, std::string_view title, std::string_view description);

  /// <metadata> holding `text` (escaped).
  void metadata(std::string_view text);
  void open(std::string_view tag, std::initializer_list<Attribute> attributes = {});
  void close();
  /// An element without content: <tag .../>.
  void leaf(std::string_view tag, std::initializer_list<Attribute> attributes = {});
  /// An element holding text: <tag ...>text</tag>.
  void text(std::string_view tag, std::initializer_list<Attribute> attributes,
            std::string_view content);
  /// Closes every open element and the root; the document.
  std::string finish();

 private:
  void start_tag(std::string_view tag, std::initializer_list<Attribute> attributes);
  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace report::svg
