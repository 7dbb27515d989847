#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "audio/float_wav_writer.h"
#include "speech/diarizer/diarizer_types.h"
#include "support/temp_dir.h"
#include "transcripts/diarize_probe.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

// One second of tone, three of silence, one of tone.
void writeInput(const fs::path& file) {
  auto w = audio::FloatWavWriter::create(file);
  // ASSERT_TRUE returns from the enclosing function, so this helper has to return void; the
  // calling test carries on after such a failure.
  ASSERT_TRUE(w);
  // 80000 samples at 16 kHz. The tone fills samples 0 to 15999 and 64000 to 79999.
  std::vector<float> s(5 * 16000, 0.0f);
  for (size_t i = 0; i < s.size(); ++i)
    if (i < 16000 || i >= 4 * 16000) s[i] = 0.3f * float(std::sin(double(i) * 0.3));
  ASSERT_TRUE((*w)->write(s));
  (*w)->close();
}

sonvexa::diarizer::DiarizationResult oneSpeaker() {
  sonvexa::diarizer::DiarizationResult r;
  r.segments.emplace_back("S1", std::vector<float>{}, 0.25f, 2.0f, 1.0f);
  r.speakerDatabase = std::map<std::string, std::vector<float>>{{"S1", {0.5f, 0.5f}}};
  // The chunk ends at 2.0 s like the segment above, so one expected value serves both. These times
  // belong to the file the diariser was given.
  r.chunkEmbeddings = std::vector<sonvexa::diarizer::ChunkEmbedding>{{"S1", 0, 0, 1.75, 2.0, {0.25f}, {}}};
  return r;
}

TEST(DiarizeProbeTest, TheSqueezedRunIsWrittenOnTheInputsTimeLine) {
  struct Case {
    const char* name;
    bool squeeze;
    const char* diarised;  // the file name the diariser was given
    double segmentEnd;     // 2.0 s of the squeezed file is 0.5 s into the second piece (3.5 s)
  };
  for (const auto& c :
       std::vector<Case>{{"squeezed", true, "in.squeezed.wav", 4.0}, {"as it is", false, "in.wav", 2.0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeInput(dir / "in.wav");
    fs::path seen;
    DiarizeProbe::Diariser d;
    d.prepare = []() -> Result<void> { return {}; };
    d.process = [&](const fs::path& f) -> Result<sonvexa::diarizer::DiarizationResult> {
      seen = f;
      return oneSpeaker();
    };
    std::ostringstream out, err;
    DiarizeProbe::Options o{dir / "in.wav", dir / "out.json", dir / "models", std::nullopt,
                            std::nullopt,   std::nullopt,     c.squeeze};
    EXPECT_EQ(DiarizeProbe::run(o, d, out, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(seen.filename(), c.diarised);
    // Compared as a prefix, because the measured seconds that follow differ from run to run.
    EXPECT_EQ(out.str().rfind("segments 1, speakers 1, prepare ", 0), 0u) << out.str();
    std::ifstream in(dir / "out.json");
    auto j = nlohmann::json::parse(in);
    EXPECT_NEAR(j["segments"][0]["start"].get<double>(), 0.25, 1e-6);
    // Squeezed, 2.0 s becomes 3.5 + 0.5 = 4.0 s, while the start at 0.25 s lies in the first piece
    // and stays put.
    EXPECT_NEAR(j["segments"][0]["end"].get<double>(), c.segmentEnd, 1e-6);
    // Exact comparison works because 0.5 has an exact float value.
    EXPECT_EQ(j["speakers"]["S1"], nlohmann::json({0.5, 0.5}));
    EXPECT_NEAR(j["chunks"][0]["end"].get<double>(), c.segmentEnd, 1e-6);
    EXPECT_TRUE(j.contains("prepareSeconds") && j.contains("processSeconds"));
    // The working copies lie beside the input and must be gone after the run, squeezed or not.
    EXPECT_FALSE(fs::exists(dir / "in.squeezed.wav"));
    EXPECT_FALSE(fs::exists(dir / "in.work.wav"));
  }
}

TEST(DiarizeProbeTest, FailuresEndWithOneLineAndStatusOne) {
  struct Case {
    const char* name;
    bool input, prepares, processes;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"no input", false, true, true, "diarize failed: The audio file can't be read."},
      {"no models", true, false, true, "diarize failed: no models"},
      {"the diariser fails", true, true, false, "diarize failed: no speech"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Without this call in.wav does not exist, which is the whole of the first case.
    if (c.input) writeInput(dir / "in.wav");
    DiarizeProbe::Diariser d;
    d.prepare = [&]() -> Result<void> {
      if (!c.prepares) return fail(Error{"test", 1, "no models", "", ""});
      return {};
    };
    d.process = [&](const fs::path&) -> Result<sonvexa::diarizer::DiarizationResult> {
      if (!c.processes) return fail(Error{"test", 2, "no speech", "", ""});
      return oneSpeaker();
    };
    std::ostringstream out, err;
    DiarizeProbe::Options o{dir / "in.wav", dir / "out.json", dir / "models", 0.7, std::nullopt, std::nullopt, true};
    EXPECT_EQ(DiarizeProbe::run(o, d, out, err), 1);
    EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
    EXPECT_EQ(out.str(), "");
    // A failed run leaves neither a result nor the squeezed copy, whichever step failed.
    EXPECT_FALSE(fs::exists(dir / "out.json"));
    EXPECT_FALSE(fs::exists(dir / "in.squeezed.wav"));
  }
}

}  // namespace
