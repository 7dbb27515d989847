// The cloud voice service's exchange: requests as sent, error replies as failures and
// messages, the voices list, and the key in the keyring or the developer's key file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/secrets/fake_secret_store.h"
#include "readaloud/eleven_labs.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"

namespace dorvu::readaloud {
namespace {

using nlohmann::json;
namespace E = ElevenLabs;
using K = E::FailureKind;

// Each row pairs a status and body with the failure they must give. The body can outrank the
// status: a 401 naming missing_permissions is missingPermission while a bare 401 is invalidKey,
// and a 500 naming quota_exceeded is noCredits. Where the body gives nothing usable (empty, not
// JSON, or a detail that is a string and not an object), the status decides, so 429 with "not
// json" is still busy.
TEST(ElevenLabsTest, ErrorReplies_MapToFailuresAndMessages) {
  struct Case {
    int status;
    std::string body;
    E::Failure failure;
    std::string message;
  };
  const Case cases[] = {
      {401,
       R"({"detail":{"status":"missing_permissions","message":"no permission"}})",
       {K::missingPermission, 401},
       "The ElevenLabs key needs Text to Speech access"},
      {401, "", {K::invalidKey, 401}, "ElevenLabs didn't accept the API key"},
      {400, R"({"detail":{"code":"invalid_api_key"}})", {K::invalidKey, 400}, "ElevenLabs didn't accept the API key"},
      {402, "", {K::noCredits, 402}, "Your ElevenLabs credits are used up"},
      {500, R"({"detail":{"status":"quota_exceeded"}})", {K::noCredits, 500}, "Your ElevenLabs credits are used up"},
      {429, "not json", {K::busy, 429}, "ElevenLabs is busy, try again in a moment"},
      {404,
       R"({"detail":{"code":"voice_not_found"}})",
       {K::voiceNotFound, 404},
       "That voice isn't in your ElevenLabs account"},
      {404,
       R"({"detail":{"status":"voice missing"}})",
       {K::voiceNotFound, 404},
       "That voice isn't in your ElevenLabs account"},
      {404, "{}", {K::failed, 404}, "ElevenLabs couldn't read it (404)"},
      {403,
       R"({"detail":"plain text detail"})",
       {K::missingPermission, 403},
       "The ElevenLabs key needs Text to Speech access"},
      {0, "", {K::failed, 0}, "ElevenLabs couldn't read it (0)"},
      // The comparisons are case-sensitive: "Permission" is no permission text.
      {500, R"({"detail":{"status":"Permission"}})", {K::failed, 500}, "ElevenLabs couldn't read it (500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const E::Failure f = E::failure(c.status, c.body);
    EXPECT_EQ(f, c.failure);
    EXPECT_EQ(f.message(), c.message);
  }
  // The name carries the status for the catch-all kind, where it tells failures apart; busy goes
  // by its kind alone, though it holds 429 too.
  EXPECT_EQ(E::Failure({K::failed, 500}).name(), "failed(500)");
  EXPECT_EQ(E::Failure({K::busy, 429}).name(), "busy");
}

// An entry needs a string voice_id to be kept, so the number 7 and the absent id drop out without
// spoiling the rest. A missing category does not count as premade, which keeps "adam". Plain byte
// order would put "Zoe" before "adam", since capitals sort first.
TEST(ElevenLabsTest, VoicesReply_LeavesOutPremadeAndSortsWithoutCase) {
  const std::string body = R"({"voices":[
      {"voice_id":"z1","name":"Zoe","category":"cloned"},
      {"voice_id":"p1","name":"Aaron","category":"premade"},
      {"voice_id":"a1","name":"adam"},
      {"voice_id":7,"name":"Broken"},
      {"name":"No id"}]})";
  EXPECT_EQ(E::voices(body), (std::vector<E::Voice>{{"a1", "adam"}, {"z1", "Zoe"}}));
  // A reply of the wrong shape gives an empty list and does not throw: an array at the top, text
  // that is no JSON, and a "voices" that is a string.
  EXPECT_TRUE(E::voices("[]").empty());
  EXPECT_TRUE(E::voices("not json").empty());
  EXPECT_TRUE(E::voices(R"({"voices":"none"})").empty());
}

// The input is deliberately out of name order, B before A, so a filter that also sorted would fail
// here.
TEST(ElevenLabsTest, WithoutStarters_KeepsTheOwnVoicesInOrder) {
  const std::vector<E::Voice> mixed{{"mine2", "B"}, {"EXAVITQu4vr4xnSDxMaL", "Sarah"}, {"mine1", "A"}};
  EXPECT_EQ(E::withoutStarters(mixed), (std::vector<E::Voice>{{"mine2", "B"}, {"mine1", "A"}}));
  // An assertion that stops the test, because front() and back() on an empty list would be
  // undefined.
  ASSERT_EQ(E::starterVoices().size(), 8u);
  EXPECT_EQ(E::starterVoices().front().name, "Sarah");
  EXPECT_EQ(E::starterVoices().back().id, "JBFqnCBsd6RMkjVDRZzb");
}

TEST(ElevenLabsTest, SpeechRequest_CarriesLanguageOnlyForFastModelsAndNeighboursWhenGiven) {
  E::SpeechInput in;
  in.voiceID = "voice/../x y";
  in.text = "Hej då";
  in.language = "sv";
  in.model = "eleven_multilingual_v2";
  // Above the upper bound: the body below must carry 1.2.
  in.speed = 1.5;
  // Empty but set: it must be left out of the body just as an unset one is.
  in.previousText = "";
  in.nextText = "Nästa";
  // The base address ends in a slash here and has none in the later requests; the path must come
  // out with a single slash either way.
  const http::Request r = E::speechRequest("https://tts.example/", "secret-key", in);
  EXPECT_EQ(r.method, "POST");
  // The voice id is one path component, whatever it holds.
  EXPECT_EQ(r.url, "https://tts.example/v1/text-to-speech/voice%2F..%2Fx%20y/stream?output_format=pcm_24000");
  EXPECT_EQ(r.timeoutSeconds, 30);
  EXPECT_EQ(r.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"xi-api-key", "secret-key"}, {"Content-Type", "application/json"}, {"Accept", "audio/pcm"}}));
  // Compared as text, which works because nlohmann::json writes object keys in sorted order. The
  // language was set to "sv" but is absent, as this model does not take it.
  EXPECT_EQ(
      r.body,
      R"({"model_id":"eleven_multilingual_v2","next_text":"Nästa","text":"Hej då","voice_settings":{"speed":1.2}})");

  in.model = "eleven_flash_v2_5";
  // Zero stands for normal speed and is not clamped to the lower bound: it gives 1.0, whereas 0.5
  // gives 0.7.
  in.speed = 0;
  in.nextText.reset();
  const json body = json::parse(E::speechRequest("https://tts.example", "k", in).body);
  EXPECT_EQ(body["language_code"], "sv");
  EXPECT_EQ(body["voice_settings"]["speed"], 1.0);
  EXPECT_FALSE(body.contains("next_text"));
  EXPECT_FALSE(body.contains("previous_text"));
}

TEST(ElevenLabsTest, VoicesRequest_AndTheCostRates) {
  const http::Request r = E::voicesRequest("https://tts.example", "k");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "https://tts.example/v1/voices");
  EXPECT_EQ(r.timeoutSeconds, 15);
  EXPECT_DOUBLE_EQ(E::dollarsPer1000Characters("eleven_flash_v2_5"), 0.04);
  EXPECT_DOUBLE_EQ(E::dollarsPer1000Characters("eleven_turbo_v2"), 0.04);
  EXPECT_DOUBLE_EQ(E::dollarsPer1000Characters("eleven_v3"), 0.08);
  EXPECT_DOUBLE_EQ(E::clampedSpeed(0.5), 0.7);
}

class ElevenLabsKeyTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the directory must exist before the
  // logger takes a path in it, and the helper goes before the logger it was given.
  test::TempDir dir;
  DorvuLogger logger{{dir / "logs", true}};
  // Not owned: it points into the store that the helper holds, so it is valid only while
  // `keychain` lives.
  FakeSecretStore* store = nullptr;
  std::unique_ptr<KeychainHelper> keychain;
  void SetUp() override {
    auto s = std::make_unique<FakeSecretStore>();
    // Taken before the move, which leaves `s` empty.
    store = s.get();
    keychain = std::make_unique<KeychainHelper>(std::move(s), dir / "backend", logger);
  }
};

TEST_F(ElevenLabsKeyTest, SaveTrims_ReadFinds_BlankDeletes) {
  using Kind = KeychainHelper::APIKeyLookup::Kind;
  EXPECT_EQ(E::readKey(*keychain).kind, Kind::Missing);
  ASSERT_TRUE(E::saveKey(*keychain, "  sk_123 \n"));
  EXPECT_EQ(E::readKey(*keychain), (KeychainHelper::APIKeyLookup{Kind::Found, "sk_123"}));
  EXPECT_TRUE(E::saveKey(*keychain, "   "));
  EXPECT_EQ(E::readKey(*keychain).kind, Kind::Missing);
  // Deleting what is not there is no failure.
  EXPECT_TRUE(E::saveKey(*keychain, ""));
  // A keyring that will not remove the key: a blank save fails and the key is still read.
  ASSERT_TRUE(E::saveKey(*keychain, "sk_kept"));
  // From here the switches on the fake build on each other, so the order of the steps matters.
  store->failRemoves(true);
  EXPECT_FALSE(E::saveKey(*keychain, " \n"));
  EXPECT_EQ(E::readKey(*keychain), (KeychainHelper::APIKeyLookup{Kind::Found, "sk_kept"}));
  store->failRemoves(false);
  store->failWrites(true);
  EXPECT_FALSE(E::saveKey(*keychain, "sk_new"));
  // A keyring that refuses the read must be told apart from one without a key: Unreadable, not
  // Missing.
  store->forceReadStatus(SecretRead::Status::Denied);
  EXPECT_EQ(E::readKey(*keychain).kind, Kind::Unreadable);
}

// Once a file is given, it alone decides. The keyring holds a different key throughout, so any
// fallback to it would show up as "from-keyring".
TEST_F(ElevenLabsKeyTest, DeveloperKeyFile_TakesTheFirstKeyLineAndLeavesTheKeyringAlone) {
  using Kind = KeychainHelper::APIKeyLookup::Kind;
  ASSERT_TRUE(E::saveKey(*keychain, "from-keyring"));
  const auto file = dir / "keys.env";
  std::ofstream(file) << "# keys\n\nOTHER=1\nELEVENLABS_API_KEY=from-file\nELEVENLABS_API_KEY=second\n";
  // Counted after the save, so that only reads made by the lookup itself can change the number.
  const int before = store->reads();
  EXPECT_EQ(E::readKey(*keychain, file), (KeychainHelper::APIKeyLookup{Kind::Found, "from-file"}));
  EXPECT_EQ(store->reads(), before);
  // Opening the stream again truncates the file, and the temporary closes at the end of the
  // statement, so the text is on disk before the lookup. An empty value is Missing, as is an
  // absent file.
  std::ofstream(file) << "ELEVENLABS_API_KEY=\n";
  EXPECT_EQ(E::readKey(*keychain, file).kind, Kind::Missing);
  EXPECT_EQ(E::readKey(*keychain, dir / "absent").kind, Kind::Missing);
}

}  // namespace
}  // namespace dorvu::readaloud
