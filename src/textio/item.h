#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace textio {

/// One value handed to a write statement: an integer, a single real, a
/// double real or a text. The kind decides the rendering, so a single real
/// must be passed as float and a double real as double.
using Item = std::variant<std::int32_t, float, double, std::string_view>;

}  // namespace textio
