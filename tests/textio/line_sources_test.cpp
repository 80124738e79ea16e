/*
 * Checks how a stream of bytes is cut into lines, for a source held in memory and for one reading
 * a descriptor. Both are drained through next_line until it returns nothing, and line_number is
 * compared with what was handed out. The kind of source decides what Ctrl-Z does to the text
 * before it on its line.
 */
#include "textio/line_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using textio::FdSource;
using textio::LineSource;
using textio::MemorySource;
using textio::SourceKind;

// An empty line arrives as an optional holding an empty string, so it does not end the loop; only
// an empty optional does.
std::vector<std::string> all_lines(LineSource& source) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = source.next_line()) lines.push_back(*line);
  return lines;
}

TEST(LineSource, CutsBytesIntoLines) {
  // 76 characters past the limit; they are dropped up to the line end and do not form a line of
  // their own.
  const std::string long_line(1100, 'x');
  const std::string full_line(1024, 'y');
  struct Case {
    const char* name;
    std::string bytes;
    SourceKind kind;
    std::vector<std::string> lines;
  };
  // A file keeps the text before Ctrl-Z as a last line, while a console discards that whole line.
  // The literals are split after \x1a because the c that follows is a hex digit and would join the
  // escape.
  const Case cases[] = {
      {"LF and CR LF ends", "a\nb\r\nc\n", SourceKind::file, {"a", "b", "c"}},
      {"empty lines count", "\n\r\n \n", SourceKind::file, {"", "", " "}},
      {"last line without LF", "a\nb", SourceKind::file, {"a", "b"}},
      {"no bytes, no line", "", SourceKind::file, {}},
      {"CR elsewhere is content", "a\rb\r\r\n", SourceKind::file, {"a\rb\r"}},
      {"CR at the end without LF stays", "a\r", SourceKind::file, {"a\r"}},
      {"cut after 1024", long_line + "\r\nz", SourceKind::file, {long_line.substr(0, 1024), "z"}},
      {"1024 and CR LF", full_line + "\r\n", SourceKind::file, {full_line}},
      {"file: Ctrl-Z at line start ends data", "a\n\x1a\nb\n", SourceKind::file, {"a"}},
      {"file: Ctrl-Z after text ends line and data",
       "a\nb\x1a"
       "c\nd\n",
       SourceKind::file,
       {"a", "b"}},
      {"console: a line holding Ctrl-Z ends input",
       "a\nb\x1a"
       "c\nd\n",
       SourceKind::console,
       {"a"}},
      {"console: Ctrl-Z alone", "\x1a\r\nd\n", SourceKind::console, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.bytes, c.kind);
    EXPECT_EQ(all_lines(source), c.lines);
    EXPECT_EQ(source.line_number(), static_cast<long>(c.lines.size()));
    // The end is lasting: asking again gives nothing, even where bytes remain after a Ctrl-Z.
    EXPECT_EQ(source.next_line(), std::nullopt);
  }
}

TEST(LineSource, CountsLinesHandedOut) {
  MemorySource source("a\n\nb\n", SourceKind::file);
  EXPECT_EQ(source.line_number(), 0);
  source.next_line();
  source.next_line();
  EXPECT_EQ(source.line_number(), 2);
}

// Lines that straddle the descriptor source's read buffer come out whole.
TEST(LineSource, DescriptorLinesSurviveBufferRefills) {
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 900; ++i) {
    // Padding of 0 to 16 blanks varies the line lengths, so line ends fall at shifting offsets in
    // the buffer.
    const std::string padding(static_cast<std::size_t>(i % 17), ' ');
    expected.push_back(std::to_string(i) + padding + "end");
    bytes += expected.back() + "\r\n";
  }
  bytes += "tail";
  expected.push_back("tail");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_LT(bytes.size(), 65536u);  // fits the pipe without a reader
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With the write end closed, the reader meets end of file after the tail instead of waiting for
  // more bytes.
  close(ends[1]);
  FdSource source(ends[0], SourceKind::file);
  EXPECT_EQ(all_lines(source), expected);
  close(ends[0]);
}

}  // namespace
