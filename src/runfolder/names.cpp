/*
 * Lists the files of an output folder for its different uses, with the choice between a fit and a
 * test made here.
 */
#include "runfolder/names.h"

namespace runfolder {

std::vector<std::string> data_file_names(bool test) {
  std::vector<std::string> names{kResultsFile, kObservedPredictedFile, kMultipliersFile,
                                 kFittedFile, kDiagnosticsFile};
  if (test) names.emplace_back(kRunsFile);
  return names;
}

std::vector<std::string> output_names(bool test) {
  std::vector<std::string> names{kResultsFile, kObservedPredictedFile,
                                 kSummaryFile, kMultipliersFile,
                                 kFittedFile,  kDiagnosticsFile};
  if (test) names.emplace_back(kRunsFile);
  for (const char* name : kPictureFiles) {
    // The null distribution belongs to a test alone: a fit has 10 names in all, a test 12.
    if (test || name != kNullDistributionFile) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> staged_names() {
  // A test's names include all of a fit's, so one list serves both commands.
  std::vector<std::string> names = output_names(true);
  names.emplace_back(kDefaultCheckpointFile);
  return names;
}

}  // namespace runfolder
