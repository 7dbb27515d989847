// Translation on this computer: hesitation sounds taken out first, the backend over the notes
// model and its availability answers, and the transcript translator with its batches, refusals,
// edits, remembered targets and stale chains.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/language/fake_language_recognizer.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcripts/setting_keys.h"
#include "transcripts/transcript_translator.h"
#include "transcripts/translation_backend.h"
#include "transcripts/translation_text.h"

namespace dorvu::transcripts {
namespace {

using Strings = std::vector<std::string>;

// A filler takes its own punctuation with it, and the text left behind is tidied: in "Um, so we
// start at nine." the comma goes too and "so" gets the capital. A sentence end after a filler is
// kept when the sentence had other words, so "It was, um. Good." becomes "It was. Good."
TEST(TranslationTextTest, HesitationSoundsGoWithTheirPunctuation) {
  struct Case {
    const char* text;
    // Picks the table of fillers. German and the empty code have none here, so even a plain "Uh"
    // stays in such a text.
    const char* language;
    const char* expected;
  };
  // Limits worth keeping: a text of nothing but fillers is returned untouched, so there is never
  // an empty text to translate. Matches are whole words, which spares "umbrella", "uh-huh" and
  // "uh'". Punctuation with a letter directly after it stays, as in "um.So". Capitalising "ß"
  // gives two letters, "SS", so the first letter can grow in length.
  for (const Case& c : {
           Case{"Um, so we start at nine.", "en", "So we start at nine."},
           {"I think, uh, that works.", "en", "I think that works."},
           {"We went there. Uhm. Then we left.", "en", "We went there. Then we left."},
           {"It was, um. Good.", "en", "It was. Good."},
           {"Well, UM, no.", "en", "Well no."},
           {"Er... we should", "en", "We should"},
           {"Uh, um, okay.", "en", "Okay."},
           {"Hm? Yes.", "en", "Yes."},
           {"Yes, uh.", "en", "Yes."},
           {"Hmm", "en", "Hmm"},
           {"uh-huh", "en", "uh-huh"},
           {"don't uh' go", "en", "don't uh' go"},
           {"The umbrella is here.", "en", "The umbrella is here."},
           {"Eh, jag vet inte.", "sv-SE", "Jag vet inte."},
           {"Öhh, det är klart.", "sv", "Det är klart."},
           {"Ja, eh\u2026 det går bra.", "nb-NO", "Ja det går bra."},
           {"Øh, det er fint.", "da", "Det er fint."},
           {"Uh", "de", "Uh"},
           {"Uh, so", "", "Uh, so"},
           {"Um.", "en", "Um."},
           {"Mm!", "en", "Mm!"},
           {"Uh, um.", "en", "Uh, um."},
           {"um.So it is", "en", ".So it is"},
           {"It ends here uh", "en", "It ends here"},
           {"Ummm, 42 people came.", "en", "42 people came."},
           {"uh, \u00DFtraße", "en", "SStraße"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TranslationText::withoutFillers(c.text, c.language), c.expected);
  }
}

TEST(TranslationTextTest, LanguageKeys) {
  struct Case {
    const char* code;
    const char* key;
  };
  // The key is the part before the first hyphen or underscore, in lower case, with both written
  // forms of Norwegian folded into "no". A separator at the very start is skipped, so "-da" gives
  // "da" and not an empty key.
  for (const Case& c : {Case{"sv-SE", "sv"},
                        {"nb_NO", "no"},
                        {"NB", "no"},
                        {"nn", "no"},
                        {"no", "no"},
                        {"EN", "en"},
                        {"-da", "da"},
                        {"", ""},
                        {"de-AT", "de"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TranslationText::languageKey(c.code), c.key);
  }
  EXPECT_EQ(TranslationText::withoutFillers("Eh, ja.", "nb-NO"), "Ja.") << "every Norwegian code uses one table";
  EXPECT_EQ(TranslationText::withoutFillers("Eh, ja.", "NO"), "Ja.");
}

// ---- The backend over the notes model ----

struct ScriptedModel {
  // Taken from the front, one for each call. An empty queue gives a failure, so a call the test
  // did not script shows up as a refusal instead of hanging.
  std::deque<Result<std::string>> answers;
  // Filled together, so the same index in both belongs to one request.
  Strings systems, users;
  int resets = 0;
  bool installed = true;
};

// The services hold `this` and a reference to `main`, so the fixture must stay where it was built.
// `backend` is declared last and therefore destroyed first, while the queue and the model it uses
// still exist.
struct Backend {
  ManualQueue main;
  ScriptedModel model;
  std::unique_ptr<LocalTranslationBackend> backend;
  Backend() {
    // The generate service is left empty here and filled in below, before the backend is built
    // from `s`. No server check is given at all, and the tests using this fixture still get
    // "installed", so a missing check counts as a server being there.
    LocalTranslationBackend::Services s{main, [this] { return model.installed; }, {}, [this] { ++model.resets; }};
    s.generate = [this](const std::string& system, const std::string& user, int, const std::function<bool()>&) {
      // Runs on the backend's queue; the test waits for the answer before it reads anything.
      model.systems.push_back(system);
      model.users.push_back(user);
      Result<std::string> r =
          model.answers.empty() ? Result<std::string>(fail(TranslationError::Failed, "none")) : model.answers.front();
      if (!model.answers.empty()) model.answers.pop_front();
      return r;
    };
    backend = std::make_unique<LocalTranslationBackend>(s);
  }
  // One translation, run to its answer.
  Result<std::string> translate(const std::string& text, const std::string& from = "sv", const std::string& to = "en",
                                TranslationCancel cancel = {}) {
    std::optional<Result<std::string>> out;
    // The answer arrives through the main queue, so the loop turns that queue until it has come.
    // `out` is captured by reference, which is why the function may not return earlier; a backend
    // that never answered would keep it here for good.
    backend->translate(
        text, from, to, [&](Result<std::string> r) { out = std::move(r); }, cancel);
    while (!out) main.drain();
    return std::move(*out);
  }
};

TEST(LocalTranslationBackendTest, AnswersAreCleanedAndThreeFailuresInARowResetTheSession) {
  Backend b;
  // The script in order is success, two failures, success, then three failures of which the middle
  // one is a blank answer. The count for the pair runs 0, 1, 2, 0, 1, 2, 3, and the reset comes at
  // 3.
  b.model.answers = {std::string("  \u201CHello there.\u201D \n"), fail(TranslationError::Failed, "x", "boom"),
                     fail(TranslationError::Failed, "x", "boom"),  std::string("Fine."),
                     fail(TranslationError::Failed, "x", "boom"),  std::string("   "),
                     fail(TranslationError::Failed, "x")};
  EXPECT_EQ(*b.translate("Hej där."), "Hello there.") << "quotes the source did not have are taken off";
  EXPECT_NE(b.model.systems[0].find("from Swedish to English"), std::string::npos);
  EXPECT_EQ(b.model.users[0], "Hej där.");
  EXPECT_FALSE(b.translate("a"));
  EXPECT_FALSE(b.translate("b"));
  EXPECT_EQ(b.backend->failures("sv", "en"), 2);
  EXPECT_EQ(*b.translate("c"), "Fine.") << "a success resets the count";
  EXPECT_EQ(b.backend->failures("sv", "en"), 0);
  EXPECT_FALSE(b.translate("d"));
  // Spaces alone are trimmed to nothing, and that is counted like a failure from the model: this
  // is the second in the row.
  const auto empty = b.translate("e");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(TranslationError::Failed)) << "an empty answer is a failure";
  EXPECT_EQ(b.model.resets, 0);
  EXPECT_FALSE(b.translate("f"));
  EXPECT_EQ(b.model.resets, 1) << "the third failure in a row drops the session";
  // The count starts over after the reset, so the next one again takes three failures.
  EXPECT_EQ(b.backend->failures("sv", "en"), 0);
  EXPECT_EQ(b.backend->failures("no", "en"), 0) << "counted per pair";
}

TEST(LocalTranslationBackendTest, ACancelledRequestIsNeitherSentNorCounted) {
  Backend b;
  // The flag is shared with the backend and already set before the request goes in. Keeping
  // cancelled requests out of the count matters because three of them would otherwise reset a
  // session that works.
  auto cancel = makeTranslationCancel();
  cancel->store(true);
  const auto r = b.translate("Hej", "sv", "en", cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(TranslationError::Cancelled));
  EXPECT_TRUE(b.model.users.empty());
  EXPECT_EQ(b.backend->failures("sv", "en"), 0);
}

TEST(LocalTranslationBackendTest, WithoutAModelNothingTranslates) {
  Backend b;
  b.model.installed = false;
  const auto r = b.translate("Hej");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(TranslationError::Unavailable));
  EXPECT_EQ(b.backend->availability("sv", "en"), TranslationAvailability::UnsupportedOS);
  // The backend asks its service anew for each answer, so a model installed later is noticed
  // without building another backend.
  b.model.installed = true;
  EXPECT_EQ(b.backend->availability("sv", "en"), TranslationAvailability::Installed);
  EXPECT_EQ(b.backend->availability("no", "fi"), TranslationAvailability::Installed);
  // A pair needs two different languages, both known to the backend: the same language twice is
  // refused, and so is a code it does not know.
  EXPECT_EQ(b.backend->availability("sv", "sv"), TranslationAvailability::PairUnsupported);
  EXPECT_EQ(b.backend->availability("sv", "xx"), TranslationAvailability::PairUnsupported);
  EXPECT_EQ(TranslationAvailability::check(nullptr, "sv", "en"), TranslationAvailability::UnsupportedOS);
}

// A model added by hand without llama-server once answered "installed" and every paragraph then
// failed under a "Translated" heading: now both are needed, and the reason names what is missing.
TEST(LocalTranslationBackendTest, OfferedOnlyWithTheModelAndTheServerElseItSaysWhichIsMissing) {
  struct Case {
    bool model, server;
    TranslationAvailability::Value availability;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases{
      {true, true, TranslationAvailability::Installed, std::nullopt},
      {true, false, TranslationAvailability::UnsupportedOS, "Needs llama-server on this computer"},
      {false, true, TranslationAvailability::UnsupportedOS, "Needs the notes model on this computer"},
      {false, false, TranslationAvailability::UnsupportedOS, "Needs llama-server and the notes model on this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model ? "a model" : "no model") + (c.server ? ", a server" : ", no server"));
    Backend b;
    b.model.installed = c.model;
    bool server = c.server;
    // The fixture lends its queue and its model, while the backend under test is a second one
    // built here, because the fixture's own has no server check. The reset service stays empty, as
    // no case has three failures in a row.
    LocalTranslationBackend::Services s{b.main, [&] { return b.model.installed; }, {}, {}, [&] { return server; }};
    s.generate = [&](const std::string&, const std::string& user, int,
                     const std::function<bool()>&) -> Result<std::string> {
      b.model.users.push_back(user);
      return std::string("Hello.");
    };
    LocalTranslationBackend backend(s);
    EXPECT_EQ(backend.availability("sv", "en"), c.availability);
    EXPECT_EQ(backend.unavailableReason(), c.reason);
    // Given the backend, this returns the backend's own reason, which can tell a missing server
    // from a missing model.
    EXPECT_EQ(TranslationAvailability::whyNotOffered(&backend, backend.availability("sv", "en")), c.reason);
    std::optional<Result<std::string>> out;
    backend.translate("Hej.", "sv", "en", [&](Result<std::string> r) { out = std::move(r); });
    while (!out) b.main.drain();
    if (c.reason) {
      ASSERT_FALSE(*out);
      EXPECT_TRUE(out->error().is(TranslationError::Unavailable));
      // The error carries the same sentence as the reason, with a full stop added.
      EXPECT_EQ(out->error().message, *c.reason + ".");
      EXPECT_TRUE(b.model.users.empty()) << "nothing is asked of a model that cannot run";
    } else {
      ASSERT_TRUE(*out);
      EXPECT_EQ(**out, "Hello.");
    }
  }
}

// A backend whose answer waits until the test lets it go.
class SlowAvailability final : public TranslationBackend {
 public:
  // Never calls back; the test using this class asks about availability alone.
  void translate(const std::string&, const std::string&, const std::string&, Done, TranslationCancel) override {}
  TranslationAvailability::Value availability(const std::string&, const std::string&) const override {
    std::unique_lock g(m_lock);
    // The predicate makes the order harmless: if `release` ran first the wait ends at once, and a
    // wake-up without a release goes back to waiting.
    m_let.wait(g, [this] { return m_released; });
    return TranslationAvailability::Installed;
  }
  void prepare(const std::string&, const std::string&, std::function<void(bool)>) override {}
  void release() {
    std::lock_guard g(m_lock);
    m_released = true;
    m_let.notify_all();
  }

 private:
  // Both are mutable because the blocking happens inside `availability`, which is const.
  mutable std::mutex m_lock;
  mutable std::condition_variable m_let;
  bool m_released = false;
};

// The self-check's question: Norwegian and Swedish into English, answered off the asking thread.
// Nothing while nothing here translates, false for a pair the model is not asked in, and false
// when the answer does not come in time.
TEST(TranslationAvailabilityTest, TheBlockingCheckAnswersForEveryPairOrGivesUpInTime) {
  const std::vector<std::pair<std::string, std::string>> pairs{{"no", "en"}, {"sv", "en"}};
  struct Case {
    bool model, server;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Three answers are possible: offered, not offered, and no value when nothing here can
    // translate at all.
    std::optional<bool> offered;
  };
  // The missing model or server is judged before the pairs, so good pairs still give no value. One
  // unsupported pair makes the whole answer false, and an empty list is true because no pair in it
  // fails.
  for (const Case& c : {Case{true, true, pairs, true},
                        {false, true, pairs, std::nullopt},
                        {true, false, pairs, std::nullopt},
                        {true, true, {{"no", "en"}, {"sv", "xx"}}, false},
                        {true, true, {}, true}}) {
    SCOPED_TRACE(std::to_string(c.model) + std::to_string(c.server) + std::to_string(c.pairs.size()));
    ManualQueue main;
    // The captures copy the case's values, so the services do not refer to the loop variable while
    // the question is answered on another thread. No generate service is needed, since nothing is
    // translated.
    LocalTranslationBackend::Services s{main, [m = c.model] { return m; }, {}, {}, [v = c.server] { return v; }};
    auto backend = std::make_shared<LocalTranslationBackend>(s);
    EXPECT_EQ(TranslationAvailability::offeredBlocking(backend, c.pairs), c.offered);
  }
  // Held by a shared pointer because the question may still be at work on its own thread after the
  // caller has given up at 50 milliseconds.
  auto held = std::make_shared<SlowAvailability>();
  EXPECT_EQ(TranslationAvailability::offeredBlocking(held, pairs, std::chrono::milliseconds(50)),
            std::optional<bool>(false))
      << "no answer in time counts as not offered";
  // Lets the waiting `availability` call return. Without it the thread that asked would stay
  // blocked after the test had ended.
  held->release();
}

TEST(TranslationAvailabilityTest, OverridesAndReasons) {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  struct Case {
    const char* value;
    std::optional<TranslationAvailability::Value> forced;
  };
  // The names are matched exactly, capitals included. "installed" forces nothing either, so a
  // translation cannot be claimed where there is none: the real answer stands, which without a
  // backend is "unsupported".
  for (const Case& c : {Case{"", std::nullopt},
                        {"installed", std::nullopt},
                        {"needsDownload", TranslationAvailability::NeedsDownload},
                        {"pairUnsupported", TranslationAvailability::PairUnsupported},
                        {"unsupportedOS", TranslationAvailability::UnsupportedOS},
                        {"Installed", std::nullopt}}) {
    SCOPED_TRACE(c.value);
    defaults.put(settings::kDebugTranslationAvailability, c.value);
    EXPECT_EQ(TranslationAvailability::debugOverride(defaults), c.forced);
    EXPECT_EQ(TranslationAvailability::effective(nullptr, &defaults, "sv", "en"),
              c.forced.value_or(TranslationAvailability::UnsupportedOS));
  }
  EXPECT_EQ(TranslationAvailability::whyNotOffered(TranslationAvailability::Installed), std::nullopt);
  // A language that still needs its download is offered all the same, so there is no reason to
  // show.
  EXPECT_EQ(TranslationAvailability::whyNotOffered(TranslationAvailability::NeedsDownload), std::nullopt);
  EXPECT_EQ(TranslationAvailability::whyNotOffered(TranslationAvailability::PairUnsupported),
            "Not available for this language");
  EXPECT_EQ(TranslationAvailability::whyNotOffered(TranslationAvailability::UnsupportedOS),
            "Needs the notes model on this computer");
}

// ---- The transcript translator ----

// Answers from a table, each held until the test lets it go.
class HeldBackend final : public TranslationBackend {
 public:
  explicit HeldBackend(ManualQueue& main) : m_main(main) {}
  std::map<std::string, std::string> answers;  // text sent → translation; others are refused
  Strings sent;
  std::deque<std::function<void()>> held;

  void translate(const std::string& text, const std::string& from, const std::string& to, Done done,
                 TranslationCancel) override {
    // The languages are recorded with the text, so one comparison can show both what was sent and
    // in which direction.
    sent.push_back(from + ">" + to + ":" + text);
    // The table is read when the answer is let go, not when the text is sent, so a test may change
    // `answers` while a request is held.
    held.push_back([this, text, done = std::move(done)] {
      const auto it = answers.find(text);
      if (it != answers.end()) done(it->second);
      else done(fail(TranslationError::Failed, "refused", "the model refused"));
    });
  }
  TranslationAvailability::Value availability(const std::string&, const std::string&) const override {
    return TranslationAvailability::Installed;
  }
  void prepare(const std::string&, const std::string&, std::function<void(bool)> done) override { done(true); }

  // Lets the oldest held answer go, then runs what it set off.
  bool release() {
    // The first drain lets a run that was just asked for reach `translate`, so its request is in
    // `held` before the queue is looked at.
    m_main.drain();
    if (held.empty()) return false;
    // Moved out and removed before it is called, because the callback can lead to the next request
    // being pushed onto the same queue.
    auto next = std::move(held.front());
    held.pop_front();
    next();
    m_main.drain();
    return true;
  }
  void releaseAll() {
    // Each release may set off the next paragraph, so this carries a whole run to its end,
    // including a further pass that was asked for meanwhile.
    while (release()) {
    }
  }

 private:
  ManualQueue& m_main;
};

Transcript::Paragraph said(double start, std::string text, Transcript::Speaker speaker = Transcript::Speaker::You) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = start + 2;
  p.speaker = speaker;
  p.text = std::move(text);
  return p;
}

// The order of the members is part of the setup: the translator gets pointers to the store,
// backend, defaults and recognizer, and the store reads `key` through `this`. With the translator
// declared after all of them it is destroyed before them.
struct Translating {
  test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  platform::FakeLanguageRecognizer recognizer{{{"Hello", "en"}, {"The", "en"}}};
  HeldBackend backend{main};
  Strings warnings;
  TranscriptTranslator translator{{main, [this] { return &store; }, &backend, &defaults, &recognizer,
                                   [this](const std::string& l) { warnings.push_back(l); }}};
  Transcript t;

  Translating() {
    t.language = "sv";
    t.status.kind = TranscriptStatus::Kind::Done;
  }
  // Waits for the store's pending work while the members are still alive, so that nothing is
  // writing to the temporary folder when it is removed.
  ~Translating() { store.drained().wait(); }
  void save() {
    store.save(t);
    // Runs what the save put on the main queue before the test goes on.
    main.drain();
  }
  // A copy, so later changes in the store do not show in it. The transcript must have been saved
  // first.
  Transcript stored() const { return *store.transcript(t.id); }
  // Zero means either no translation or one without texts; tests that need to tell them apart look
  // at `translation` itself.
  size_t storedTexts() const {
    auto s = stored();
    return s.translation ? s.translation->texts.size() : 0;
  }
};

TEST(TranscriptTranslatorTest, ParagraphsGoOneByOneWithoutFillersAndAreWrittenInBatchesOfEight) {
  Translating x;
  for (int i = 0; i < 10; ++i) {
    x.t.paragraphs.push_back(said(i * 3, "Eh, stycke " + std::to_string(i) + "."));
    // The table is keyed by the cleaned text, with the hesitation gone and the capital moved. Had
    // "Eh, stycke 0." been sent as it stands, the backend would have refused it.
    x.backend.answers["Stycke " + std::to_string(i) + "."] = "Paragraph " + std::to_string(i) + ".";
  }
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.main.drain();
  // The choice is remembered by source language, so it is stored apart from this transcript.
  EXPECT_EQ(x.defaults.string("translateTo_sv"), "en");
  ASSERT_EQ(x.backend.held.size(), 1u) << "one paragraph at a time";
  EXPECT_EQ(x.backend.sent[0], "sv>en:Stycke 0.") << "the hesitation goes before the text is sent";
  EXPECT_EQ(x.translator.running().at(x.t.id), (TranscriptTranslator::Progress{0, 10}));
  // Seven answers move the progress to 7 of 10 but leave the store untouched. The eighth fills the
  // batch and writes all eight, and the last two are written when the run ends.
  for (int i = 0; i < 7; ++i) x.backend.release();
  EXPECT_EQ(x.translator.running().at(x.t.id), (TranscriptTranslator::Progress{7, 10}));
  EXPECT_EQ(x.storedTexts(), 0u) << "nothing written before a batch is full";
  x.backend.release();
  EXPECT_EQ(x.storedTexts(), 8u);
  x.backend.releaseAll();
  EXPECT_EQ(x.storedTexts(), 10u) << "the rest at the end of the run";
  EXPECT_FALSE(x.translator.running().count(x.t.id));
  EXPECT_FALSE(x.translator.failed().count(x.t.id));
  const Transcript done = x.stored();
  EXPECT_EQ(done.translatedText(done.paragraphs[9]), "Paragraph 9.");
  // The copy has the translations in place of the paragraphs' own texts.
  EXPECT_EQ(done.translatedCopy().paragraphs[3].text, "Paragraph 3.");
  EXPECT_EQ(x.backend.sent.size(), 10u);
}

TEST(TranscriptTranslatorTest, RefusedParagraphsGiveTheNoticeAndAreTriedAgainOnlyWhenAsked) {
  Translating x;
  // The answer table is empty, so both spoken paragraphs are refused. The third has no text at
  // all.
  x.t.paragraphs = {said(0, "Ett."), said(3, "Två."), said(6, "")};
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.backend.releaseAll();
  EXPECT_EQ(x.translator.failed().at(x.t.id), "Some paragraphs couldn't be translated.")
      << "the empty paragraph counts among the keys but is never sent";
  EXPECT_EQ(x.backend.sent.size(), 2u);
  ASSERT_EQ(x.warnings.size(), 2u);
  // The warning gives the transcript's id, the language pair, the position and the error. The
  // total is 2, not 3, as the empty paragraph is not among those to send.
  EXPECT_NE(x.warnings[0].find("TranscriptTranslator: " + x.t.id.str() +
                               " sv\u2192en refused a paragraph (1 of 2): "
                               "the model refused [TranslationError 1]"),
            std::string::npos);
  for (const auto& w : x.warnings) EXPECT_EQ(w.find("Ett"), std::string::npos) << "the log holds no text";

  // The second argument decides what happens to refused paragraphs: false leaves them aside, so
  // nothing is sent here, and true tries them again.
  x.translator.start(x.t.id, false);
  x.backend.releaseAll();
  EXPECT_EQ(x.backend.sent.size(), 2u) << "refused paragraphs wait for a fresh start";
  x.backend.answers["Ett."] = "One.";
  x.translator.start(x.t.id, true);
  x.backend.releaseAll();
  // The fresh start sends both, 2 + 2 = 4. "Ett." now succeeds, but "Två." is still refused, so
  // the notice stays until the next fresh start gets it through.
  EXPECT_EQ(x.backend.sent.size(), 4u);
  EXPECT_EQ(x.translator.failed().at(x.t.id), "Some paragraphs couldn't be translated.");
  x.backend.answers["Två."] = "Two.";
  x.translator.start(x.t.id, true);
  x.backend.releaseAll();
  EXPECT_FALSE(x.translator.failed().count(x.t.id));
  EXPECT_EQ(x.storedTexts(), 2u);

  // Here both keys of the transcript are refused, which gives the stronger text. In the first half
  // the empty paragraph also counted as a key, so two refusals were not all of them.
  Translating all;
  all.t.paragraphs = {said(0, "Ett."), said(3, "Två.")};
  all.save();
  all.translator.setTarget("de", all.t.id);
  all.backend.releaseAll();
  EXPECT_EQ(all.translator.failed().at(all.t.id), "Couldn't translate on this computer.");
}

TEST(TranscriptTranslatorTest, AStartDuringAChainRunsOneMorePassAfterIt) {
  Translating x;
  x.t.paragraphs = {said(0, "Ett.")};
  x.backend.answers = {{"Ett.", "One."}, {"Två.", "Two."}};
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.main.drain();
  // Read back before editing, because the translator has written the target into the stored
  // transcript. Saving the older copy would wipe it out.
  x.t = x.stored();
  x.t.paragraphs.push_back(said(3, "Två."));
  x.save();
  x.translator.start(x.t.id, false);
  x.main.drain();
  EXPECT_EQ(x.backend.held.size(), 1u) << "the working chain is only marked";
  x.backend.releaseAll();
  // The second pass finds "Ett." translated and sends only the new paragraph.
  EXPECT_EQ(x.backend.sent, (Strings{"sv>en:Ett.", "sv>en:Två."}));
  EXPECT_EQ(x.storedTexts(), 2u);
}

TEST(TranscriptTranslatorTest, AnEditedParagraphIsTranslatedAgainAndItsOldTextGoes) {
  Translating x;
  x.t.paragraphs = {said(0, "Ett."), said(3, "Två.")};
  x.backend.answers = {{"Ett.", "One."}, {"Två.", "Two."}, {"Tre.", "Three."}};
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.backend.releaseAll();
  x.t = x.stored();
  // Taken before the edit, since the key changes with the text. That is how an edit puts the old
  // translation out of use, and how the next pass can recognise the entry as left over and drop
  // it.
  const std::string oldKey = TranscriptTranslation::key(x.t.paragraphs[1]);
  x.t.paragraphs[1].text = "Tre.";
  x.save();
  EXPECT_EQ(x.stored().translatedText(x.stored().paragraphs[1]), std::nullopt) << "the edit makes it inapplicable";
  x.translator.start(x.t.id, false);
  x.backend.releaseAll();
  const Transcript after = x.stored();
  EXPECT_FALSE(after.translation->texts.count(oldKey));
  EXPECT_EQ(after.translatedText(after.paragraphs[1]), "Three.");
  EXPECT_EQ(after.translation->texts.size(), 2u);
  EXPECT_EQ(x.backend.sent.back(), "sv>en:Tre.");
}

TEST(TranscriptTranslatorTest, ChoosingTargetsKeepsOrDropsTextsAndIsRemembered) {
  Translating x;
  x.t.paragraphs = {said(0, "Ett.")};
  x.backend.answers = {{"Ett.", "One."}};
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.backend.releaseAll();
  x.translator.setTarget("en", x.t.id);
  x.main.drain();
  EXPECT_EQ(x.storedTexts(), 1u) << "the same target keeps its texts";
  EXPECT_TRUE(x.backend.held.empty()) << "and nothing is left to translate";
  x.translator.setTarget("de", x.t.id);
  x.main.drain();
  EXPECT_EQ(x.stored().translation->target, "de");
  EXPECT_EQ(x.storedTexts(), 0u);
  // Finishes the German run so that no request is held when the target is taken away.
  x.backend.releaseAll();
  x.translator.setTarget(std::nullopt, x.t.id);
  x.main.drain();
  EXPECT_FALSE(x.stored().translation);
  EXPECT_TRUE(x.defaults.contains("translateTo_sv"));
  // An empty entry records that no translation was chosen, which differs from a language nobody
  // has chosen for yet. `savedTarget` reads the empty entry as no target.
  EXPECT_EQ(x.defaults.string("translateTo_sv"), "");
  EXPECT_EQ(TranscriptTranslator::savedTarget(x.defaults, "sv"), std::nullopt);
  // Put there directly, as a stored value can name the source itself. It is filtered out on
  // reading.
  x.defaults.set("translateTo_sv", "sv");
  EXPECT_EQ(TranscriptTranslator::savedTarget(x.defaults, "sv"), std::nullopt) << "the source itself is no target";
  x.defaults.set("translateTo_sv", "en");
  EXPECT_EQ(TranscriptTranslator::savedTarget(x.defaults, "sv"), "en");
}

TEST(TranscriptTranslatorTest, AStoppedChainWritesNothingWhenItsAnswerComes) {
  Translating x;
  x.t.paragraphs = {said(0, "Ett.")};
  x.backend.answers = {{"Ett.", "One."}};
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.main.drain();
  ASSERT_EQ(x.backend.held.size(), 1u);
  x.translator.setTarget("de", x.t.id);
  x.main.drain();
  // The stopped chain's request is still held beside the new chain's, since the fake ignores
  // cancelling. The oldest goes first, so the next release is the late answer.
  ASSERT_EQ(x.backend.held.size(), 2u);
  x.backend.release();  // the English answer of the stopped chain
  EXPECT_EQ(x.storedTexts(), 0u);
  EXPECT_EQ(x.stored().translation->target, "de");
  EXPECT_TRUE(x.translator.running().count(x.t.id)) << "the German chain still works";
  // The texts sent are the same for both targets, so the table is changed before the German
  // request is let go.
  x.backend.answers = {{"Ett.", "Eins."}};
  x.backend.releaseAll();
  EXPECT_EQ(x.stored().translatedText(x.stored().paragraphs[0]), "Eins.");
}

TEST(TranscriptTranslatorTest, ALiveMeetingIsTranslatedAsParagraphsFinishAndStopsWhenItEnds) {
  Translating x;
  x.t.status.kind = TranscriptStatus::Kind::Recording;
  // Set in the transcript itself, without `setTarget`, so no chain runs until `start` is called.
  x.t.translation = TranscriptTranslation{"en", {}};
  x.t.paragraphs = {said(0, "Ett.")};
  x.backend.answers = {{"Ett.", "One."}, {"Två.", "Two."}, {"Tre.", "Three."}};
  x.save();
  // The session asks for a pass after every delivery of live words.
  x.translator.start(x.t.id, false);
  x.main.drain();
  ASSERT_EQ(x.backend.held.size(), 1u);
  x.t = x.stored();
  x.t.paragraphs.push_back(said(3, "Två."));
  x.save();
  x.translator.start(x.t.id, false);  // while the chain works: one more pass after it
  x.backend.releaseAll();
  EXPECT_EQ(x.backend.sent, (Strings{"sv>en:Ett.", "sv>en:Två."}));
  EXPECT_EQ(x.storedTexts(), 2u) << "both finished paragraphs are translated during the meeting";
  EXPECT_FALSE(x.translator.running().count(x.t.id));

  // The meeting ends while a paragraph is on its way: its answer writes nothing, the target stays.
  x.t = x.stored();
  x.t.paragraphs.push_back(said(6, "Tre."));
  x.save();
  x.translator.start(x.t.id, false);
  x.main.drain();
  ASSERT_EQ(x.backend.held.size(), 1u);
  // Takes the transcript out of `running` at once, though the request is still held. The answer is
  // let go afterwards and must change nothing: the count stays at 2.
  x.translator.stop(x.t.id);
  EXPECT_FALSE(x.translator.running().count(x.t.id)) << "no progress line once the meeting ended";
  x.backend.releaseAll();
  EXPECT_EQ(x.storedTexts(), 2u);
  ASSERT_TRUE(x.stored().translation);
  EXPECT_EQ(x.stored().translation->target, "en");
  // Once transcribed, the translation is brought up to date again.
  x.translator.start(x.t.id, true);
  x.backend.releaseAll();
  EXPECT_EQ(x.storedTexts(), 3u);
}

TEST(TranscriptTranslatorTest, SourcesTheDeclaredAndTheDetected) {
  Translating x;
  x.t.paragraphs = {said(0, "Hej.")};
  x.save();
  // Source and target are the same, which is neither work nor a failure: no request, no progress
  // and no notice. Detection has no say here, with a single word of text.
  x.translator.setTarget("sv", x.t.id);
  x.main.drain();
  EXPECT_TRUE(x.backend.sent.empty()) << "a source equal to the target ends the run";
  EXPECT_FALSE(x.translator.running().count(x.t.id));
  EXPECT_FALSE(x.translator.failed().count(x.t.id));

  // The text shows English although the transcript says Swedish.
  Transcript t = x.t;
  t.paragraphs.clear();
  // Eight words in each of six paragraphs make 48, well over the 20 that detection needs. The
  // single paragraph kept in `few` has 8 and falls short.
  for (int i = 0; i < 6; ++i) t.paragraphs.push_back(said(i, "Hello we are talking about the plan today."));
  EXPECT_EQ(x.translator.detectedSource(t, "sv"), "en");
  EXPECT_EQ(x.translator.source(t), "en");
  // The choices leave out the detected source, English, and not the declared one: Swedish is
  // offered although the transcript says Swedish.
  EXPECT_EQ(x.translator.targetChoices(t),
            (Strings{"sv", "no", "da", "de", "fr", "es", "it", "pt", "nl", "pl", "uk", "ru"}));
  Transcript few = t;
  few.paragraphs.resize(1);
  EXPECT_EQ(x.translator.detectedSource(few, "sv"), std::nullopt) << "fewer than 20 words tell nothing";
  x.t = t;
  x.save();
  x.translator.setTarget("en", x.t.id);
  x.main.drain();
  EXPECT_TRUE(x.backend.sent.empty()) << "a detected source equal to the target ends the run too";

  Transcript live;
  live.language = "sv";
  // The language heard live goes before the one set on the transcript.
  live.liveLanguage = "en";
  EXPECT_EQ(TranscriptTranslator::declaredSource(live), "en");
  Transcript redo;
  redo.language = "de";
  // A new run in German over a transcript made in Danish. With no piece finished the paragraphs
  // still come from the earlier run, so Danish is the source; after the first finished piece it is
  // German.
  redo.status = TranscriptStatus::transcribing(0, 4);
  redo.previous = TranscriptRunSettings{"da", "m", TimingQuality::Approximate};
  redo.paragraphs = {said(0, "Hej")};
  EXPECT_EQ(TranscriptTranslator::declaredSource(redo), "da") << "redone from the start: the previous run's language";
  redo.piecesDone = 1;
  EXPECT_EQ(TranscriptTranslator::declaredSource(redo), "de");
}

TEST(TranscriptTranslatorTest, WithoutABackendNothingStarts) {
  Translating x;
  x.t.paragraphs = {said(0, "Ett.")};
  x.save();
  // The recognizer and the warning callback are left out as well, so choosing a target has to work
  // without them.
  TranscriptTranslator none{{x.main, [&] { return &x.store; }, nullptr, &x.defaults, nullptr, {}}};
  none.setTarget("en", x.t.id);
  x.main.drain();
  EXPECT_TRUE(x.backend.sent.empty());
  EXPECT_TRUE(none.running().empty());
  EXPECT_EQ(x.stored().translation->target, "en") << "the target is still chosen";
}

}  // namespace
}  // namespace dorvu::transcripts
