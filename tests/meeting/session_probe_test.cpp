// `dorvu --meeting-probe --session` against a private sound server: a whole meeting session with
// scheduled faults, stored in a probe store that a later run can open.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "audio/track_writer.h"
#include "meeting/probe_keys.h"
#include "platform/atomic_file.h"
#include "platform/secrets/secret_store.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

using namespace dorvu;
using dorvu::test::PulseDaemon;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A data folder whose keyring is the key file, as on a machine without a keyring.
void useFileKeyring(const fs::path& root) {
  fs::create_directories(root / "data");
  ASSERT_TRUE(writeFileAtomically(root / "data" / "keyring-backend", std::string_view("file")));
}

void writeTone(const fs::path& file, double seconds) {
  int64_t n = int64_t(seconds * 16000);
  auto h = audio::TrackWriter::header(uint32_t(n * 2));
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
  for (int64_t i = 0; i < n; ++i) {
    int16_t v = audio::TrackWriter::toInt16(float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / 16000)));
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

}  // namespace

TEST(SessionProbeTest, WholeSession_RecordsAMeetingAndWaitsForItsTranscript) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  TempDir root;
  useFileKeyring(root.path());
  auto env = daemon.env();
  env.push_back("DORVU_ROOT=" + root.path().string());
  fs::path out = root / "session";
  fs::create_directories(out);
  std::ofstream(out / "stale.txt") << "from an older run";

  // The stand-in engine hears the recorded sound, live and in the queue, without a speech model.
  // The faults come at moments between whole seconds, as they were asked for.
  auto c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--session", "--out", out.string(), "--seconds", "3",
                               "--rebuild-at", "1.5", "--fake-dead-at", "2.5", "--stand-in"},
                              env);
  ASSERT_EQ(dorvu::test::waitExit(c.pid), 0);
  EXPECT_TRUE(fs::exists(out / "done"));
  EXPECT_FALSE(fs::exists(out / "stale.txt")) << "the output folder starts empty";
  EXPECT_FALSE(fs::exists(out / "fatal.txt"));

  std::vector<std::string> texts;
  std::istringstream trace(dorvu::test::slurp(out / "trace.txt"));
  for (std::string l; std::getline(trace, l);) {
    auto space = l.find(' ');
    ASSERT_NE(space, std::string::npos) << l;
    EXPECT_NO_THROW((void)std::stod(l.substr(0, space))) << l;
    texts.push_back(l.substr(space + 1));
  }
  auto has = [&](const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("recording"));
  EXPECT_TRUE(has("capture started "));
  EXPECT_TRUE(has("capture tap-started "));
  EXPECT_TRUE(has("capture rebuild {"));
  EXPECT_TRUE(has("capture fake-dead"));
  EXPECT_TRUE(has("stop {\"echo\":"));
  EXPECT_TRUE(has("capture stopped "));
  EXPECT_FALSE(has("capture second ")) << "the per-second events stay out of the trace";
  // The trace holds only these four kinds of line: the faults show as the capture's own events.
  for (const auto& t : texts)
    EXPECT_TRUE(t == "recording" || t == "stopped" || t.rfind("capture ", 0) == 0 || t.rfind("stop {", 0) == 0) << t;
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "stopped");

  FileSecretStore keyring(root / "data" / "keyring.json");
  auto key = meeting::probeKey(keyring, meeting::kProbeStoreKeyAccount);
  ASSERT_TRUE(key);
  ManualQueue main;
  TranscriptStore store({main, out / "store", [k = *key] { return std::optional(k); }, DorvuLogger::shared()}, false);
  bool loaded = false;
  store.whenLoaded([&] { loaded = true; });
  while (!loaded) {
    store.drained().get();
    main.drain();
  }
  ASSERT_EQ(store.transcripts().size(), 1u);
  const Transcript& t = store.transcripts().front();
  EXPECT_EQ(t.title, "Probe");
  EXPECT_EQ(t.language, "sv");
  EXPECT_EQ(t.modelID, "revovuvavo");
  EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done) << t.status.failureText;
  EXPECT_GT(t.duration, 2.5);

  // The transcript at the stop, with the live words' counts, and after the queue.
  const auto live = nlohmann::json::parse(dorvu::test::slurp(out / "live.json"));
  EXPECT_EQ(live["status"], "queued");
  EXPECT_GT(live["seconds_to_stop"].get<double>(), 2.5);
  for (const char* key : {"skipped", "echo", "failures"}) EXPECT_TRUE(live["live_windows"].contains(key)) << key;
  const auto final = nlohmann::json::parse(dorvu::test::slurp(out / "final.json"));
  EXPECT_EQ(final["status"], "done");
  EXPECT_EQ(final["title"], "Probe");
  EXPECT_DOUBLE_EQ(final["duration"].get<double>(), t.duration);
}

TEST(SessionProbeTest, Signal_IsRecordedAsTheOthersSound) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  TempDir root;
  useFileKeyring(root.path());
  auto env = daemon.env();
  env.push_back("DORVU_ROOT=" + root.path().string());
  fs::path out = root / "session";
  writeTone(root / "signal.wav", 1.0);
  // The player needs a moment before its first sound; four seconds leave room for it.
  auto c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--session", "--out", out.string(), "--seconds", "4",
                               "--signal", (root / "signal.wav").string(), "--stand-in"},
                              env);
  ASSERT_EQ(dorvu::test::waitExit(c.pid), 0);
  // The tracks as they were when the meeting stopped, before the queue compressed them.
  const auto live = nlohmann::json::parse(dorvu::test::slurp(out / "live.json"));
  EXPECT_GT(live["duration"].get<double>(), 3);
  // What the stand-in heard is the signal, on the others' track only.
  const auto final = nlohmann::json::parse(dorvu::test::slurp(out / "final.json"));
  ASSERT_FALSE(final["paragraphs"].empty()) << "the signal plays as the others' sound";
  for (const auto& p : final["paragraphs"])
    EXPECT_EQ(p["speaker"], "others") << "and stays out of the microphone's track: " << p.dump();
}

TEST(SessionProbeTest, NoSoundServer_FailsTheStartWithStatus1) {
  TempDir root;
  useFileKeyring(root.path());
  fs::path out = root / "session";
  auto c =
      dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--session", "--out", out.string()},
                         {"DORVU_ROOT=" + root.path().string(), "PULSE_SERVER=unix:" + (root / "nobody").string()});
  ASSERT_EQ(dorvu::test::waitExit(c.pid), 1);
  EXPECT_EQ(dorvu::test::slurp(out / "fatal.txt").rfind("start: ", 0), 0u);
  EXPECT_FALSE(fs::exists(out / "done")) << "a run stopped on the way is not done";
  ASSERT_TRUE(fs::exists(out / "trace.txt")) << "the trace is made before the session starts";
  EXPECT_EQ(dorvu::test::slurp(out / "trace.txt"), "") << "and nothing was recorded";
  // What a probe writes is the user's alone, whatever the umask it was started with.
  for (const auto& [path, mode] : {std::pair{out, fs::perms(0700)}, {out / "fatal.txt", fs::perms(0600)}}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, mode);
  }
}
