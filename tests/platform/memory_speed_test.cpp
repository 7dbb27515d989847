// This computer's memory speed: measured once, then kept for the computer in the settings, so
// that a second reading on a busier moment never changes the verdict on a notes model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/memory_speed.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

// The name a record must carry under "machine" to count as this computer's.
const std::string kHere = "AMD Ryzen 7 7840U \u00B7 16 threads \u00B7 31 GB";

TEST(MemorySpeedTest, OneFigurePerComputerKeptOnceMeasured) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> kept;  // none: no record at all
    double measured;
    double expected;
    int measurements;
    std::optional<nlohmann::json> keptAfter;  // none: the record holds nothing
  };
  const nlohmann::json here = {{"machine", kHere}, {"GBps", 61.9}};
  const nlohmann::json measured = {{"machine", kHere}, {"GBps", 46.2}};
  // A record counts only if it is an object with this computer's name and a number within reason
  // under "GBps". In the other cases the memory is measured once and the result replaces what was
  // there. A measurement of 0 is handed back as it is but not stored, which leaves the next run
  // free to try again.
  const Case cases[] = {
      {"nothing kept: measured and kept", nlohmann::json(), 46.2, 46.2, 1, measured},
      {"kept for this computer: never measured again", here, 46.2, 61.9, 0, here},
      {"kept for another computer: measured here and replaced",
       nlohmann::json{{"machine", "Intel(R) Core(TM) i5-8250U \u00B7 8 threads \u00B7 8 GB"}, {"GBps", 20.0}}, 46.2,
       46.2, 1, measured},
      {"a kept zero is no figure", nlohmann::json{{"machine", kHere}, {"GBps", 0}}, 46.2, 46.2, 1, measured},
      {"a kept figure past any memory is no figure", nlohmann::json{{"machine", kHere}, {"GBps", 1e9}}, 46.2, 46.2, 1,
       measured},
      {"a kept text is no figure", nlohmann::json{{"machine", kHere}, {"GBps", "62"}}, 46.2, 46.2, 1, measured},
      {"a kept list is no record", nlohmann::json::array({kHere, 61.9}), 46.2, 46.2, 1, measured},
      {"a failed measurement is not kept", nlohmann::json(), 0, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no record carries over from the one before.
    test::TempDir dir;
    UserDefaults defaults(dir / "settings.json", dir / "managed.json");
    // A JSON null in `kept` also stands for no record: nothing is put, and the case starts from
    // empty settings.
    if (c.kept && !c.kept->is_null()) defaults.put(settings::kMachineMemorySpeed, *c.kept);
    int measurements = 0;
    const auto measure = [&] {
      // The count shows whether a kept figure really spared the measurement, which the returned
      // figure alone would not prove.
      ++measurements;
      return c.measured;
    };
    EXPECT_DOUBLE_EQ(recordedMemorySpeedGBps(&defaults, kHere, measure), c.expected);
    EXPECT_EQ(measurements, c.measurements);
    if (c.keptAfter) {
      EXPECT_EQ(defaults.value(settings::kMachineMemorySpeed), *c.keptAfter);
    } else {
      EXPECT_FALSE(defaults.contains(settings::kMachineMemorySpeed));
    }

    // The next run reads the same figure, however the machine would measure then.
    if (c.keptAfter) {
      // A second instance over the same files, opened while the first still exists, so the record
      // must have reached the file by now.
      UserDefaults again(dir / "settings.json", dir / "managed.json");
      // The comma counts the call and then yields 99. A second measurement would show both in the
      // figure and in the count.
      EXPECT_DOUBLE_EQ(recordedMemorySpeedGBps(&again, kHere, [&] { return ++measurements, 99.0; }),
                       (*c.keptAfter)["GBps"].get<double>());
      EXPECT_EQ(measurements, c.measurements);
    }
  }
}

TEST(MemorySpeedTest, WithoutARecordEachCallMeasures) {
  int measurements = 0;
  // Without settings there is nowhere to keep a figure, so the second call must return its own 70
  // and not the 50 from before.
  EXPECT_DOUBLE_EQ(recordedMemorySpeedGBps(nullptr, kHere, [&] { return ++measurements, 50.0; }), 50.0);
  EXPECT_DOUBLE_EQ(recordedMemorySpeedGBps(nullptr, kHere, [&] { return ++measurements, 70.0; }), 70.0);
  EXPECT_EQ(measurements, 2);
}

TEST(MemorySpeedTest, TheComputerIsNamedByProcessorAndMemory) {
  const std::string a = memorySpeedMachine("AMD Ryzen 7 7840U", 31.2);
  // 31.2 and 30.8 both round to 31 GB, while the 15.6 below does not come near it. Were the names
  // different, a small change in the reported memory would discard the kept figure.
  EXPECT_EQ(a, memorySpeedMachine("AMD Ryzen 7 7840U", 30.8));  // the same memory, read a little differently
  EXPECT_NE(a, memorySpeedMachine("AMD Ryzen 7 7840U", 15.6));
  EXPECT_NE(a, memorySpeedMachine("Intel(R) Core(TM) i5-8250U", 31.2));
  // Even when the processor's name can't be read, the memory size keeps two computers apart.
  EXPECT_NE(memorySpeedMachine("", 8), memorySpeedMachine("", 16));
}

TEST(MemorySpeedTest, TheProbeReadsThisMachine) {
  const double gbps = measureMemoryBandwidthGBps();
  // The limits are wide because the test can run on any machine; they catch a failed probe, which
  // would give 0, and a mistake in the unit.
  EXPECT_GT(gbps, 0.1);
  EXPECT_LT(gbps, 10000);
}

}  // namespace
}  // namespace dorvu
