#pragma once

#include <string>
#include <string_view>

/// Text written into the markup of the report and of the plots. Both
/// languages take & < > " ' as references and U+FFFD for a byte that is not
/// part of well-formed UTF-8 and for a control character other than tab and
/// line ends; they differ in the reference for ' and in the other
/// characters they do not allow.
namespace report {

/// `text` as HTML text or attribute value: ' as &#39;; DEL and the C1
/// controls (U+007F to U+009F), which HTML does not allow in a document,
/// each as one U+FFFD.
std::string html(std::string_view text);

/// `text` as XML 1.0 text or attribute value: ' as &apos;; DEL and the C1
/// controls kept; U+FFFE and U+FFFF, which XML does not allow, taken as
/// bytes that are no character (one U+FFFD for each of their three bytes).
std::string xml(std::string_view text);

}  // namespace report
