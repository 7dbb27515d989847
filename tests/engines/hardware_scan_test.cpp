/*
 * Pins the words and figures shown about a computer and the notes model it can run. Helpers build
 * a scan by hand from a chip name and a memory size, and the tests then set the pick of models and
 * the state of local AI themselves, so the results do not depend on the machine the tests run on.
 * From these the scan composes its rows, its verdict on each model and its sentences.
 */
#include <gtest/gtest.h>

#include "engines/hardware_scan.h"

namespace dorvu::engines {
namespace {

using A = ai::LocalCleanupAvailability;
using U = LocalModelPick::Unavailable;

LocalModel model(const std::string& id, double sizeGB = 5.68) {
  LocalModel m;
  m.id = id;
  m.name = "Model " + id;
  m.build.sizeGB = sizeGB;
  return m;
}

LocalModelPick::Choice choice(const std::string& id, double tokPerSec = 20) { return {model(id), 32768, tokPerSec, 0}; }

// No bandwidth is set here, so the memory speed in the rows comes from the chip name unless a test
// fills it in.
HardwareScan scan(std::string chip, double ramGB) {
  HardwareScan s;
  s.hardware.chip = std::move(chip);
  s.hardware.totalRAMGB = ramGB;
  s.hardware.freeDiskGB = 212.4;
  return s;
}

TEST(HardwareScanTest, Rows) {
  auto m2pro = scan("Apple M2 Pro", 32);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Chip", "Apple M2 Pro"}, {"Memory", "32 GB"}, {"Memory speed", "about 200 GB/s"}, {"Free space", "212 GB"}};
  EXPECT_EQ(m2pro.rows(), expected);
  EXPECT_EQ(scan("Apple M2", 8).rows()[2].second, "about 100 GB/s");  // the longer table name wins only when it matches
  const auto unknown = scan("", 16).rows();
  EXPECT_EQ(unknown[0].second, "Unknown processor");
  EXPECT_EQ(unknown[2].second, "about 100 GB/s");
  // A measured bandwidth is what this machine really has; its fraction is dropped.
  auto measured = scan("AMD Ryzen 7 7840U", 32);
  measured.hardware.memoryBandwidthGBps = 61.97;
  EXPECT_EQ(measured.rows()[2].second, "about 61 GB/s");
}

// A Linux machine whose processor has no model name (most ARM boards) must not be told it has
// another platform's chip, whatever the local-AI state.
TEST(HardwareScanTest, NoTextNamesAnotherPlatformsHardware) {
  for (const char* chip : {"", "AMD Ryzen 7 7840U"}) {
    for (A a : {A::Available, A::UnsupportedOS, A::DeviceNotEligible, A::LocalAiOff, A::ModelNotReady,
                A::LanguageUnsupported}) {
      auto s = scan(chip, 8);
      s.localCleanup = a;
      std::vector<std::string> texts{s.noModelTitle(), s.noModelReason(), s.whyThisModel(choice("a"))};
      for (const auto& [label, value] : s.rows()) texts.insert(texts.end(), {label, value});
      // The search minds case and matches inside words: a text that says "Machine" would fail
      // through "Mac", while "machine" passes.
      for (const std::string& text : texts)
        for (const char* word : {"Apple", "Mac", "macOS", "silicon", "Neural Engine"})
          EXPECT_EQ(text.find(word), std::string::npos) << '"' << chip << "\" " << ai::rawValue(a) << ": " << text;
    }
  }
}

TEST(HardwareScanTest, WholeGigabytesAndTimes) {
  // Halves go up, also to an odd number: 16.5 gives 17, where rounding to even would give 16.
  const std::pair<double, const char*> gigabytes[] = {{15.6, "16 GB"}, {16.5, "17 GB"}, {7.5, "8 GB"},
                                                      {8.49, "8 GB"},  {0.4, "0 GB"},   {0, "0 GB"}};
  for (const auto& [value, text] : gigabytes) EXPECT_EQ(gigabytesText(value), text) << value;
  // The wording steps at a rate of 30: 29 still gives 2 minutes, 30 gives a minute, and 100 goes
  // no lower.
  const std::pair<double, const char*> times[] = {{8, "about 6 minutes"},  {10, "about 5 minutes"},
                                                  {20, "about 2 minutes"}, {29, "about 2 minutes"},
                                                  {30, "about a minute"},  {100, "about a minute"}};
  for (const auto& [rate, text] : times) EXPECT_EQ(timeEstimate(rate), text) << rate;
}

TEST(HardwareScanTest, FitOfEachModel) {
  auto s = scan("", 32);
  s.pick.recommended = choice("best");
  s.pick.all = {choice("best"), choice("good")};
  // "twice" is here under both reasons, with Slow first, and counts as RunsSlower. "nowhere",
  // asked about below, is in no list and ends as NeedsMoreMemory. "best" is in pick.all as well,
  // so being recommended has to win over merely being listed there.
  s.pick.unavailable = {
      {model("slow"), U::Slow}, {model("twice"), U::Slow}, {model("twice"), U::Memory}, {model("big"), U::Memory}};
  const std::pair<const char*, NotesModelFit> cases[] = {
      {"best", NotesModelFit::BestFit},        {"good", NotesModelFit::AlsoRunsWell},
      {"slow", NotesModelFit::RunsSlower},     {"twice", NotesModelFit::RunsSlower},
      {"big", NotesModelFit::NeedsMoreMemory}, {"nowhere", NotesModelFit::NeedsMoreMemory},
  };
  for (const auto& [id, fit] : cases) EXPECT_EQ(s.fit(model(id)), fit) << id;
  EXPECT_EQ(label(NotesModelFit::BestFit), "Best fit for this computer");
  EXPECT_EQ(label(NotesModelFit::RunsSlower), "Runs slower here");
  EXPECT_EQ(label(NotesModelFit::NeedsMoreMemory), "Needs more memory than this computer has");
}

TEST(HardwareScanTest, WhyThisModelAndDownloadLine) {
  auto s = scan("Apple M2 Pro", 32);
  s.pick.recommended = choice("a", 20);
  s.pick.all = {choice("a", 20)};
  EXPECT_EQ(s.whyThisModel(choice("a", 20)),
            "Your Apple M2 Pro with 32 GB writes the notes for an hour-long meeting in about 2 minutes: the model "
            "that runs well here.");
  // A second model that runs well changes the ending from "the model that runs well here" to "the
  // most thorough notes".
  s.pick.all.push_back(choice("b", 40));
  s.hardware.chip.clear();
  // The time follows the choice passed in, not the recommended one in the pick: at 30 it is a
  // minute, where the pick's 20 would give 2 minutes.
  EXPECT_EQ(s.whyThisModel(choice("a", 30)),
            "This computer with 32 GB writes the notes for an hour-long meeting in about a minute: the most thorough "
            "notes that run well here.");
  EXPECT_EQ(s.downloadLine(choice("a")), "Model a \u00B7 5.7 GB download");
  EXPECT_EQ(WhyLocalModel::costText(5.68),
            "It takes 5.7 GB on disk, and works for about a minute after each meeting. You can remove it any time.");
}

TEST(HardwareScanTest, NoModelTexts) {
  // The 8 GB is the 7.5 set in the loop below, rounded.
  const std::string memory = "This computer has 8 GB of memory, too little for a notes model beside dictation.";
  const std::string slow = "The notes models run too slowly on this computer.";
  struct Case {
    std::vector<std::pair<LocalModel, U>> unavailable;
    A availability;
    std::string title;
    std::string reason;
  };
  // The two halves of a reason vary on their own. The first says slow only when the list has
  // entries and all are Slow; an empty list or one Memory entry gives the memory sentence. The
  // second follows local AI: Available, LanguageUnsupported and ModelNotReady promise a headline,
  // LocalAiOff asks to turn it on, and the other two leave notes off.
  const Case cases[] = {
      {{{model("a"), U::Slow}, {model("b"), U::Memory}},
       A::DeviceNotEligible,
       "No notes model for this computer",
       memory + " Transcripts work as usual; in Local Mode, notes stay off."},
      {{{model("a"), U::Slow}, {model("b"), U::Slow}},
       A::UnsupportedOS,
       "No notes model for this computer",
       slow + " Transcripts work as usual; in Local Mode, notes stay off."},
      {{},
       A::Available,
       "Headline and key points on this computer",
       memory + " Summarize writes a headline and key points with local AI, on this computer."},
      {{{model("a"), U::Memory}},
       A::LanguageUnsupported,
       "Headline and key points on this computer",
       memory + " Summarize writes a headline and key points with local AI, on this computer."},
      {{{model("a"), U::Slow}},
       A::ModelNotReady,
       "Headline and key points on this computer",
       slow + " Summarize writes a headline and key points with local AI, on this computer."},
      {{},
       A::LocalAiOff,
       "No notes model for this computer",
       memory + " Turn on local AI in Settings to get a headline and key points here."},
  };
  for (const auto& c : cases) {
    auto s = scan("", 7.5);
    s.pick.unavailable = c.unavailable;
    s.localCleanup = c.availability;
    EXPECT_EQ(s.noModelTitle(), c.title) << ai::rawValue(c.availability);
    EXPECT_EQ(s.noModelReason(), c.reason) << ai::rawValue(c.availability);
  }
}

TEST(HardwareScanTest, EqualityIsExact) {
  const auto a = scan("Apple M2", 16);
  auto b = a;
  EXPECT_EQ(a, b);
  // Doubles near 212.4 lie about 3e-14 apart, so adding 1e-9 does change the value; a comparison
  // with a tolerance could miss it.
  b.hardware.freeDiskGB += 1e-9;
  EXPECT_NE(a, b);
  b = a;
  // Counts as a difference only because a fresh scan does not start as Available.
  b.localCleanup = A::Available;
  EXPECT_NE(a, b);
  b = a;
  b.pick.all.push_back(choice("x"));
  EXPECT_NE(a, b);
}

TEST(HardwareScanTest, Benefits) {
  // Read by position, so the order of the list matters as well as its words.
  const auto& list = WhyLocalModel::benefits();
  EXPECT_EQ(list[0].symbol, "lock.shield");
  EXPECT_EQ(list[1].title, "Notes that write themselves");
  EXPECT_EQ(list[2].text, "After the one download it works on a train or a plane too.");
}

}  // namespace
}  // namespace dorvu::engines
