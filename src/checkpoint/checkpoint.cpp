/*
 * Saves the state of a permutation test as JSON closed by a SHA-256 line, reads it back, and
 * decides whether a run may go on from it. Floating-point values are kept as bits, so a resumed
 * test starts from exactly the same numbers. Reading checks the digest first, then the kind and
 * range of the fields, then whether counts, statistics and D agree. Checkpointer collects the
 * state from the run's callbacks and hands copies to CheckpointWriter, whose own thread writes
 * them. The two threads share the waiting copy and the first failure under one mutex, and the
 * failure is rethrown on the run's side by settle.
 */
#include "checkpoint/checkpoint.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "runfolder/digest.h"
#include "runfolder/run_json.h"
#include "runtime/run_stop.h"
#include "textio/files.h"
#include "textio/number_text.h"
#include "textio/printable.h"
#include "textio/staged_file.h"

namespace checkpoint {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "maxtrait checkpoint";
constexpr int kSchema = 2;
// The last line of the file: this, the SHA-256 of every byte before it, a
// line end.
constexpr std::string_view kDigestLabel = "sha256 ";
// With the 7 characters of the label this makes 72 bytes, a fixed length that lets the reader find
// the line from the end.
constexpr std::size_t kDigestLine = kDigestLabel.size() + 64 + 1;

// Replaces bytes that are not valid UTF-8, where the default handler would throw, so that such a
// path can still be written.
std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void not_held(const char* key) {
  throw UnusableCheckpoint{std::string("its \"") + key + "\" is not what a checkpoint holds"};
}

/// `value` as the whole number `T`: a JSON integer within T's range only
/// (a conversion would cut or round anything else).
template <class T>
T whole_of(const Json& value, const char* key) {
  // The parser stores integers without a minus sign as unsigned, so they come here and the
  // negative ones go to the next branch. 4294967295 passes for a uint32_t but is refused for an
  // int32_t, which ends at 2147483647.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // For an unsigned T nothing is compared and the value falls through to not_held.
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) {
        return static_cast<T>(n);
      }
    }
  }
  not_held(key);
}

/// A value of `object` under `key`, of the kind `T` (a whole number, a
/// text, or a list of them); UnusableCheckpoint naming the key when it is
/// missing or of another kind.
template <class T>
T field(const Json& object, const char* key) {
  // find also gives end() when `object` is not a JSON object, so a nested value of the wrong kind
  // is reported as lacking the key.
  const auto at = object.find(key);
  if (at == object.end()) throw UnusableCheckpoint{std::string("it has no \"") + key + "\""};
  if constexpr (std::is_integral_v<T>) {
    return whole_of<T>(*at, key);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!at->is_string()) not_held(key);
    return at->template get<std::string>();
  } else {
    using Item = typename T::value_type;
    if (!at->is_array()) not_held(key);
    T items;
    for (const Json& item : *at) {
      if constexpr (std::is_integral_v<Item>) {
        items.push_back(whole_of<Item>(item, key));
      } else {
        if (!item.is_string()) not_held(key);
        items.push_back(item.template get<std::string>());
      }
    }
    return items;
  }
}

// Leaves the kind of the value for the caller to check. The reference points into `object` and
// lasts only as long as that does.
const Json& member(const Json& object, const char* key) {
  const auto at = object.find(key);
  if (at == object.end()) throw UnusableCheckpoint{std::string("it has no \"") + key + "\""};
  return *at;
}

[[noreturn]] void unusable(std::string reason) { throw UnusableCheckpoint{std::move(reason)}; }

}  // namespace

std::string checkpoint_text(const Checkpoint& c) {
  Json j;
  j["format"] = kFormat;
  j["schema"] = kSchema;
  j["version"] = c.version;
  j["commit"] = c.commit;
  j["command"] = c.command;
  Json options = Json::object();
  // The value is JSON text already, so it is parsed to store the value itself, not a quoted copy
  // of its text. Text that is not JSON would throw here.
  for (const auto& [key, text] : c.options) options[key] = Json::parse(text);
  j["options"] = std::move(options);
  Json inputs = Json::array();
  // A digest that could not be taken is stored as null, which parse_checkpoint refuses: going on
  // from a checkpoint takes a SHA-256 for every input listed.
  for (const InputDigest& d : c.inputs) {
    inputs.push_back(
        Json{{"role", d.role}, {"path", d.path}, {"sha256", d.sha256 ? Json(*d.sha256) : Json()}});
  }
  j["inputs"] = std::move(inputs);
  // Every value the test goes on from is kept as its bits; D and the counts
  // also as numbers, for people.
  j["D"] = static_cast<double>(c.D);
  j["D_bits"] = std::bit_cast<std::uint32_t>(c.D);
  const analysis::TestPosition& p = c.position;
  j["runs_done"] = p.runs_done;
  j["exceed_count"] = p.exceed_count;
  j["at_least_count"] = p.at_least_count;
  j["exceedances_bits"] = std::bit_cast<std::uint32_t>(p.exceedances);
  j["random"] = Json{{"seed", p.seed},
                     {"shuffle_out", p.stream.shuffle_out},
                     {"second", p.stream.second},
                     {"table", p.stream.table}};
  const FitTally& t = c.permuted_fits;
  // The worst error may be a NaN, for which JSON has no number; its bits keep it.
  j["permuted_fits"] = Json{{"count", t.count},
                            {"missed", t.missed},
                            {"capped", t.capped},
                            {"worst_bits", std::bit_cast<std::uint64_t>(t.worst)},
                            {"run", t.run},
                            {"position", t.position},
                            {"which", t.which},
                            {"statuses", t.statuses},
                            {"boundary_run", t.boundary_run},
                            {"boundary_position", t.boundary_position}};
  Json bits = Json::array();
  for (const float s : c.statistics) bits.push_back(std::bit_cast<std::uint32_t>(s));
  j["statistics_bits"] = std::move(bits);

  std::string text = dumped(j);
  // This line end is covered by the digest too, so it has to be added before the hashing.
  text.push_back('\n');
  const std::optional<std::string> digest = runfolder::sha256_of_bytes(text);
  // A text without its digest line could not be read back, so the run stops here.
  if (!digest) runtime::error_stop("IO-09", "system file error - SHA-256 is not available");
  text.append(kDigestLabel).append(*digest).push_back('\n');
  return text;
}

Checkpoint parse_checkpoint(const std::string& text) {
  // The digest line first: a file cut short has none, a changed one another.
  const std::size_t line = text.size() >= kDigestLine ? text.size() - kDigestLine : 0;
  if (text.size() < kDigestLine || text.back() != '\n' || (line > 0 && text[line - 1] != '\n') ||
      text.compare(line, kDigestLabel.size(), kDigestLabel) != 0) {
    unusable("it is cut short: its last line is not the SHA-256 of its contents");
  }
  const std::string_view body(text.data(), line);
  const std::optional<std::string> digest = runfolder::sha256_of_bytes(body);
  if (!digest || text.compare(line + kDigestLabel.size(), 64, *digest) != 0) {
    unusable("its contents do not match their SHA-256: the file has been changed or damaged");
  }
  runfolder::ParsedJson parsed = runfolder::parse_run_json(body);
  if (!parsed.problem.empty()) unusable("it is not " + parsed.problem);
  Json j = std::move(parsed.value);
  // value() needs an object, hence the order of the two tests. A missing format comes back as
  // null, which equals no text.
  if (!j.is_object() || j.value("format", Json()) != kFormat) unusable("it is not one");
  // operator[] adds a null for a missing schema, so that case is refused here as well. The layout
  // is settled before any other field is read.
  if (!j["schema"].is_number_integer() || j["schema"].get<std::int64_t>() != kSchema) {
    unusable("its layout " + dumped(j["schema"]) + " is not the one this program reads");
  }
  Checkpoint c;
  c.version = field<std::string>(j, "version");
  c.commit = field<std::string>(j, "commit");
  c.command = field<std::vector<std::string>>(j, "command");
  const Json& options = member(j, "options");
  if (!options.is_object()) unusable("its \"options\" is not what a checkpoint holds");
  for (auto it = options.begin(); it != options.end(); ++it) {
    // Back to compact JSON text, the form in which resume_mismatch compares the options.
    c.options.emplace_back(it.key(), dumped(*it));
  }
  const Json& inputs = member(j, "inputs");
  if (!inputs.is_array()) unusable("its \"inputs\" is not what a checkpoint holds");
  for (const Json& input : inputs) {
    InputDigest d{field<std::string>(input, "role"),
                  field<std::string>(input, "path"),
                  field<std::string>(input, "sha256"),
                  {}};
    c.inputs.push_back(std::move(d));
  }
  // Only the bits are read; the decimal D written beside them is for people and has no effect.
  c.D = std::bit_cast<float>(field<std::uint32_t>(j, "D_bits"));
  analysis::TestPosition& p = c.position;
  p.runs_done = field<std::int32_t>(j, "runs_done");
  p.exceed_count = field<std::int64_t>(j, "exceed_count");
  p.at_least_count = field<std::int64_t>(j, "at_least_count");
  p.exceedances = std::bit_cast<float>(field<std::uint32_t>(j, "exceedances_bits"));
  const Json& random = member(j, "random");
  p.seed = field<std::int32_t>(random, "seed");
  p.stream.shuffle_out = field<std::int32_t>(random, "shuffle_out");
  p.stream.second = field<std::int32_t>(random, "second");
  const auto table = field<std::vector<std::int32_t>>(random, "table");
  // The table in the stream has a fixed size. A longer list would be copied past its end, and a
  // shorter one would leave old entries in place.
  if (table.size() != p.stream.table.size()) unusable("its random stream has no whole table");
  std::copy(table.begin(), table.end(), p.stream.table.begin());
  if (!numeric::RandomStream::usable(p.seed, p.stream)) {
    unusable("its random stream is not one the generators can reach");
  }
  const Json& fits = member(j, "permuted_fits");
  FitTally& t = c.permuted_fits;
  t.count = field<std::int64_t>(fits, "count");
  t.missed = field<std::int64_t>(fits, "missed");
  t.capped = field<std::int64_t>(fits, "capped");
  t.worst = std::bit_cast<double>(field<std::uint64_t>(fits, "worst_bits"));
  t.run = field<std::int32_t>(fits, "run");
  t.position = field<std::int32_t>(fits, "position");
  const auto statuses = field<std::vector<std::int64_t>>(fits, "statuses");
  if (statuses.size() != t.statuses.size()) {
    unusable("its tally of the runs' fits is not what a checkpoint holds");
  }
  std::copy(statuses.begin(), statuses.end(), t.statuses.begin());
  t.boundary_run = field<std::int32_t>(fits, "boundary_run");
  t.boundary_position = field<std::int32_t>(fits, "boundary_position");
  const auto which = field<std::string>(fits, "which");
  // `which` in the tally is a plain pointer and must not point into this local string. Only "full"
  // is accepted, and the tally keeps its default literal of that text.
  if (which != "full") unusable("its tally of the runs' fits is not what a checkpoint holds");
  for (const std::uint32_t bits : field<std::vector<std::uint32_t>>(j, "statistics_bits")) {
    c.statistics.push_back(std::bit_cast<float>(bits));
  }
  // The counts are nested: exceed_count within at_least_count within runs_done, and capped within
  // missed within count, with the statuses adding up to count. So 3 in exceed_count with 2 in
  // at_least_count is refused. The sign of runs_done is tested before the cast, which would turn a
  // negative number into a huge one.
  if (p.runs_done < 0 || static_cast<std::size_t>(p.runs_done) != c.statistics.size() ||
      p.exceed_count < 0 || p.exceed_count > p.at_least_count || p.at_least_count > p.runs_done ||
      t.count < 0 || t.missed < 0 || t.capped < 0 || t.missed > t.count || t.capped > t.missed ||
      std::any_of(t.statuses.begin(), t.statuses.end(), [](std::int64_t n) { return n < 0; }) ||
      std::accumulate(t.statuses.begin(), t.statuses.end(), std::int64_t{0}) != t.count) {
    unusable("its counts of runs do not agree with each other");
  }
  // The counts as the test makes them from the statistics and D, which a
  // digest recomputed after an edit leaves unchecked.
  analysis::TestPosition counted;
  // Goes through the statistics in their saved order, since a float built up run by run can depend
  // on it. The result is compared by bits below, so that a NaN would still match itself.
  for (const float statistic : c.statistics) analysis::count_run(counted, statistic, c.D);
  if (counted.exceed_count != p.exceed_count || counted.at_least_count != p.at_least_count ||
      std::bit_cast<std::uint32_t>(counted.exceedances) !=
          std::bit_cast<std::uint32_t>(p.exceedances)) {
    unusable("its counts of runs do not agree with its statistics and D");
  }
  // Each run has a fit for every quadrat; the first of the fits named lies
  // among those runs.
  const auto among_runs = [&p](std::int32_t run) { return run >= 1 && run <= p.runs_done; };
  const bool has_boundary = t.statuses[static_cast<std::size_t>(maxent::FitStatus::boundary)] > 0;
  // With 5 runs, 20 fits mean 4 quadrats, while 18 are refused because 18 % 5 is 3. Zero runs are
  // handled apart, which also keeps the remainder from dividing by zero.
  if ((p.runs_done == 0 ? t.count != 0 : t.count == 0 || t.count % p.runs_done != 0) ||
      (t.count > 0 && (!among_runs(t.run) || t.position < 1)) ||
      (has_boundary != (t.boundary_position > 0)) ||
      (has_boundary && !among_runs(t.boundary_run))) {
    unusable("its tally of the runs' fits does not agree with its counts");
  }
  return c;
}

Checkpoint read_checkpoint(const std::string& path) {
  int failure = 0;
  const std::optional<std::string> text = textio::read_file_bytes(path, failure);
  // A file that cannot be read ends in the same exception as a damaged one, so callers have one
  // kind of failure to handle.
  if (!text) unusable("it cannot be read: " + textio::read_failure_text(failure));
  return parse_checkpoint(*text);
}

// Returns the first difference as a sentence, looking at the program, then the options, then the
// inputs, or nothing when the test may go on.
std::optional<std::string> resume_mismatch(const Checkpoint& saved, const Checkpoint& current,
                                           const std::string& path) {
  const std::string where = " in the checkpoint " + textio::printable(path);
  if (saved.version != current.version || saved.commit != current.commit) {
    return "the checkpoint " + textio::printable(path) + " was made by maxtrait " + saved.version +
           " (commit " + saved.commit + "), and this is maxtrait " + current.version + " (commit " +
           current.commit + "); resume it with the program that made it";
  }
  // The thread count changes no result, and the outputs of the run being
  // resumed are its own to replace.
  const auto free_option = [](const std::string& key) {
    return key == "threads" || key == "overwrite";
  };
  const auto find = [](const std::vector<std::pair<std::string, std::string>>& options,
                       const std::string& key) {
    return std::find_if(options.begin(), options.end(),
                        [&key](const auto& entry) { return entry.first == key; });
  };
  for (const auto& [key, value] : current.options) {
    if (free_option(key)) continue;
    const auto it = find(saved.options, key);
    const std::string there = it == saved.options.end() ? "absent" : it->second;
    if (there != value) {
      return runfolder::option_flag(key) + " is " + textio::printable(value) +
             " on this command line but " + textio::printable(there) + where +
             "; resume with the command line that made it";
    }
  }
  // The loop above went through the current options only; this one finds those that the checkpoint
  // alone has.
  for (const auto& entry : saved.options) {
    const bool known = find(current.options, entry.first) != current.options.end();
    if (!known && !free_option(entry.first)) {
      return runfolder::option_flag(entry.first) + " is set" + where + " only";
    }
  }
  for (const InputDigest& now : current.inputs) {
    // Matched by role, so the order of the two lists does not matter.
    const auto it = std::find_if(saved.inputs.begin(), saved.inputs.end(),
                                 [&](const InputDigest& d) { return d.role == now.role; });
    if (it == saved.inputs.end() || it->path != now.path) {
      return "the " + now.role + " file is not the one" + where;
    }
    // An input whose digest cannot be taken now differs from a saved digest and counts as changed;
    // the message then shows "unknown".
    if (it->sha256 != now.sha256) {
      return "the " + now.role + " file " + textio::printable(now.path) +
             " has changed since the checkpoint was made (its SHA-256 is " +
             now.sha256.value_or("unknown") + ", " + it->sha256.value_or("unknown") + where + ")";
    }
  }
  // Each current input has found its match by now, so a different number means that the checkpoint
  // lists more.
  if (saved.inputs.size() != current.inputs.size()) {
    return "the checkpoint " + textio::printable(path) + " lists other input files";
  }
  return std::nullopt;
}

void write_checkpoint(const std::filesystem::path& path, const Checkpoint& checkpoint) {
  std::filesystem::path dir = path.parent_path();
  // A bare file name has no parent path, but the staged file and the sync below need a folder.
  if (dir.empty()) dir = ".";
  textio::StagedFile file(dir, path.filename().string());
  file.buffer() = checkpoint_text(checkpoint);
  // The order matters: the contents are finished before the file takes its name, and the folder is
  // synced last so that the new name is included.
  file.close();
  file.place();
  textio::sync_directory(dir);
}

CheckpointWriter::CheckpointWriter(std::filesystem::path file) : file_(std::move(file)) {}

// write_handed looks at next_ before it gives up, so a checkpoint still waiting is written before
// the join returns. A failure at this point is not thrown; call settle first to learn of it.
CheckpointWriter::~CheckpointWriter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Replaces a checkpoint that is still waiting, so a slow disk makes the thread skip to the newest
// one. The mutex is free during a write, so the run does not wait for it.
void CheckpointWriter::hand(Checkpoint checkpoint) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    next_ = std::move(checkpoint);
    // The thread is made with the first checkpoint. It starts while the mutex is held, and so sees
    // next_ already set.
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        // The signals of the run go to its other threads, so no write of
        // this one is cut short by them.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        write_handed();
      });
    }
  }
  changed_.notify_all();
}

void CheckpointWriter::write_handed() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return next_ || ending_; });
    // Waking with nothing to write means that the destructor has set ending_.
    if (!next_) return;
    const Checkpoint checkpoint = std::move(*next_);
    next_.reset();
    // Tells settle that work is still under way, as next_ is already empty while the file is being
    // written.
    writing_ = true;
    lock.unlock();
    std::exception_ptr failure;
    // After a first failure later checkpoints are taken and dropped, so settle and the destructor
    // still come to an end.
    if (!failed()) {
      try {
        write_checkpoint(file_, checkpoint);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    lock.lock();
    writing_ = false;
    if (failure && !failure_) {
      failure_ = failure;
      // failed() is asked without holding the mutex, hence an atomic flag beside failure_.
      failed_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
  }
}

// Returns at once if nothing was ever handed over. The failure is kept, so each later call throws
// it again.
void CheckpointWriter::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !next_ && !writing_; });
  if (failure_) std::rethrow_exception(failure_);
}

// `base` brings the parts that stay the same during the test; the callbacks fill in the rest. The
// path is copied to file_ and then moved to writer_, so the class must declare file_ before
// writer_, as members are initialised in the order of declaration.
Checkpointer::Checkpointer(std::filesystem::path file, std::chrono::duration<double> every,
                           Checkpoint base, const Outputs& outputs, std::optional<float> resumed_D)
    : every_(every),
      checkpoint_(std::move(base)),
      outputs_(outputs),
      resumed_D_(resumed_D),
      file_(file),
      writer_(std::move(file)) {}

void Checkpointer::observed_fit_done(const analysis::ObservedSummary& summary) {
  checkpoint_.D = summary.D;
  // The saved counts were made against the saved D, so even a difference in the last bit stops the
  // run. Comparing bits also lets a NaN equal itself.
  if (resumed_D_ &&
      std::bit_cast<std::uint32_t>(*resumed_D_) != std::bit_cast<std::uint32_t>(summary.D)) {
    runtime::error_stop("MT-18", "checkpoint " + textio::printable(file_.string()) +
                                     " holds another observed statistic D (" +
                                     textio::float_text(*resumed_D_) + ") than this run's (" +
                                     textio::float_text(summary.D) + "); it cannot be resumed");
  }
}

void Checkpointer::test_position(const analysis::TestPosition& position) {
  // Brings a failure of the writing thread over to the run's own thread, where settle throws it.
  if (writer_.failed()) writer_.settle();
  checkpoint_.position = position;
  // The fits of the next run come before its position: the tally of this
  // one is taken now.
  checkpoint_.permuted_fits = outputs_.permuted_fits();
  // The first position is handed over at once, later ones when `every_` has passed. Those in
  // between stay in checkpoint_ for write_last and test_done.
  if (!started_ || Clock::now() - written_ >= every_) write();
  started_ = true;
}

void Checkpointer::test_done(const analysis::TestSummary&) { write(); }

// Gives the number of runs saved, after waiting until they are in the file, or nothing when the
// test had not reached its first position.
std::optional<std::int32_t> Checkpointer::write_last() {
  if (!started_) return std::nullopt;
  write();
  writer_.settle();
  return checkpoint_.position.runs_done;
}

void Checkpointer::write() {
  const std::vector<float>& statistics = outputs_.statistics();
  // The outputs may already hold runs past the last position. With 105 statistics and runs_done at
  // 100 the first 100 are kept, since parse_checkpoint refuses a list whose length differs from
  // runs_done.
  checkpoint_.statistics.assign(
      statistics.begin(),
      statistics.begin() +
          std::min<std::ptrdiff_t>(checkpoint_.position.runs_done, std::ssize(statistics)));
  // Handed over as a copy, so the run can go on changing checkpoint_ while the thread writes.
  writer_.hand(checkpoint_);
  written_ = Clock::now();
}

}  // namespace checkpoint
