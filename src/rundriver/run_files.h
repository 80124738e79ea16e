#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/files.h"
#include "textio/line_io.h"

namespace rundriver {

/// The files of one run: results (unit 1), trait matrix (2), abundance (3)
/// and observed-predicted (4). Results records written before the abundance
/// file is opened are held, so that naming an input file as the results file
/// cannot destroy it; they reach the file once both inputs are known to be
/// other files, or at any other end of the run.
class RunFiles {
 public:
  /// Where a looked-up file name leads; an empty map leaves names as they are.
  using PathMap = std::function<std::string(const std::string&)>;

  /// `writes`: how the results and observed-predicted files hand their
  /// lines to the system.
  explicit RunFiles(PathMap map_path = {}, textio::LineWrites writes = textio::LineWrites::each);
  ~RunFiles();

  /// Opens the results file; its records are held from now on.
  void open_results(std::string_view typed_name);
  /// Opens the trait matrix file. Ends the run when it is the results file,
  /// or with IO-30 when the results file is write-protected.
  textio::LineSource& open_traits(std::string_view typed_name);
  /// Opens the abundance file and, unless it is the results file (which ends
  /// the run), writes the held results records.
  textio::LineSource& open_abundance(std::string_view typed_name);
  /// Opens the observed-predicted file, refusing a name that leads to the
  /// results file or an input file.
  textio::LineSink& open_observed_predicted(std::string_view typed_name);

  /// The results file, holding or writing.
  textio::LineSink& results();
  textio::LineSink& observed_predicted();
  /// Numeric fields written as overflow marks so far (0 for a file not open).
  long results_overflows() const;
  long observed_predicted_overflows() const;

  /// The one end of every run: writes any held records (unless the run ended
  /// because an input file is the results file), then synchronises and closes
  /// every file. Ends with IO-09 when that fails.
  void close_all();

 private:
  class Results;
  /// The file a typed name opens: the environment lookup, then the map.
  std::string file_name(std::string_view typed_name) const;
  void refuse_same_file(const textio::FileId& id, std::string_view what,
                        std::string_view typed_name, std::string_view other);

  PathMap map_path_;
  textio::LineWrites writes_;
  std::unique_ptr<Results> results_;
  std::unique_ptr<textio::InputFile> traits_;
  std::unique_ptr<textio::InputFile> abundance_;
  std::unique_ptr<textio::OutputFile> observed_predicted_;
};

}  // namespace rundriver
