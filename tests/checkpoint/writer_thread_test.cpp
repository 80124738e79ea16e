// The checkpoint writer's thread: what is handed over reaches the file, the
// last handed last, and a write that fails ends the run when asked.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "checkpoint/checkpoint.h"
#include "runtime/run_stop.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"

namespace {

checkpoint::Checkpoint at_run(std::int32_t runs) {
  checkpoint::Checkpoint c;
  c.version = "1.1.0";
  c.commit = "0123abcd";
  c.command = {"maxtrait", "test"};
  c.D = 0.25F;
  c.position.runs_done = runs;
  c.statistics.assign(static_cast<std::size_t>(runs), 0.125F);
  return c;
}

// Many checkpoints handed over faster than the disk takes them: each write
// is whole, the file holds the last once settled, and the folder nothing
// else.
TEST(CheckpointWriter, WritesTheLastHandedOverOnceSettled) {
  const TempFolder folder("checkpoint-writer");
  const std::filesystem::path file = folder / "test.ckpt";
  {
    checkpoint::CheckpointWriter writer(file);
    for (std::int32_t runs = 1; runs <= 200; ++runs) {
      writer.hand(at_run(runs));
      if (runs % 50 == 0) {
        writer.settle();
        EXPECT_EQ(slurp(file), checkpoint::checkpoint_text(at_run(runs)));
      }
    }
    writer.hand(at_run(201));
  }
  // The destructor writes what was handed over before it ends.
  EXPECT_EQ(slurp(file), checkpoint::checkpoint_text(at_run(201)));
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"test.ckpt"});
  EXPECT_FALSE(checkpoint::CheckpointWriter(file).failed());
}

TEST(CheckpointWriter, AFailedWriteEndsTheRunWhenSettled) {
  const TempFolder folder("checkpoint-writer");
  const std::filesystem::path file = folder / "test.ckpt";
  textio::FileCalls calls = textio::file_calls();
  calls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  const textio::ScopedFileCalls failing(calls);
  checkpoint::CheckpointWriter writer(file);
  writer.hand(at_run(1));
  try {
    writer.settle();
    ADD_FAILURE() << "no error";
  } catch (const runtime::RunStop& stop) {
    EXPECT_EQ(stop.error_line(), "*ERR* IO-09 system file error - Input/output error");
  }
  EXPECT_TRUE(writer.failed());
  // Nothing is written once a write has failed, and no temporary is left.
  writer.hand(at_run(2));
  EXPECT_THROW(writer.settle(), runtime::RunStop);
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
