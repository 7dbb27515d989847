// The NeuTTS-2E tokenizer and prompt builder against a small tokenizer.json.
#include <gtest/gtest.h>

#include "neutts_stages.h"
#include "speech/tts/neutts/neutts_constants.h"
#include "speech/tts/neutts/neutts_prompt.h"
#include "speech/tts/neutts/neutts_tokenizer.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace neutts_test;

namespace {

std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer(const nlohmann::json& j = tokenizerJson()) {
  auto t = NeuTtsBpeTokenizer::parse(j.dump());
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  return t ? *t : nullptr;
}

std::vector<int> bytes(std::string_view s) {
  std::vector<int> v;
  for (unsigned char c : s) v.push_back(c);
  return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

const NeuTtsPrompt::SpeakerReference kReference{{3, 0, 65535}, "hello"};

TEST(NeuTtsTokenizerTest, ByteAlphabetMapsPrintableBytesToThemselvesAndTheRestAbove255) {
  const auto& chars = NeuTtsBpeTokenizer::byteChars();
  EXPECT_EQ(chars['a'], "a");
  EXPECT_EQ(chars[0xA1], "\u00A1");
  EXPECT_EQ(chars[0], "\u0100");    // first unprintable
  EXPECT_EQ(chars[' '], "\u0120");  // 33rd unprintable
  EXPECT_EQ(chars[0x7F], "\u0121");
  EXPECT_EQ(chars[0xAD], "\u0143");  // the last, 323
  std::set<std::string> distinct(chars.begin(), chars.end());
  EXPECT_EQ(distinct.size(), 256u);
}

TEST(NeuTtsTokenizerTest, EncodesByRankedMergesAndDropsSymbolsOutsideTheVocabulary) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  // "hello": he, ll, then he+ll; "o" stays. " world": Ġw, Ġwo, Ġwor — not in the vocabulary, so
  // dropped — then l and d.
  EXPECT_EQ(t->encode("hello world"), (std::vector<int>{258, 'o', 'l', 'd'}));
  // A lone "wo" without the space is not merged; " he" is a space symbol and "he".
  EXPECT_EQ(t->encode("wo he"), (std::vector<int>{'w', 'o', ' ', 256}));
  // Multibyte characters are split into their UTF-8 bytes.
  EXPECT_EQ(t->encode("\u00E9"), (std::vector<int>{0xC3, 0xA9}));
  // Special tokens written in the text are just text.
  EXPECT_EQ(t->encode("<|speech_0|>").size(), std::string("<|speech_0|>").size());
}

TEST(NeuTtsTokenizerTest, MergeRankPicksTheLowestRankThenTheLeftmostPair) {
  auto j = tokenizerJson();
  // "a b" and "b c" with "b c" first: "abc" merges b+c, and "bcb" the leftmost b+c.
  j["model"]["merges"] = nlohmann::json::array({"b c", "a b", "x y", "x y"});
  j["model"]["vocab"]["bc"] = 300;
  j["model"]["vocab"]["ab"] = 301;
  auto t = tokenizer(j);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->encode("abc"), (std::vector<int>{'a', 300}));
  EXPECT_EQ(t->bpe({"b", "c", "b", "c"}), (std::vector<std::string>{"bc", "bc"}));
  // A repeated rule keeps its later position.
  EXPECT_EQ(t->mergeRank("x", "y"), 3);
  EXPECT_EQ(t->mergeRank("c", "a"), std::nullopt);
}

TEST(NeuTtsTokenizerTest, MergesAsPairsOrStringsAndSpecialsFromEitherMapBehaveAlike) {
  auto pairs = tokenizer(tokenizerJson(true, true));
  auto strings = tokenizer(tokenizerJson(false, false));
  ASSERT_TRUE(pairs && strings);
  for (const char* text : {"hello world", "hell", " w"}) EXPECT_EQ(pairs->encode(text), strings->encode(text)) << text;
  EXPECT_EQ(strings->tokenId("<|speech_0|>").value(), kSpeech0);
  EXPECT_EQ(pairs->lookup("<|SAD|>"), 408);
  // Added tokens are looked up before the vocabulary.
  auto j = tokenizerJson();
  j["model"]["vocab"]["<|speech_0|>"] = 9;
  EXPECT_EQ(tokenizer(j)->lookup("<|speech_0|>"), kSpeech0);
  auto missing = pairs->tokenId("<|NOPE|>");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "NeuTTS-2E: Special token <|NOPE|> missing from tokenizer vocabulary");
}

TEST(NeuTtsTokenizerTest, MalformedFilesAreRefusedWithTheirReason) {
  struct Case {
    std::string json;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", "NeuTTS-2E: Malformed tokenizer.json: root is not an object"},
      {R"({"model": {"merges": []}})", "NeuTTS-2E: Malformed tokenizer.json: missing model.vocab"},
      {R"({"model": {"vocab": [], "merges": []}})", "NeuTTS-2E: Malformed tokenizer.json: missing model.vocab"},
      {R"({"model": {"vocab": {"a": 1}}})", "NeuTTS-2E: Malformed tokenizer.json: missing model.merges"},
      {R"({"model": {"vocab": {"a": 1}, "merges": {}}})", "NeuTTS-2E: Malformed tokenizer.json: missing model.merges"},
  };
  for (const auto& c : cases) {
    auto t = NeuTtsBpeTokenizer::parse(c.json);
    ASSERT_FALSE(t) << c.json;
    EXPECT_TRUE(t.error().is(NeuTtsError::MalformedTokenizerJson)) << c.json;
    EXPECT_EQ(t.error().message, c.message);
  }
  auto notJson = NeuTtsBpeTokenizer::parse("{\"model\":");
  ASSERT_FALSE(notJson);
  EXPECT_TRUE(notJson.error().is(NeuTtsError::FileError));
  auto missing = NeuTtsBpeTokenizer::load("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(NeuTtsError::FileError));
}

TEST(NeuTtsTokenizerTest, SplitPatternComesFromTheFirstSplitPreTokenizer) {
  auto j = tokenizerJson();
  EXPECT_EQ(tokenizer(j)->splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);
  EXPECT_EQ(NeuTtsBpeTokenizer::defaultSplitPattern.size(), 110u);
  // A sequence: the byte-level step gives no pattern, the first Split does.
  j["pre_tokenizer"] = {{"type", "Sequence"},
                        {"pretokenizers",
                         {{{"type", "ByteLevel"}},
                          {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]"}}}},
                          {{"type", "Split"}, {"pattern", {{"Regex", "."}}}}}}};
  auto t = tokenizer(j);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->splitPattern(), "[a-z]");
  // Each letter is its own piece (no merges across pieces); text between matches is dropped.
  EXPECT_EQ(t->encode("he 1l"), (std::vector<int>{'h', 'e', 'l'}));
  // A Split at the top takes precedence.
  j["pre_tokenizer"] = {
      {"type", "Split"}, {"pattern", {{"Regex", "\\d+"}}}, {"pretokenizers", j["pre_tokenizer"]["pretokenizers"]}};
  EXPECT_EQ(tokenizer(j)->splitPattern(), "\\d+");
  // A pattern that does not compile is an error, not a crash.
  j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(["}}}};
  auto bad = NeuTtsBpeTokenizer::parse(j.dump());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(NeuTtsError::MalformedTokenizerJson));
}

TEST(NeuTtsTokenizerTest, DefaultPatternKeepsDigitsApartAndMergesOnlyInsidePieces) {
  auto j = tokenizerJson();
  const std::string space = NeuTtsBpeTokenizer::byteChars()[' '];
  j["model"]["merges"] = nlohmann::json::array({"4 2", space + " o", space + "o k", "s " + space});
  j["model"]["vocab"]["42"] = 300;
  j["model"]["vocab"][space + "o"] = 301;
  j["model"]["vocab"][space + "ok"] = 302;
  j["model"]["vocab"]["s" + space] = 303;
  auto t = tokenizer(j);
  ASSERT_TRUE(t);
  // Digits are single pieces, "'s" ends before the blank, the blank before "4" is its own piece,
  // of two blanks before "ok" the first stands alone and the second opens " ok", "!" takes the
  // line break.
  EXPECT_EQ(t->encode("He's 42  ok!\n"), (std::vector<int>{'H', 'e', '\'', 's', ' ', '4', '2', ' ', 302, '!', '\n'}));
}

TEST(NeuTtsPromptTest, NeutralJoinsTranscriptAndTextWithOneBlank) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  auto prompt = NeuTtsPrompt::build(*t, "world", kReference, "neutral");
  ASSERT_TRUE(prompt) << prompt.error().message;
  // "hello world" as one string: hell, o, then " world" → l, d.
  EXPECT_EQ(*prompt, concat({{kTextStart, 258, 'o', 'l', 'd', kTextEnd, kGenerationStart},
                             {kSpeech0 + 3, kSpeech0, kSpeech0 + 65535}}));
}

TEST(NeuTtsPromptTest, OtherEmotionsPutTheirTokenBetweenSeparatelyEncodedParts) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  auto prompt = NeuTtsPrompt::build(*t, "world", kReference, "sad");
  ASSERT_TRUE(prompt) << prompt.error().message;
  // "world" alone has no leading space, so nothing merges.
  EXPECT_EQ(*prompt, concat({{kTextStart, 258, 'o', 408},
                             bytes("world"),
                             {kTextEnd, kGenerationStart, kSpeech0 + 3, kSpeech0, kSpeech0 + 65535}}));
  auto upper = NeuTtsPrompt::build(*t, "world", kReference, "Happy");
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().is(NeuTtsError::UnknownEmotion));
  EXPECT_EQ(upper.error().message,
            "NeuTTS-2E: Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
}

TEST(NeuTtsPromptTest, CurlyQuotesAndFullWidthLettersEncodeLikeTheirPlainForms) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  NeuTtsPrompt::SpeakerReference curly{{1}, "\u2018he\u2019s \u201Chello\u201D"};
  NeuTtsPrompt::SpeakerReference plain{{1}, "'he's \"hello\""};
  EXPECT_EQ(NeuTtsPrompt::build(*t, "\uFF48\uFF45\uFF4C\uFF4C", curly, "neutral").value(),
            NeuTtsPrompt::build(*t, "hell", plain, "neutral").value());
  EXPECT_EQ(NeuTtsPrompt::normalize("\uFB01 \u2460"), "fi 1");
}

TEST(NeuTtsPromptTest, EmptyTextStillGivesAPrompt) {
  auto t = tokenizer();
  auto prompt = NeuTtsPrompt::build(*t, "", kReference, "neutral");
  ASSERT_TRUE(prompt);
  // "hello" + " ": the trailing blank is its own piece.
  EXPECT_EQ(*prompt, concat({{kTextStart, 258, 'o', 0x20, kTextEnd, kGenerationStart},
                             {kSpeech0 + 3, kSpeech0, kSpeech0 + 65535}}));
}

TEST(NeuTtsPromptTest, PromptOf768TokensPassesAnd769Fails) {
  auto t = tokenizer();
  // 6 fixed tokens for "hello " around the codes ("hello" + " " + "" → hell, o, space), then codes.
  NeuTtsPrompt::SpeakerReference reference{std::vector<int>(768 - 6, 1), "hello"};
  auto fits = NeuTtsPrompt::build(*t, "", reference, "neutral");
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->size(), 768u);
  reference.codes.push_back(2);
  auto tooLong = NeuTtsPrompt::build(*t, "", reference, "neutral");
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().is(NeuTtsError::PromptTooLong));
  EXPECT_EQ(tooLong.error().message, "NeuTTS-2E: Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST(NeuTtsPromptTest, TheFirstMissingSpecialTokenIsReported) {
  struct Case {
    std::vector<std::string> removed;
    std::string emotion;
    std::string reported;
  };
  const std::vector<Case> cases = {
      {{"<|SAD|>", "<|speech_0|>"}, "sad", "<|SAD|>"},
      {{"<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "neutral", "<|speech_0|>"},
      {{"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>"}, "neutral", "<|TEXT_PROMPT_START|>"},
      {{"<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "neutral", "<|TEXT_PROMPT_END|>"},
      {{"<|SPEECH_GENERATION_START|>"}, "neutral", "<|SPEECH_GENERATION_START|>"},
  };
  for (const auto& c : cases) {
    auto j = tokenizerJson();
    auto& added = j["added_tokens"];
    for (const auto& name : c.removed)
      for (auto it = added.begin(); it != added.end(); ++it)
        if ((*it)["content"] == name) {
          added.erase(it);
          break;
        }
    auto prompt = NeuTtsPrompt::build(*tokenizer(j), "x", kReference, c.emotion);
    ASSERT_FALSE(prompt) << c.reported;
    EXPECT_TRUE(prompt.error().is(NeuTtsError::MissingSpecialToken));
    EXPECT_EQ(prompt.error().detail, c.reported);
  }
}

TEST(NeuTtsPromptTest, SpeechCodesKeepOnlyTheSpeechRange) {
  auto t = tokenizer();
  auto codes =
      NeuTtsPrompt::speechCodes({kSpeech0 - 1, kSpeech0, kEnd, kSpeech0 + 65535, kSpeech0 + 65536, kSpeech0 + 7}, *t);
  ASSERT_TRUE(codes);
  EXPECT_EQ(*codes, (std::vector<int>{0, 65535, 7}));
  auto j = tokenizerJson();
  j["added_tokens"].erase(j["added_tokens"].size() - 1);  // <|speech_0|> is the last
  auto none = NeuTtsPrompt::speechCodes({1}, *tokenizer(j));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail, "<|speech_0|>");
}

TEST(NeuTtsPromptTest, SpeakerSamplesNeedCodesInTheCodebookAndText) {
  auto good = NeuTtsPrompt::parseSpeakerReference(R"({"codes": [0, 65535], "text": "hi", "extra": 1})");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (NeuTtsPrompt::SpeakerReference{{0, 65535}, "hi"}));
  EXPECT_EQ(NeuTtsPrompt::parseSpeakerReference(NeuTtsPrompt::encodeSpeakerReference(*good)).value(), *good);
  for (const char* bad : {R"({"text": "hi"})", R"({"codes": [1]})", R"({"codes": [1.5], "text": "hi"})",
                          R"({"codes": [65536], "text": "hi"})", R"({"codes": [-1], "text": "hi"})",
                          R"({"codes": "1", "text": "hi"})", "[]", "{"}) {
    auto r = NeuTtsPrompt::parseSpeakerReference(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(NeuTtsError::InvalidSpeakerSample)) << bad;
  }
}

}  // namespace
