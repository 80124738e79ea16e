#pragma once

#include <filesystem>
#include <string_view>

namespace report {

/// Draws the plots and writes report.html in `dir` from the run's files
/// there (summary.json and the CSV files), so that a run and a later redraw
/// give the same bytes. Each file appears complete or not at all (written
/// under a temporary name, then renamed). Ends the run (runtime::RunStop)
/// with IO-09 when a file cannot be read or written, and with MT-17 naming
/// the file when summary.json or a CSV file is not one a run writes.
void write_report(const std::filesystem::path& dir);

/// The same from `summary_text`, the summary.json that a run is about to
/// put in `dir` once its plots and report are there.
void write_report(const std::filesystem::path& dir, std::string_view summary_text);

/// The plots and the report of the run whose summary.json is to be
/// `summary_text`, drawn into `dir`; with `drawn` false, the pictures of an
/// earlier run there are removed instead, as they would not show this one.
void finish_pictures(const std::filesystem::path& dir, std::string_view summary_text, bool drawn);

}  // namespace report
