#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "runtime/run_stop.h"

/// The stop that `action` ends the run with; records a test failure (and
/// returns a stop with status -1) when the action returns normally.
inline runtime::RunStop stop_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const runtime::RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the run went on where it should have stopped";
  return runtime::RunStop("", -1);
}
