/*
 * Checks that long quiet stretches are cut from a meeting track before diarisation and that times
 * found on the shortened copy are moved back onto the track. QuietSqueeze is tried first on bare
 * window levels, then on WAV files made by writeTrack; its Piece list ties each kept stretch's
 * place in the copy to its place in the track. The SpeakerFinder tests run the whole path from the
 * model check through squeezing and a diariser passed in as a function to the mapping back and the
 * removal of the copy. The last test leaves that function empty and changes process-wide settings.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <fstream>

#include "audio/float_wav_writer.h"
#include "speech/diarizer/diarizer_types.h"
#include "speech/models/model_hub.h"
#include "support/temp_dir.h"
#include "transcripts/meeting_audio_files.h"
#include "transcripts/quiet_squeeze.h"
#include "transcripts/speaker_finder.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;
namespace fs = std::filesystem;
using Piece = QuietSqueeze::Piece;

namespace {

// Runs of windows: {count, level}.
std::vector<float> levelRuns(std::initializer_list<std::pair<int, float>> runs) {
  // One level stands for one window of 20 ms, so {{10, 0.1f}, {50, 0}} gives 60 levels, or 1.2 s
  // of track.
  std::vector<float> out;
  for (auto [n, level] : runs) out.insert(out.end(), size_t(n), level);
  return out;
}

void expectPieces(const std::vector<Piece>& got, const std::vector<Piece>& want) {
  // The sizes must match before the loop indexes both lists. A failed assertion leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].squeezed, want[i].squeezed, 1e-9) << i;
    EXPECT_NEAR(got[i].original, want[i].original, 1e-9) << i;
    EXPECT_NEAR(got[i].length, want[i].length, 1e-9) << i;
  }
}

TEST(QuietSqueezeTest, LongQuietRunsKeepHalfASecondAtEachEnd) {
  struct Case {
    const char* name;
    std::vector<float> levels;
    std::vector<Piece> pieces;
  };
  // A quiet run is cut only when it is longer than 50 windows, and then 25 windows stay at each
  // end. With 10 loud, 51 quiet and 10 loud windows, the first piece is 10 + 25 windows, 0.7 s.
  // The next starts one dropped window later, at 0.72 s of the track but 0.7 s of the copy.
  const std::vector<Case> cases = {
      {"no quiet at all", levelRuns({{100, 0.1f}}), {{0, 0, 2.0}}},
      {"exactly one second of quiet stays", levelRuns({{10, 0.1f}, {50, 0}, {10, 0.1f}}), {{0, 0, 1.4}}},
      {"one window more loses that window",
       levelRuns({{10, 0.1f}, {51, 0}, {10, 0.1f}}),
       {{0, 0, 0.7}, {0.7, 0.72, 0.7}}},
      {"quiet at the start keeps its first half second",
       levelRuns({{100, 0}, {10, 0.1f}}),
       {{0, 0, 0.5}, {0.5, 1.5, 0.7}}},
      {"a silent file keeps its first and last half second", levelRuns({{100, 0}}), {{0, 0, 0.5}, {0.5, 1.5, 0.5}}},
      {"no levels", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectPieces(QuietSqueeze::pieces(c.levels), c.pieces);
  }
}

TEST(QuietSqueezeTest, SqueezedTimesMapBackOntoTheTrack) {
  const std::vector<Piece> pieces = {{0, 0, 0.5}, {0.5, 1.5, 0.7}};
  struct Case {
    double squeezed, original;
  };
  // A time on a seam belongs to the later piece, so 0.5 gives 1.5 and not 0.5. Inside a piece the
  // offset is kept: 0.9 is 0.4 s into the second piece, hence 1.9. Times outside the copy are held
  // to its ends: 10 gives 1.5 + 0.7 = 2.2, and -1 gives 0.
  for (auto [t, want] : std::vector<Case>{{0.2, 0.2}, {0.5, 1.5}, {0.9, 1.9}, {1.2, 2.2}, {10, 2.2}, {-1, 0}})
    EXPECT_NEAR(QuietSqueeze::originalTime(t, pieces), want, 1e-9) << t;
  // Without pieces there is nothing to map, and the time comes back unchanged.
  EXPECT_EQ(QuietSqueeze::originalTime(3.5, {}), 3.5);
}

// A work file of tone and silence: {seconds, amplitude}.
void writeTrack(const fs::path& file, std::initializer_list<std::pair<double, float>> parts) {
  auto w = audio::FloatWavWriter::create(file);
  ASSERT_TRUE(w);
  for (auto [seconds, amplitude] : parts) {
    // The tracks have 16000 samples a second. An amplitude of 0 makes every sample of the part
    // zero, which is what counts as quiet here.
    std::vector<float> s(size_t(std::lround(seconds * 16000)));
    for (size_t i = 0; i < s.size(); ++i) s[i] = amplitude * float(std::sin(double(i) * 0.3));
    ASSERT_TRUE((*w)->write(s));
  }
  (*w)->close();
}

TEST(QuietSqueezeTest, SqueezeWritesTheKeptPiecesBackToBack) {
  TempDir dir;
  writeTrack(dir / "track.wav", {{1, 0.3f}, {3, 0}, {1, 0.3f}});
  auto pieces = QuietSqueeze::squeeze(dir / "track.wav", dir / "track.squeezed.wav");
  ASSERT_TRUE(pieces) << pieces.error().detail;
  // The answer has two layers: the outer one holds an error when squeezing fails, the inner one is
  // empty when there was no long quiet to cut.
  ASSERT_TRUE(pieces->has_value());
  // The 3 s of silence lie from 1 s to 4 s. Half a second stays at each end, so the first piece
  // ends at 1.5 s and the second runs from 3.5 s to the track's end at 5 s.
  expectPieces(**pieces, {{0, 0, 1.5}, {1.5, 3.5, 1.5}});
  auto squeezed = readSamples(dir / "track.squeezed.wav", 0, 100);
  auto original = readSamples(dir / "track.wav", 0, 100);
  ASSERT_TRUE(squeezed && original);
  ASSERT_EQ(squeezed->size(), size_t(3 * 16000));
  // The second piece's first sample is the track's sample at 3.5 s.
  EXPECT_EQ((*squeezed)[size_t(1.5 * 16000) + 7], (*original)[size_t(3.5 * 16000) + 7]);

  // A track that would lose nothing gets no copy at all, so callers must go on with the track
  // itself.
  writeTrack(dir / "busy.wav", {{3, 0.3f}});
  auto nothing = QuietSqueeze::squeeze(dir / "busy.wav", dir / "busy.squeezed.wav");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  EXPECT_FALSE(fs::exists(dir / "busy.squeezed.wav"));

  auto missing = QuietSqueeze::squeeze(dir / "gone.wav", dir / "gone.squeezed.wav");
  EXPECT_FALSE(missing);
}

// The segments are deliberately out of time order, and only voice "10" has an embedding, so the
// tests can see the sorting and the handling of a voice the database lacks.
sonvexa::diarizer::DiarizationResult twoSpeakers() {
  sonvexa::diarizer::DiarizationResult r;
  r.segments.emplace_back("2", std::vector<float>{}, 1.7f, 2.5f, 1.0f);
  r.segments.emplace_back("10", std::vector<float>{}, 0.1f, 1.0f, 1.0f);
  r.speakerDatabase = std::map<std::string, std::vector<float>>{{"10", {0.6f, 0.8f}}};
  return r;
}

TEST(SpeakerFinderTest, SegmentsOfTheSqueezedCopyLandOnTheTrackTimeLine) {
  TempDir dir;
  writeTrack(dir / "work-others.wav", {{1, 0.3f}, {3, 0}, {1, 0.3f}});
  fs::path seen;
  SpeakerFinder finder({dir / "models", {}, [&](const fs::path& f) -> Result<sonvexa::diarizer::DiarizationResult> {
                          seen = f;
                          // The copy exists only while the diariser runs, so its presence has to
                          // be checked inside the call.
                          EXPECT_TRUE(fs::exists(f));
                          return twoSpeakers();
                        }});
  auto found = finder.diarize(dir / "work-others.wav");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(seen.filename(), "work-others.squeezed.wav");
  EXPECT_FALSE(fs::exists(seen));
  // Sorted by start; 1.7 s of the squeezed copy is 0.2 s into the second piece (3.5 s).
  ASSERT_EQ(found->segments.size(), 2u);
  EXPECT_EQ(found->segments[0].voice, "10");
  // The diariser's times are floats, and 1.7f is already about 5e-8 away from 1.7, so the
  // tolerance is wider than the 1e-9 used for pieces.
  EXPECT_NEAR(found->segments[1].start, 3.7, 1e-6);
  EXPECT_NEAR(found->segments[1].end, 4.5, 1e-6);
  // Voices in code-point order, with their seconds on the track and their embeddings.
  ASSERT_EQ(found->voices.size(), 2u);
  EXPECT_EQ(found->voices[0].id, "10");
  EXPECT_EQ(found->voices[0].embedding, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_NEAR(found->voices[0].seconds, 0.9, 1e-6);
  EXPECT_EQ(found->voices[1].id, "2");
  // A voice without a database entry is still listed, with an empty embedding.
  EXPECT_TRUE(found->voices[1].embedding.empty());
}

TEST(SpeakerFinderTest, ATrackWithoutLongQuietIsDiarisedAsItIs) {
  TempDir dir;
  writeTrack(dir / "work-others.wav", {{3, 0.3f}});
  fs::path seen;
  SpeakerFinder finder({dir / "models", {}, [&](const fs::path& f) -> Result<sonvexa::diarizer::DiarizationResult> {
                          seen = f;
                          return twoSpeakers();
                        }});
  auto found = finder.diarize(dir / "work-others.wav");
  ASSERT_TRUE(found);
  // With nothing to cut, the diariser gets the track's own path and its times pass through
  // unshifted.
  EXPECT_EQ(seen, dir / "work-others.wav");
  EXPECT_NEAR(found->segments[1].start, 1.7, 1e-6);
}

TEST(SpeakerFinderTest, RefusalsAndFailuresLeaveNoSqueezedCopy) {
  struct Case {
    const char* name;
    bool localMode;
    bool modelsPresent;
    bool diariserFails;
    bool diariserCalled;
    bool ok;
  };
  // Only local mode together with missing models stops before the diariser. The third row lacks
  // the models too, yet the diariser is called because local mode is off.
  const std::vector<Case> cases = {
      {"local mode without the models refuses", true, false, false, false, false},
      {"local mode with the models goes on", true, true, false, true, true},
      {"a failing diariser's error is passed on", false, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeTrack(dir / "work-others.wav", {{1, 0.3f}, {3, 0}, {1, 0.3f}});
    if (c.modelsPresent) {
      fs::create_directories(dir / "models" / "speaker-diarization");
      for (const char* e : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
        fs::create_directories(dir / "models" / "speaker-diarization" / e);
      std::ofstream(dir / "models" / "speaker-diarization" / "plda-parameters.json") << "{}";
    }
    EXPECT_EQ(SpeakerFinder::modelsPresent(dir / "models"), c.modelsPresent);
    bool called = false;
    SpeakerFinder finder({dir / "models", [&] { return c.localMode; },
                          [&](const fs::path&) -> Result<sonvexa::diarizer::DiarizationResult> {
                            called = true;
                            if (c.diariserFails) return fail(Error{"test", 1, "no diariser here", "", ""});
                            return twoSpeakers();
                          }});
    auto found = finder.diarize(dir / "work-others.wav");
    EXPECT_EQ(bool(found), c.ok);
    EXPECT_EQ(called, c.diariserCalled);
    // Not having been called tells a refusal from a diariser's own failure, and each has its own
    // message to check.
    if (!c.ok && !c.diariserCalled) {
      EXPECT_EQ(found.error().message, kLocalModeWithoutSpeakerModels.str());
    }
    if (c.diariserFails) {
      EXPECT_EQ(found.error().message, "no diariser here");
    }
    EXPECT_FALSE(fs::exists(dir / "work-others.squeezed.wav"));
  }
}

// Without the models and without a way to fetch them (here: a model server address where
// nothing answers), the program's own diariser says the speaker models are missing, not what
// the connection said; the connection's words stay for the log.
TEST(SpeakerFinderTest, ModelsThatCannotBeFetchedAreSaidToBeMissing) {
  TempDir dir;
  writeTrack(dir / "work-others.wav", {{1, 0.3f}, {3, 0}, {1, 0.3f}});
  // A port of this machine that was just given up: nothing listens there.
  int closedPort = 0;
  {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick a free one at the bind, and getsockname then tells
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    closedPort = ntohs(a.sin_port);
    ::close(s);
  }
  const char* before = std::getenv("REGISTRY_URL");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> old = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("REGISTRY_URL", ("http://127.0.0.1:" + std::to_string(closedPort)).c_str(), 1);
  // Retries of the fetch go on at once instead of waiting between attempts. The setting is static
  // and would outlive this test.
  sonvexa::models::ModelHub::setRetrySleeper([](double, std::stop_token) { return true; });
  SpeakerFinder finder({dir / "models", [] { return false; }, {}});
  auto found = finder.diarize(dir / "work-others.wav");
  // The models are prepared before the track is touched: a track that cannot even be read is
  // never squeezed for a diariser that could not be made.
  auto unread = finder.diarize(dir / "gone.wav");
  // The sleeper and the variable are put back before the assertions below, since a failed ASSERT
  // returns at once and would leave them changed for later tests.
  sonvexa::models::ModelHub::setRetrySleeper({});
  if (old) ::setenv("REGISTRY_URL", old->c_str(), 1);
  else ::unsetenv("REGISTRY_URL");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().is(SpeakerFinderError::ModelsUnavailable)) << found.error().message;
  EXPECT_EQ(found.error().message, kSpeakerModelsUnavailable.str());
  EXPECT_FALSE(found.error().detail.empty()) << "the fetch's own reason is kept for the log";
  EXPECT_FALSE(fs::exists(dir / "work-others.squeezed.wav"));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().is(SpeakerFinderError::ModelsUnavailable)) << unread.error().message;
}

}  // namespace
