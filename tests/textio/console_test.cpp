/*
 * Checks what a console user sees and how Ctrl-C ends the run. A screen that records text only
 * when flushed, and an input that looks at that screen as it is read, show whether a message was
 * visible before the wait began. The interrupt tests install the handler before sending SIGINT,
 * since the signal's default action would end the test process.
 */
#include "textio/console.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/interrupt.h"
#include "support/run_stop_capture.h"
#include "support/scripted_console.h"
#include "textio/line_sources.h"

namespace {

using textio::MemorySource;
using textio::SourceKind;

constexpr const char* kKO05 = "*ERR* KO-05 program interrupted from keyboard";

// A screen that only shows what has been flushed to it.
class Screen : public std::stringbuf {
 public:
  // The text as of the last flush; anything written since is missing.
  std::string shown;

 protected:
  // Called when the stream is flushed. The buffer is not emptied, so shown grows to hold the whole
  // output so far.
  int sync() override {
    shown = str();
    return 0;
  }
};

// Typed input that notes what the screen showed when the read began.
class WatchedInput : public textio::LineSource {
 public:
  // Keeps a reference to the screen, which must outlive this input.
  WatchedInput(const Screen& screen, std::optional<std::string> typed)
      : screen_(screen), typed_(std::move(typed)) {}
  std::optional<std::string> next_line() override {
    shown_at_read = screen_.shown;
    ++reads;
    // Gives the typed text on the first read and end of input afterwards.
    return std::exchange(typed_, std::nullopt);
  }
  long line_number() const override { return reads; }

  std::string shown_at_read;
  int reads = 0;

 private:
  const Screen& screen_;
  std::optional<std::string> typed_;
};

TEST(Console, LinesEndWithCrLfAndShowAtOnce) {
  Screen screen;
  std::ostream out(&screen);
  MemorySource in("", SourceKind::console);
  textio::Console console(in, out);
  console.write_line("Give number of permutation runs");
  EXPECT_EQ(screen.shown, "Give number of permutation runs\r\n");
  console.write_line("");
  EXPECT_EQ(screen.shown, "Give number of permutation runs\r\n\r\n");
}

TEST(Console, PauseShowsMessageBeforeWaitingAndDiscardsTheLine) {
  Screen screen;
  std::ostream out(&screen);
  WatchedInput in(screen, "some text, 12 / 'x'");
  textio::Console console(in, out);
  console.pause("ENTER to continue");
  EXPECT_EQ(in.shown_at_read, "ENTER to continue");
  EXPECT_EQ(in.reads, 1);
  console.write_line("next");
  // The pause adds no line end and does not echo the typed text, so the next line follows the
  // message directly.
  EXPECT_EQ(screen.shown,
            "ENTER to continue"
            "next\r\n");
}

TEST(Console, PauseAtEndOfInputGoesOn) {
  // Empty input and a Ctrl-Z both count as the end of input, for the second pause as well as the
  // first.
  for (const char* typed : {"", "\x1a\n"}) {
    ScriptedConsole screen(typed);
    screen.console.pause("ENTER to continue.");
    screen.console.pause("Press ENTER to continue");
    EXPECT_EQ(screen.out.str(),
              "ENTER to continue."
              "Press ENTER to continue");
  }
}

TEST(Console, InterruptStopsAtTheNextLineWritten) {
  runtime::install_interrupt_handler();
  ScriptedConsole screen;
  // Raised outside stop_of: the handler may only note the interrupt, and the stop has to come from
  // the write.
  std::raise(SIGINT);
  const runtime::RunStop stop = stop_of([&] { screen.console.write_line("Permutation run #"); });
  EXPECT_EQ(stop.error_line(), kKO05);
  EXPECT_EQ(stop.status(), runtime::kExitInterrupted);
  EXPECT_EQ(screen.out.str(), "Permutation run #\r\n");  // the line itself completes
  screen.console.write_line("after");                    // acted on once only
}

TEST(Console, InterruptDuringPauseEndsIt) {
  runtime::install_interrupt_handler();
  // A line is ready, so the pause cannot hang even if the interrupt is missed.
  ScriptedConsole screen("\n");
  std::raise(SIGINT);
  EXPECT_EQ(stop_of([&] { screen.console.pause("ENTER to continue"); }).error_line(), kKO05);
}

// A Ctrl-C while the console read is blocked ends the wait without any line
// being typed. Should the wait not end, a line is typed after a few seconds
// so that the fault shows as a failure rather than a hang.
TEST(Console, InterruptEndsABlockedConsoleRead) {
  runtime::install_interrupt_handler();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  textio::FdSource keyboard(ends[0], SourceKind::console);
  const pthread_t reader = pthread_self();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread user([&] {
    // Aimed at the reading thread, because a signal sent to the process could be delivered to this
    // one and leave the read blocked.
    pthread_kill(reader, SIGINT);
    std::unique_lock lock(mutex);
    // Checking done also covers a notification sent before this wait starts.
    if (!finished.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
      static_cast<void>(write(ends[1], "typed\n", 6));
    }
  });
  const runtime::RunStop stop = stop_of([&] { keyboard.next_line(); });
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  // Joined before the pipe is closed, since the thread may still write to it.
  user.join();
  EXPECT_EQ(stop.error_line(), kKO05);
  EXPECT_EQ(stop.status(), runtime::kExitInterrupted);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
