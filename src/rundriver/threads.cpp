/*
 * Turns the text of the thread setting into a usable thread count. One function does the parsing
 * and returns any warning as a value; the overload with a stream calls it and prints that warning
 * after the program's name.
 */
#include "rundriver/threads.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace rundriver {
namespace {

ThreadSetting warned(std::string_view value, std::string_view problem, int threads) {
  return {threads, "MAXTRAIT_THREADS=" + std::string(value) + " " + std::string(problem) +
                       "; using " + std::to_string(threads) +
                       (threads == 1 ? " thread" : " threads")};
}

}  // namespace

// "8" gives 8 and "2000" gives 1024 with a warning; "0", "+4" and an empty text give the default
// with a warning.
ThreadSetting thread_setting(const char* value, int default_threads) {
  if (value == nullptr) return {default_threads, std::nullopt};
  const std::string_view text(value);
  const bool whole = !text.empty() && std::all_of(text.begin(), text.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t threads = 0;
  const std::errc error =
      whole ? std::from_chars(text.data(), text.data() + text.size(), threads).ec : std::errc();
  // Digits that overflow are a whole number too, only a very large one.
  if (whole && (error == std::errc::result_out_of_range || threads > kMostThreads)) {
    return warned(text, "is more than " + std::to_string(kMostThreads), kMostThreads);
  }
  // Must follow the overflow test: std::from_chars leaves `threads` at 0 when the number is too
  // large, which would otherwise pass for a value below 1.
  if (!whole || threads < 1) return warned(text, "is not a whole number from 1 up", default_threads);
  return {static_cast<int>(threads), std::nullopt};
}

int thread_setting(const char* value, int default_threads, std::ostream& warnings) {
  const ThreadSetting setting = thread_setting(value, default_threads);
  if (setting.warning) warnings << "maxtrait: " << *setting.warning << '\n';
  return setting.threads;
}

}  // namespace rundriver
