/*
 * Pins the model repository catalogue to literal expectations, so that a changed name, path or
 * file set shows up as a failed test. The Repo tests check where a repository lives remotely,
 * which sub path it uses and which local folder it maps to. The RequiredModels tests check the set
 * of files asked for, given a repository and an optional variant string. The ModelNames tests
 * check the helpers that build single file names from precision, length or step size. Most tests
 * are tables of cases walked by one loop, and they share no state apart from an environment
 * variable set in one of them.
 */
#include <gtest/gtest.h>

#include <set>

#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

using ModelNames::NameSet;

// Checks the remote id, the optional sub path and the local folder of each row. Two repositories
// may share a remote id: kokoro and kokoroStages both use kokoro-82m-coreml, and the sub path
// "ANE" and the folder keep them apart.
TEST(RepoTest, EveryCase_HasTheCatalogueProperties) {
  struct Case {
    Repo repo;
    const char* remote;
    std::optional<std::string> sub;
    const char* folder;
  };
  // The folders are spelled out because no single rule yields them: parakeetV3 drops the "-coreml"
  // ending, both CTC rows keep it, and styletts2 leaves its sub path out of the folder altogether.
  const Case cases[] = {
      {Repo::parakeetV3, "Morvane/parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3"},
      {Repo::parakeetCtc110m, "Morvane/parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml"},
      {Repo::parakeetCtc06b, "Morvane/parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml"},
      {Repo::nemotronMultilingual, "Morvane/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt,
       "nemotron-multilingual"},
      {Repo::nemotronStreaming2240, "Morvane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms",
       "nemotron-streaming/2240ms"},
      {Repo::nemotronStreaming560, "Morvane/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms",
       "nemotron-streaming/560ms"},
      {Repo::kokoro, "Morvane/kokoro-82m-coreml", std::nullopt, "kokoro"},
      {Repo::kokoroStages, "Morvane/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
      {Repo::lseendAmi, "Morvane/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
      {Repo::styletts2, "Morvane/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
      {Repo::diarizer, "Morvane/speaker-diarization-coreml", std::nullopt, "speaker-diarization"},
      {Repo::cohereTranscribeCoreml, "Morvane/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
      {Repo::chatterboxNano, "Morvane/chatterbox-nano-coreml", std::nullopt, "chatterbox-nano"},
      {Repo::parakeetEou320, "Morvane/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
  };
  for (const Case& c : cases) {
    // Every row fails on the same source lines, so the trace is what tells which repository was
    // wrong.
    SCOPED_TRACE(rawValue(c.repo));
    EXPECT_EQ(remotePath(c.repo), c.remote);
    EXPECT_EQ(subPath(c.repo), c.sub);
    EXPECT_EQ(folderName(c.repo), c.folder);
  }
}

// Adding or removing a repository means updating the count here, and perhaps the index below. The
// slash search in the loop starts at 8 because "Morvane/" is eight characters long, so it finds
// only a second slash.
TEST(RepoTest, AllCases_AreFortyFiveWithDistinctRawValuesThatRoundTrip) {
  const auto& all = allRepos();
  // An assertion that ends the test, since the next line indexes element 21 and must not run on a
  // shorter list.
  ASSERT_EQ(all.size(), 45u);
  // Fixes the order of the list as well as its content: inserting a repository ahead of this one
  // breaks the check.
  EXPECT_EQ(all[21], Repo::diarizer);
  std::set<std::string> raws;
  for (Repo r : all) {
    const std::string raw = rawValue(r);
    EXPECT_EQ(raw, "Morvane/" + name(r));
    EXPECT_EQ(repoFromRawValue(raw), r) << raw;
    // The second member of the insert result is false for a value already in the set, which is how
    // a duplicate is caught.
    EXPECT_TRUE(raws.insert(raw).second) << raw;
    // The hub id never carries the folder; the folder is the tail of the name but for Nemotron.
    EXPECT_EQ(remotePath(r).find('/', 8), std::string::npos) << raw;
    // Compares two booleans, so it checks both directions: the diarizer must not be on "main", and
    // each other repository must be.
    EXPECT_EQ(revision(r) == "main", r != Repo::diarizer) << raw;
  }
  EXPECT_EQ(revision(Repo::diarizer), "df2625ac79a7ac6b65ad868fee6d80f320da4232");
}

// The lookup neither folds case nor trims nor adds the owner. A lower-case owner, a missing owner,
// an empty string and a trailing slash each give nullopt.
TEST(RepoTest, RawValue_MatchesExactlyOnly) {
  EXPECT_EQ(repoFromRawValue("Morvane/speaker-diarization-coreml"), Repo::diarizer);
  for (const char* text : {"morvane/speaker-diarization-coreml", "speaker-diarization-coreml", "",
                           "Morvane/speaker-diarization-coreml/"}) {
    EXPECT_EQ(repoFromRawValue(text), std::nullopt) << text;
  }
}

// The raw value keeps its hyphen, so "int8-v2" parses and "int8v2" does not. The int8 precision
// owns the plain file name, while the other two carry a suffix.
TEST(RepoTest, EncoderPrecision_RawValuesAndFiles) {
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8v2"), std::nullopt);
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), "Encoder.mlmodelc");
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8V2), "Encoder_v2.mlmodelc");
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
}

// Shows how the variant string is read by different families. For parakeetV3 and the diarizer it
// is case-sensitive: "INT4" and "Offline" do not select what "int4" and "offline" do. For
// sortformer and nemotron3Diarization the string comes back as the one file name, and
// lseendDihard2 adds ".mlmodelc" to it.
TEST(RequiredModelsTest, VariantsNarrowTheSet) {
  struct Case {
    Repo repo;
    std::optional<std::string> variant;
    // Compared as a whole, so a surplus file fails the case just as a missing one does.
    NameSet expected;
  };
  const Case cases[] = {
      {Repo::parakeetV3,
       "int4",
       {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3,
       "INT4",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::canary1bV2,
       std::nullopt,
       {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2,
       "fp16",
       {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
      {Repo::diarizer,
       "offline",
       {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
      {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", {"v3/fp16/Sortformer_v2.1.mlmodelc"}},
      {Repo::nemotron3Diarization, "x.bin", {"x.bin"}},
      {Repo::lseendDihard2, "200ms/ls_eend_dih2_200ms", {"200ms/ls_eend_dih2_200ms.mlmodelc"}},
      {Repo::chatterboxNano,
       "extended",
       {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
        "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
      {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
      {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
      {Repo::parakeetUnified,
       "offline-fp16",
       {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
        "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
      {Repo::parakeetUnified,
       "streaming-fp16",
       {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
        "metadata.json"}},
      {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
      {Repo::luxtts,
       "ane",
       {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
        "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
  };
  for (const Case& c : cases) {
    // The "(none)" text serves the trace alone; the call below still receives the empty optional.
    SCOPED_TRACE(rawValue(c.repo) + " / " + c.variant.value_or("(none)"));
    EXPECT_EQ(ModelNames::requiredModels(c.repo, c.variant), c.expected);
  }
}

// Checks sizes where listing each name would be long. A size cannot tell which names are in the
// set, so the checks after the loop look at a few of them. With styletts2 the variant "t512" needs
// 8 files and "all" needs 14, against 2 for "t64" in the test above.
TEST(RequiredModelsTest, DefaultsAndSetSizesPerFamily) {
  struct Case {
    Repo repo;
    std::optional<std::string> variant;
    size_t count;
  };
  const Case cases[] = {
      {Repo::lseendDihard2, std::nullopt, 20},
      {Repo::sortformer, std::nullopt, 7},
      {Repo::styletts2, "t512", 8},
      {Repo::styletts2, "all", 14},
      {Repo::kokoroStages, std::nullopt, 9},
      {Repo::kokoroStagesZh, std::nullopt, 10},
      {Repo::kokoroStagesJa, std::nullopt, 9},
      {Repo::inflectNano, std::nullopt, 9},
      {Repo::supertonic3, "ane-int8", 8},
      {Repo::supertonic3, "dyn-int8", 6},
      {Repo::supertonic3, std::nullopt, 6},
      {Repo::nemotronMultilingual, std::nullopt, 7},
      {Repo::nemotronStreaming560, std::nullopt, 7},
      {Repo::paraformerLargeZh, std::nullopt, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.repo) + " / " + c.variant.value_or("(none)"));
    EXPECT_EQ(ModelNames::requiredModels(c.repo, c.variant).size(), c.count);
  }
  // Naming the "standard" variant must equal giving none, so the default cannot drift away from
  // it.
  EXPECT_EQ(ModelNames::requiredModels(Repo::chatterboxNano, "standard"),
            ModelNames::requiredModels(Repo::chatterboxNano));
  EXPECT_EQ(ModelNames::requiredModels(Repo::supertonic3), ModelNames::Supertonic3::requiredFiles());
  EXPECT_TRUE(ModelNames::requiredModels(Repo::lseendAmi).count("500ms/ls_eend_ch_500ms.mlmodelc"));
  EXPECT_TRUE(ModelNames::requiredModels(Repo::supertonic3, "ane-int8")
                  .count("VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"));
}

// Runs without a variant, so it covers each repository's default set. Names must be relative and
// stay below their folder: no leading slash, and no ".." anywhere, not even inside a longer name.
TEST(RequiredModelsTest, EveryRepository_HasANonEmptySetOfSafeRelativeNames) {
  for (Repo r : allRepos()) {
    const NameSet names = ModelNames::requiredModels(r);
    EXPECT_FALSE(names.empty()) << rawValue(r);
    for (const auto& n : names) {
      // The emptiness test comes first because front() on an empty string is undefined.
      EXPECT_TRUE(!n.empty() && n.front() != '/' && n.find("..") == std::string::npos) << rawValue(r) << ": " << n;
    }
  }
}

TEST(ModelNamesTest, ComputedNames) {
  using namespace ModelNames;
  EXPECT_EQ(ASR::vocabulary(Repo::vad), "parakeet_vocab.json");
  EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
            ParakeetUnified::streamingEncoderInt8File);
  EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
            ParakeetUnified::streamingEncoderFp16File);
  EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step500ms),
            "500ms/ls_eend_ch_500ms.mlmodelc");
  // Raw values count steps of 100 ms, so 3 gives step300ms. Both 0 and 6 must give nullopt instead
  // of being clamped to a neighbour.
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(0), std::nullopt);
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(6), std::nullopt);
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(3), LSEEND::StepSize::step300ms);
  EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::highContextV2_1, Sortformer::ModelPrecision::palettized),
            "v3/palettized/SortformerDazoviHigh_v2.1.mlmodelc");
  // With neither precision nor length the plain top-level file is used. A length moves the file
  // into the variants folder and adds "_L128" to its name.
  EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
  EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, 128),
            "VectorEstimatorVariants/VectorEstimator_L128.mlmodelc");
  // The name form carries neither folder nor extension, and places the length before the
  // precision.
  EXPECT_EQ(Supertonic3::vectorEstimatorName("int8", 256), "VectorEstimator_L256_int8");
  EXPECT_TRUE(StyleTTS2::bucketModels(512).empty());
  EXPECT_EQ(Inflect::synthesizerFile(384), "synthesizer_f384.mlmodelc");
  auto pocket = PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
  EXPECT_TRUE(pocket.count("flowlm_stepv2.mlmodelc"));
  auto ane = PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::accelerator);
  EXPECT_TRUE(ane.count("flowlm_step_ane.mlmodelc"));
  // Both names must be absent: the accelerator placement replaces the step model and does not add
  // to it.
  EXPECT_FALSE(ane.count("flowlm_stepv2.mlmodelc") || ane.count("flowlm_step.mlmodelc"));
  EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::acceleratorState).size(), 3u);
}

// Surrounding white space and case are ignored, so " ANE\n" reads as "ane". An empty, unknown or
// unset value falls back to "gpu".
TEST(ModelNamesTest, LuxTtsDefaultVariant_ReadsTheTrimmedLowerCasedEnvironment) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // The first element spells out Case so that the list's element type can be deduced; the others
  // convert to it.
  for (const Case& c : {Case{" ANE\n", "ane"}, {"gpu", "gpu"}, {"", "gpu"}, {"tpu", "gpu"}, {nullptr, "gpu"}}) {
    // Built anew on each pass and destroyed before the next one sets its own value.
    test::ScopedEnv env("SONVEXA_LUXTTS_VARIANT", c.value);
    EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // Goes through requiredModels without a variant, which shows that the environment default also
  // decides the file set.
  test::ScopedEnv env("SONVEXA_LUXTTS_VARIANT", "ane");
  EXPECT_TRUE(ModelNames::requiredModels(Repo::luxtts).count("ane/FmDecoder.mlmodelc"));
}

// Changes one preset step by step. Moving context from one side to the other keeps it compatible
// as long as the sum stays the same.
TEST(ModelNamesTest, SortformerCompatibility_ComparesFramesFifoAndCache) {
  using namespace ModelNames::Sortformer;
  SortformerConfig c = SortformerConfig::preset(Variant::balancedV2);
  EXPECT_TRUE(isCompatible(Variant::balancedV2, c));
  c.chunkLeftContext = 3;
  c.chunkRightContext = 5;  // same sum of contexts
  EXPECT_TRUE(isCompatible(Variant::balancedV2, c));
  // The shifted contexts were just accepted, so the queue length alone is what turns the next
  // result to false.
  c.fifoLen = 40;
  EXPECT_FALSE(isCompatible(Variant::balancedV2, c));
  EXPECT_FALSE(isCompatible(Variant::efficientV2_1, SortformerConfig::preset(Variant::fastV2)));
  // A default-built configuration matches no bundle and must give nullopt, not some nearest
  // choice.
  SortformerConfig none;
  EXPECT_EQ(bundle(none), std::nullopt);
  EXPECT_EQ(bundle(SortformerConfig::preset(Variant::fastV2_1)), "v3/fp16/Sortformer_v2.1.mlmodelc");
}

}  // namespace
}  // namespace sonvexa::models
