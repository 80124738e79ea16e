#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit_warnings.h"

namespace runfolder {

/// The files of an output folder.
inline constexpr const char* kResultsFile = "results.txt";
inline constexpr const char* kObservedPredictedFile = "observed-predicted.txt";
inline constexpr const char* kSummaryFile = "summary.json";
inline constexpr const char* kMultipliersFile = "multipliers.csv";
inline constexpr const char* kFittedFile = "fitted.csv";
inline constexpr const char* kDiagnosticsFile = "diagnostics.csv";
inline constexpr const char* kRunsFile = "runs.csv";
/// The plots and the report, drawn from the files above.
inline constexpr const char* kNullDistributionFile = "null-distribution.svg";
inline constexpr const char* kObservedPredictedPlot = "observed-predicted.svg";
inline constexpr const char* kMultipliersPlot = "multipliers.svg";
inline constexpr const char* kFitQualityPlot = "fit-quality.svg";
inline constexpr const char* kReportFile = "report.html";
/// The checkpoint a test keeps in its output folder unless told otherwise:
/// hidden, and no temporary of a run; removed once the test has ended
/// normally.
inline constexpr const char* kDefaultCheckpointFile = ".maxtrait-checkpoint";

/// The layout of summary.json that this program writes (and merges).
inline constexpr int kSummarySchema = 4;

/// The constraint error above which a fit misses its constraints.
using analysis::kConstraintMiss;

/// The pictures of a folder: every one of a test, the first four of a fit.
inline constexpr std::array<const char*, 5> kPictureFiles = {
    kObservedPredictedPlot, kMultipliersPlot, kFitQualityPlot, kReportFile, kNullDistributionFile};

/// The header lines of the CSV files, with and without the names of the
/// study (trait_name in multipliers.csv, species in fitted.csv).
inline constexpr const char* kMultipliersHeader =
    "position,quadrat,trait,multiplier,multiplier_per_sd";
inline constexpr const char* kNamedMultipliersHeader =
    "position,quadrat,trait,trait_name,multiplier,multiplier_per_sd";
inline constexpr const char* kFittedHeader = "position,quadrat,state,observed,predicted,reference";
inline constexpr const char* kNamedFittedHeader =
    "position,quadrat,state,species,observed,predicted,reference";
inline constexpr const char* kDiagnosticsHeader =
    "position,quadrat,reference_passes,reference_cap_reached,reference_constraint_error,"
    "full_passes,full_cap_reached,full_constraint_error,information_prior,"
    "information_reference,information_full,share_model,share_conditioning,share_tested,"
    "reference_status,full_status";
inline constexpr const char* kRunsHeader = "run,statistic";

/// The files of an output folder that summary.json describes by their
/// SHA-256: results.txt, observed-predicted.txt and the CSV files, runs.csv
/// for a test (the plots and the report are drawn from the summary).
std::vector<std::string> data_file_names(bool test);

/// The names of every file a fit (or a test) writes in its output folder.
std::vector<std::string> output_names(bool test);

/// The files of an output folder written under a temporary name, whose
/// temporaries a killed run may leave there: the outputs of either command
/// and the default checkpoint (the checkpoint itself is kept, to resume).
std::vector<std::string> staged_names();

}  // namespace runfolder
