// The notes step on a table of machines: the notes model the card offers (or why none fits),
// with its context and the disk space still to free, and the Local Mode card's line, the
// organisation's forced setting among them.
#include <gtest/gtest.h>

#include "ui/welcome/notes_step_model.h"

namespace dorvu::ui {
namespace {

TEST(NotesStepTest, PicksTheNotesModelForTheMachine) {
  struct Case {
    const char* name;
    std::string chip;
    double memoryGB, freeDiskGB;
    std::optional<std::string> model;
    int context;
    double needsDiskGB;
  };
  for (const Case& c : {
           Case{"8 GB of memory is too little", "Intel(R) Core(TM) i5-8250U", 8, 100, std::nullopt, 0, 0},
           {"16 GB gives the 16k context", "AMD Ryzen 7 5800U", 16, 100, "qwen3.5-9b", 16384, 0},
           {"18 GB gives 32k", "", 18, 100, "qwen3.5-9b", 32768, 0},
           {"24 GB gives 64k", "Apple M2 Pro", 24, 100, "qwen3.5-9b", 65536, 0},
           {"128 GB never more than 64k", "AMD EPYC", 128, 100, "qwen3.5-9b", 65536, 0},
           {"a full disk is reported, not refused", "", 32, 10, "qwen3.5-9b", 65536, 5.68},
           {"an unreadable disk counts as empty", "", 32, 0, "qwen3.5-9b", 65536, 15.68},
       }) {
    SCOPED_TRACE(c.name);
    LocalHardware hw;
    hw.chip = c.chip;
    hw.totalRAMGB = c.memoryGB;
    hw.freeDiskGB = c.freeDiskGB;
    hw.memoryBandwidthGBps = 100;  // the measured copy speed stands in for the chip table
    const engines::HardwareScan scan = scanMachine(hw, ai::LocalCleanupAvailability::DeviceNotEligible);
    const auto& pick = scan.pick.recommended;
    EXPECT_EQ(pick ? std::optional(pick->model.id) : std::nullopt, c.model);
    if (!pick) {
      EXPECT_EQ(scan.noModelTitle(), "No notes model for this computer");
      continue;
    }
    EXPECT_EQ(pick->contextSize, c.context);
    EXPECT_NEAR(pick->needsDiskGB, c.needsDiskGB, 1e-9);
    const std::string title = scan.downloadLine(*pick);
    EXPECT_NE(title.find("GB download"), std::string::npos) << title;
  }
}

TEST(NotesStepTest, LocalModeLineFollowsTheChoice) {
  struct Case {
    const char* name;
    bool on, modelReady, enforced;
    std::string symbol;
    std::string detailStart;
  };
  for (const Case& c : {
           Case{"off", false, false, false, "cloud", "Off: Cloud AI may write fuller notes"},
           {"on without the model", true, false, false, "lock.fill", "On: nothing leaves this computer. Get the model"},
           {"on with the model", true, true, false, "lock.fill",
            "On: everything stays on this computer, and your notes"},
           {"forced on by the organisation", false, false, true, "lock.fill",
            "Everything stays on this computer. Set by your organization."},
       }) {
    SCOPED_TRACE(c.name);
    const LocalModeCardContent card = localModeCard(c.on, c.modelReady, c.enforced);
    EXPECT_EQ(card.symbol, c.symbol);
    EXPECT_EQ(card.detail.rfind(c.detailStart, 0), 0u) << card.detail;
    EXPECT_EQ(card.enforced, c.enforced);
    EXPECT_EQ(card.on, c.on || c.enforced);
  }
}

// The step's texts agree with the scan: where no notes model runs well, neither the subtitle nor
// the Local Mode line offers one.
TEST(NotesStepTest, TheTextsFollowTheVerdict) {
  struct Case {
    const char* name;
    double memoryGB, bandwidthGBps;
    bool fits;
  };
  for (const Case& c : {
           Case{"a desktop's memory read on eight threads", 24, 72, true},
           {"the same memory read on one thread", 24, 17, false},
           {"too little memory", 8, 200, false},
       }) {
    SCOPED_TRACE(c.name);
    LocalHardware hw;
    hw.totalRAMGB = c.memoryGB;
    hw.freeDiskGB = 100;
    hw.memoryBandwidthGBps = c.bandwidthGBps;
    const engines::HardwareScan scan = scanMachine(hw, ai::LocalCleanupAvailability::DeviceNotEligible);
    const bool fits = scan.pick.recommended.has_value();
    EXPECT_EQ(fits, c.fits);
    const std::string subtitle = notesStepSubtitle(fits);
    const std::string line = localModeCard(true, false, false, fits).detail;
    const bool offers =
        subtitle.find("suits yours") != std::string::npos && line.find("Get the model above") != std::string::npos;
    const bool offersNone =
        subtitle.find("suits yours") == std::string::npos && line.find("Get the model") == std::string::npos;
    EXPECT_TRUE(c.fits ? offers : offersNone) << subtitle << " / " << line;
  }
}

TEST(NotesStepTest, TheBandwidthProbeReadsOnTheCoresAModelWouldUse) {
  for (auto [cores, threads] :
       std::vector<std::pair<unsigned, unsigned>>{{0, 1}, {1, 1}, {4, 4}, {7, 7}, {8, 8}, {15, 8}, {64, 8}})
    EXPECT_EQ(bandwidthProbeThreads(cores), threads) << cores;
}

TEST(NotesStepTest, FirstAppearanceTurnsLocalModeOnOnlyWhenNeverSet) {
  EXPECT_TRUE(turnsLocalModeOnAtFirstSight(false, false, false));
  EXPECT_FALSE(turnsLocalModeOnAtFirstSight(false, true, false));  // a stored true or false stays
  EXPECT_FALSE(turnsLocalModeOnAtFirstSight(false, false, true));  // the organisation's value stays
  EXPECT_FALSE(turnsLocalModeOnAtFirstSight(true, false, false));  // the guide seen again changes nothing
}

}  // namespace
}  // namespace dorvu::ui
