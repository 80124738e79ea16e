#pragma once

#include <string>
#include <string_view>

namespace runtime {

/// Exit statuses of the program.
inline constexpr int kExitOk = 0;             ///< a normal end, or the user's quit
inline constexpr int kExitFailed = 1;         ///< every error and diagnostic stop
inline constexpr int kExitInterrupted = 130;  ///< the keyboard interrupt
inline constexpr int kExitUsage = 2;          ///< a batch command line that cannot run
inline constexpr int kExitBySignal =
    128;  ///< plus the number of a termination signal, in batch runs

/// The end of a run, thrown from wherever it is decided and caught once by
/// the run driver, which shows the error line (if any), closes every file
/// and returns the status.
class RunStop {
 public:
  RunStop(std::string error_line, int status)
      : error_line_(std::move(error_line)), status_(status) {}
  /// The complete error line ("*ERR* IO-07 bad character in input field"), or
  /// empty when everything to be said has already been written.
  const std::string& error_line() const { return error_line_; }
  int status() const { return status_; }

 private:
  std::string error_line_;
  int status_;
};

/// Ends the run with "*ERR* <code> <message>" and status 1 (130 for KO-05).
[[noreturn]] void error_stop(std::string_view code, std::string_view message);

/// Ends the run without an error line, after a diagnostic report or a quit.
[[noreturn]] void stop_run(int status);

}  // namespace runtime
