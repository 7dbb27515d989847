#include "engines/hardware_scan.h"

#include <cmath>
#include <cstdio>

namespace dorvu::engines {

namespace {

using Availability = ai::LocalCleanupAvailability;

std::string oneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// std::round takes halves away from zero, as the texts want. Values beyond the integer's range
// (never given by a scan) read as 0 rather than overflowing.
long long wholeNumber(double v) {
  const double r = std::round(v);
  return std::fabs(r) < 9e18 ? static_cast<long long>(r) : 0;
}

}  // namespace

std::string label(NotesModelFit fit) {
  switch (fit) {
    case NotesModelFit::BestFit: return "Best fit for this computer";
    case NotesModelFit::AlsoRunsWell: return "Also runs well here";
    case NotesModelFit::RunsSlower: return "Runs slower here";
    case NotesModelFit::NeedsMoreMemory: return "Needs more memory than this computer has";
  }
  return "Needs more memory than this computer has";
}

std::string gigabytesText(double gigabytes) { return std::to_string(wholeNumber(gigabytes)) + " GB"; }

std::string timeEstimate(double tokensPerSecond) {
  const double r = tokensPerSecond;
  const double t = 900 / r + 13000 / (r * 6.5);
  if (t < 100) return "about a minute";
  return "about " + std::to_string(wholeNumber(t / 60)) + " minutes";
}

double HardwareScan::memorySpeedGBps() const {
  return hardware.memoryBandwidthGBps.value_or(memoryBandwidthGBps(hardware.chip));
}

std::vector<std::pair<std::string, std::string>> HardwareScan::rows() const {
  return {
      {"Chip", hardware.chip.empty() ? "Unknown processor" : hardware.chip},
      {"Memory", gigabytesText(hardware.totalRAMGB)},
      {"Memory speed", "about " + std::to_string(static_cast<long long>(std::trunc(memorySpeedGBps()))) + " GB/s"},
      {"Free space", gigabytesText(hardware.freeDiskGB)},
  };
}

NotesModelFit HardwareScan::fit(const LocalModel& model) const {
  if (pick.recommended && pick.recommended->model.id == model.id) return NotesModelFit::BestFit;
  for (const auto& choice : pick.all)
    if (choice.model.id == model.id) return NotesModelFit::AlsoRunsWell;
  for (const auto& [listed, reason] : pick.unavailable)
    if (listed.id == model.id)
      return reason == LocalModelPick::Unavailable::Slow ? NotesModelFit::RunsSlower : NotesModelFit::NeedsMoreMemory;
  return NotesModelFit::NeedsMoreMemory;
}

std::string HardwareScan::downloadLine(const LocalModelPick::Choice& choice) const {
  return choice.model.name + " \u00B7 " + oneDecimal(choice.model.build.sizeGB) + " GB download";
}

std::string HardwareScan::whyThisModel(const LocalModelPick::Choice& choice) const {
  const std::string memory = gigabytesText(hardware.totalRAMGB);
  const std::string subject =
      hardware.chip.empty() ? "This computer with " + memory : "Your " + hardware.chip + " with " + memory;
  const std::string phrase =
      pick.all.size() < 2 ? "the model that runs well here" : "the most thorough notes that run well here";
  return subject + " writes the notes for an hour-long meeting in " + timeEstimate(choice.estTokPerSec) + ": " +
         phrase + ".";
}

std::string HardwareScan::noModelTitle() const {
  switch (localCleanup) {
    case Availability::Available:
    case Availability::ModelNotReady:
    case Availability::LanguageUnsupported: return "Headline and key points on this computer";
    case Availability::UnsupportedOS:
    case Availability::DeviceNotEligible:
    case Availability::LocalAiOff: break;
  }
  return "No notes model for this computer";
}

std::string HardwareScan::noModelReason() const {
  bool allSlow = !pick.unavailable.empty();
  for (const auto& entry : pick.unavailable) allSlow = allSlow && entry.second == LocalModelPick::Unavailable::Slow;
  const std::string reason = allSlow ? "The notes models run too slowly on this computer."
                                     : "This computer has " + gigabytesText(hardware.totalRAMGB) +
                                           " of memory, too little for a notes model beside dictation.";
  switch (localCleanup) {
    case Availability::Available:
    case Availability::ModelNotReady:
    case Availability::LanguageUnsupported:
      return reason + " Summarize writes a headline and key points with local AI, on this computer.";
    case Availability::UnsupportedOS:
    case Availability::DeviceNotEligible: return reason + " Transcripts work as usual; in Local Mode, notes stay off.";
    case Availability::LocalAiOff:
      return reason + " Turn on local AI in Settings to get a headline and key points here.";
  }
  return reason;
}

const std::array<WhyLocalModel::Benefit, 3>& WhyLocalModel::benefits() {
  static const std::array<Benefit, 3> list{{
      {"lock.shield", "Your meeting stays on this computer",
       "The notes are written here. Nothing is sent, in Local Mode too."},
      {"wand.and.stars", "Notes that write themselves", "When a meeting ends, its notes are ready when you come back."},
      {"wifi.slash", "No internet needed", "After the one download it works on a train or a plane too."},
  }};
  return list;
}

std::string WhyLocalModel::costText(double sizeGB) {
  return "It takes " + oneDecimal(sizeGB) +
         " GB on disk, and works for about a minute after each meeting. You can remove it any time.";
}

}  // namespace dorvu::engines
