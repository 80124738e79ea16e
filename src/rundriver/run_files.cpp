#include "rundriver/run_files.h"

#include <optional>
#include <utility>

#include "runtime/run_stop.h"

namespace rundriver {
namespace {

std::string_view trimmed(std::string_view name) {
  std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

}  // namespace

/// The results file with its held records.
class RunFiles::Results : public textio::LineSink {
 public:
  explicit Results(std::unique_ptr<textio::OutputFile> file) : file_(std::move(file)) {}

  void write_line(std::string_view line) override {
    if (holding_) {
      held_.emplace_back(line);
    } else {
      file_->write_line(line);
    }
  }
  /// Writes the held records and stops holding. A record leaves the queue as
  /// it goes out, so that a release cut short (by an interrupt after a record)
  /// goes on at the close with the next one and writes none twice.
  void release() {
    holding_ = false;
    while (released_ < held_.size()) file_->write_line(held_[released_++]);
    held_.clear();
    released_ = 0;
  }
  /// An input file turned out to be this file: nothing may be written.
  void discard() {
    holding_ = false;
    held_.clear();
    released_ = 0;
    sealed_ = true;
  }
  bool sealed() const { return sealed_; }
  textio::OutputFile& file() { return *file_; }

 private:
  std::unique_ptr<textio::OutputFile> file_;
  std::vector<std::string> held_;
  std::size_t released_ = 0;  // held records already handed to the file
  bool holding_ = true;
  bool sealed_ = false;
};

RunFiles::RunFiles(PathMap map_path, textio::LineWrites writes)
    : map_path_(std::move(map_path)), writes_(writes) {}
RunFiles::~RunFiles() = default;

std::string RunFiles::file_name(std::string_view typed_name) const {
  std::string name = textio::resolve_file_name(typed_name);
  // An empty name stays empty, so that it fails to open as it always does.
  if (name.empty() || !map_path_) return name;
  return map_path_(name);
}

void RunFiles::open_results(std::string_view typed_name) {
  results_ = std::make_unique<Results>(textio::OutputFile::open(file_name(typed_name), writes_));
}

void RunFiles::refuse_same_file(const textio::FileId& id, std::string_view what,
                                std::string_view typed_name, std::string_view other) {
  if (results_ && id == results_->file().id()) {
    results_->discard();
    std::string message(what);
    message += " file ";
    message += trimmed(typed_name);
    message += " is ";
    message += other;
    runtime::error_stop("MT-11", message);
  }
}

textio::LineSource& RunFiles::open_traits(std::string_view typed_name) {
  traits_ = textio::InputFile::open(file_name(typed_name));
  refuse_same_file(traits_->id(), "trait matrix", typed_name, "the results file");
  // The first results record belongs here; a write-protected results file
  // fails now, as it would at that write.
  results_->file().check_writable();
  return *traits_;
}

textio::LineSource& RunFiles::open_abundance(std::string_view typed_name) {
  abundance_ = textio::InputFile::open(file_name(typed_name));
  refuse_same_file(abundance_->id(), "abundance", typed_name, "the results file");
  results_->release();
  return *abundance_;
}

textio::LineSink& RunFiles::open_observed_predicted(std::string_view typed_name) {
  const std::string name = file_name(typed_name);
  if (std::optional<textio::FileId> id = textio::existing_file_id(name)) {
    std::string_view clash;
    if (*id == results_->file().id()) {
      clash = "the results file";
    } else if (*id == traits_->id()) {
      clash = "the trait matrix file";
    } else if (*id == abundance_->id()) {
      clash = "the abundance file";
    }
    if (!clash.empty()) {
      std::string message = "observed - predicted file ";
      message += trimmed(typed_name);
      message += " is ";
      message += clash;
      runtime::error_stop("MT-12", message);
    }
  }
  observed_predicted_ = textio::OutputFile::open(name, writes_);
  return *observed_predicted_;
}

textio::LineSink& RunFiles::results() { return *results_; }

textio::LineSink& RunFiles::observed_predicted() { return *observed_predicted_; }

long RunFiles::results_overflows() const { return results_ ? results_->overflowed_fields() : 0; }

long RunFiles::observed_predicted_overflows() const {
  return observed_predicted_ ? observed_predicted_->overflowed_fields() : 0;
}

void RunFiles::close_all() {
  // Input files are read only: closing them cannot lose anything.
  traits_.reset();
  abundance_.reset();
  std::optional<runtime::RunStop> failure;
  auto attempt = [&failure](auto&& step) {
    try {
      step();
    } catch (const runtime::RunStop& stop) {
      if (!failure) failure = stop;
    }
  };
  if (results_) {
    if (!results_->sealed()) attempt([this] { results_->release(); });
    attempt([this] { results_->file().close(); });
    results_.reset();
  }
  if (observed_predicted_) {
    attempt([this] { observed_predicted_->close(); });
    observed_predicted_.reset();
  }
  if (failure) throw *failure;
}

}  // namespace rundriver
