#pragma once

// The fit and the test of the public interface, for the front ends of this
// repository: the same computations with RunObserver observers beside the
// interface's own, a resume position and the processes of a job. The
// public functions wrap these; errors come as runtime::RunStop.

#include "maxtrait/maxtrait.h"

namespace analysis {
class RunObserver;
class RunShare;
struct TestPosition;
}  // namespace analysis

namespace api {

/// maxtrait::fit, handing every value also to `observer` (may be null).
/// Ends with runtime::RunStop: status 2 for a model or options that cannot
/// run, with the command line's line; status 1 when a fit fails.
maxtrait::FitResult fit(const maxtrait::Study& study, const maxtrait::Model& model,
                        const maxtrait::FitOptions& options, analysis::RunObserver* observer);

/// maxtrait::test, handing every value also to `observer` (may be null),
/// going on from `from` (may be null; else options.resume is not read),
/// its runs shared among the processes of `share` (may be null). The
/// observed fit is made again with `fit`'s options, and must give its D.
maxtrait::TestResult test(const maxtrait::Study& study, const maxtrait::Model& model,
                          const maxtrait::FitResult& fit, const maxtrait::TestOptions& options,
                          analysis::RunObserver* observer, const analysis::TestPosition* from,
                          analysis::RunShare* share);

/// A test's position as the interface hands it over.
maxtrait::TestPosition public_position(const analysis::TestPosition& at);

}  // namespace api
