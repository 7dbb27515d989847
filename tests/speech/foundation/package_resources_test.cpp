/*
 * Checks how the resource bundle is located and which defaults the audio components start with.
 * The search walks an ordered list of folders and takes the first that holds the bundle as a
 * directory; failing that, bundle and resource return an error. The folder tests build their own
 * tree in a temporary directory, while the missing-bundle test depends on the real folders around
 * the test executable.
 */
#include "speech/foundation/package_resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/foundation/audio_converter.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using dorvu::test::TempDir;

TEST(PackageResourcesTest, FindBundle_FirstCandidateThatHoldsItWins) {
  TempDir dir;
  const auto app = dir / "app-resources", code = dir / "code-resources", exe = dir / "bin";
  for (const auto& p : {app, code, exe}) std::filesystem::create_directories(p);
  std::filesystem::create_directory(code / "Sonvexa_Sonvexa.bundle");
  // The bundle exists only under the code folder at this point, so the search must pass over a
  // folder that does not exist and one that is empty.
  EXPECT_EQ(PackageResources::findBundle({dir / "missing", app, code, exe}), code / "Sonvexa_Sonvexa.bundle");
  std::filesystem::create_directory(app / "Sonvexa_Sonvexa.bundle");
  EXPECT_EQ(PackageResources::findBundle({app, code, exe}), app / "Sonvexa_Sonvexa.bundle");
  // A plain file of that name is not a bundle.
  std::ofstream(exe / "Sonvexa_Sonvexa.bundle") << "x";
  EXPECT_FALSE(PackageResources::findBundle({exe}));
  EXPECT_FALSE(PackageResources::findBundle({}));
}

// For an executable in /x/bin the first candidate is /x/share/dorvu and the last is /x/bin itself.
TEST(PackageResourcesTest, Candidates_AreAppResourcesPackageResourcesThenExecutableFolder) {
  const auto candidates = PackageResources::candidateFolders();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].filename(), "dorvu");
  EXPECT_EQ(candidates[1].filename(), "sonvexa");
  EXPECT_EQ(candidates[0].parent_path(), candidates[2].parent_path() / "share");
}

TEST(PackageResourcesTest, MissingBundle_IsAnErrorNotAnExit) {
  // The test executable's folders hold no bundle.
  auto b = PackageResources::bundle();
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(PackageResourcesError::BundleNotFound));
  EXPECT_EQ(b.error().message, "unable to find bundle named Sonvexa_Sonvexa");
  // The resource lookup needs the bundle first, so it reports the same error kind and not one
  // about the resource.
  auto r = PackageResources::resource("luxtts_en_us_lexicon", "tsv");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(PackageResourcesError::BundleNotFound));
}

TEST(PackageDefaultsTest, ComponentsStartWithTheirDeclaredValues) {
  const AudioConverter converter;
  EXPECT_EQ(converter.targetFormat(), (AudioFormat{16000, 1, AudioFormat::CommonFormat::Float32, false}));

  const AudioMelSpectrogram mel;
  const auto& c = mel.config();
  EXPECT_EQ(c.sampleRate, 16000);
  EXPECT_EQ(c.nFFT, 512);
  EXPECT_EQ(c.hopLength, 160);
  EXPECT_EQ(c.winLength, 400);
  EXPECT_EQ(c.nMels, 128);
  EXPECT_EQ(mel.fMin(), 0.0f);
  EXPECT_EQ(mel.fMax(), 8000.0f);
  EXPECT_EQ(c.preemph, 0.97f);
  // ldexp builds 2^-24 exactly, so the comparison needs no tolerance.
  EXPECT_EQ(c.logFloor, std::ldexp(1.0f, -24));
  EXPECT_EQ(c.logFloorMode, AudioMelSpectrogram::LogFloorMode::Additive);
  EXPECT_EQ(c.padTo, 1);
  EXPECT_FALSE(c.windowPeriodic);

  // Every owner gets its own optimiser with its own pool.
  AlignedArrayPool first, second;
  // A buffer taken from one pool must not be counted in the other, which would happen if pools
  // shared static state.
  ASSERT_TRUE(first.getPooledBuffer("k", {4}, DataType::Float32));
  EXPECT_EQ(first.pooledBufferCount(), 1u);
  EXPECT_EQ(second.pooledBufferCount(), 0u);
}

}  // namespace
}  // namespace sonvexa
