#pragma once

namespace textio {
class Console;
}

namespace rundriver {

/// Pauses with "ERROR: maximum number of quadrats is 10000" and ends the run
/// with status 1: the abundance file named a 10001st distinct quadrat.
[[noreturn]] void stop_at_quadrat_limit(textio::Console& console);

}  // namespace rundriver
