#pragma once

namespace textio {
class Console;
}

namespace rundriver {

/// Shows the four information screens and asks whether to quit or continue.
/// Returns when the user continues ("C" or "c"); any other answer ends the
/// run with status 0.
void infoscreens(textio::Console& console);

}  // namespace rundriver
