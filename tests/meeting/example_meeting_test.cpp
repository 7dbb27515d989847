/*
 * These tests check that the example meeting is read from a resource folder, turned into a new
 * transcript and installed in a store with its two audio tracks, and that ISO 8601 dates are read
 * and written. Resources writes a folder with just the parts a case asks for, and Library gives a
 * store, settings and a log in a folder of its own. A case hands both to ExampleMeeting::install,
 * then reads back the store, the copied files, the settings key and the log lines. The last test
 * loads the example from the source tree instead.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "meeting/example_meeting.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A resource folder of our own, with the parts each case needs.
struct Resources {
  TempDir dir;
  fs::path examples() const { return dir / "Examples"; }
  Resources(const std::string& json, bool you = true, bool others = true) {
    fs::create_directories(examples());
    // An empty json leaves the file out altogether, which is how a case gets a folder with no
    // example in it. The stream is a temporary, closed at the end of the statement, so the text is
    // written before a test reads it.
    if (!json.empty()) std::ofstream(examples() / "example-meeting.json") << json;
    if (you) std::ofstream(examples() / "example-meeting-you.m4a") << "you-audio";
    if (others) std::ofstream(examples() / "example-meeting-others.m4a") << "others-audio";
  }
};

// The id and the dates differ from those a load must give, so a value carried over from the file
// would fail the checks.
const char* kExample = R"({
  "id": "00000000-0000-4000-8000-000000000000",
  "title": "Planning",
  "createdAt": "2025-05-01T08:00:00Z",
  "source": {"meeting": {}},
  "status": {"done": {}},
  "paragraphs": [{"id": "11111111-1111-4111-8111-111111111111", "start": 0.5, "end": 2,
                  "text": "Hello there", "speaker": "you"}],
  "summaries": [
    {"id": "22222222-2222-4222-8222-222222222222", "createdAt": "2025-05-01T09:00:00.250+02:00",
     "text": "Notes one"},
    {"id": "33333333-3333-4333-8333-333333333333", "createdAt": "2024-01-01T00:00:00Z",
     "text": "Notes two"}]
})";

struct Library {
  // Members are destroyed in reverse order, so the folder, declared first, outlives the store, the
  // settings and the log that have their files in it.
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  UserDefaults settings{dir / "settings.json", dir / "managed.json"};
  DorvuLogger log{DorvuLogger::Options{dir / "logs", false}};
  // Waits on the store before any member goes, while the queue and the folder it was given still
  // exist.
  ~Library() { store.drained().get(); }

  // Lets the log go idle before reading, or a line still on its way to the file could be missed. A
  // log file that does not exist gives an empty list, as the stream then yields no line.
  std::vector<std::string> logLines() {
    log.waitIdle();
    std::ifstream in(log.logFile());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

}  // namespace

TEST(ExampleMeetingTest, Iso8601DatesReadAndWritten) {
  struct Case {
    std::string text;
    std::optional<double> unix;
  };
  // The offset is taken off to reach UTC: 09:00:00.250+02:00 is 07:00:00.25, an hour before the
  // first 2025 case plus a quarter second, so 1746082800.25. 03:30-04:30 is 08:00 UTC and gives
  // the same number as that case.
  for (const Case& c : {Case{"1970-01-01T00:00:00Z", 0.0},
                        {"2025-05-01T08:00:00Z", 1746086400.0},
                        {"2025-05-01T09:00:00.250+02:00", 1746082800.25},
                        {"2025-05-01T03:30:00-04:30", 1746086400.0},
                        {"2025-05-01 08:00:00Z", {}},
                        {"2025-13-01T08:00:00Z", {}},
                        {"2025-05-01T08:00:00", {}},
                        {"2025-05-01T08:00:00.Z", {}},
                        {"2025-05-01T08:00:00Zjunk", {}},
                        {"", {}}}) {
    SCOPED_TRACE(c.text);
    // Exact comparison of doubles works here because .25 has an exact binary form.
    EXPECT_EQ(parseIso8601(c.text), c.unix);
  }
  // The fraction is cut off, not rounded.
  EXPECT_EQ(formatIso8601(Date::fromUnix(1746086400.75)), "2025-05-01T08:00:00Z");
}

TEST(ExampleMeetingTest, Load_GivesANewTranscriptDatedNowWithEveryNoteDatedAlike) {
  Resources r(kExample);
  // Rounding would turn the .6 into 1'800'000'001, which the check on createdAt would catch.
  Date now = Date::fromUnix(1'800'000'000.6);
  auto a = ExampleMeeting::loadTranscript(r.dir.path(), now);
  auto b = ExampleMeeting::loadTranscript(r.dir.path(), now);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->id.str(), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(a->createdAt, Date::fromUnix(1'800'000'000)) << "to the second";
  EXPECT_EQ(a->exampleRaw, true);
  EXPECT_EQ(a->title, "Planning");
  EXPECT_EQ(a->status.kind, TranscriptStatus::Kind::Done);
  ASSERT_EQ(a->paragraphs.size(), 1u);
  EXPECT_EQ(a->paragraphs[0].text, "Hello there");
  ASSERT_EQ(a->summaries.size(), 2u);
  // The notes are dated 2025 and 2024 in the file, yet both must take the transcript's new date.
  for (const auto& s : a->summaries) EXPECT_EQ(s.createdAt, a->createdAt);
}

TEST(ExampleMeetingTest, UnreadableExamples_GiveNothingAndChangeNothing) {
  struct Case {
    const char* name;
    std::string json;
  };
  for (const Case& c : {Case{"missing", ""},
                        {"array", "[1, 2]"},
                        {"not JSON", "{\"title\": "},
                        {"not a transcript", R"({"title": 5})"},
                        {"bad date in a note",
                         R"({"summaries": [{"id": "22222222-2222-4222-8222-222222222222",
                                            "createdAt": "yesterday", "text": "t"}]})"}}) {
    SCOPED_TRACE(c.name);
    Resources r(c.json);
    EXPECT_FALSE(ExampleMeeting::loadTranscript(r.dir.path()));
    // A new library for each case keeps the log count exact: the single line comes from this
    // case's install, as the load above is given no log.
    Library lib;
    EXPECT_FALSE(ExampleMeeting::install(lib.store, lib.settings, r.dir.path(), lib.log));
    EXPECT_TRUE(lib.store.transcripts().empty());
    EXPECT_FALSE(lib.settings.contains(ExampleMeeting::kAddedKey));
    auto lines = lib.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN ExampleMeeting: the example could not be read from the app"), std::string::npos);
  }
}

TEST(ExampleMeetingTest, Install_SavesTheTranscriptAndCopiesBothTracks) {
  Resources r(kExample);
  Library lib;
  auto first = ExampleMeeting::install(lib.store, lib.settings, r.dir.path(), lib.log);
  // The key set by the first install does not stop a second one, which adds another transcript
  // with its own id and folder.
  auto second = ExampleMeeting::install(lib.store, lib.settings, r.dir.path(), lib.log);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->id, second->id);
  EXPECT_TRUE(lib.settings.boolValue(ExampleMeeting::kAddedKey));
  ASSERT_EQ(lib.store.transcripts().size(), 2u);
  EXPECT_EQ(lib.store.transcripts().front().id, second->id) << "a new transcript goes first";
  for (const auto& t : {*first, *second}) {
    fs::path folder = lib.store.folder(t.id);
    // Reading with >> stops at white space; neither track's text has any, so one read takes the
    // whole content.
    std::ifstream you(folder / "you.m4a"), others(folder / "others.m4a");
    std::string y, o;
    you >> y;
    others >> o;
    EXPECT_EQ(y, "you-audio");
    EXPECT_EQ(o, "others-audio");
  }
  EXPECT_TRUE(lib.logLines().empty());
}

TEST(ExampleMeetingTest, MissingTrack_IsLoggedAndTheExampleStillInstalled) {
  Resources r(kExample, true, false);
  Library lib;
  auto t = ExampleMeeting::install(lib.store, lib.settings, r.dir.path(), lib.log, Date::fromUnix(1792245900));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->createdAt.unixSeconds(), 1792245900) << "dated as asked";
  EXPECT_TRUE(lib.store.transcript(t->id));
  EXPECT_TRUE(fs::exists(lib.store.folder(t->id) / "you.m4a"));
  EXPECT_FALSE(fs::exists(lib.store.folder(t->id) / "others.m4a"));
  auto lines = lib.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN ExampleMeeting: the others track is missing from the app; the example has "
                          "no sound"),
            std::string::npos);
}

TEST(ExampleMeetingTest, TheShippedExampleReads) {
  auto t = ExampleMeeting::loadTranscript(DORVU_SOURCE_RESOURCES);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->source.isMeeting());
  EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Done);
  EXPECT_GE(t->paragraphs.size(), 2u);
  EXPECT_FALSE(t->summaries.empty());
  // file_size throws when the file is absent, so a missing track fails the test just as a tiny one
  // does.
  for (const char* track : {"you", "others"})
    EXPECT_GT(fs::file_size(fs::path(DORVU_SOURCE_RESOURCES) / "Examples" /
                            (std::string("example-meeting-") + track + ".m4a")),
              1000u);
}
