#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ai/local_cleanup_engine.h"
#include "engines/notes_model.h"

namespace dorvu::engines {

// Where one notes model stands on the scanned machine.
enum class NotesModelFit { BestFit, AlsoRunsWell, RunsSlower, NeedsMoreMemory };

std::string label(NotesModelFit fit);

// What the machine scan found, and every text the notes-model views derive from it. All of it
// is a pure function of the scan.
struct HardwareScan {
  LocalHardware hardware;
  LocalModelPick pick;
  ai::LocalCleanupAvailability localCleanup = ai::LocalCleanupAvailability::DeviceNotEligible;

  // Floating-point fields compare exactly: a scan that moved by any amount is shown anew. A
  // measured bandwidth is part of the scan, so two measurements may differ too.
  bool operator==(const HardwareScan&) const = default;

  // "Chip", "Memory", "Memory speed" and "Free space" with their values.
  std::vector<std::pair<std::string, std::string>> rows() const;
  NotesModelFit fit(const LocalModel& model) const;
  std::string downloadLine(const LocalModelPick::Choice& choice) const;
  std::string whyThisModel(const LocalModelPick::Choice& choice) const;
  std::string noModelTitle() const;
  std::string noModelReason() const;
  // The bandwidth the rows report: the measured one when there is one, else the chip table's.
  double memorySpeedGBps() const;
};

// Whole gigabytes, halves away from zero: 15.6 gives "16 GB".
std::string gigabytesText(double gigabytes);
// How long the notes of an hour-long meeting take at this speed (2900 / r seconds).
std::string timeEstimate(double tokensPerSecond);

struct WhyLocalModel {
  struct Benefit {
    std::string symbol;
    std::string title;
    std::string text;
  };
  static std::array<Benefit, 3> benefits();
  static std::string costText(double sizeGB);
};

}  // namespace dorvu::engines
