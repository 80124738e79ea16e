#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/chunk_bytes.h"
#include "cluster/job.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"

// The messages of a shared test: each process other than rank 0 sends its
// chunks in order (kChunk), then once kEnd; rank 0 sends each of them one
// kStop with the status the test ends with. Rank 0 takes every message of
// a process up before the test ends, so no message is left in flight when
// MPI is closed.
namespace cluster {
namespace {

constexpr int kChunk = 1;
constexpr int kEnd = 2;
constexpr int kStop = 3;
// Chunks a process may have on their way to rank 0 before it waits for the
// first of them to arrive: the processes run ahead of rank 0 by so much.
constexpr std::size_t kChunksAhead = 4;
// How long rank 0 sleeps between looks for a message it waits for.
constexpr auto kPoll = std::chrono::microseconds(100);

/// Ends the job after an MPI error, which no process can recover from.
void check(int code, const char* what) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  std::cerr << "*ERR* MT-19 MPI " << what << " failed: " << std::string(text, length) << '\n';
  MPI_Abort(MPI_COMM_WORLD, runtime::kExitFailed);
}

// Rank 0's word to every process, always one broadcast of the same block
// of whole numbers: what comes next (kGo: the run; kStart: the test, from
// the position and chunk size that follow; kEnded: nothing, the run ended
// with the status that follows). Before a run a kGo or kEnded, in a test
// a kStart (or kEnded when rank 0's run ended before it), after a run a
// kEnded: every process takes part in each broadcast rank 0 makes.
constexpr std::int64_t kGo = 1;
constexpr std::int64_t kStart = 2;
constexpr std::int64_t kEnded = 3;
constexpr int kWords = 10 + static_cast<int>(numeric::RandomStream::kTableSize);

class MpiJob final : public Job {
 public:
  MpiJob() {
    int provided = 0;
    // Only the thread that made the job calls MPI; the fits' threads never do.
    check(MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided), "start");
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    ended_.assign(static_cast<std::size_t>(size_), false);
  }
  ~MpiJob() override { MPI_Finalize(); }
  MpiJob(const MpiJob&) = delete;
  MpiJob& operator=(const MpiJob&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  int begin(int status) override {
    std::int64_t words[kWords] = {status == 0 ? kGo : kEnded, status};
    word(words);
    if (words[0] == kEnded) ended_run_ = true;
    return static_cast<int>(words[1]);
  }

  int end_run(int status) override {
    if (rank_ == 0) {
      std::int64_t words[kWords] = {kEnded, status};
      word(words);
      return status;
    }
    while (!ended_run_) {
      std::int64_t words[kWords] = {};
      word(words);
      if (words[0] == kEnded) {
        ended_run_ = true;
        rank0_status_ = static_cast<int>(words[1]);
      } else if (words[0] == kStart) {
        // Rank 0's test, which this process, its run over, has no runs for.
        post_stop_wait();
        end();
      }
    }
    return status != 0 ? status : rank0_status_;
  }

  analysis::ShareStart start(const analysis::ShareStart& start) override {
    std::int64_t words[kWords] = {kStart, 0};
    const analysis::TestPosition& p = start.position;
    words[2] = p.runs_done;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &p.exceedances, sizeof bits);
    words[3] = bits;
    words[4] = p.exceed_count;
    words[5] = p.seed;
    words[6] = p.stream.shuffle_out;
    words[7] = p.stream.second;
    words[8] = start.chunk_runs;
    words[9] = p.at_least_count;
    for (std::size_t i = 0; i < p.stream.table.size(); ++i) words[10 + i] = p.stream.table[i];
    word(words);
    if (words[0] == kEnded) {
      // Rank 0's run ended before its test: so does this one.
      ended_run_ = true;
      rank0_status_ = static_cast<int>(words[1]);
      throw runtime::RunStop("", rank0_status_);
    }
    analysis::ShareStart got;
    got.position.runs_done = static_cast<std::int32_t>(words[2]);
    bits = static_cast<std::uint32_t>(words[3]);
    std::memcpy(&got.position.exceedances, &bits, sizeof bits);
    got.position.exceed_count = words[4];
    got.position.seed = static_cast<std::int32_t>(words[5]);
    got.position.stream.shuffle_out = static_cast<std::int32_t>(words[6]);
    got.position.stream.second = static_cast<std::int32_t>(words[7]);
    got.chunk_runs = static_cast<std::int32_t>(words[8]);
    got.position.at_least_count = words[9];
    for (std::size_t i = 0; i < got.position.stream.table.size(); ++i) {
      got.position.stream.table[i] = static_cast<std::int32_t>(words[10 + i]);
    }
    if (rank_ != 0) post_stop_wait();
    return got;
  }

  void send_chunk(const analysis::ChunkResult& chunk) override {
    if (sending_.size() >= kChunksAhead) wait_first_send();
    sending_.push_back({chunk_bytes(chunk), MPI_REQUEST_NULL});
    Sending& s = sending_.back();
    check(MPI_Isend(s.bytes.data(), static_cast<int>(s.bytes.size()), MPI_BYTE, 0, kChunk,
                    MPI_COMM_WORLD, &s.request),
          "send of a chunk");
  }

  bool stop_told() override {
    int done = 0;
    check(MPI_Test(&stop_request_, &done, MPI_STATUS_IGNORE), "look for the end of the test");
    if (done != 0) stopped_ = true;
    return stopped_;
  }

  int end() override {
    while (!sending_.empty()) wait_first_send();
    check(MPI_Send(nullptr, 0, MPI_BYTE, 0, kEnd, MPI_COMM_WORLD), "send of the end");
    if (!stopped_) check(MPI_Wait(&stop_request_, MPI_STATUS_IGNORE), "wait for the end");
    stopped_ = true;
    return stop_status_;
  }

  std::optional<analysis::ChunkResult> receive_chunk(int from) override {
    if (ended_[static_cast<std::size_t>(from)]) return std::nullopt;
    MPI_Status status;
    for (;;) {
      int arrived = 0;
      check(MPI_Iprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status), "look for a chunk");
      if (arrived != 0) break;
      runtime::act_on_interrupt();
      std::this_thread::sleep_for(kPoll);
    }
    std::string bytes = receive(status);
    if (status.MPI_TAG == kEnd) {
      ended_[static_cast<std::size_t>(from)] = true;
      return std::nullopt;
    }
    return chunk_of(bytes);
  }

  void finish(int status) override {
    for (int r = 1; r < size_; ++r) {
      check(MPI_Send(&status, 1, MPI_INT, r, kStop, MPI_COMM_WORLD), "send of the end");
    }
    // Every message of every process up to its end, read and left.
    for (int r = 1; r < size_; ++r) {
      while (!ended_[static_cast<std::size_t>(r)]) {
        MPI_Status probe;
        check(MPI_Probe(r, MPI_ANY_TAG, MPI_COMM_WORLD, &probe), "look for a message");
        receive(probe);
        if (probe.MPI_TAG == kEnd) ended_[static_cast<std::size_t>(r)] = true;
      }
    }
  }

 private:
  struct Sending {
    std::string bytes;
    MPI_Request request;
  };

  /// Rank 0's word, broadcast in `words`.
  void word(std::int64_t (&words)[kWords]) {
    check(MPI_Bcast(words, kWords, MPI_INT64_T, 0, MPI_COMM_WORLD), "broadcast of rank 0's word");
  }

  /// Waits, without blocking, for rank 0's end of the test.
  void post_stop_wait() {
    stopped_ = false;
    check(MPI_Irecv(&stop_status_, 1, MPI_INT, 0, kStop, MPI_COMM_WORLD, &stop_request_),
          "wait for the end of the test");
  }

  void wait_first_send() {
    check(MPI_Wait(&sending_.front().request, MPI_STATUS_IGNORE), "send of a chunk");
    sending_.pop_front();
  }

  /// The message `status` tells of.
  std::string receive(const MPI_Status& status) {
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    check(MPI_Recv(bytes.data(), count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                   MPI_STATUS_IGNORE),
          "receive of a message");
    return bytes;
  }

  int rank_ = 0;
  int size_ = 1;
  std::vector<bool> ended_;
  std::deque<Sending> sending_;
  MPI_Request stop_request_ = MPI_REQUEST_NULL;
  int stop_status_ = 0;
  bool stopped_ = false;
  bool ended_run_ = false;
  int rank0_status_ = 0;
};

}  // namespace

std::unique_ptr<Job> Job::join() { return std::make_unique<MpiJob>(); }

}  // namespace cluster
