#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/json_depth.h"
#include "platform/log_sink.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"
#include "support/temp_dir.h"

namespace dorvu {

TEST(UserDefaultsTest, TypedValuesPersistAcrossInstances) {
  test::TempDir dir;
  auto file = dir / "settings.json";
  {
    UserDefaults d(file, dir / "managed.json");
    EXPECT_TRUE(d.set("flag", true));
    EXPECT_TRUE(d.set("count", 42));
    EXPECT_TRUE(d.set("seconds", 1.5));
    EXPECT_TRUE(d.set("model", "revovuvavo"));
  }
  UserDefaults d(file, dir / "managed.json");
  EXPECT_TRUE(d.boolValue("flag"));
  EXPECT_EQ(d.integer("count"), 42);
  EXPECT_DOUBLE_EQ(d.doubleValue("seconds"), 1.5);
  EXPECT_EQ(d.string("model"), "revovuvavo");
  // Absent keys and keys of another type give the fallback.
  EXPECT_EQ(d.integer("missing", 7), 7);
  EXPECT_EQ(d.string("count", "fallback"), "fallback");
  EXPECT_FALSE(d.boolValue("model"));
  d.remove("flag");
  EXPECT_FALSE(d.contains("flag"));
}

TEST(UserDefaultsTest, IntegerReadsClampNumbersOutsideTheirRange) {
  struct Case {
    const char* stored;
    int64_t expected;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  for (const Case& c : {Case{"1e300", kMax},
                        {"-1e300", kMin},
                        {"9223372036854775808", kMax},
                        {"18446744073709551615", kMax},
                        {"9223372036854775807", kMax},
                        {"-9223372036854775808", kMin},
                        {"12.9", 12},
                        {"-3.5", -3},
                        {"41", 41}}) {
    SCOPED_TRACE(c.stored);
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "settings.json", std::string("{\"n\":") + c.stored + "}"));
    UserDefaults d(dir / "settings.json", {});
    EXPECT_EQ(d.integer("n", 5), c.expected);
  }
}

TEST(UserDefaultsTest, DeclaredSettings_ReadTheirDefaultUntilSetAndKeepTheStoredName) {
  static constexpr Setting<bool> kFlag{"flag", true};
  static constexpr Setting<int> kCount{"count", 3};
  static constexpr Setting<double> kSeconds{"seconds", 0.25};
  static constexpr Setting<std::string> kModel{"model", "revovuvavo"};
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", dir / "managed.json");
  EXPECT_TRUE(d.get(kFlag));
  EXPECT_EQ(d.get(kCount), 3);
  EXPECT_DOUBLE_EQ(d.get(kSeconds), 0.25);
  EXPECT_EQ(d.get(kModel), "revovuvavo");
  EXPECT_FALSE(d.contains(kModel));

  EXPECT_TRUE(d.put(kFlag, false));
  EXPECT_TRUE(d.put(kCount, 9));
  EXPECT_TRUE(d.put(kSeconds, 2.5));
  EXPECT_TRUE(d.put(kModel, "kb-large"));
  EXPECT_FALSE(d.get(kFlag));
  EXPECT_EQ(d.get(kCount), 9);
  EXPECT_DOUBLE_EQ(d.get(kSeconds), 2.5);
  // The same stored key as the untyped reads see.
  EXPECT_EQ(d.string("model"), "kb-large");
  EXPECT_EQ(d.integer("count"), 9);

  // A stored value of another type reads as the default, as the untyped reads do.
  EXPECT_TRUE(d.set("count", "nine"));
  EXPECT_EQ(d.get(kCount), 3);
  d.remove(kModel);
  EXPECT_EQ(d.get(kModel), "revovuvavo");
}

TEST(UserDefaultsTest, DeclaredListsAndBytes_AreAbsentUntilWrittenAndStoredAsTheUntypedOnes) {
  static constexpr Setting<nlohmann::json> kList{"list"};
  static constexpr Setting<SettingBytes> kBlob{"blob"};
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", dir / "managed.json");
  EXPECT_TRUE(d.get(kList).is_null());
  EXPECT_TRUE(d.get(kBlob).empty());
  EXPECT_FALSE(d.value(kList).has_value());
  EXPECT_FALSE(d.data(kBlob).has_value());

  EXPECT_TRUE(d.put(kList, nlohmann::json::array({"a", "b"})));
  EXPECT_TRUE(d.put(kBlob, SettingBytes{0, 0xff, 7}));
  EXPECT_EQ(d.get(kList), nlohmann::json::array({"a", "b"}));
  EXPECT_EQ(d.get(kBlob), (SettingBytes{0, 0xff, 7}));
  EXPECT_EQ(d.data("blob"), (std::optional<SettingBytes>{{0, 0xff, 7}}));
  EXPECT_EQ(d.value("list"), d.value(kList));

  // The raw value of a typed setting shows a stored value of another type, which get hides.
  static constexpr Setting<bool> kFlag{"flag", true};
  EXPECT_TRUE(d.set("flag", 0));
  EXPECT_TRUE(d.get(kFlag));
  EXPECT_EQ(d.value(kFlag), nlohmann::json(0));
}

TEST(UserDefaultsTest, DataOfAnyBytesRoundTrips) {
  test::TempDir dir;
  std::vector<std::vector<uint8_t>> samples{{}, {0}, {0xff, 0xfe}, {1, 2, 3}, {'a', 'b', 'c', 'd'}};
  {
    UserDefaults d(dir / "settings.json", {});
    for (size_t i = 0; i < samples.size(); ++i) d.setData("k" + std::to_string(i), samples[i]);
    d.set("text", "not data");
  }
  UserDefaults d(dir / "settings.json", {});
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(d.data("k" + std::to_string(i)), samples[i]);
  EXPECT_FALSE(d.data("text"));
  EXPECT_FALSE(d.data("missing"));
  EXPECT_EQ(d.keys().size(), samples.size() + 1);
}

TEST(UserDefaultsTest, EnforcedLocalModeWinsAndCannotBeChanged) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "managed.json", std::string_view(R"({"localModeEnabled": true, "other": 1})")));
  UserDefaults d(dir / "settings.json", dir / "managed.json");
  EXPECT_TRUE(d.isManaged("localModeEnabled"));
  EXPECT_TRUE(d.boolValue("localModeEnabled"));
  EXPECT_FALSE(d.set("localModeEnabled", false));
  EXPECT_TRUE(d.boolValue("localModeEnabled"));
  // Only enforceable keys are taken from the managed file.
  EXPECT_FALSE(d.isManaged("other"));
  EXPECT_FALSE(d.contains("other"));
}

TEST(UserDefaultsTest, DamagedFileIsKeptAsideAndDefaultsApply) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "settings.json", std::string_view("{not json")));
  UserDefaults d(dir / "settings.json", {});
  EXPECT_FALSE(d.contains("anything"));
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.damaged"));
}

TEST(UserDefaultsTest, ObserversHearChangedKeys) {
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  std::vector<std::string> heard;
  auto token = d.observe([&](const std::string& key) { heard.push_back(key); });
  d.set("a", 1);
  d.remove("a");
  d.remove("never-set");  // nothing changed, nothing heard
  d.removeObserver(token);
  d.set("b", 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

namespace {

// Collects what the platform layer logs while it lives.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    setPlatformLogSink([this](LogLevel, const std::string& line) { lines.push_back(line); });
  }
  ~LogCapture() { setPlatformLogSink({}); }
  bool mentions(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

std::string nested(size_t depth) { return "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') + "}"; }

}  // namespace

// A settings file that cannot be read is moved aside whole, logged, and never replaced by the
// next change: it may hold everything the user set.
TEST(UserDefaultsTest, UnreadableFileIsSetAsideBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases{
      {"over the size limit", "{\"personalDictionaryV2\": \"" + std::string(17u << 20, 'x') + "\"}"},
      {"nested too deep", nested(100000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "settings.json", c.content));
    LogCapture log;
    UserDefaults d(dir / "settings.json", {});
    EXPECT_FALSE(d.contains("personalDictionaryV2"));
    EXPECT_TRUE(d.set("flag", true));
    auto kept = readWholeFile(dir / "settings.json.damaged");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), c.content);
    EXPECT_TRUE(log.mentions("set aside"));
    UserDefaults again(dir / "settings.json", {});
    EXPECT_TRUE(again.boolValue("flag"));
  }
}

TEST(UserDefaultsTest, EarlierSetAsideCopyIsNotReplaced) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "settings.json.damaged", std::string_view("first")));
  ASSERT_TRUE(writeFileAtomically(dir / "settings.json", std::string_view("{second")));
  UserDefaults d(dir / "settings.json", {});
  auto first = readWholeFile(dir / "settings.json.damaged");
  auto second = readWholeFile(dir / "settings.json.damaged-2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::string(first->begin(), first->end()), "first");
  EXPECT_EQ(std::string(second->begin(), second->end()), "{second");
}

// Settings the next start could not read are not written; what is on disk stays readable.
TEST(UserDefaultsTest, ChangePastTheSizeLimitLeavesTheFileAsItWas) {
  test::TempDir dir;
  LogCapture log;
  UserDefaults d(dir / "settings.json", {});
  ASSERT_TRUE(d.set("small", 1));
  EXPECT_TRUE(d.set("huge", std::string(17u << 20, 'x')));
  EXPECT_TRUE(log.mentions("over the limit"));
  UserDefaults again(dir / "settings.json", {});
  EXPECT_EQ(again.integer("small"), 1);
  EXPECT_FALSE(again.contains("huge"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.damaged"));
}

// An organisation's enforced Local Mode fails closed; its file is neither moved nor written.
TEST(UserDefaultsTest, UnreadableManagedFileEnforcesLocalMode) {
  const std::vector<std::string> contents{
      "{not json", "[true]", nested(100000), "{\"x\": \"" + std::string(17u << 20, 'x') + "\"}",
      // A value that is not a JSON boolean still says the key is managed.
      R"({"localModeEnabled": 1})", R"({"localModeEnabled": "yes"})", R"({"localModeEnabled": "false"})",
      R"({"localModeEnabled": null})", R"({"localModeEnabled": 0})", R"({"localModeEnabled": [false]})"};
  for (const auto& content : contents) {
    SCOPED_TRACE(content.substr(0, 20));
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "managed.json", content, 0644));
    LogCapture log;
    UserDefaults d(dir / "settings.json", dir / "managed.json");
    EXPECT_TRUE(d.isManaged("localModeEnabled"));
    EXPECT_TRUE(d.boolValue("localModeEnabled"));
    EXPECT_FALSE(d.set("localModeEnabled", false));
    EXPECT_TRUE(log.mentions("enforcing Local Mode"));
    auto still = readWholeFile(dir / "managed.json");
    ASSERT_TRUE(still);
    EXPECT_EQ(std::string(still->begin(), still->end()), content);
    EXPECT_FALSE(std::filesystem::exists(dir / "managed.json.damaged"));
  }
  // No managed file at all enforces nothing.
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", dir / "managed.json");
  EXPECT_FALSE(d.isManaged("localModeEnabled"));
}

// A FIFO (or another special file) in the settings file's place is not waited on: it is set
// aside like any unreadable file. Should the read block, the test opens the FIFO's other end
// itself so that it fails instead of hanging.
TEST(UserDefaultsTest, AFifoInPlaceOfTheSettingsIsSetAsideWithoutWaiting) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  LogCapture log;
  auto opened = std::async(std::launch::async, [&] {
    UserDefaults d(file, {});
    return d.set("a", 1);
  });
  const bool quick = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!quick) {
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  ASSERT_TRUE(quick) << "reading the settings waited on a FIFO";
  EXPECT_TRUE(opened.get());
  EXPECT_TRUE(log.mentions("not a regular file"));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "settings.json.damaged").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  UserDefaults again(file, {});
  EXPECT_EQ(again.integer("a"), 1);
}

// Every damaged form of the settings file is moved aside whole, as it was, logged, and the next
// change writes a new file beside it.
TEST(UserDefaultsTest, EveryDamagedFormOfTheFileIsSetAsideAndNeverWrittenOver) {
  for (const test::Damage d : test::allDamages()) {
    SCOPED_TRACE(test::damageName(d));
    test::TempDir dir;
    const auto file = dir / "settings.json";
    {
      UserDefaults before(file, {});
      ASSERT_TRUE(before.set("userFirstName", std::string("Åsa")));
      ASSERT_TRUE(before.setData("personalDictionaryV2", std::vector<uint8_t>{'[', ']'}));
    }
    test::damage(file, d);
    const auto damaged = test::changesBytes(d) ? test::fileBytes(file) : std::vector<uint8_t>();
    LogCapture log;
    UserDefaults defaults(file, {});
    EXPECT_FALSE(defaults.contains("userFirstName"));
    EXPECT_TRUE(log.mentions("could not be read"));
    EXPECT_TRUE(log.mentions("set aside as " + (dir / "settings.json.damaged").string()));
    EXPECT_TRUE(test::sameKind(dir / "settings.json.damaged", d));
    ASSERT_TRUE(defaults.set("flag", true));
    EXPECT_TRUE(test::sameKind(dir / "settings.json.damaged", d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(dir / "settings.json.damaged"), damaged);
    }
    UserDefaults again(file, {});
    EXPECT_TRUE(again.boolValue("flag"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "settings.json.damaged-2")));
  }
}

// A damaged file still holds most settings whole: each is read back on its own, so a cut or a
// garbled byte costs only the settings it touches. The file as it was stays aside, the start
// says how many came back, and what came back is on disk again at once.
TEST(UserDefaultsTest, ADamagedFileGivesBackTheSettingsItStillHoldsWhole) {
  const auto written = [](const test::TempDir& dir) {
    UserDefaults before(dir / "settings.json", {});
    before.set("onboardingComplete", true);
    before.set("whisperModel", std::string("tiny-handmade"));
    before.set("dorvuStatsDailyWordsV1", nlohmann::json{{"2026-03-01", 120}, {"2026-03-02", 80}});
    before.set("logScrubV1", true);
    before.set("userFirstName", std::string("Åsa"));
    auto text = readWholeText(dir / "settings.json");
    return text ? *text : std::string();
  };
  const struct {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::vector<std::string> kept;
  } cases[] = {
      {"cut short inside the last setting",
       [](std::string t) { return t.substr(0, t.find("\"whisperModel\"") + 20); },
       {"dorvuStatsDailyWordsV1", "logScrubV1", "onboardingComplete", "userFirstName"}},
      {"one setting garbled in the middle",
       [](std::string t) {
         t[t.find("\"2026-03-02\"") + 3] = '\x01';
         return t;
       },
       {"logScrubV1", "onboardingComplete", "userFirstName", "whisperModel"}},
      {"the opening brace gone",
       [](std::string t) { return t.substr(1); },
       {"dorvuStatsDailyWordsV1", "logScrubV1", "onboardingComplete", "userFirstName", "whisperModel"}},
      {"nothing but zeros", [](std::string t) { return std::string(t.size(), '\0'); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string damaged = c.damage(written(dir));
    ASSERT_TRUE(writeFileAtomically(dir / "settings.json", std::string_view(damaged)));
    LogCapture log;
    UserDefaults defaults(dir / "settings.json", {});
    std::vector<std::string> keys = defaults.keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.kept);
    ASSERT_TRUE(defaults.setAsideAtLoad());
    EXPECT_EQ(defaults.setAsideAtLoad()->copy, dir / "settings.json.damaged");
    EXPECT_EQ(defaults.setAsideAtLoad()->readBack, c.kept.size());
    EXPECT_TRUE(log.mentions("read back " + std::to_string(c.kept.size()) + " setting(s)"));
    auto copy = readWholeText(dir / "settings.json.damaged");
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, damaged) << "the file as it was";
    if (std::count(c.kept.begin(), c.kept.end(), "whisperModel")) {
      EXPECT_EQ(defaults.string("whisperModel"), "tiny-handmade");
    }
    if (std::count(c.kept.begin(), c.kept.end(), "userFirstName")) {
      EXPECT_EQ(defaults.string("userFirstName"), "Åsa");
    }
    UserDefaults again(dir / "settings.json", {});
    EXPECT_FALSE(again.setAsideAtLoad()) << "the file written back reads whole";
    EXPECT_EQ(again.keys().size(), c.kept.size());
  }
}

// A change the disk does not take stays in memory, is told to the board once with the cause,
// and reaches the file when there is room again and the board retries; it is never lost.
TEST(UserDefaultsTest, AChangeTheFullDiskRefusesWaitsAndIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  UnsavedChanges board;
  int told = 0;
  std::vector<std::function<void()>> later;
  board.connect([&] { ++told; }, [&](double, std::function<void()> work) { later.push_back(std::move(work)); });
  const auto file = disk / "settings.json";
  UserDefaults defaults(file, {}, board);
  ASSERT_TRUE(defaults.set("whisperLanguage", std::string("sv")));
  disk.fill();
  LogCapture log;
  EXPECT_TRUE(defaults.set("whisperModel", std::string("kb-medium"))) << "the change is made, in memory";
  EXPECT_TRUE(defaults.set("onboardingComplete", true));
  EXPECT_EQ(defaults.string("whisperModel"), "kb-medium");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(board.pending(), (std::vector<UnsavedChanges::Pending>{{"your settings", "The disk is full"}}));
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const auto& l) { return l.find("kept to be written again") != std::string::npos; }),
            1)
      << "logged once, not at every change";
  EXPECT_FALSE(UserDefaults(file, {}, board).contains("whisperModel")) << "not on disk yet";
  disk.free();
  ASSERT_EQ(later.size(), 1u);
  later.front()();  // the board's timer
  EXPECT_TRUE(board.pending().empty());
  UserDefaults again(file, {}, board);
  EXPECT_EQ(again.string("whisperModel"), "kb-medium");
  EXPECT_TRUE(again.boolValue("onboardingComplete"));
}

// A damaged settings file on a disk that will not let it be moved is never written over, and the
// changes of the run are not lost without a word: they wait on the board with the disk's answer,
// and once the disk takes them the file is set aside and what it spared is read back under them.
TEST(UserDefaultsTest, ADamagedFileThatCannotBeMovedKeepsTheChangesWaitingUntilItCan) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  const auto file = disk / "settings.json";
  const std::string damaged = "{\n  \"whisperModel\": \"kb-medium\",\n  \"whisperLanguage\": \"en\",\n  \"cut";
  ASSERT_TRUE(writeFileAtomically(file, damaged));
  ASSERT_TRUE(disk.readOnly(true));
  test::DrivenBoard board;
  LogCapture log;
  UserDefaults defaults(file, {}, board.board);
  EXPECT_TRUE(defaults.set("whisperLanguage", std::string("sv")));
  EXPECT_TRUE(defaults.set("onboardingComplete", true));
  EXPECT_EQ(board.told, 1) << "told once, not at every change";
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your settings", "The disk is read-only"}}));
  EXPECT_TRUE(log.mentions("could not be set aside"));
  auto onDisk = readWholeFile(file);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(std::string(onDisk->begin(), onDisk->end()), damaged) << "never written over";

  ASSERT_TRUE(disk.readOnly(false));
  board.retriesRun();
  EXPECT_TRUE(board.board.pending().empty());
  auto kept = readWholeFile(disk / "settings.json.damaged");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), damaged);
  UnsavedChanges other;
  UserDefaults again(file, {}, other);
  EXPECT_EQ(again.string("whisperLanguage"), "sv") << "the run's change wins";
  EXPECT_TRUE(again.boolValue("onboardingComplete"));
  EXPECT_EQ(again.string("whisperModel"), "kb-medium") << "read back from the damaged file";
}

// Answers from outside are refused unparsed past the depth asked for; brackets inside strings do
// not count.
TEST(UntrustedJsonTest, NestingPastTheDepthIsRefusedUnparsed) {
  struct Case {
    std::string text;
    bool parsed;
  };
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (const Case& c : {Case{nested(64), true}, Case{nested(65), false}, Case{std::string(8u << 20, '['), false},
                        Case{R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", true},
                        Case{R"({"a":"\"[[["})", true}, Case{"not json", false}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(!parseUntrustedJson(c.text).is_discarded(), c.parsed);
  }
  EXPECT_TRUE(parseUntrustedJson(nested(3), 2).is_discarded());
}

TEST(UserDefaultsTest, SettingsAreTheUsersAlone) {
  test::TempDir dir;
  const auto old = ::umask(022);
  {
    UserDefaults d(dir / "new" / "Dorvu" / "settings.json", {});
    d.set("a", 1);
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new" / "Dorvu" / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* folder : {"new", "new/Dorvu"}) {
    ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

}  // namespace dorvu
