#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "textio/run_stop.h"

/// The stop that `action` ends the run with; records a test failure (and
/// returns a stop with status -1) when the action returns normally.
inline textio::RunStop stop_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const textio::RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the run went on where it should have stopped";
  return textio::RunStop("", -1);
}
