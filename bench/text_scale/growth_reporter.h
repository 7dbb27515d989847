#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// The console report, and after it, per benchmark family ("BM_X/<size>/..."), the processor time
// at each size (on a shared machine the wall time also holds the waits for the core) and how
// much it grows per doubling of the size between neighbouring sizes.
namespace dorvu::bench {

class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median of each size.
    const bool repeated =
        std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (repeated ? r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" : r.run_type != Run::RT_Iteration)
        continue;
      const std::string name = r.benchmark_name();
      const auto cut = name.find('/');
      if (cut == std::string::npos) continue;
      times_[name.substr(0, cut)].push_back({std::strtod(name.c_str() + cut + 1, nullptr),
                                             r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit)});
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printGrowth() const {
    std::printf("\nProcessor time, and its growth per doubling of the input (between neighbouring sizes):\n");
    for (const auto& [family, points] : times_) {
      std::printf("%-22s", family.c_str());
      for (size_t k = 0; k < points.size(); ++k) {
        std::printf("  %g: %.4g s", points[k].size, points[k].seconds);
        if (k > 0 && points[k].size > points[k - 1].size && points[k - 1].seconds > 0)
          std::printf(" (x%.2f)", std::pow(points[k].seconds / points[k - 1].seconds,
                                           1 / std::log2(points[k].size / points[k - 1].size)));
      }
      std::printf("\n");
    }
  }

 private:
  struct Point {
    double size;
    double seconds;
  };
  std::map<std::string, std::vector<Point>> times_;
};

}  // namespace dorvu::bench
