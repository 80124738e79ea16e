#pragma once

#include <string>
#include <string_view>
#include <utility>

/// The text that SVG or HTML markup stands for: the references the
/// plots and the report write (&amp; &lt; &gt; &quot; &apos; &#39;) as
/// their characters; any other reference is kept as it is.
inline std::string markup_text(std::string_view markup) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
      {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
  std::string text;
  for (std::size_t i = 0; i < markup.size();) {
    bool replaced = false;
    for (const auto& [reference, character] : kReferences) {
      if (markup.substr(i).starts_with(reference)) {
        text += character;
        i += reference.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) text += markup[i++];
  }
  return text;
}
