#pragma once

#include <cstdint>

#include "options/rules.h"
#include "textio/dialogue.h"

namespace rundriver {

/// A whole number read at a prompt; a value the rule refuses is answered by
/// its refusal line and asked again.
inline std::int32_t ask(textio::Console& console, const options::Rule<std::int32_t>& rule) {
  return textio::ask_int(console, rule.allowed, rule.refusal);
}

/// A real read at a prompt, under the same rule.
inline float ask(textio::Console& console, const options::Rule<float>& rule) {
  return textio::ask_real(console, rule.allowed, rule.refusal);
}

}  // namespace rundriver
