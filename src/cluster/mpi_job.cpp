#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/chunk_bytes.h"
#include "cluster/job.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "textio/number_text.h"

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
// How long a process sleeps between looks for a message it waits for.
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
// the position and chunk size that follow; kEnded: nothing, the command
// ended with the status that follows). Before a run a kGo or kEnded, in a
// test a kStart (or kEnded when rank 0's run ended before it), after the
// command a kEnded: every process takes part in each broadcast rank 0
// makes. A kGo and a kStart are followed by the agreement on the test
// (its identity, then D), which every process takes part in too.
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
  ~MpiJob() override {
    // Rank 0's command went without its last word (an exception on its
    // way out of the program, which then ends with status 1): so does every
    // process.
    if (rank_ == 0) end_run(runtime::kExitFailed);
    MPI_Finalize();
  }
  MpiJob(const MpiJob&) = delete;
  MpiJob& operator=(const MpiJob&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  int begin(int status, const TestIdentity& identity) override {
    std::int64_t words[kWords] = {status == 0 ? kGo : kEnded, status};
    if (rank_ == 0 && status != 0) said_end_ = true;
    word(words);
    if (words[0] == kEnded) {
      ended_run_ = true;
      rank0_status_ = static_cast<int>(words[1]);
      return rank0_status_;
    }
    agree(&identity, status == 0 ? std::string()
                                 : "cannot run the test: its run ended with status " +
                                       std::to_string(status) + " before it");
    return runtime::kExitOk;
  }

  int end_run(int status) override {
    if (rank_ == 0) {
      if (in_test_) finish(status);
      if (!said_end_) {
        said_end_ = true;
        std::int64_t words[kWords] = {kEnded, status};
        word(words);
      }
      return status;
    }
    while (!ended_run_) {
      std::int64_t words[kWords] = {};
      word(words);
      if (words[0] == kEnded) {
        ended_run_ = true;
        rank0_status_ = static_cast<int>(words[1]);
        continue;
      }
      // Rank 0 starts a run or its test, which this process cannot take
      // part in: rank 0 ends the job.
      try {
        agree(nullptr, words[0] == kGo ? "runs another command line than process 0"
                                       : "ended its run before the test");
      } catch (const runtime::RunStop&) {
      }
    }
    return rank0_status_ != runtime::kExitOk ? rank0_status_ : status;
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
    const TestIdentity observed{{"observed statistic D", textio::float_text(start.D)}};
    agree(&observed, "");
    if (rank_ == 0) in_test_ = true;
    analysis::ShareStart got;
    got.position.runs_done = static_cast<std::int32_t>(words[2]);
    bits = static_cast<std::uint32_t>(words[3]);
    std::memcpy(&got.position.exceedances, &bits, sizeof bits);
    got.position.exceed_count = words[4];
    got.position.seed = static_cast<std::int32_t>(words[5]);
    got.position.stream.shuffle_out = static_cast<std::int32_t>(words[6]);
    got.position.stream.second = static_cast<std::int32_t>(words[7]);
    got.chunk_runs = static_cast<std::int32_t>(words[8]);
    got.D = start.D;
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
    in_test_ = false;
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

  /// Rank 0's word, broadcast in `words`. The other processes may wait for
  /// it as long as rank 0 writes its outputs, and sleep meanwhile.
  void word(std::int64_t (&words)[kWords]) {
    MPI_Request request = MPI_REQUEST_NULL;
    check(MPI_Ibcast(words, kWords, MPI_INT64_T, 0, MPI_COMM_WORLD, &request),
          "broadcast of rank 0's word");
    for (;;) {
      int done = 0;
      check(MPI_Test(&request, &done, MPI_STATUS_IGNORE), "broadcast of rank 0's word");
      if (done != 0) return;
      std::this_thread::sleep_for(kPoll);
    }
  }

  /// Every process: holds its `identity` against rank 0's, which rank 0
  /// sends; a process with no identity (null) holds nothing. `failure`,
  /// when not empty, is why this process cannot go on though it holds the
  /// same. When a process differs or cannot go on, rank 0 ends its run with
  /// MT-19 naming the first such process, and every other process with
  /// status 1.
  void agree(const TestIdentity* identity, const std::string& failure) {
    std::string bytes = rank_ == 0 ? identity_bytes(*identity) : std::string();
    auto size = static_cast<std::int64_t>(bytes.size());
    check(MPI_Bcast(&size, 1, MPI_INT64_T, 0, MPI_COMM_WORLD), "broadcast of the test");
    bytes.resize(static_cast<std::size_t>(size));
    check(MPI_Bcast(bytes.data(), static_cast<int>(size), MPI_BYTE, 0, MPI_COMM_WORLD),
          "broadcast of the test");
    std::string difference;
    if (rank_ != 0 && identity != nullptr) {
      const std::optional<TestIdentity> first = identity_of(bytes);
      difference = first ? difference_from(*identity, *first) : "cannot read the test of process 0";
    }
    if (difference.empty()) difference = failure;
    const std::vector<std::string> differences = gathered(difference);
    std::int64_t differing = 0;
    for (std::size_t r = 1; r < differences.size() && differing == 0; ++r) {
      if (!differences[r].empty()) differing = static_cast<std::int64_t>(r);
    }
    check(MPI_Bcast(&differing, 1, MPI_INT64_T, 0, MPI_COMM_WORLD), "broadcast of the test");
    if (differing == 0) return;
    if (rank_ == 0) {
      // An interrupt that stopped the other process ends the job as itself.
      runtime::act_on_interrupt();
      runtime::error_stop("MT-19", "process " + std::to_string(differing) + " of the " +
                                       std::to_string(size_) + " of the job " +
                                       differences[static_cast<std::size_t>(differing)]);
    }
    throw runtime::RunStop("", runtime::kExitFailed);
  }

  /// What in `mine` differs from rank 0's `first`, as a message tells it;
  /// empty when nothing does.
  static std::string difference_from(const TestIdentity& mine, const TestIdentity& first) {
    const auto value_in = [](const TestIdentity& identity, const std::string& name) {
      for (const auto& [key, value] : identity) {
        if (key == name) return value;
      }
      return std::string("absent");
    };
    const auto differs = [](const std::string& name, const std::string& its,
                            const std::string& first_value) {
      return "runs another test than process 0: its " + name + " is " + its + ", process 0's " +
             first_value;
    };
    for (const auto& [name, value] : mine) {
      const std::string there = value_in(first, name);
      if (there != value) return differs(name, value, there);
    }
    for (const auto& [name, value] : first) {
      const std::string here = value_in(mine, name);
      if (here != value) return differs(name, here, value);
    }
    return {};
  }

  /// Every process's `text`, at rank 0 (by rank); nothing elsewhere.
  std::vector<std::string> gathered(const std::string& text) {
    int size = static_cast<int>(text.size());
    std::vector<int> sizes(rank_ == 0 ? static_cast<std::size_t>(size_) : 0);
    check(MPI_Gather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD),
          "gathering of the tests");
    std::vector<int> offsets(sizes.size());
    std::string all;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      offsets[r] = static_cast<int>(all.size());
      all.append(static_cast<std::size_t>(sizes[r]), '\0');
    }
    check(MPI_Gatherv(text.data(), size, MPI_BYTE, all.data(), sizes.data(), offsets.data(),
                      MPI_BYTE, 0, MPI_COMM_WORLD),
          "gathering of the tests");
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      texts.push_back(
          all.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(sizes[r])));
    }
    return texts;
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
  // Rank 0: whether a test is under way, and whether its last word is said.
  bool in_test_ = false;
  bool said_end_ = false;
};

}  // namespace

std::unique_ptr<Job> Job::join() { return std::make_unique<MpiJob>(); }

}  // namespace cluster
