#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/run_observer.h"

/// Keeps every value a run hands its observer as one text line, each number
/// as a hexadecimal float (%a), which holds every bit: the record that the
/// cases keep in expected/values.txt.
class ValueRecord : public analysis::RunObserver {
 public:
  const std::string& text() const { return text_; }
  /// Called after each run statistic is kept, with the run number.
  std::function<void(std::int32_t)> on_run_statistic;

  void limits(const numeric::PermLimits& l) override { line("limits", {}, {l.lower, l.upper}); }
  void quadrat_fitted(const analysis::QuadratResult& quadrat) override {
    line("multipliers", std::to_string(quadrat.position), quadrat.multipliers);
  }
  void observed_fit_done(const analysis::ObservedSummary& summary) override {
    line("D", {}, {summary.D});
    line("mean_abs", {}, summary.mean_abs);
  }
  void goodness_of_fit(float r2) override { line("R2", {}, {r2}); }
  void run_done(std::int32_t run, float statistic) override {
    line("run", std::to_string(run), {statistic});
    if (on_run_statistic) on_run_statistic(run);
  }
  void test_done(const analysis::TestSummary& summary) override {
    line("null_probability", {}, {summary.null_probability});
  }

 private:
  void line(std::string_view name, const std::string& index, std::span<const float> values) {
    text_ += name;
    if (!index.empty()) text_ += " " + index;
    for (float v : values) {
      char hex[40];
      std::snprintf(hex, sizeof hex, " %a", static_cast<double>(v));
      text_ += hex;
    }
    text_ += '\n';
  }
  void line(std::string_view name, const std::string& index, std::initializer_list<float> values) {
    line(name, index, std::span<const float>(values.begin(), values.size()));
  }

  std::string text_;
};
