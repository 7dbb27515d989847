// PocketTTS language-pack and voice downloads against a fake model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "hub_registry.h"
#include "pocket_fixtures.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"
#include "speech/tts/pocket/pocket_tts_resource_downloader.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using Downloader = PocketTtsResourceDownloader;
namespace fs = std::filesystem;

namespace {

// The fake hub must publish under the same repository name that the downloader asks for, or every
// lookup would miss.
const std::string kRepo = "Morvane/pocket-tts-coreml";

// Reads in binary so that bytes compare exactly. A missing file reads as an empty string, so a
// match with non-empty content also proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Publishes an English pack holding more than any one configuration needs, so that tests can check
// what is left out as well as what is fetched. Each test gets a new fixture, and with it an empty
// cache directory and its own hub.
class PocketTtsDownloads : public ::testing::Test {
 protected:
  PocketTtsDownloads() {
    const std::string pack = "v2.1/english/";
    // Both step models and an alternative prefill are published side by side; the precision and
    // placement asked for decide which of them are downloaded.
    for (const char* bundle : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc",
                               "cond_prefill_ane.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"}) {
      // The bundle name at the end makes each coremldata.bin differ from the others.
      hub.addFile(kRepo, "main", pack + bundle + "/coremldata.bin", std::string(64, 'm') + bundle);
      hub.addFile(kRepo, "main", pack + bundle + "/weights/weight.bin", std::string(4096, 'w'));
    }
    hub.addFile(kRepo, "main", pack + "constants_bin/bos_emb.bin", std::string(128, 'b'), {}, true);
    // The voice is built with one layer, which the voice test later reads back as layers.size() ==
    // 1.
    hub.addFile(kRepo, "main", pack + "constants_bin/alba.safetensors", pocket_test::voiceFile(1, 2));
    // This and verify.wav are strays in the pack directory that a download must pass over.
    hub.addFile(kRepo, "main", pack + "constants/old.bin", "x");
    hub.addFile(kRepo, "main", pack + "verify.wav", "x");
  }
  // Language, placement and cache root are fixed, so repeated calls within a test meet the pack
  // left by the earlier call. Only the precision varies.
  Result<fs::path> ensure(PocketTtsPrecision precision = PocketTtsPrecision::Fp16) {
    return Downloader::ensureModels(PocketTtsLanguage::English, dir.path(), precision, PocketTtsModelPlacement::Gpu);
  }
  models::test::FakeHub hub;
  // Declared after hub because it refers to it: members are built in this order and destroyed in
  // reverse, so the hub outlives the registry.
  models::test::FakeHubRegistry registry{hub};
  dorvu::test::TempDir dir;

 private:
};

}  // namespace

TEST_F(PocketTtsDownloads, FetchesOnlyThePlacementsFiles) {
  auto pack = ensure();
  ASSERT_TRUE(pack) << pack.error().message << " " << pack.error().detail;
  EXPECT_EQ(*pack, dir.path() / "Models" / "pocket-tts" / "v2.1" / "english");
  EXPECT_TRUE(fs::exists(*pack / "cond_prefill.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(*pack / "flowlm_step.mlmodelc" / "weights" / "weight.bin"));
  EXPECT_TRUE(fs::exists(*pack / "constants_bin" / "bos_emb.bin"));
  // All four exist on the hub, so their absence here comes from filtering and not from a failed
  // fetch.
  for (const char* skipped : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "constants", "verify.wav"}) {
    EXPECT_FALSE(fs::exists(*pack / skipped)) << skipped;
  }
  EXPECT_TRUE(Downloader::packIsComplete(
      *pack, Downloader::requiredModels(PocketTtsPrecision::Fp16, PocketTtsModelPlacement::Gpu)));
  // A complete pack is found without the network.
  const size_t before = hub.requests().size();
  models::ModelHub::setOfflineMode(true);
  auto again = ensure();
  // Offline mode is a static setting that outlasts the call, so it is switched back before the
  // assertion, which returns from the test on failure.
  models::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(PocketTtsDownloads, ATruncatedFileIsFetchedAgain) {
  auto pack = ensure();
  ASSERT_TRUE(pack);
  const fs::path weight = *pack / "mimi_decoder.mlmodelc" / "weights" / "weight.bin";
  // The file still exists but has 1000 of its 4096 bytes, so a check for presence alone would
  // accept the pack.
  fs::resize_file(weight, 1000);
  EXPECT_FALSE(Downloader::packIsComplete(
      *pack, Downloader::requiredModels(PocketTtsPrecision::Fp16, PocketTtsModelPlacement::Gpu)));
  const size_t before = hub.fileRequests();
  auto again = ensure();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(fs::file_size(weight), 4096u);
  // Without this, a file restored by some other means would pass; the count only has to grow, as
  // the number of files fetched again is not fixed here.
  EXPECT_GT(hub.fileRequests(), before);

  // Offline, the damaged pack is refused rather than handed to the loader.
  fs::resize_file(weight, 10);
  models::ModelHub::setOfflineMode(true);
  EXPECT_FALSE(ensure());
  models::ModelHub::setOfflineMode(false);
}

TEST_F(PocketTtsDownloads, CachedPackLosesTheOtherPrecisionsStep) {
  auto pack = ensure(PocketTtsPrecision::Fp16);
  ASSERT_TRUE(pack);
  // Asking for int8 downloads its step (missing) and removes the fp16 one.
  auto int8 = ensure(PocketTtsPrecision::Int8);
  ASSERT_TRUE(int8) << int8.error().message;
  // The path from the fp16 call still applies, because both precisions share one pack directory.
  // That is why the unused step can be removed from it.
  EXPECT_TRUE(fs::exists(*pack / "flowlm_stepv2.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(fs::exists(*pack / "flowlm_step.mlmodelc"));
}

TEST_F(PocketTtsDownloads, VoicesAreFetchedWholeOrNotAtAll) {
  // Not a full pack: ensureVoice needs only a root with constants_bin, and it finds the hub folder
  // from the language.
  const fs::path root = dir.path() / "pack";
  fs::create_directories(root / "constants_bin");
  auto voice = Downloader::ensureVoice("al-ba!", PocketTtsLanguage::English, root);
  // "al-ba!" is looked for as alba.safetensors.
  ASSERT_TRUE(voice) << voice.error().message << " " << voice.error().detail;
  // A parsed snapshot shows that the file was read as a voice and not merely saved.
  EXPECT_EQ(voice->cacheSnapshot->layers.size(), 1u);
  EXPECT_EQ(slurp(root / "constants_bin" / "alba.safetensors"), pocket_test::voiceFile(1, 2));

  // The hub has no such voice. Neither the final file nor the partial .download may remain, since
  // a leftover under the final name could pass for a cached voice on the next call.
  auto missing = Downloader::ensureVoice("marius", PocketTtsLanguage::English, root);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(fs::exists(root / "constants_bin" / "marius.safetensors"));
  EXPECT_FALSE(fs::exists(root / "constants_bin" / "marius.safetensors.download"));

  // No usable character is left once the punctuation is dropped, so the name is rejected; the
  // message quotes it as it was given.
  auto invalid = Downloader::ensureVoice("!!!", PocketTtsLanguage::English, root);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().detail, "Invalid voice name: !!!");
}

TEST_F(PocketTtsDownloads, CachedPacksGetTheFilesEarlierVersionsLacked) {
  std::vector<std::string> lines;
  AppLogger::installSink([&lines](const AppLogger::Record& r) {
    // Other categories are ignored, and each message is copied into a string of its own so that it
    // can be searched after the logging call has returned.
    if (r.category == "PocketTtsResourceDownloader") lines.emplace_back(r.message);
  });
  const auto logged = [&lines](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  // Starts without bos_before_voice.bin and speaker_proj_weight.bin, so the first download gives a
  // pack that lacks both, like an older cached one.
  const std::string deep = "v2.1/german_24l/";
  for (const char* bundle :
       {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"}) {
    hub.addFile(kRepo, "main", deep + bundle + "/coremldata.bin", std::string(64, 'm') + bundle);
  }
  hub.addFile(kRepo, "main", deep + "constants_bin/bos_emb.bin", std::string(128, 'b'));
  // Lives at the root of the repository, outside any language pack, and is expected at the root of
  // the local cache too.
  hub.addFile(kRepo, "main", "encoder_recover_pinv.bin", std::string(40, 'p'));
  const fs::path repoRoot = dir.path() / "Models" / "pocket-tts";

  // A fresh 24-layer download fetches the inverse beside the packs, and nothing into the pack.
  auto german = Downloader::ensureModels(PocketTtsLanguage::German24L, dir.path(), PocketTtsPrecision::Fp16,
                                         PocketTtsModelPlacement::Gpu);
  ASSERT_TRUE(german) << german.error().message;
  EXPECT_EQ(slurp(repoRoot / "encoder_recover_pinv.bin"), std::string(40, 'p'));
  EXPECT_TRUE(logged("Wrote encoder_recover_pinv.bin (40 bytes)"));
  EXPECT_FALSE(fs::exists(*german / "constants_bin" / "bos_before_voice.bin"));

  // Once cached, the pack gets the two constants that packs of earlier versions lack.
  hub.addFile(kRepo, "main", deep + "constants_bin/bos_before_voice.bin", std::string(4096, 'v'));
  hub.addFile(kRepo, "main", deep + "constants_bin/speaker_proj_weight.bin", std::string(12, 's'));
  // The same request again, now with a cached pack and a hub that has the two constants: only the
  // backfill can bring them in, as the model files are already present.
  ASSERT_TRUE(Downloader::ensureModels(PocketTtsLanguage::German24L, dir.path(), PocketTtsPrecision::Fp16,
                                       PocketTtsModelPlacement::Gpu));
  EXPECT_EQ(slurp(*german / "constants_bin" / "bos_before_voice.bin"), std::string(4096, 'v'));
  EXPECT_EQ(slurp(*german / "constants_bin" / "speaker_proj_weight.bin"), std::string(12, 's'));
  EXPECT_TRUE(logged("Backfilling bos_before_voice.bin for cached german_24l pack..."));
  EXPECT_TRUE(logged("Wrote bos_before_voice.bin (4096 bytes)"));
  EXPECT_TRUE(logged("Backfilled speaker_proj_weight.bin for german_24l (12 bytes)"));

  // A 6-layer pack the hub has no such file for still loads, with a warning.
  ASSERT_TRUE(ensure());
  // The first call downloads the pack and this one finds it cached, which is the case the backfill
  // handles. It must succeed even though the constant cannot be fetched.
  ASSERT_TRUE(ensure());
  // Replaces the sink, which holds a reference to the local lines, before lines goes out of scope.
  AppLogger::installSink({});
  // Only the start and end are compared, because the text between them is the underlying error,
  // whose wording is not this test's concern.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Failed to backfill bos_before_voice.bin for english: ") &&
           l.ends_with(
               ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices "
               "are unaffected.");
  }));
  // The hub has no such file for English, so a failed attempt must not leave one behind either.
  EXPECT_FALSE(fs::exists(dir.path() / "Models" / "pocket-tts" / "v2.1" / "english" / "constants_bin" /
                          "speaker_proj_weight.bin"));
}

// Directory names must match whole, not by prefix: cond_prefill_ane is skipped although
// cond_prefill is required, and constants is skipped while constants_bin is kept. A .mlpackage is
// skipped both as an entry and for the files inside it.
TEST(PocketTtsDownloadFilter, SkipsOtherVariantsAndStrayFiles) {
  const auto required = Downloader::requiredModels(PocketTtsPrecision::Fp16, PocketTtsModelPlacement::Gpu);
  struct Case {
    const char* path;
    bool skip;
  };
  for (const Case& c :
       {Case{"v2.1/english/cond_prefill_ane.mlmodelc/model.mil", true},
        Case{"v2.1/english/cond_prefill.mlmodelc/model.mil", false}, Case{"v2.1/english/constants/x.bin", true},
        Case{"v2.1/english/constants_bin/bos_emb.bin", false}, Case{"v2.1/english/model.mlpackage", true},
        Case{"v2.1/english/model.mlpackage/Data/x", true}, Case{"v2.1/english/.DS_Store", true},
        Case{"v2.1/english/verify.wav", true}}) {
    EXPECT_EQ(Downloader::shouldSkipPackFile(c.path, required), c.skip) << c.path;
  }
  // The step model's name depends on both settings: the accelerator placement takes the _ane step
  // at fp16, and int8 on the GPU takes the v2 step.
  EXPECT_EQ(Downloader::requiredModels(PocketTtsPrecision::Fp16, PocketTtsModelPlacement::Accelerator)
                .count("flowlm_step_ane.mlmodelc"),
            1u);
  EXPECT_EQ(Downloader::requiredModels(PocketTtsPrecision::Int8, PocketTtsModelPlacement::Gpu)
                .count("flowlm_stepv2.mlmodelc"),
            1u);
}

TEST_F(PocketTtsDownloads, MimiEncodersForCloning) {
  // The shared encoder sits at the root of the repository, while the German one below belongs to
  // its language pack and has another name.
  hub.addFile(kRepo, "main", "mimi_encoderv2.mlmodelc/coremldata.bin", std::string(64, 'e'));
  hub.addFile(kRepo, "main", "mimi_encoderv2.mlmodelc/weights/weight.bin", std::string(256, 'w'));
  hub.addFile(kRepo, "main", "v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin", std::string(64, 'g'));

  auto shared = Downloader::ensureMimiEncoder(dir.path());
  ASSERT_TRUE(shared) << shared.error().message << " " << shared.error().detail;
  EXPECT_EQ(*shared, dir.path() / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc");
  EXPECT_EQ(slurp(*shared / "weights" / "weight.bin"), std::string(256, 'w'));
  // Taken after the first fetch, so an equal count later shows that the second call requested no
  // files.
  const size_t fetched = hub.fileRequests();
  ASSERT_TRUE(Downloader::ensureMimiEncoder(dir.path()));
  EXPECT_EQ(hub.fileRequests(), fetched);  // found in the cache

  auto german = Downloader::ensurePackMimiEncoder(PocketTtsLanguage::German, dir.path());
  ASSERT_TRUE(german);
  // Two layers are checked: the result says whether the lookup worked, and the optional inside it
  // says whether the pack has an encoder of its own.
  ASSERT_TRUE(*german);
  EXPECT_EQ(**german, dir.path() / "Models" / "pocket-tts" / "v2.1" / "german" / "mimi_encoderv3.mlmodelc");
  EXPECT_TRUE(fs::exists(**german / "coremldata.bin"));

  // The hub has no encoder for this pack: none, so the caller falls back to the shared one.
  auto italian = Downloader::ensurePackMimiEncoder(PocketTtsLanguage::Italian, dir.path());
  // Having no encoder is a success with an empty optional, not an error, so callers can tell it
  // from a failed download.
  ASSERT_TRUE(italian) << italian.error().message;
  EXPECT_FALSE(*italian);
}

TEST_F(PocketTtsDownloads, SingleFilesComeFromMainWhateverThePin) {
  // The hub only has "main"; a pin must not send voices or backfills elsewhere.
  models::ModelRegistry::setRevisionOverrides({{kRepo, "pinned"}});
  hub.addFile(kRepo, "main", "encoder_recover_pinv.bin", std::string(40, 'p'));
  const fs::path root = dir.path() / "pack";
  fs::create_directories(root / "constants_bin");
  auto voice = Downloader::ensureVoice("alba", PocketTtsLanguage::English, root);
  ASSERT_TRUE(voice) << voice.error().message << " " << voice.error().detail;
  EXPECT_EQ(slurp(root / "constants_bin" / "alba.safetensors"), pocket_test::voiceFile(1, 2));
  // Here the directory passed in receives the file directly, without the Models/pocket-tts folders
  // that ensureModels adds.
  auto pinv = Downloader::fetchEncoderRecoverPinv(dir.path());
  ASSERT_TRUE(pinv) << pinv.error().message;
  EXPECT_EQ(slurp(dir.path() / "encoder_recover_pinv.bin"), std::string(40, 'p'));
}
