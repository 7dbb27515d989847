// `dorvu --meeting-probe --session` against a private sound server: a whole meeting session with
// scheduled faults, stored in a probe store that a later run can open.
#include <gtest/gtest.h>

#include <cmath>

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

double rmsOfTrack(const fs::path& file) {
  auto pcm = dorvu::test::slurp(file);
  double sum = 0;
  size_t n = 0;
  for (size_t i = 44; i + 1 < pcm.size(); i += 2, ++n) {
    int16_t v = int16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8);
    sum += double(v) * v / (32768.0 * 32768.0);
  }
  return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace

TEST(SessionProbeTest, WholeSession_RecordsAndStoresAQueuedMeeting) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  TempDir root;
  useFileKeyring(root.path());
  auto env = daemon.env();
  env.push_back("DORVU_ROOT=" + root.path().string());
  fs::path out = root / "session";
  fs::create_directories(out);
  std::ofstream(out / "stale.txt") << "from an older run";

  auto c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--session", "--out", out.string(), "--seconds", "3",
                               "--rebuild-at", "1", "--fake-dead-at", "2"},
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
  EXPECT_TRUE(has("rebuild"));
  EXPECT_TRUE(has("capture rebuild {"));
  EXPECT_TRUE(has("fake-dead"));
  EXPECT_TRUE(has("capture fake-dead"));
  EXPECT_TRUE(has("stopping"));
  EXPECT_TRUE(has("capture stopped "));
  EXPECT_FALSE(has("capture second ")) << "the per-second events stay out of the trace";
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
  EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Queued);
  EXPECT_GT(t.duration, 2.5);
  fs::path you = store.folder(t.id) / "you.wav", others = store.folder(t.id) / "others.wav";
  EXPECT_NEAR(audio::TrackWriter::trackDuration(you), t.duration, 0.1);
  EXPECT_EQ(audio::TrackWriter::trackDuration(you), audio::TrackWriter::trackDuration(others));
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
                               "--signal", (root / "signal.wav").string()},
                              env);
  ASSERT_EQ(dorvu::test::waitExit(c.pid), 0);
  std::vector<fs::path> tracks;
  for (const auto& e : fs::recursive_directory_iterator(out / "store"))
    if (e.path().filename() == "others.wav") tracks.push_back(e.path());
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_GT(rmsOfTrack(tracks[0]), 0.05) << "the signal plays as the others' sound";
  EXPECT_LT(rmsOfTrack(tracks[0].parent_path() / "you.wav"), 0.01) << "and stays out of the microphone's track";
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
  EXPECT_TRUE(fs::exists(out / "done"));
  // What a probe writes is the user's alone, whatever the umask it was started with.
  for (const auto& [path, mode] :
       {std::pair{out, fs::perms(0700)}, {out / "fatal.txt", fs::perms(0600)}, {out / "done", fs::perms(0600)}}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, mode);
  }
}
