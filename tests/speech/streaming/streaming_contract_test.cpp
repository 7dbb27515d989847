/*
 * Runs the same sequence over five recognisers through their common interface: queue audio, try to
 * decode, reset, clean up, all without loading a model. A table supplies a factory for each
 * recogniser and the names expected in its log line. One flag marks the recogniser that decodes
 * nothing until finish(), as its processing step succeeds where the others report missing models.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/streaming_model_variant.h"
#include "speech/streaming/streaming_nemotron_asr_manager.h"
#include "speech/streaming/streaming_nemotron_multilingual_asr_manager.h"
#include "speech/streaming/streaming_unified_asr_manager.h"
#include "speech/streaming/unified_asr_manager.h"
#include "streaming_test_audio.h"

namespace sonvexa::streaming {
namespace {

using asr::testing::LogCapture;

// What every recogniser does the same way through the contract, whatever its model family:
// audio is taken before any model is loaded and only decoding needs them, and the clean-up line
// names the recogniser in its own log category.
struct Recogniser {
  std::string category, type;
  std::function<std::unique_ptr<StreamingAsrManager>()> make;
  bool decodesWhileStreaming = true;  // the offline recogniser keeps everything for finish()
};

std::vector<Recogniser> recognisers() {
  // The factories below copy this value, because they run after the function has returned and its
  // locals are gone.
  const UnifiedConfig unified = *unifiedConfig(StreamingModelVariant::parakeetUnified1120ms);
  return {
      {"StreamingEOU", "StreamingEouAsrManager", [] { return std::make_unique<StreamingEouAsrManager>(); }},
      {"NemotronStreaming", "StreamingNemotronAsrManager",
       [] { return std::make_unique<StreamingNemotronAsrManager>(); }},
      {"NemotronMultilingualStreaming", "StreamingNemotronMultilingualAsrManager",
       [] { return std::make_unique<StreamingNemotronMultilingualAsrManager>(); }},
      {"UnifiedStreaming", "StreamingUnifiedAsrManager",
       [unified] { return std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, unified); }},
      {"UnifiedOffline", "UnifiedAsrManager",
       [unified] { return std::make_unique<UnifiedAsrManager>(std::nullopt, unified); }, false},
  };
}

TEST(StreamingContractTest, EveryRecogniserQueuesWithoutModelsAndCleansUpUnderItsOwnName) {
  for (const Recogniser& c : recognisers()) {
    SCOPED_TRACE(c.type);
    // A fresh capture for each recogniser, so a clean-up line has to come from the one under test.
    LogCapture log;
    auto r = c.make();
    int calls = 0;
    r->setPartialTranscriptCallback([&](const std::string&) { ++calls; });
    // 40000 samples in ten buffers; taking them must succeed although nothing is loaded.
    for (const PcmBuffer& b : testing::buffers(std::vector<float>(40000, 0.1f), 4000)) ASSERT_TRUE(r->appendAudio(b));
    auto processed = r->processBufferedAudio();
    if (c.decodesWhileStreaming) {
      ASSERT_FALSE(processed);
      EXPECT_TRUE(processed.error().is(asr::AsrError::NotInitialized));
    } else {
      // Success here only means the audio was kept for later, as no text can come out without a
      // model.
      EXPECT_TRUE(processed);
    }
    // Neither reset() nor cleanup() may depend on loaded models, even with audio still queued.
    EXPECT_TRUE(r->reset());
    EXPECT_EQ(r->getPartialTranscript(), "");
    r->cleanup();
    EXPECT_TRUE(log.contains(c.category + ": " + c.type + " resources cleaned up"));
    // Read last, so a partial transcript reported during reset() or cleanup() would be counted as
    // well.
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
}  // namespace sonvexa::streaming
