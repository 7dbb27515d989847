/*
 * Holds the reader that leaves word lists unread to the same results as the reader that decodes
 * everything at once. Each stored document lives in a shared string, and a word list taken from it
 * refers to those bytes until something asks for its words. The tests follow such a list while
 * unread, on first access, shared between copies and threads, replaced by a plain vector, and
 * reset. Encoding is checked along the way, because a list that was not replaced has to go back as
 * the bytes it came from.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "storage/transcript.h"
#include "storage/word_list.h"

namespace dorvu {
namespace {

const char* kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* kP1 = "11111111-2222-4333-8444-555555555555";
const char* kP2 = "21111111-2222-4333-8444-555555555555";

// A stored document with the given paragraphs (JSON texts), in its own buffer as the store
// keeps it.
struct Stored {
  // The view from text() points into this string, so it is valid only while some owner of it
  // remains. The tests hand both the owner and the view to the decoder.
  std::shared_ptr<const std::string> bytes;
  std::string_view text() const { return *bytes; }
};

// `extra` lands before the paragraphs array and has to bring its own trailing comma. One row uses
// it to put a second "paragraphs" key into the same object.
Stored document(const std::string& paragraphs, const std::string& extra = "") {
  return {std::make_shared<const std::string>(std::string(R"({"id":")") + kId + R"(","title":"T","createdAt":1000,)" +
                                              extra + R"("paragraphs":[)" + paragraphs + "]}")};
}

// `rest` follows a comma, so it must hold at least one member and must not end with a comma; an
// empty string would give invalid JSON.
std::string paragraph(const char* id, const std::string& rest) {
  return std::string(R"({"id":")") + id + R"(","start":1,"end":2,)" + rest + "}";
}

// Every document reads to the same record, with the same losses, whether its words are read at
// once or left for later; documents the ordinary reader refuses are refused too.
TEST(TranscriptLazyWordsTest, ReadsLikeTheOrdinaryReader) {
  // 1E0, -0 and the missing second confidence put an exponent, a negative zero and an absent key
  // through both readers.
  const std::string words =
      R"("words":[{"text":"a","start":0.5,"end":1E0,"confidence":0.9},{"text":"b","start":-0,"end":2}])";
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  };
  // Rows built through c_str() copy the text before the temporary document is destroyed. In "cut
  // short", 88 characters precede the paragraph and 7 more open its id, so cutting at 120 ends 25
  // characters into that id. In the UTF-8 row, 0xC3 announces a two-byte character, but 0x28 is no
  // continuation byte.
  const Case cases[] = {
      {"plain", document(paragraph(kP1, R"("text":"hej",)" + words)).bytes->c_str(), true},
      {"several, one without words",
       document(paragraph(kP1, R"("text":"a",)" + words) + "," + paragraph(kP2, R"("text":"b")")).bytes->c_str(), true},
      {"escapes and non-ASCII text",
       document(paragraph(kP1, R"("text":"r\u00e4k\"sm\u00f6rg\u00e5s\" \\ \/\n\t — 😀",)" + words)).bytes->c_str(),
       true},
      {"null words, speaker, voice",
       document(paragraph(kP1, R"("text":"x","words":null,"speaker":null,"voice":null,"subtitles":"keep")"))
           .bytes->c_str(),
       true},
      {"all optional keys",
       document(paragraph(kP1, R"("text":"x","speaker":"you","voice":"v1",)" + words)).bytes->c_str(), true},
      {"last words key wins (array)", document(paragraph(kP1, R"("text":"x","words":5,)" + words)).bytes->c_str(),
       true},
      {"last words key wins (not an array)",
       document(paragraph(kP1, R"("text":"x",)" + words + R"(,"words":5)") + "," + paragraph(kP2, R"("text":"y")"))
           .bytes->c_str(),
       true},
      {"key written with an escape", document(paragraph(kP1, R"("te\u0078t":"x",)" + words)).bytes->c_str(), true},
      {"unknown keys and nesting",
       document(paragraph(kP1, R"("text":"x","later":{"a":[1,{"b":null}]},)" + words)).bytes->c_str(), true},
      {"nesting deeper than the scanner follows",
       document(paragraph(kP1, R"("text":"x","later":)" + std::string(300, '[') + std::string(300, ']') + "," + words))
           .bytes->c_str(),
       true},
      {"bad speaker drops the paragraph",
       document(paragraph(kP1, R"("text":"x","speaker":"them")") + "," + paragraph(kP2, R"("text":"y")"))
           .bytes->c_str(),
       true},
      {"missing text drops the paragraph",
       document(paragraph(kP1, words) + "," + paragraph(kP2, R"("text":"y")")).bytes->c_str(), true},
      {"paragraph that is not an object", document("7," + paragraph(kP2, R"("text":"y")")).bytes->c_str(), true},
      {"paragraphs given twice",
       document(paragraph(kP1, R"("text":"first")"),
                R"("paragraphs":[)" + paragraph(kP2, R"("text":"second",)" + words) + "],")
           .bytes->c_str(),
       true},
      {"paragraphs not an array", std::string(R"({"id":")") + kId + R"(","createdAt":1,"paragraphs":{}})", true},
      {"trailing text", *document(paragraph(kP1, R"("text":"x")")).bytes + "x", false},
      {"cut short", document(paragraph(kP1, R"("text":"x",)" + words)).bytes->substr(0, 120), false},
      {"invalid UTF-8 in text", document(paragraph(kP1, "\"text\":\"a\xC3\x28\"")).bytes->c_str(), false},
      {"lone surrogate in text", document(paragraph(kP1, R"("text":"\udc00")")).bytes->c_str(), false},
      {"bad number in words",
       document(paragraph(kP1, R"("text":"x","words":[{"text":"a","start":01,"end":1}])")).bytes->c_str(), false},
      {"control character in a word",
       document(paragraph(kP1, "\"text\":\"x\",\"words\":[{\"text\":\"a\x01\",\"start\":0,\"end\":1}]")).bytes->c_str(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_shared<const std::string>(c.doc);
    // Each reader fills its own list, so a loss that only one of them reports shows up in the
    // comparison below.
    ReadLosses eagerLosses, lazyLosses;
    auto eager = decodeTranscript(*owner, &eagerLosses);
    auto lazy = decodeTranscriptLeavingWords(owner, *owner, &lazyLosses);
    ASSERT_EQ(eager.has_value(), c.ok);
    ASSERT_EQ(lazy.has_value(), c.ok);
    // A refused document has no record to dereference, so agreement on the refusal is all there is
    // to check.
    if (!c.ok) continue;
    EXPECT_EQ(*lazy, *eager);
    EXPECT_EQ(lazyLosses, eagerLosses);
    // What the lazy record writes reads back to the same record.
    auto again = decodeTranscript(*encodeTranscript(*lazy));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *eager);
  }
}

TEST(TranscriptLazyWordsTest, WordsAreReadOnlyOnFirstAccess) {
  const Stored d = document(
      paragraph(kP1, R"("text":"a b","words":[{"text":"a","start":0,"end":1},{"text":"b","start":1,"end":2}])"));
  auto t = decodeTranscriptLeavingWords(d.bytes, d.text());
  ASSERT_TRUE(t);
  const WordList& words = t->paragraphs[0].words;
  ASSERT_TRUE(words.storedJson());
  EXPECT_FALSE(words.isRead());
  EXPECT_TRUE(words.has_value());
  // The copy is taken before the words are dereferenced. That it later counts as read can then
  // only come from state it shares with the original.
  const Transcript copy = *t;
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[1], (TimedWord{"b", 1, 2, std::nullopt}));
  // Copies share the reading.
  EXPECT_TRUE(copy.paragraphs[0].words.isRead());
  EXPECT_TRUE(words.losses().empty());
}

// A word that cannot be read costs that word: the paragraph, its text and the other words stay,
// the loss is named, and the stored bytes remain what is written back.
TEST(TranscriptLazyWordsTest, DamagedWordListIsReportedOnFirstAccessAndLosesNothingElse) {
  // Element 1 has a text as its start and no end, and element 2 is a bare number. Elements 0 and 3
  // are whole, so "a" and "d" should survive.
  const std::string damaged =
      R"([{"text":"a","start":0,"end":1},{"text":"b","start":"late"},7,{"text":"d","start":3,"end":4}])";
  const Stored d =
      document(paragraph(kP1, R"("text":"a b c d","words":)" + damaged) + "," + paragraph(kP2, R"("text":"next")"));
  ReadLosses eagerLosses;
  auto eager = decodeTranscript(d.text(), &eagerLosses);
  ASSERT_TRUE(eager);
  EXPECT_EQ(eager->paragraphs.size(), 1u) << "the ordinary reader drops the whole paragraph";

  ReadLosses losses;
  auto t = decodeTranscriptLeavingWords(d.bytes, d.text(), &losses);
  ASSERT_TRUE(t);
  // Decoding alone reports nothing here, since the damage lies inside a list that has not been
  // read. It surfaces on the list itself, not in this argument.
  EXPECT_TRUE(losses.empty());
  ASSERT_EQ(t->paragraphs.size(), 2u);
  EXPECT_EQ(t->paragraphs[0].text, "a b c d");
  EXPECT_EQ(t->paragraphs[1].text, "next");
  const WordList& words = t->paragraphs[0].words;
  // No words were asked for yet, so losses() has to bring about the reading itself. The indexes
  // are positions in the stored array; among the surviving words, "d" moves from 3 to 1.
  EXPECT_EQ(words.losses(), (std::vector<std::string>{"words[1]", "words[2]"}));
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0].text, "a");
  EXPECT_EQ((*words)[1].text, "d");

  Transcript renamed = *t;
  renamed.title = "Renamed";
  auto text = encodeTranscript(renamed);
  ASSERT_TRUE(text);
  // The search is for the damaged array as stored, including the two elements that gave no word.
  // Writing only the surviving words would lose them for good.
  EXPECT_NE(text->find(R"("words":)" + damaged), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("title":"Renamed")"), std::string::npos);
}

TEST(TranscriptLazyWordsTest, UnreadWordsAreWrittenBackByteForByte) {
  // Spacing and number forms that a fresh encoding would not reproduce.
  const std::string stored = R"([ {"text" : "a", "start" : 0.50, "end" : 1.0e0, "confidence" : 0.900} ])";
  const Stored d = document(paragraph(kP1, R"("text":"a","words":)" + stored + R"(,"voice":"v1")"));
  auto t = decodeTranscriptLeavingWords(d.bytes, d.text());
  ASSERT_TRUE(t);
  Transcript edited = *t;
  edited.title = "Edited";
  // Changing the paragraph's text does not touch its word list, so the new "A" must be written
  // next to the old word bytes.
  edited.paragraphs[0].text = "A";
  auto text = encodeTranscript(edited);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("text":"A","words":)" + stored + R"(,"voice":"v1"})"), std::string::npos) << *text;
  // Encoding must copy the stored bytes without parsing them; a reading here would mean that
  // saving a renamed transcript pays for all its words.
  EXPECT_FALSE(edited.paragraphs[0].words.isRead());

  // The rest of the document is exactly what a fresh encoding gives.
  Transcript fresh = edited;
  fresh.paragraphs[0].words = std::vector<TimedWord>{{"a", 0.5, 1, 0.9f}};
  auto freshText = encodeTranscript(fresh);
  ASSERT_TRUE(freshText);
  // Swapping the stored array for its fresh form must give the fresh document exactly: 0.50
  // becomes 0.5, 1.0e0 becomes 1.0 and 0.900 becomes 0.9. The replacement works on a copy, so
  // `text` stays as encoded.
  EXPECT_EQ(*freshText, std::string(*text).replace(text->find(stored), stored.size(),
                                                   R"([{"text":"a","start":0.5,"end":1.0,"confidence":0.9}])"));
  EXPECT_EQ(toJson(fresh), toJson(edited));

  // A list that was replaced is written from its words.
  edited.paragraphs[0].words = std::vector<TimedWord>{{"b", 2, 3, std::nullopt}};
  // Assigning a vector drops the link to the stored bytes; otherwise the encoder would write the
  // old words back over the new ones.
  EXPECT_FALSE(edited.paragraphs[0].words.storedJson());
  text = encodeTranscript(edited);
  EXPECT_NE(text->find(R"("words":[{"text":"b","start":2.0,"end":3.0}])"), std::string::npos) << *text;
  edited.paragraphs[0].words.reset();
  text = encodeTranscript(edited);
  EXPECT_EQ(text->find(R"("words")"), std::string::npos);
}

TEST(TranscriptLazyWordsTest, ConcurrentFirstAccessReadsOnce) {
  std::string list = "[";
  for (int i = 0; i < 2000; ++i)
    list += (i ? "," : "") + std::string(R"({"text":"w)") + std::to_string(i) + R"(","start":)" + std::to_string(i) +
            R"(,"end":)" + std::to_string(i + 1) + "}";
  list += "]";
  const Stored d = document(paragraph(kP1, R"("text":"x","words":)" + list));
  auto t = decodeTranscriptLeavingWords(d.bytes, d.text());
  ASSERT_TRUE(t);
  constexpr int kThreads = 8;
  // All copies are made while the list is unread, so the eight threads compete for the same first
  // reading.
  std::vector<Transcript> copies(kThreads, *t);
  std::vector<const std::vector<TimedWord>*> seen(kThreads);
  // The latch opens when the eighth thread arrives, which lets the first accesses overlap instead
  // of running one after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      // Each thread writes only its own slot, so the vector needs no lock, and the joins below
      // come before the slots are read. Addresses are kept because equal contents would not show
      // that the list was read once.
      seen[k] = &*copies[k].paragraphs[0].words;
    });
  for (auto& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) {
    EXPECT_EQ(seen[k], seen[0]) << "every copy shares one reading";
    ASSERT_EQ(seen[k]->size(), 2000u);
  }
  EXPECT_EQ((*seen[0])[1999], (TimedWord{"w1999", 1999, 2000, std::nullopt}));
}

TEST(TranscriptLazyWordsTest, WordListBehavesLikeAnOptionalList) {
  WordList none;
  EXPECT_FALSE(none);
  // An empty list is present and an unset one is absent, and the two compare unequal. The encoder
  // depends on this difference to decide whether to write the key.
  WordList empty = std::vector<TimedWord>{};
  EXPECT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_NE(none, empty);
  auto owner = std::make_shared<const std::string>(R"([{"text":"a","start":0,"end":1}])");
  WordList stored = WordList::stored(owner, *owner, "test");
  WordList same = std::vector<TimedWord>{{"a", 0, 1, std::nullopt}};
  // Equality goes by the words, not by where they came from: a list backed by JSON equals one
  // assigned from a vector.
  EXPECT_EQ(stored, same);
  EXPECT_NE(stored, empty);
  stored.reset();
  EXPECT_FALSE(stored);
  EXPECT_FALSE(stored.storedJson());
}

}  // namespace
}  // namespace dorvu
