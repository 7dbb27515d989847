/*
 * Gives a test a history held in a plain vector, plus rows and dictionary terms to fill it with.
 * The rows' times count back from one fixed moment, so the ages a page shows do not depend on the
 * day of the run. The list is kept newest first, and putting an entry back relies on that order.
 * The dictionary's terms occur in the sample texts, so the pages have vocabulary and a replacement
 * to mark.
 */
#pragma once
// Sample dictations and a dictionary for the page views, their tests and their pictures: what a
// week of a Swedish-English user's dictation might hold.
#include <chrono>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "storage/history_entry.h"
#include "ui/home/history_bridge.h"

namespace dorvu::ui::test {

// The list is public so that a test can fill or empty it directly. entries() hands out a reference
// to it, so any change to the list alters what an earlier caller still holds.
class MemoryHistory final : public HistorySource {
 public:
  std::vector<HistoryEntry> list;
  std::filesystem::path folder = "/tmp/dorvu-sample-data";
  const std::vector<HistoryEntry>& entries() const override { return list; }
  void removeEntries(const std::string& id) override {
    // Removes every entry with this id; an unknown id leaves the list as it was.
    std::erase_if(list, [&](const HistoryEntry& e) { return e.id == id; });
  }
  void restore(const HistoryEntry& entry) override {
    // The first entry older than the new one marks the place, which holds only while the list runs
    // newest first. An entry older than the rest goes to the end, and one with an equal time goes
    // after its equal.
    auto at =
        std::find_if(list.begin(), list.end(), [&](const HistoryEntry& e) { return e.timestamp < entry.timestamp; });
    list.insert(at, entry);
  }
  void clearAll() override { list.clear(); }
  std::filesystem::path supportFolder() const override { return folder; }
  std::optional<std::string> unsavedCause() const override { return notSaved; }
  std::optional<std::string> notSaved;  // why the latest are not on disk, as the store says
};

// Noon on a Wednesday, so that "today" and the days before stay the same in any time zone near
// Europe.
inline std::chrono::system_clock::time_point sampleNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1741780800));  // 2025-03-12 12:00 UTC
}

inline std::vector<HistoryEntry> sampleHistory() {
  using namespace std::chrono_literals;
  struct Row {
    std::chrono::seconds ago;
    const char* raw;
    const char* clean;
    const char* mode;
    const char* language;
  };
  const Row rows[] = {
      {20s, "so the kubernetes cluster needs a restart before the demo",
       "So the Kubernetes cluster needs a restart before the demo.", "Cleanup", "en"},
      {14min, "btw can you send me the budget numbers for Q2", "By the way, can you send me the budget numbers for Q2?",
       "Cleanup", "en"},
      {2h, "hej anna jag kommer tio minuter sent till mötet", "Hej Anna, jag kommer tio minuter sent till mötet.",
       "Cleanup", "sv"},
      {5h, "remind me to call the dentist tomorrow", "remind me to call the dentist tomorrow", "Raw", "en"},
      {26h, "the github action failed again on the npm install step",
       "The GitHub Action failed again on the npm install step.", "Cleanup", "en"},
      {50h, "dear mr lindqvist thank you for the quick reply i have attached the signed contract",
       "Dear Mr Lindqvist,\n\nThank you for the quick reply. I have attached the signed contract.\n\nBest regards",
       "Email", "en"},
      {4 * 24h, "vi ses på fredag", "Vi ses på fredag.", "Cleanup", "sv"},
      {9 * 24h, "write a haiku about spring in stockholm", "Write a haiku about spring in Stockholm.", "AI Prompt",
       "en"},
  };
  std::vector<HistoryEntry> out;
  int n = 0;
  for (const auto& r : rows) {
    HistoryEntry e;
    e.id = "sample-" + std::to_string(++n);
    e.timestamp = sampleNow() - r.ago;
    // n has already been raised for the id, so the lengths run from 5.5 s for sample-1 to 12.5 s
    // for sample-8.
    e.durationSeconds = 4.5 + n;
    e.rawText = r.raw;
    e.cleanText = r.clean;
    e.modeName = r.mode;
    e.languageDetected = r.language;
    out.push_back(e);
  }
  return out;
}

inline std::vector<DictionaryEntry> sampleDictionary() {
  auto make = [](std::string term, std::optional<std::string> replacement = std::nullopt) {
    DictionaryEntry e;
    // Ids differ from run to run, so a test has to find an entry by its term.
    e.id = Uuid::random();
    e.term = std::move(term);
    e.replacement = std::move(replacement);
    e.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1740000000));
    return e;
  };
  return {make("Kubernetes"), make("GitHub"), make("btw", std::string("By the way")), make("Lindqvist")};
}

}  // namespace dorvu::ui::test
