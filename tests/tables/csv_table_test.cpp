#include "tables/csv_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run_stop_capture.h"
#include "support/temp_folder.h"

namespace tables {
namespace {

// The rows of a file holding `bytes`, each as its line and its cells.
struct ReadRow {
  long line;
  std::vector<std::string> cells;
  friend bool operator==(const ReadRow&, const ReadRow&) = default;
};

void PrintTo(const ReadRow& row, std::ostream* out) {
  *out << "line " << row.line << ":";
  for (const std::string& cell : row.cells) *out << " [" << cell << "]";
}

class TableFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<ReadRow> rows_of(const std::string& bytes, Separator separator = Separator::comma) {
    TableFile file(write("t.csv", bytes), "trait table", separator);
    std::vector<ReadRow> rows;
    Row row;
    while (file.next(row)) rows.push_back({row.line, row.cells});
    return rows;
  }
  TempFolder folder_{"tables"};
};

TEST_F(TableFileTest, QuotedCellsHoldSeparatorsQuotesAndLineEnds) {
  const std::vector<ReadRow> rows =
      rows_of("a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",\"x\r\ny\",z\nlast,1\n");
  const std::vector<ReadRow> expected = {
      {1, {"a", "b,c", "say \"hi\""}}, {2, {"two\nlines", "x\r\ny", "z"}}, {5, {"last", "1"}}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace tables
