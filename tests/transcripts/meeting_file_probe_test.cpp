#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "meeting_fixture.h"
#include "platform/atomic_file.h"
#include "platform/uuid.h"
#include "support/private_modes.h"

using namespace dorvu;
using namespace dorvu::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct ProbeRun {
  int status = -1;
  fs::path out;
  json live, final;
  std::string fatal;
};

class MeetingFileProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe's keys come from the key file of a private data folder.
    fs::create_directories(dir / "root" / "data");
    ASSERT_TRUE(writeFileAtomically(dir / "root" / "data" / "keyring-backend", std::string_view("file")));
    writeMeeting(dir / "tracks", kConversation, 12, true);
  }

  // The stand-in engine and diariser unless `speechModels`: this machine has no speech models.
  ProbeRun probe(const std::string& name, const std::string& extra = "", const fs::path& you = {},
                 const fs::path& others = {}, bool speechModels = false) {
    ProbeRun r;
    r.out = dir / name;
    std::string cmd = "DORVU_ROOT='" + (dir / "root").string() + "' '" DORVU_BINARY "' --meeting-probe --out '" +
                      r.out.string() + "' --speed 16 --from-files '" +
                      (you.empty() ? dir / "tracks" / "you.wav" : you).string() + "' '" +
                      (others.empty() ? dir / "tracks" / "others.wav" : others).string() + "' " + extra +
                      (speechModels ? "" : " --stand-in") + " 2>/dev/null";
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto read = [](const fs::path& f) {
      std::ifstream in(f);
      return in ? json::parse(in, nullptr, false) : json();
    };
    r.live = read(r.out / "live.json");
    r.final = read(r.out / "final.json");
    std::ifstream fatal(r.out / "fatal.txt");
    std::getline(fatal, r.fatal);
    return r;
  }

  static std::string speakers(const json& record) {
    std::string s;
    for (const auto& p : record["paragraphs"]) {
      if (!s.empty()) s += ' ';
      s += p["speaker"] == "you" ? 'Y' : 'O';
    }
    return s;
  }

  const std::vector<Line> kConversation = {
      {false, 0.5, "Hello there, how was your weekend at the lake?"},
      {true, 4.5, "It was great, thank you for asking."},
      {false, 8.0, "Good to hear that, see you at the next meeting then."},
  };
  TempDir dir;
};

TEST_F(MeetingFileProbeTest, LiveAndFinalTranscriptsWithSpeakers) {
  auto r = probe("run");
  ASSERT_EQ(r.status, 0) << r.fatal;
  EXPECT_TRUE(fs::exists(r.out / "done"));
  // Live words arrive while the files are fed; the queue then rebuilds them from the tracks.
  EXPECT_EQ(r.live["status"], "queued");
  EXPECT_EQ(speakers(r.live), "O Y O");
  EXPECT_TRUE(r.live.contains("seconds_to_stop"));
  EXPECT_EQ(r.final["status"], "done");
  EXPECT_EQ(speakers(r.final), "O Y O");
  ASSERT_EQ(r.final["voices"].size(), 1u);
  for (const auto& p : r.final["paragraphs"]) {
    EXPECT_EQ(p["voice"], p["speaker"] == "others" ? "1" : "");
    EXPECT_FALSE(p["words"].empty());
  }
  EXPECT_NEAR(r.final["duration"].get<double>(), 12, 0.05);
  // Work files are gone; the recorded tracks stay, compressed.
  EXPECT_EQ(r.final["folder"], json::array({"others.m4a", "transcript.json", "you.m4a"}));
}

// A recorded meeting's folder, its tracks (while recording and compressed), the store and the data
// folder are the user's alone, whatever the umask the program was started with.
TEST_F(MeetingFileProbeTest, EverythingTheMeetingLeavesIsTheUsersAlone) {
  CommonUmask umask;
  fs::permissions(dir / "root" / "data", fs::perms::owner_all, fs::perm_options::replace);  // as the program makes it
  auto r = probe("private");
  ASSERT_EQ(r.status, 0) << r.fatal;
  ASSERT_EQ(r.final["folder"], json::array({"others.m4a", "transcript.json", "you.m4a"}));
  EXPECT_EQ(notPrivate(r.out / "store"), std::vector<std::string>{});
  EXPECT_EQ(notPrivate(dir / "root" / "data"), std::vector<std::string>{});
}

TEST_F(MeetingFileProbeTest, NamedVoicesAreRememberedInTheGivenFile) {
  const fs::path voices = dir / "kept-voices.json";
  auto first = probe("first", "--voices '" + voices.string() + "' --name-voices Anna");
  ASSERT_EQ(first.status, 0) << first.fatal;
  EXPECT_EQ(first.final["voices"][0]["name"], "Anna");
  const std::string profile = first.final["voices"][0]["profile"];
  EXPECT_FALSE(profile.empty());
  ASSERT_TRUE(fs::exists(voices));
  // The same voice in a later run is recognised from the carried file (too short to be named
  // outright, so it is suggested).
  auto second = probe("second", "--voices '" + voices.string() + "'");
  ASSERT_EQ(second.status, 0) << second.fatal;
  EXPECT_EQ(second.final["voices"][0]["suggestion"], profile);
}

TEST_F(MeetingFileProbeTest, FiledMeetingsAreCopiedAsMarkdown) {
  const fs::path every = dir / "every";
  fs::create_directories(every);
  auto r = probe("filed", "--file-as ' Budget review |Sales' --every-folder '" + every.string() + "'");
  ASSERT_EQ(r.status, 0) << r.fatal;
  EXPECT_EQ(r.final["title"], "Budget review");
  EXPECT_EQ(r.final["projects"], json::array({"Sales"}));
  ASSERT_EQ(r.final["exported"].size(), 1u);
  const std::string copy = r.final["exported"][0];
  EXPECT_TRUE(copy.starts_with("Sales/") && copy.ends_with(" Budget review.md")) << copy;
  EXPECT_TRUE(fs::exists(r.out / "projects.json"));
  // The project is remembered as the filing row does, in the run's own settings.
  auto remembered = readWholeFile(r.out / "settings.json", 1 << 16);
  ASSERT_TRUE(remembered);
  const auto settings = json::parse(std::string(remembered->begin(), remembered->end()), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  ASSERT_TRUE(settings.contains("meetingLastProject")) << settings.dump();
  EXPECT_TRUE(Uuid::parse(settings["meetingLastProject"].get<std::string>())) << settings.dump();

  // Only a title: named, in no project, copied into "Inbox"; without the folder nothing is copied.
  auto titled = probe("titled", "--file-as 'Standup|' --every-folder '" + (dir / "every2").string() + "'");
  ASSERT_EQ(titled.status, 0) << titled.fatal;
  EXPECT_EQ(titled.final["title"], "Standup");
  EXPECT_EQ(titled.final["projects"], json::array());
  EXPECT_EQ(titled.final["exported"], json::array()) << "a folder that does not exist gets nothing";
  EXPECT_FALSE(fs::exists(titled.out / "settings.json")) << "no project, nothing remembered";
  auto plain = probe("plain");
  EXPECT_EQ(plain.final["exported"], json::array());
  EXPECT_FALSE(fs::exists(plain.out / "projects.json"));
}

TEST_F(MeetingFileProbeTest, RunsThatCannotGoOn) {
  // The application's own voices file is never the probe's.
  const fs::path own = dir / "root" / "data" / "voices.json";
  ASSERT_TRUE(writeFileAtomically(own, std::string_view("sealed by the application")));
  auto refused = probe("own", "--voices '" + own.string() + "' --name-voices Anna");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.fatal.find("--voices"), std::string::npos) << refused.fatal;
  auto bytes = readWholeFile(own, 1024);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "sealed by the application");

  // An input that is not 16 kHz mono stops the start.
  run("sox -n -r 8000 -c 1 -b 16 '" + (dir / "narrow.wav").string() + "' trim 0 2");
  auto narrow = probe("narrow", "", dir / "narrow.wav", dir / "tracks" / "others.wav");
  EXPECT_EQ(narrow.status, 1);
  // Should the start ever pass, the records say how far the meeting got.
  EXPECT_EQ(narrow.fatal.rfind("start: ", 0), 0u)
      << narrow.fatal << "\nlive: " << narrow.live.dump() << "\nfinal: " << narrow.final.dump();
  // "done" marks only a run that reached its end.
  for (const auto* stopped : {&refused, &narrow}) EXPECT_FALSE(fs::exists(stopped->out / "done")) << stopped->out;
}

// The queue looks for the speaker models where it is told to.
TEST_F(MeetingFileProbeTest, TheSpeakerModelsFolderIsAnOptionOfItsOwn) {
  auto r = probe("models", "--speaker-models '" + (dir / "speakers").string() + "'");
  EXPECT_EQ(r.status, 0) << r.fatal;
  EXPECT_EQ(r.final["status"], "done");
}

// The program's own offline diariser, from a speaker models folder holding the test models,
// tells apart the two recorded voices of a meeting in which one interjects: two speakers, and
// A's "Perfect, thank you," (outside every segment, nearer to B's) in one paragraph with the rest
// of A's sentence.
TEST_F(MeetingFileProbeTest, TheOfflineDiariserTellsTwoRecordedVoicesApart) {
  const fs::path tracks = dir / "interjections";
  fs::create_directories(tracks);
  run("sox '" DORVU_INTERJECTIONS_FIXTURE "/others.flac' -r 16000 -c 1 -b 16 '" + (tracks / "others.wav").string() +
      "'");
  run("sox '" + (tracks / "others.wav").string() + "' '" + (tracks / "you.wav").string() + "' vol 0");
  run("'" DORVU_WRITE_DIARIZER_TEST_MODELS "' '" + (dir / "speakers").string() + "'");
  auto r = probe("voices", "--speaker-models '" + (dir / "speakers").string() + "'", tracks / "you.wav",
                 tracks / "others.wav");
  ASSERT_EQ(r.status, 0) << r.fatal;
  ASSERT_EQ(r.final["voices"].size(), 2u) << r.final.dump();
  EXPECT_EQ(r.final["voices"][0]["id"], "S1");
  EXPECT_EQ(r.final["voices"][1]["id"], "S2");
  // The paragraph holding a time, by the middle of its nearest word.
  auto paragraphAt = [&](double time) {
    size_t best = 0;
    double apart = 1e9;
    for (size_t i = 0; i < r.final["paragraphs"].size(); ++i)
      for (const auto& w : r.final["paragraphs"][i]["words"]) {
        const double middle = (w[1].get<double>() + w[2].get<double>()) / 2;
        if (std::abs(middle - time) < apart) {
          apart = std::abs(middle - time);
          best = i;
        }
      }
    return r.final["paragraphs"][best];
  };
  EXPECT_EQ(paragraphAt(1.2)["label"], "Speaker 1");
  EXPECT_EQ(paragraphAt(36.0)["label"], "Speaker 2") << "B's turn";
  EXPECT_EQ(paragraphAt(43.46)["label"], "Speaker 1") << "Perfect,";
  EXPECT_EQ(paragraphAt(43.46), paragraphAt(46.46)) << "Perfect, thank you, sure then";
}

TEST_F(MeetingFileProbeTest, WithoutInstalledModelsTheMeetingIsRecordedAndFailsInTheQueue) {
  // The real engines stand behind the probe: the private data folder holds no model, so no live
  // words come and the queue refuses the job with the missing model's text.
  auto r = probe("real", "", {}, {}, true);
  EXPECT_EQ(r.status, 1) << r.fatal;
  EXPECT_TRUE(r.fatal.empty()) << r.fatal;
  EXPECT_TRUE(r.live["paragraphs"].empty());
  const std::string status = r.final.value("status", "");
  EXPECT_EQ(status.rfind("failed(", 0), 0u) << status;
  EXPECT_NE(status.find("Revovuvavo isn't downloaded"), std::string::npos) << status;
  EXPECT_NEAR(r.final["duration"].get<double>(), 12, 0.05);
}

}  // namespace
