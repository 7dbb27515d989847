/*
 * Turns the result of one computer scan into the sentences and labels shown about local notes
 * models. The speed and memory figures pass through a few small number formatters first, and the
 * finished pieces are then set into translated sentence frames, so rounding happens before
 * translation. The model verdicts come from the three parts of the pick: the recommended choice,
 * the list of choices that run, and the list of unavailable ones with their reasons. When no model
 * fits, the state of local AI decides what is offered instead. Nothing is cached here, so each
 * call reads the scan's fields as they stand.
 */
#include "engines/hardware_scan.h"

#include "platform/interface_text.h"

#include <cmath>
#include <cstdio>

namespace dorvu::engines {

namespace {

using Availability = ai::LocalCleanupAvailability;

// Gives one digit after the point, so 4.68 becomes "4.7". The buffer bounds the write: snprintf
// cuts a longer result off and still ends it with a null.
std::string oneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// std::round takes halves away from zero, as the texts want. Values beyond the integer's range
// (never given by a scan) read as 0 rather than overflowing.
long long wholeNumber(double v) {
  // The limit of 9e18 lies just under the largest long long, about 9.22e18, so the cast stays
  // defined. The comparison is also false for NaN, which therefore gives 0 as well.
  const double r = std::round(v);
  return std::fabs(r) < 9e18 ? static_cast<long long>(r) : 0;
}

}  // namespace

// NeedsMoreMemory leaves the switch and shares the final return, which also gives a value outside
// the enumerators a text. With no default case, compilers can still warn when a new enumerator is
// not handled.
std::string label(NotesModelFit fit) {
  switch (fit) {
    case NotesModelFit::BestFit: return i18nc("Notes model fit", "Best fit for this computer");
    case NotesModelFit::AlsoRunsWell: return i18nc("Notes model fit", "Also runs well here");
    case NotesModelFit::RunsSlower: return i18nc("Notes model fit", "Runs slower here");
    case NotesModelFit::NeedsMoreMemory: break;
  }
  return i18nc("Notes model fit", "Needs more memory than this computer has");
}

std::string gigabytesText(double gigabytes) { return std::to_string(wholeNumber(gigabytes)) + " GB"; }

// The second term simplifies to 2000 / r, which is where the total of 2900 / r seconds comes from.
// At 20 tokens per second it is 45 + 100 = 145 seconds, and 145 / 60 rounds to "about 2 minutes".
std::string timeEstimate(double tokensPerSecond) {
  const double r = tokensPerSecond;
  const double t = 900 / r + 13000 / (r * 6.5);
  // From 100 seconds on, t / 60 is at least 1.67 and rounds to 2 or more, so the plural sentence
  // never has to say "1 minutes".
  if (t < 100) return i18nc("Time estimate", "about a minute");
  return i18nc("Time estimate", "about %1 minutes", wholeNumber(t / 60));
}

double HardwareScan::memorySpeedGBps() const {
  // The argument of value_or is evaluated first, so the chip lookup runs even when a measured
  // value is there and wins.
  return hardware.memoryBandwidthGBps.value_or(memoryBandwidthGBps(hardware.chip));
}

// The order of the pairs is the order of the rows. Memory and free space are rounded, but the
// memory speed is cut to whole numbers: 51.9 reads "about 51 GB/s".
std::vector<std::pair<std::string, std::string>> HardwareScan::rows() const {
  return {
      {i18nc("Computer scan row label", "Chip"),
       hardware.chip.empty() ? i18nc("Computer scan row value", "Unknown processor") : hardware.chip},
      {i18nc("Computer scan row label", "Memory"), gigabytesText(hardware.totalRAMGB)},
      {i18nc("Computer scan row label", "Memory speed"),
       i18nc("Computer scan row value", "about %1 GB/s", static_cast<long long>(std::trunc(memorySpeedGBps())))},
      {i18nc("Computer scan row label", "Free space"), gigabytesText(hardware.freeDiskGB)},
  };
}

// Models are matched by id alone. The recommended one is tested first because it would read as
// AlsoRunsWell if the list of choices held it too. A model found in none of the three places
// counts as NeedsMoreMemory.
NotesModelFit HardwareScan::fit(const LocalModel& model) const {
  if (pick.recommended && pick.recommended->model.id == model.id) return NotesModelFit::BestFit;
  for (const auto& choice : pick.all)
    if (choice.model.id == model.id) return NotesModelFit::AlsoRunsWell;
  for (const auto& [listed, reason] : pick.unavailable)
    if (listed.id == model.id)
      return reason == LocalModelPick::Unavailable::Slow ? NotesModelFit::RunsSlower : NotesModelFit::NeedsMoreMemory;
  return NotesModelFit::NeedsMoreMemory;
}

// Uses the same one-decimal rounding as the cost text, so one size reads alike in both.
std::string HardwareScan::downloadLine(const LocalModelPick::Choice& choice) const {
  return i18nc("Model name and its download size", "%1 \u00B7 %2 GB download", choice.model.name,
               oneDecimal(choice.model.build.sizeGB));
}

std::string HardwareScan::whyThisModel(const LocalModelPick::Choice& choice) const {
  const std::string memory = gigabytesText(hardware.totalRAMGB);
  const std::string subject =
      hardware.chip.empty()
          ? i18nc("Start of a sentence: the computer and its memory", "This computer with %1", memory)
          : i18nc("Start of a sentence: the chip and the memory", "Your %1 with %2", hardware.chip, memory);
  // The superlative needs something to compare with, so it is used only from two runnable models
  // on. With one or none the plainer phrase is taken.
  const std::string phrase = pick.all.size() < 2
                                 ? i18nc("End of a sentence", "the model that runs well here")
                                 : i18nc("End of a sentence", "the most thorough notes that run well here");
  // TRANSLATORS: %1 is the computer, %2 a time estimate, %3 a phrase.
  return i18nc("Local notes: why this model", "%1 writes the notes for an hour-long meeting in %2: %3.", subject,
               timeEstimate(choice.estTokPerSec), phrase);
}

// The first three states count as having local AI even when its model is not ready or the language
// is unsupported. This grouping has to match the one in noModelReason, or the title would promise
// a headline that the text below it does not mention.
std::string HardwareScan::noModelTitle() const {
  switch (localCleanup) {
    case Availability::Available:
    case Availability::ModelNotReady:
    case Availability::LanguageUnsupported:
      return i18nc("Local notes: title when no model fits", "Headline and key points on this computer");
    case Availability::UnsupportedOS:
    case Availability::DeviceNotEligible:
    case Availability::LocalAiOff: break;
  }
  return i18nc("Local notes: title when no model fits", "No notes model for this computer");
}

std::string HardwareScan::noModelReason() const {
  // Slowness is blamed only if the list has entries and every one is Slow. An empty list starts as
  // false and gives the memory reason, and so does a single entry with another reason.
  bool allSlow = !pick.unavailable.empty();
  for (const auto& entry : pick.unavailable) allSlow = allSlow && entry.second == LocalModelPick::Unavailable::Slow;
  const std::string reason =
      allSlow ? i18nc("Local notes: why no model fits", "The notes models run too slowly on this computer.")
              : i18nc("Local notes: why no model fits",
                      "This computer has %1 of memory, too little for a notes model beside dictation.",
                      gigabytesText(hardware.totalRAMGB));
  // Here LocalAiOff has a sentence of its own, unlike in the title, since the user can change that
  // state. The reason goes in as a complete sentence in front of the rest.
  switch (localCleanup) {
    case Availability::Available:
    case Availability::ModelNotReady:
    case Availability::LanguageUnsupported:
      return i18nc("Local notes: what this computer gets instead; %1 is the reason",
                   "%1 Summarize writes a headline and key points with local AI, on this computer.", reason);
    case Availability::UnsupportedOS:
    case Availability::DeviceNotEligible:
      return i18nc("Local notes: what this computer gets instead; %1 is the reason",
                   "%1 Transcripts work as usual; in Local Mode, notes stay off.", reason);
    case Availability::LocalAiOff:
      return i18nc("Local notes: what this computer gets instead; %1 is the reason",
                   "%1 Turn on local AI in Settings to get a headline and key points here.", reason);
  }
  // Reached only for a value outside the enumerators, as every case above returns.
  return reason;
}

std::array<WhyLocalModel::Benefit, 3> WhyLocalModel::benefits() {
  return {{
      {"lock.shield", i18nc("Local notes: benefit title", "Your meeting stays on this computer"),
       i18nc("Local notes: benefit", "The notes are written here. Nothing is sent, in Local Mode too.")},
      {"wand.and.stars", i18nc("Local notes: benefit title", "Notes that write themselves"),
       i18nc("Local notes: benefit", "When a meeting ends, its notes are ready when you come back.")},
      {"wifi.slash", i18nc("Local notes: benefit title", "No internet needed"),
       i18nc("Local notes: benefit", "After the one download it works on a train or a plane too.")},
  }};
}

std::string WhyLocalModel::costText(double sizeGB) {
  return i18nc("Local notes: cost",
               "It takes %1 GB on disk, and works for about a minute after each meeting. You can remove it any time.",
               oneDecimal(sizeGB));
}

}  // namespace dorvu::engines
