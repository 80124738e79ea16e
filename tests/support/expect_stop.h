#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "runtime/run_stop.h"

/// Runs `action`, which must end the run; returns the stop it raised, or
/// records a failure and returns nothing.
template <class Action>
std::optional<runtime::RunStop> expect_stop(Action&& action) {
  try {
    action();
  } catch (const runtime::RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the run did not stop";
  return std::nullopt;
}
