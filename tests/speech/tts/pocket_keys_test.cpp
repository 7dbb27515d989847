// PocketTTS feature-name discovery from model descriptions.
#include <gtest/gtest.h>

#include "speech/tts/pocket/pocket_tts_keys.h"

using namespace sonvexa;
using namespace sonvexa::tts;

namespace {

// Checks how feature names are discovered from model descriptions alone, with no model behind
// them. The two helpers build a description from names and shapes, the tests hand it to a discover
// function, and the result or the exact error text is compared. Outputs are listed out of order on
// purpose, so that a discovery relying on listing order would fail. The layer-key tests cover
// caches, positions and the optional transformer and end-of-speech outputs; the Mimi tests cover
// the pairing of state inputs with outputs.
FeatureDescription array(const std::string& name, Shape shape) {
  FeatureDescription f;
  f.name = name;
  f.shape = std::move(shape);
  return f;
}

ModelDescription model(std::vector<FeatureDescription> inputs, std::vector<FeatureDescription> outputs) {
  ModelDescription d;
  FunctionDescription f;
  f.name = "main";
  f.inputs = std::move(inputs);
  f.outputs = std::move(outputs);
  // One function named "main" carries all the features, in the order given, so a test controls the
  // listing order that discovery sees.
  d.functions.push_back(std::move(f));
  return d;
}

const Shape kCache{2, 1, 512, 16, 64};

}  // namespace

TEST(PocketTtsLayerKeys, SortsCachesByLayerAndPositionsByNumber) {
  // By the rule (n - 1) / 2, names 1 and 2 both fall to layer 0 and 5 to layer 2. The expected
  // order puts new_cache_1_b ahead of new_cache_2_a although it is listed later, and the cache
  // without a number goes last. The output "x" matches none of the wanted shapes and must be
  // ignored.
  auto d = model({}, {array("new_cache_5_x", kCache), array("other_cache", kCache), array("new_cache_2_a", kCache),
                      array("new_cache_1_b", kCache), array("pos_10", {1}), array("pos_2", {1}), array("pos", {1}),
                      array("pos_1", {1}), array("t", {1, 1, 1024}), array("e", {1, 1, 1}), array("x", {3})});
  auto keys = PocketTtsLayerKeys::discover(d, "flowlm_step", 4, true);
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(keys->cacheKeys,
            (std::vector<std::string>{"new_cache_1_b", "new_cache_2_a", "new_cache_5_x", "other_cache"}));
  // A plain text sort would put pos_10 before pos_2; the trailing number decides, and a name
  // without one goes last.
  EXPECT_EQ(keys->positionKeys, (std::vector<std::string>{"pos_1", "pos_2", "pos_10", "pos"}));
  EXPECT_EQ(keys->transformerOut, "t");
  EXPECT_EQ(keys->eosLogit, "e");
  EXPECT_FALSE(keys->vCacheKeys);

  // The same outputs are present, but without the flag the transformer and end-of-speech keys must
  // stay unset.
  auto cond = PocketTtsLayerKeys::discover(d, "cond_prefill", 4, false);
  ASSERT_TRUE(cond);
  EXPECT_FALSE(cond->transformerOut);
  EXPECT_FALSE(cond->eosLogit);
}

TEST(PocketTtsLayerKeys, Failures) {
  // Six valid layers, cache and position alternating, so that each case below can spoil one thing:
  // the first element is a cache and the last a position.
  std::vector<FeatureDescription> six;
  for (int i = 0; i < 6; ++i) {
    six.push_back(array("new_cache_" + std::to_string(2 * i + 1), kCache));
    six.push_back(array("p" + std::to_string(i), {1}));
  }
  auto withTransformer = six;
  // Only the transformer output is added, so the message must report which of the two is there and
  // which is not.
  withTransformer.push_back(array("t", {1, 1, 1024}));
  auto missing = PocketTtsLayerKeys::discover(model({}, withTransformer), "flowlm_step", 6, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(PocketTtsLayerKeys::DiscoveryError::MissingFlowLMOutputs));
  EXPECT_EQ(missing.error().message, "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");

  auto five = six;
  five.erase(five.begin());  // one cache fewer; positions are not looked at then
  // Takes away a position as well, leaving five of each; the error must still be about the caches.
  five.pop_back();
  auto shape = PocketTtsLayerKeys::discover(model({}, five), "cond_prefill", 6, false);
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().message, "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5");

  auto noPosition = six;
  noPosition.pop_back();
  auto position = PocketTtsLayerKeys::discover(model({}, noPosition), "cond_prefill", 6, false);
  ASSERT_FALSE(position);
  EXPECT_EQ(position.error().message,
            "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs");
}

TEST(PocketTtsLayerKeys, FixedNames) {
  auto keys = PocketTtsLayerKeys::fixedNames(2, false);
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
  EXPECT_EQ(*keys.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
  EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
  EXPECT_FALSE(keys.transformerOut);
  // With zero layers the separate value-cache list is present but empty, which differs from the
  // unset list that discovery gives for combined caches.
  auto empty = PocketTtsLayerKeys::fixedNames(0, true);
  EXPECT_TRUE(empty.cacheKeys.empty());
  EXPECT_TRUE(empty.vCacheKeys->empty());
  EXPECT_EQ(empty.transformerOut, "transformer_out");
  EXPECT_EQ(empty.eosLogit, "is_eos");
}

TEST(PocketTtsLayerKeys, NumberHelpers) {
  EXPECT_EQ(pocketTtsCacheLayerIndex("new_cache_1_x"), 0);
  // (4 - 1) / 2 is 1 in integer division, so names 3 and 4 share layer 1.
  EXPECT_EQ(pocketTtsCacheLayerIndex("new_cache_4"), 1);
  EXPECT_EQ(pocketTtsCacheLayerIndex("new_cache_-1_x"), -1);  // (-2)/2 truncates to -1
  EXPECT_FALSE(pocketTtsCacheLayerIndex("new_cache_x"));
  EXPECT_FALSE(pocketTtsCacheLayerIndex("cache_1"));
  EXPECT_EQ(pocketTtsTrailingNumber("var_12"), 12);
  EXPECT_FALSE(pocketTtsTrailingNumber("var_\u0663"));  // an Arabic-Indic digit counts but does not parse
  // Twenty digits do not fit in 64 bits; the result is no number rather than a wrapped one.
  EXPECT_FALSE(pocketTtsTrailingNumber("var_99999999999999999999"));
  EXPECT_FALSE(pocketTtsTrailingNumber("var"));
}

TEST(PocketTtsMimiKeys, PairsStatesByNameThenByShapeInTableOrder) {
  // Two state inputs share the shape [1, 512, 6], so shape alone cannot pair them. The outputs of
  // that shape are taken by rising number, var_7 before var_12 despite the listing, and each is
  // used once. attn0_cache is paired by name even though its output has another shape.
  auto d = model({array("latent", {1, 32}), array("conv0_prev", {1, 512, 6}), array("res0_conv0_prev", {1, 512, 6}),
                  array("attn0_cache", {2, 1, 8, 64}), array("extra", {3})},
                 {array("var_12", {1, 512, 6}), array("attn0_cache", {9}), array("audio", {1, 1, 1920}),
                  array("var_7", {1, 512, 6}), array("audio2", {1, 1, 1920})});
  auto keys = PocketTtsMimiKeys::discover(d);
  ASSERT_TRUE(keys) << keys.error().message;
  // Two outputs have the audio shape; the first one listed wins.
  EXPECT_EQ(keys->audioOutput, "audio");
  ASSERT_EQ(keys->stateMapping.size(), 3u);
  EXPECT_EQ(keys->stateMapping[0].input, "attn0_cache");
  EXPECT_EQ(keys->stateMapping[0].output, "attn0_cache");
  EXPECT_EQ(keys->stateMapping[1].input, "conv0_prev");
  EXPECT_EQ(keys->stateMapping[1].output, "var_7");
  EXPECT_EQ(keys->stateMapping[2].input, "res0_conv0_prev");
  EXPECT_EQ(keys->stateMapping[2].output, "var_12");
  EXPECT_EQ(keys->stateShapes.size(), 4u);  // "extra" has a shape but is never fed
  EXPECT_FALSE(keys->stateShapes.count("latent"));
}

TEST(PocketTtsMimiKeys, Failures) {
  // [1, 1920] holds as many samples as the expected shape but has one dimension fewer, so it does
  // not count as audio.
  auto noAudio = PocketTtsMimiKeys::discover(model({array("latent", {1, 32})}, {array("a", {1, 1920})}));
  ASSERT_FALSE(noAudio);
  EXPECT_EQ(noAudio.error().message, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  // The shapes differ only in the last dimension, 5 against 6, which must be enough to refuse the
  // pairing.
  auto unmatched = PocketTtsMimiKeys::discover(
      model({array("conv0_prev", {1, 512, 6})}, {array("audio", {1, 1, 1920}), array("var_1", {1, 512, 5})}));
  ASSERT_FALSE(unmatched);
  EXPECT_TRUE(unmatched.error().is(PocketTtsMimiKeys::DiscoveryError::UnmatchedStateInput));
  EXPECT_EQ(unmatched.error().message,
            "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_prev'");
}
