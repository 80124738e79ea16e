#pragma once

#include <utility>

#include "maxtrait/maxtrait.h"
#include "runtime/run_stop.h"

namespace api {

/// The value of `call`, whose end of the run (runtime::RunStop) comes out
/// as the interface's maxtrait::Error with the same line and status.
template <class Call>
auto or_error(Call&& call) -> decltype(call()) {
  try {
    return std::forward<Call>(call)();
  } catch (const runtime::RunStop& stop) {
    throw maxtrait::Error(stop.error_line(), stop.status());
  }
}

}  // namespace api
