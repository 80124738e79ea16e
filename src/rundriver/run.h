#pragma once

namespace textio {
class Console;
}

namespace rundriver {

class Answers;

/// Runs maxtrait once from the opening question to one of its ends, asking
/// `answers` for every choice and showing everything on `console`. Every end
/// of the run comes back here: the error line (if any) is shown, every file
/// is closed, and the exit status is returned.
int run(textio::Console& console, Answers& answers);

}  // namespace rundriver
