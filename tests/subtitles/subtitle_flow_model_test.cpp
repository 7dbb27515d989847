#include "subtitles/subtitle_flow_model.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "subtitles/flow_fakes.h"
#include "subtitles/setting_keys.h"
#include "subtitles/subtitle_formats.h"
#include "support/film_fixture.h"

namespace dorvu::subtitles {
namespace {

namespace fs = std::filesystem;
using Step = SubtitleFlow::Step;
using Choices = SubtitleFlow::Choices;
using test::Flow;

const std::vector<std::string> kSwedish{"Det var en gång en film om flygplatsen.", "Vi arbetar med bagage hela dagen.",
                                        "Det går fort när planet landar."};

TEST(SubtitleFlowTest, ANewWizardAndItsLanguages) {
  Flow f("en");
  const auto& m = *f.model;
  EXPECT_EQ(m.step, Step::File);
  EXPECT_TRUE(m.choices.original);
  EXPECT_TRUE(m.choices.isVideo);
  EXPECT_TRUE(m.choices.translations.empty());
  EXPECT_EQ(m.choices.languages(), (std::vector<std::string>{"en"}));

  struct Case {
    bool original;
    std::vector<std::string> translations;
    std::vector<std::string> languages;
  };
  for (const Case& c : {Case{true, {"en", "de"}, {"en", "de"}}, Case{false, {"en", "de"}, {"de"}}, Case{false, {}, {}},
                        Case{false, {"en"}, {}}}) {
    Choices choices;
    choices.language = "en";
    choices.original = c.original;
    choices.translations = c.translations;
    EXPECT_EQ(choices.languages(), c.languages);
  }
  // Ticking keeps the order of ticking and never doubles; unticking removes every occurrence.
  f.model->setTranslation("de", true);
  f.model->setTranslation("en", true);
  f.model->setTranslation("de", true);
  EXPECT_EQ(f.model->choices.translations, (std::vector<std::string>{"de", "en"}));
  f.model->setTranslation("de", false);
  f.model->setTranslation("de", true);
  EXPECT_EQ(f.model->choices.translations, (std::vector<std::string>{"en", "de"}));
  f.model->setAbout(std::string(400, 'a'));
  EXPECT_EQ(f.model->choices.about.size(), 300u);
}

TEST(SubtitleFlowTest, TakingAFilm) {
  Flow f;
  auto& m = *f.model;
  const fs::path mov = f.film("Talk.mov");
  for (const std::string refused : {"clip.webm", "talk.wma", "notes.txt"}) {
    m.useFilm(f.film(refused));
    // The Transcribe page's own refused-file message, with its list of formats.
    EXPECT_EQ(m.problem.value_or(""), refused +
                                          " isn't an audio or video file. Dorvu opens MP3, M4A, WAV, AAC, FLAC, AIFF, "
                                          "CAF, OGG, OPUS, MPEG, MP4, MOV and M4V.");
    EXPECT_EQ(m.choices.file, std::nullopt);
  }
  m.cloudAllowedForThisFilm = true;
  m.useFilm(mov);
  EXPECT_EQ(m.problem, std::nullopt);
  EXPECT_EQ(m.choices.file, mov);
  EXPECT_TRUE(m.choices.isVideo);
  EXPECT_FALSE(m.cloudAllowedForThisFilm);
  // The probe finds no picture in what is no film: the file counts as sound.
  f.settle();
  EXPECT_FALSE(m.choices.isVideo);
  EXPECT_EQ(m.duration, std::nullopt);

  // A real film: its length and picture; a second film while the first probe runs drops it.
  ASSERT_TRUE(dorvu::test::makeFilm(f.dir / "real.mp4", {.seconds = 2}));
  m.useFilm(f.dir / "real.mp4");
  m.useFilm(f.film("other.m4a"));
  f.settle();
  EXPECT_EQ(m.choices.file, f.dir / "other.m4a");
  EXPECT_EQ(m.duration, std::nullopt);
  EXPECT_FALSE(m.choices.isVideo);
  m.useFilm(f.dir / "real.mp4");
  f.settle();
  ASSERT_TRUE(m.duration);
  EXPECT_NEAR(*m.duration, 2, 0.1);
  EXPECT_TRUE(m.choices.isVideo);
  // A refused file keeps the film chosen before.
  m.useFilm(f.film("x.mkv"));
  EXPECT_EQ(m.choices.file, f.dir / "real.mp4");
}

TEST(SubtitleFlowTest, FilmStillMatches) {
  dorvu::test::TempDir dir;
  const fs::path film = dir / "f.mp4";
  std::ofstream(film) << "12345";
  Transcript t;
  EXPECT_FALSE(SubtitleFlowModel::filmStillMatches(film, t));  // no stamp
  t.sourceStamp = SourceStamp::ofFile(film);
  EXPECT_TRUE(SubtitleFlowModel::filmStillMatches(film, t));
  const double modified = t.sourceStamp->modified;
  t.sourceStamp->modified = modified + 0.002;
  EXPECT_FALSE(SubtitleFlowModel::filmStillMatches(film, t));
  t.sourceStamp->modified = modified - 0.0005;
  EXPECT_TRUE(SubtitleFlowModel::filmStillMatches(film, t));
  t.sourceStamp->modified = modified;
  t.sourceStamp->size += 1;
  EXPECT_FALSE(SubtitleFlowModel::filmStillMatches(film, t));
  EXPECT_TRUE(SubtitleFlowModel::filmStillMatches(dir / "gone.mp4", Transcript{}));
}

TEST(SubtitleFlowTest, Texts) {
  Choices none;
  none.language = "sv";
  Choices chosen = none;
  chosen.file = "/films/a.mov";
  for (Step s : {Step::Working, Step::Review, Step::Share})
    EXPECT_EQ(SubtitleFlowModel::whyContinueIsOff(s, none), std::nullopt);
  EXPECT_EQ(SubtitleFlowModel::whyContinueIsOff(Step::File, none), "Choose a film first, or drop one here.");
  EXPECT_EQ(SubtitleFlowModel::whyContinueIsOff(Step::File, chosen), std::nullopt);
  Choices nothing = chosen;
  nothing.original = false;
  nothing.translations = {"sv"};
  EXPECT_EQ(SubtitleFlowModel::whyContinueIsOff(Step::What, nothing), "Choose at least one kind of subtitles.");

  Choices three = chosen;
  three.translations = {"en", "de"};
  struct Case {
    Choices choices;
    std::optional<int> minutes;
    std::string line;
  };
  for (const Case& c : {
           Case{
               three, 3,
               "Next: Dorvu writes out what is said, on this computer (about 3 minutes), then translates the subtitles "
               "to English and German. Then you check them while the film plays."},
           Case{chosen, std::nullopt,
                "Next: Dorvu writes out what is said, on this computer. Then you check them while "
                "the film plays."},
           Case{nothing, 1,
                "Next: Dorvu writes out what is said, on this computer (about a minute). Then you check "
                "them while the film plays."},
       }) {
    EXPECT_EQ(SubtitleFlowModel::hint(Step::What, c.choices, c.minutes), c.line);
  }
  Choices sound = chosen;
  sound.isVideo = false;
  EXPECT_EQ(SubtitleFlowModel::hint(Step::Review, chosen, {}),
            "Next: Dorvu makes a folder with the subtitle files and the films, in the place you choose.");
  EXPECT_EQ(SubtitleFlowModel::hint(Step::Review, sound, {}),
            "Next: Dorvu makes a folder with the subtitle files, in the place you choose.");
  // The working step names the page that lists the film (the Subtitles page), as the sidebar does.
  EXPECT_EQ(SubtitleFlowModel::hint(Step::Working, chosen, {}),
            "Next: you check the subtitles while the film plays. You can close this window; the file is kept under "
            "Subtitles.");
  EXPECT_EQ(SubtitleFlowModel::languageList({"English"}), "English");
  EXPECT_EQ(SubtitleFlowModel::languageList({"English", "German"}), "English and German");
  EXPECT_EQ(SubtitleFlowModel::languageList({"English", "German", "French"}), "English, German and French");
  EXPECT_EQ(SubtitleFlowModel::estimatedMinutes(600), 3);
  EXPECT_EQ(SubtitleFlowModel::estimatedMinutes(120), 1);
  EXPECT_EQ(SubtitleFlowModel::estimatedMinutes(std::nullopt), std::nullopt);
  EXPECT_EQ(SubtitleFlowModel::mainButtonTitle(Step::Review), "Make the Folder\u2026");
  EXPECT_EQ(SubtitleFlowModel::purpose(SharePackage::Item::Kind::srt("sv")),
            "Swedish subtitles as a file, for YouTube, Vimeo and LinkedIn: add it to the film you upload.");
  EXPECT_EQ(SubtitleFlowModel::namesList(" Anna Lind, Dorvu;\nAnna Lind,, SONVEXA-9 "),
            (std::vector<std::string>{"Anna Lind", "Dorvu", "SONVEXA-9"}));
}

TEST(SubtitleFlowTest, WritingOutFindsOrAddsTheRecordAndFollowsIt) {
  Flow f;
  auto& m = *f.model;
  m.advance();  // no film: Continue does nothing
  EXPECT_EQ(m.step, Step::File);
  m.useFilm(f.film());
  f.settle();
  m.setNames("Anna, Bo");
  m.setAbout("  A film about airports  ");
  m.advance();
  EXPECT_EQ(m.step, Step::What);
  m.advance();
  ASSERT_EQ(m.step, Step::Working);
  EXPECT_EQ(f.work.added, 1);
  Transcript t = f.stored();
  EXPECT_EQ(t.purposeRaw, "subtitles");
  EXPECT_EQ(t.context, "A film about airports");
  EXPECT_EQ(t.vocabulary, (std::vector<std::string>{"Anna", "Bo"}));

  // The record fails: the problem shows and the step stays.
  t.status = TranscriptStatus::failed("The speech model stopped.");
  f.store.save(t);
  f.settle();
  EXPECT_EQ(m.step, Step::Working);
  EXPECT_EQ(m.problem, "The speech model stopped.");
  // Try Again after a failure reuses the record (a failed record counts) and watches it again.
  m.start();
  EXPECT_EQ(f.work.added, 1);
  EXPECT_EQ(m.problem, "The speech model stopped.");  // the first check reads the failed record again

  // Back from working stops the work and forgets the key; the next start searches the store and
  // passes over the failed record.
  EXPECT_TRUE(m.back());
  EXPECT_EQ(m.step, Step::What);
  EXPECT_EQ(m.madeFrom, std::nullopt);
  m.advance();
  EXPECT_EQ(f.work.added, 2);
  const Uuid second = *m.transcriptID;
  EXPECT_NE(second, t.id);
  f.transcribed(kSwedish);
  EXPECT_EQ(m.step, Step::Review);

  // Back to what and forward again with nothing changed: the same record, the same state.
  m.translations["en"] = {};
  EXPECT_TRUE(m.back());
  EXPECT_EQ(m.step, Step::What);
  m.advance();
  f.settle();
  EXPECT_EQ(*m.transcriptID, second);
  EXPECT_EQ(m.translations.count("en"), 1u);
  // Another about text: another key, the same record found again, its context saved, the
  // translations dropped.
  m.back();
  m.setAbout("Ground crew");
  m.advance();
  f.settle();
  EXPECT_EQ(*m.transcriptID, second);
  EXPECT_EQ(f.stored().context, "Ground crew");
  EXPECT_TRUE(m.translations.empty());
  EXPECT_EQ(f.work.added, 2);

  // A cancelled record sends the wizard back to the choices.
  m.back();
  m.setLanguage("en");
  m.advance();
  EXPECT_EQ(f.work.added, 3);
  f.work.cancel(*m.transcriptID);
  f.settle();
  EXPECT_EQ(m.step, Step::What);

  // The intake refusing: its message, or a text of our own.
  f.work.refusal = "No speech model for German is downloaded. Download one under Speech Models.";
  m.setLanguage("de");
  m.advance();
  EXPECT_EQ(m.step, Step::What);
  EXPECT_EQ(m.problem, "No speech model for German is downloaded. Download one under Speech Models.");
}

TEST(SubtitleFlowTest, StopCancelsAWaitingJob) {
  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.advance();
  m.advance();
  ASSERT_EQ(m.step, Step::Working);
  const Uuid id = *m.transcriptID;
  m.stop();
  EXPECT_EQ(f.work.cancelled, (std::vector<Uuid>{id}));
  EXPECT_EQ(m.step, Step::What);
  EXPECT_EQ(m.madeFrom, std::nullopt);
}

TEST(SubtitleFlowTest, LocalModeAsksOncePerFilm) {
  Flow f;
  auto& m = *f.model;
  f.localMode = true;
  m.useFilm(f.film());
  m.setTranslation("en", true);
  m.advance();
  m.advance();
  EXPECT_EQ(f.asked, 1);
  EXPECT_EQ(m.step, Step::What);
  EXPECT_EQ(m.problem,
            "Local Mode is on, and translated subtitles go through Cloud AI. Allow Cloud AI when asked, or "
            "make the subtitles in Swedish only.");
  f.consent = true;
  m.advance();
  EXPECT_EQ(f.asked, 2);
  EXPECT_EQ(m.step, Step::Working);
  m.back();
  m.advance();
  EXPECT_EQ(f.asked, 2);  // allowed for this film
  m.back();
  m.back();
  m.useFilm(f.film("Other.mp4"));
  m.advance();
  m.advance();
  EXPECT_EQ(f.asked, 3);
}

TEST(SubtitleFlowTest, TheHeardLanguageCheck) {
  struct Case {
    const char* why;
    std::vector<std::string> sentences;
    std::optional<std::string> asks;
  };
  auto times = [](int n, const std::string& s) { return std::vector<std::string>(n, s); };
  auto mix = [&](int sv, int de, const std::string& other) {
    auto out = times(sv, "Det är svenska här nu.");
    for (int i = 0; i < de; ++i) out.push_back(other);
    return out;
  };
  for (const Case& c : {
           Case{"seven sentences never ask", times(7, "Das ist nicht Schwedisch."), std::nullopt},
           Case{"eight German sentences ask", times(8, "Das ist nicht Schwedisch."), "de"},
           Case{"a share of exactly 0.2 for Swedish and 0.7 for German asks",
                [&] {
                  auto s = mix(2, 7, "Das ist nicht Schwedisch.");
                  s.push_back("Ciao a tutti.");
                  return s;
                }(),
                "de"},
           Case{"more than 0.2 Swedish never asks", mix(3, 7, "Das ist nicht Schwedisch."), std::nullopt},
           Case{"a language outside the thirteen is never proposed", times(9, "Merhaba dünya burada."), std::nullopt},
       }) {
    SCOPED_TRACE(c.why);
    Flow f;
    auto& m = *f.model;
    m.useFilm(f.film());
    m.advance();
    m.advance();
    f.transcribed(c.sentences, 0.2);
    EXPECT_EQ(m.heardLanguage, c.asks);
    EXPECT_EQ(m.step, c.asks ? Step::Working : Step::Review);
    if (!c.asks) continue;
    EXPECT_EQ(f.lines.back(), "SubtitleFlow: the film reads as de, not sv; asking before translating");
    // Keeping the language goes on and is not asked again for the record.
    m.keepChosenLanguage();
    EXPECT_EQ(m.step, Step::Review);
    m.back();
    m.advance();
    f.settle();
    EXPECT_EQ(m.heardLanguage, std::nullopt);
    EXPECT_EQ(m.step, Step::Review);
    // Writing out in the heard language makes a new record; without a model the file step.
    m.back();
    m.advance();
    f.settle();
    f.work.models.erase("de");
    m.writeOut("de");
    EXPECT_EQ(m.step, Step::File);
    EXPECT_EQ(m.choices.language, "de");
  }
}

TEST(SubtitleFlowTest, NoSpeechIsAProblem) {
  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.advance();
  m.advance();
  f.transcribed({});
  EXPECT_EQ(m.step, Step::Working);
  EXPECT_EQ(m.problem, "No speech was heard in the file, so there is nothing to subtitle.");
}

// A transcript of two paragraphs: A with four words, B with two, spoken as one cue.
Transcript twoParagraphs() {
  Transcript t;
  t.timing = TimingQuality::Exact;
  t.paragraphs.push_back(Transcript::Paragraph::fromWords(
      {{"one", 1.0, 1.2, {}}, {"two", 1.2, 1.4, {}}, {"three", 1.4, 1.6, {}}, {"four", 1.6, 1.8, {}}}, {}));
  t.paragraphs.push_back(Transcript::Paragraph::fromWords({{"five", 1.9, 2.1, {}}, {"six", 2.1, 2.3, {}}}, {}));
  return t;
}

TEST(SubtitleCueEditsTest, RunsBehindACueAndSpreadingACorrection) {
  Transcript t = twoParagraphs();
  ASSERT_EQ(SubtitleFlowModel::filmGroups(t).size(), 1u);
  EXPECT_EQ(SubtitleFlowModel::wordRanges(0, t),
            (std::vector<SubtitleFlowModel::WordRun>{{t.paragraphs[0].id, {0, 4}}, {t.paragraphs[1].id, {0, 2}}}));
  EXPECT_TRUE(SubtitleFlowModel::wordRanges(1, t).empty());

  // Seven words over runs of four and two: round(4 / 6 × 7) = 5, then the rest.
  SubtitleFlowModel::applyEditedText("a b c d e f\tg", 0, t);
  EXPECT_EQ(t.paragraphs[0].text, "a b c d e");
  EXPECT_EQ(t.paragraphs[1].text, "f g");
  EXPECT_NEAR(t.paragraphs[0].words->back().end, 1.8, 1e-9);
  EXPECT_TRUE(t.edited);

  // One word over runs of three and one: the first gets it; the second loses its word but not
  // its paragraph's last one.
  Transcript u;
  u.timing = TimingQuality::Exact;
  u.paragraphs.push_back(
      Transcript::Paragraph::fromWords({{"a", 1, 1.2, {}}, {"b", 1.2, 1.4, {}}, {"c", 1.4, 1.6, {}}}, {}));
  u.paragraphs.push_back(Transcript::Paragraph::fromWords({{"d", 1.7, 1.9, {}}}, {}));
  SubtitleFlowModel::applyEditedText("x", 0, u);
  EXPECT_EQ(u.paragraphs[0].text, "x");
  EXPECT_EQ(u.paragraphs[1].text, "d");

  // A cue over two runs of one paragraph (a murmur between them is left out, the runs on
  // either side too short to stand alone): written last first, so the first run may grow.
  Transcript w;
  w.timing = TimingQuality::Exact;
  w.paragraphs.push_back(Transcript::Paragraph::fromWords({{"alpha", 0.0, 0.08, 0.9f},
                                                           {"beta", 0.08, 0.16, 0.9f},
                                                           {"gamma", 0.16, 0.24, 0.9f},
                                                           {"delta", 0.24, 0.32, 0.9f},
                                                           {"epsilon", 0.32, 0.4, 0.9f},
                                                           {"mm", 1.0, 1.1, 0.2f},
                                                           {"hm", 1.1, 1.15, 0.3f},
                                                           {"zeta", 1.75, 1.9, 0.9f},
                                                           {"eta", 1.9, 2.0, 0.9f}},
                                                          {}));
  ASSERT_EQ(SubtitleFlowModel::filmGroups(w).size(), 1u);
  EXPECT_EQ(SubtitleFlowModel::wordRanges(0, w),
            (std::vector<SubtitleFlowModel::WordRun>{{w.paragraphs[0].id, {0, 5}}, {w.paragraphs[0].id, {7, 9}}}));
  SubtitleFlowModel::applyEditedText("A B C D E F G H", 0, w);
  EXPECT_EQ(w.paragraphs[0].text, "A B C D E F mm hm G H");

  EXPECT_EQ(SubtitleFlowModel::cueKey({"Hello", "there"}, {}, Transcript{}, 12.3456), "12346|Hello there");
  Transcript k = twoParagraphs();
  EXPECT_EQ(SubtitleFlowModel::cueKey({"x\ny"}, {{1, 1}}, k, 0), "2100|x y");
  EXPECT_EQ(SubtitleFlowModel::cueKey({"x"}, {{5, 0}}, k, 0.5), "500|x");
}

// A wizard on the review step of a Swedish film with English and German chosen.
struct Reviewing : Flow {
  explicit Reviewing(std::vector<std::string> targets = {"en", "de"}) {
    model->useFilm(film());
    for (const auto& t : targets) model->setTranslation(t, true);
    model->advance();
    model->advance();
    transcribed(kSwedish);
  }
};

TEST(SubtitleTranslationFlowTest, LanguagesOneAtATimeThenReview) {
  Reviewing f;
  auto& m = *f.model;
  ASSERT_EQ(m.step, Step::Working);
  ASSERT_EQ(f.translator.jobs.size(), 1u);
  EXPECT_EQ(f.translator.jobs[0].language, "en");
  ASSERT_TRUE(m.translating);
  EXPECT_EQ(m.translating->target.code, "en");
  // Progress of the translator shows in the model.
  f.translator.runningJobs.begin()->second.done = 1;
  f.translator.notify();
  EXPECT_EQ(m.translating->done, 1);
  f.translator.finish({2});
  ASSERT_EQ(f.translator.jobs.size(), 1u);
  EXPECT_EQ(f.translator.jobs[0].language, "de");
  f.translator.finish();
  EXPECT_EQ(m.step, Step::Review);
  EXPECT_EQ(m.translations.size(), 2u);
  EXPECT_EQ(m.flagged, (std::map<std::string, std::vector<size_t>>{{"en", {2}}}));
  EXPECT_EQ(m.cues("en")[0].lines[0].substr(0, 4), "en: ");
  EXPECT_EQ(m.madeFor["en"], m.cueKeys());

  // A failure names the language and keeps what was made.
  m.back();
  m.translations.erase("de");
  f.translator.done.clear();
  m.advance();
  f.settle();
  ASSERT_EQ(f.translator.jobs.size(), 1u);
  f.translator.fail(SubtitleTranslator::failure(SubtitleTranslator::Failure::NotTranslated, "sv"));
  EXPECT_EQ(m.problem,
            "The German subtitles weren't made: Cloud AI sent back a note instead of subtitles. This happens "
            "when the film isn't in Swedish: check the language spoken in the film, then try again.");
  EXPECT_EQ(m.step, Step::Working);
  EXPECT_EQ(m.translations.count("en"), 1u);
  // Try Again: the same record, and the missing language is asked for again; an error of the
  // cloud client shows its short text.
  m.start();
  f.settle();
  ASSERT_EQ(f.translator.jobs.size(), 1u);
  Error cloud = Error::of(SubtitleTranslator::Failure::LinesDidNotMatch, "long text");
  cloud.domain = "cloud";
  cloud.shortForm = "Rate limit. Try again";
  f.translator.fail(cloud);
  EXPECT_EQ(m.problem, "The German subtitles weren't made: Rate limit. Try again");
}

TEST(SubtitleTranslationFlowTest, StopAndWhatIsNeverTranslated) {
  Reviewing f({"sv", "en", "de"});
  auto& m = *f.model;
  ASSERT_EQ(f.translator.jobs.size(), 1u);
  EXPECT_EQ(f.translator.jobs[0].language, "en");  // the film's own language is never translated
  m.stop();
  EXPECT_EQ(f.translator.stopped.size(), 1u);
  EXPECT_EQ(m.step, Step::Working);  // the translation ends as cancelled and then moves
  f.translator.fail(SubtitleTranslator::failure(SubtitleTranslator::Failure::Cancelled));
  EXPECT_EQ(m.step, Step::What);
  EXPECT_EQ(m.problem, std::nullopt);
}

TEST(SubtitleTranslationFlowTest, AFinishedTranslationIsReusedAndCorrectionsComeBack) {
  Reviewing f({"en"});
  auto& m = *f.model;
  f.translator.finish({0, 1});
  ASSERT_EQ(m.step, Step::Review);
  // Correcting a flagged translated line clears its flag and is kept by the cue's key.
  m.editCue("en", 0, "  Once upon a time  ");
  EXPECT_EQ(m.cues("en")[0].lines, (std::vector<std::string>{"Once upon a time"}));
  EXPECT_EQ(m.flagged["en"], (std::vector<size_t>{1}));
  // Translating again with the transcript unchanged: the translator's result, no new request,
  // the correction laid over it and its line not flagged.
  m.translations.clear();
  m.step = Step::Working;
  m.afterWritingOut();
  EXPECT_TRUE(f.translator.jobs.empty());
  EXPECT_EQ(m.cues("en")[0].lines, (std::vector<std::string>{"Once upon a time"}));
  EXPECT_EQ(m.flagged["en"], (std::vector<size_t>{1}));
  EXPECT_EQ(m.step, Step::Review);
}

TEST(SubtitleTranslationFlowTest, FollowingATranslationStartedElsewhere) {
  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.setTranslation("en", true);
  m.advance();
  m.advance();
  const Uuid id = *m.transcriptID;
  f.translator.runningJobs[id] = {1, 3, {"en", "English"}, false};
  f.transcribed(kSwedish);
  EXPECT_EQ(m.step, Step::Working);
  ASSERT_TRUE(m.translating);
  EXPECT_EQ(m.translating->done, 1);
  EXPECT_TRUE(f.translator.jobs.empty());
  // It ends with a finished translation, which the wizard takes.
  Transcript t = f.stored();
  f.translator.done[f.translator.key(t, SubtitleBuilder::cues(t), "en")] = SubtitleBuilder::cues(t);
  f.translator.runningJobs.clear();
  f.translator.notify();
  f.settle();
  EXPECT_EQ(m.translating, std::nullopt);
  EXPECT_EQ(m.step, Step::Review);
  EXPECT_EQ(m.translations.count("en"), 1u);
}

TEST(SubtitleTranslationFlowTest, LeavingTheReviewTranslatesWhatIsMissingThenMakesTheFolder) {
  Reviewing f({"en", "de"});
  auto& m = *f.model;
  f.translator.finish();
  f.translator.finish();
  ASSERT_EQ(m.step, Step::Review);
  m.translations.erase("de");
  f.translator.done.clear();
  int folders = 0;
  m.pickFolder = [&](const std::optional<fs::path>&) {
    ++folders;
    return std::optional<fs::path>();
  };
  m.advance();
  EXPECT_EQ(m.step, Step::Working);
  EXPECT_TRUE(m.leavingReview);
  f.translator.finish({1});  // a flag stops on review
  EXPECT_EQ(m.step, Step::Review);
  EXPECT_EQ(folders, 0);
  m.flagged.clear();
  m.translations.erase("de");
  f.translator.done.clear();
  m.advance();
  f.translator.finish();
  EXPECT_EQ(folders, 1);
  EXPECT_FALSE(m.leavingReview);
}

TEST(SubtitleTranslationFlowTest, LocalModeRenewsTheAllowanceAtEachStart) {
  Flow f;
  f.localMode = true;
  f.consent = true;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.setTranslation("en", true);
  m.setTranslation("de", true);
  m.advance();
  m.advance();
  f.transcribed(kSwedish);
  EXPECT_EQ(f.allowances, 1);
  f.translator.finish();
  EXPECT_EQ(f.allowances, 2);
}

TEST(SubtitleReviewFlowTest, FilmLanguageCorrectionsReachTheWordsAndFlagTranslations) {
  Reviewing f({"en"});
  auto& m = *f.model;
  f.translator.finish();
  const auto before = m.cues("sv");
  ASSERT_GE(before.size(), 2u);
  m.editCue("sv", 1, "Vi arbetar med väskor hela dagen.");
  EXPECT_EQ(m.cues("sv")[1].lines, (std::vector<std::string>{"Vi arbetar med väskor hela dagen."}));
  EXPECT_TRUE(f.stored().edited);
  EXPECT_EQ(m.flagged["en"], (std::vector<size_t>{1}));
  // The same line again adds no second flag; blanks change nothing.
  m.editCue("sv", 1, "Vi arbetar med resväskor hela dagen.");
  EXPECT_EQ(m.flagged["en"], (std::vector<size_t>{1}));
  const auto now = f.stored();
  m.editCue("sv", 1, " \n\t");
  EXPECT_EQ(f.stored(), now);
  EXPECT_FALSE(m.translationsBehind);
}

TEST(SubtitleReviewFlowTest, PassagesReadabilityAndPlaces) {
  Reviewing f({"en"});
  auto& m = *f.model;
  f.translator.finish({0});
  // A murmur paragraph appears: it is left out, listed as a passage.
  Transcript t = f.stored();
  t.paragraphs.push_back(Transcript::Paragraph::fromWords({{"hmm", 30, 30.3, 0.2f}, {"mm", 30.3, 30.6, 0.3f}}, {}));
  f.store.save(t);
  auto places = m.reviewPlaces();
  const auto passage = std::find_if(places.begin(), places.end(), [](const ReviewPlace& p) {
    return std::holds_alternative<ReviewPlace::Passage>(p.kind);
  });
  ASSERT_NE(passage, places.end());
  EXPECT_TRUE(std::any_of(places.begin(), places.end(), [](const ReviewPlace& p) {
    return std::holds_alternative<ReviewPlace::Translation>(p.kind);
  }));
  // Keeping it brings a cue more: the translations are behind, and their flags are not shown.
  const size_t cues = m.cues("sv").size();
  m.keep(*passage);
  EXPECT_EQ(m.cues("sv").size(), cues + 1);
  EXPECT_TRUE(m.translationsBehind);
  places = m.reviewPlaces();
  EXPECT_FALSE(std::any_of(places.begin(), places.end(), [](const ReviewPlace& p) {
    return std::holds_alternative<ReviewPlace::Translation>(p.kind) ||
           std::holds_alternative<ReviewPlace::Passage>(p.kind);
  }));
  // Leaving the review translates again.
  m.advance();
  EXPECT_EQ(m.step, Step::Working);
  EXPECT_EQ(f.lines.back(), "SubtitleFlow: the subtitles changed from " + std::to_string(cues) + " to " +
                                std::to_string(cues + 1) + " lines, translating again");
  EXPECT_FALSE(m.translationsBehind);

  // A translated cue too fast to read: lengthened into the pause, or accepted.
  f.translator.finish();
  ASSERT_EQ(m.step, Step::Review);  // the folder question was asked, and left unanswered
  auto& en = m.translations["en"];
  en[0].end = en[0].start + 0.3;
  places = m.reviewPlaces();
  const auto fast = std::find_if(places.begin(), places.end(), [](const ReviewPlace& p) {
    const auto* r = std::get_if<ReviewPlace::Readability>(&p.kind);
    return r && r->language == "en" && r->line == 0;
  });
  ASSERT_NE(fast, places.end());
  const double old = en[0].end;
  m.extendCue("en", 0);
  EXPECT_GT(m.translations["en"][0].end, old + 0.1);
  m.translations["en"][0].end = old;
  m.keep(*fast);
  EXPECT_EQ(m.acceptedReadability["en"], (std::set<size_t>{0}));
}

// With its own subtitles the film language shows the same lines whatever is kept or removed of
// the transcript, so the translations still line up with them.
TEST(SubtitleReviewFlowTest, APassageUnderOwnFilmSubtitlesLeavesTheTranslationsInStep) {
  for (const bool keepIt : {true, false}) {
    Reviewing f({"en"});
    auto& m = *f.model;
    f.translator.finish();
    Transcript t = f.stored();
    t.paragraphs.push_back(Transcript::Paragraph::fromWords({{"hmm", 30, 30.3, 0.2f}, {"mm", 30.3, 30.6, 0.3f}}, {}));
    f.store.save(t);
    // Kept first, so that removing it takes a cue away from the transcript's own.
    const auto places = m.reviewPlaces();
    const auto passage = std::find_if(places.begin(), places.end(), [](const ReviewPlace& p) {
      return std::holds_alternative<ReviewPlace::Passage>(p.kind);
    });
    ASSERT_NE(passage, places.end());
    const ReviewPlace place = *passage;
    if (!keepIt) {
      m.keep(place);
      m.translationsBehind = false;
    }
    m.own["sv"] = m.cues("sv");
    const auto shown = m.cues("sv");
    if (keepIt) {
      m.keep(place);
    } else {
      m.remove(place);
    }
    EXPECT_EQ(m.cues("sv"), shown) << (keepIt ? "kept" : "removed");
    EXPECT_FALSE(m.translationsBehind) << (keepIt ? "kept" : "removed");
  }
}

TEST(SubtitleOwnFilesTest, OwnSubtitlesReplaceAndStepAside) {
  Reviewing f({"en"});
  auto& m = *f.model;
  f.translator.finish({0});
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(f.dir / name) << text;
    return f.dir / name;
  };
  const fs::path good = write("mine.srt", "1\n00:00:01,000 --> 00:00:02,000\nMy own line\n");
  f.subtitleFile = good;
  m.chooseOwnSubtitles("en");
  EXPECT_EQ(m.ownSubtitles["en"], "mine.srt");
  EXPECT_EQ(m.cues("en")[0].lines, (std::vector<std::string>{"My own line"}));
  EXPECT_EQ(m.flagged.count("en"), 0u);
  EXPECT_EQ(f.lines.back(), "SubtitleFlow: own subtitles for en, 1 lines");
  // A second file that fails leaves the first in use.
  f.subtitleFile = write("bad.srt", "Hello\n");
  m.chooseOwnSubtitles("en");
  EXPECT_EQ(m.problem,
            "bad.srt wasn't used. This doesn't read as an .srt file: line 1 should be a subtitle's number "
            "or its time, like 00:00:01,000 --> 00:00:03,000.");
  EXPECT_EQ(m.ownSubtitles["en"], "mine.srt");
  // The film's length is the transcript's: a cue ending 0.5 s after it passes, later ones fail.
  const double film = f.stored().duration;
  const std::string at = SubtitleText::timeText(film + 0.5, ",");
  EXPECT_TRUE(m.useOwnSubtitles(write("edge.srt", "1\n00:00:01,000 --> " + at + "\nEdge\n"), "sv"));
  EXPECT_FALSE(m.useOwnSubtitles(
      write("late.srt", "1\n00:00:01,000 --> " + SubtitleText::timeText(film + 0.6, ",") + "\nLate\n"), "sv"));
  EXPECT_EQ(m.cues("sv")[0].lines, (std::vector<std::string>{"Edge"}));
  // Own subtitles of a language show its readability places but no translator flags.
  m.flagged["en"] = {0};
  const auto places = m.reviewPlaces();
  EXPECT_FALSE(std::any_of(places.begin(), places.end(), [](const ReviewPlace& p) {
    return std::holds_alternative<ReviewPlace::Translation>(p.kind);
  }));
  // Removing them shows the translation again.
  m.removeOwnSubtitles("en");
  EXPECT_EQ(m.cues("en")[0].lines[0].substr(0, 4), "en: ");
  m.removeOwnSubtitles("sv");
  EXPECT_EQ(m.cues("sv"), SubtitleBuilder::cues(f.stored()));
}

TEST(SubtitleShareFlowTest, TheFolderIsMadeWhereTheUserSays) {
  Flow f;
  auto& m = *f.model;
  ASSERT_TRUE(dorvu::test::makeFilm(f.dir / "Interview.mp4", {.seconds = 4}));
  m.useFilm(f.dir / "Interview.mp4");
  f.settle();
  m.advance();
  m.advance();
  f.transcribed({"Det var en gång.", "Vi ses."}, 0.3);
  ASSERT_EQ(m.step, Step::Review);
  fs::create_directories(f.dir / "out");
  f.parent = f.dir / "out";
  m.advance();
  EXPECT_EQ(m.step, Step::Share);
  EXPECT_EQ(m.packaging, 0.0);
  f.settle();
  ASSERT_TRUE(m.folder) << m.problem.value_or("");
  EXPECT_EQ(m.packaging, std::nullopt);
  EXPECT_EQ(m.folder->filename(), "Interview \u2013 subtitles");
  std::vector<std::string> names;
  for (const auto& i : m.items) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Interview.sv.srt", "Interview (Swedish).mp4",
                                             "Interview (all languages).mp4", "READ ME.txt"}));
  for (const auto& n : names) EXPECT_TRUE(fs::exists(*m.folder / n)) << n;
  EXPECT_TRUE(f.defaults.get(settings::kTranscribeGuideExported));
  EXPECT_TRUE(f.defaults.get(settings::kTranscribeGuideSubtitlesSaved));
  // Back returns to the review and keeps the folder.
  EXPECT_TRUE(m.back());
  EXPECT_EQ(m.step, Step::Review);
  EXPECT_TRUE(m.folder);
}

// The folder is made on a queue of its own while the interface goes on; Stop half-way through the
// burned film gives it up, and nothing of it is left where the user chose.
TEST(SubtitleShareFlowTest, StoppingTheFolderHalfWayLeavesNothing) {
  SerialQueue share("test.share");  // outlives the wizard, which posts to it
  Flow f;
  f.model = std::make_unique<SubtitleFlowModel>(f.services(&share), "sv");
  auto& m = *f.model;
  auto settle = [&] {
    do share.waitIdle();
    while (f.main.drain() > 0);
  };
  ASSERT_TRUE(dorvu::test::makeFilm(f.dir / "Interview.mp4", {.seconds = 20}));
  m.useFilm(f.dir / "Interview.mp4");
  settle();
  m.advance();
  m.advance();
  f.transcribed({"Det var en gång.", "Vi ses."}, 0.3);
  settle();
  ASSERT_EQ(m.step, Step::Review);
  const fs::path out = f.dir / "out";
  fs::create_directories(out);
  f.parent = out;
  m.advance();
  ASSERT_EQ(m.step, Step::Share);
  // The subtitle file is written first; the burned film comes next and takes the longest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(m.packaging && *m.packaging > 0) && !m.folder && std::chrono::steady_clock::now() < deadline) {
    f.main.drain();
    std::this_thread::yield();
  }
  ASSERT_TRUE(m.packaging && *m.packaging > 0) << m.problem.value_or("");
  ASSERT_FALSE(fs::is_empty(out)) << "the folder is being made";
  m.stop();
  EXPECT_EQ(m.step, Step::Review);
  EXPECT_EQ(m.packaging, std::nullopt);
  settle();
  settle();
  EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
  EXPECT_EQ(m.packaging, std::nullopt);
  EXPECT_EQ(m.folder, std::nullopt);
  EXPECT_EQ(m.problem, std::nullopt);
  EXPECT_EQ(m.step, Step::Review);
  EXPECT_FALSE(f.defaults.get(settings::kTranscribeGuideSubtitlesSaved));
  EXPECT_NE(std::find(f.lines.begin(), f.lines.end(), "SubtitleFlow: making the folder stopped"), f.lines.end());
  f.model.reset();
  settle();
}

TEST(SubtitleShareFlowTest, ASoundFileGetsNoFilmsAndAMissingFilmAProblem) {
  Flow f;
  auto& m = *f.model;
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -f lavfi -i sine=duration=3 -c:a aac '" + (f.dir / "talk.m4a").string() + "'").c_str()),
      0);
  m.useFilm(f.dir / "talk.m4a");
  m.advance();
  m.advance();
  f.transcribed({"Det var en gång."}, 0.3);
  fs::create_directories(f.dir / "out");
  f.parent = f.dir / "out";
  m.advance();
  f.settle();
  ASSERT_TRUE(m.folder) << m.problem.value_or("");
  for (const auto& item : m.items) EXPECT_NE(item.kind.which, SharePackage::Item::Kind::Case::Film);
  EXPECT_EQ(m.items.size(), 2u);
  EXPECT_TRUE(f.defaults.get(settings::kTranscribeGuideExported));

  // The film moved away and no sound kept: nothing to make the folder from.
  fs::remove(f.dir / "talk.m4a");
  m.back();
  m.advance();
  EXPECT_EQ(m.problem, "The film can't be found. Put it back where it was and try again.");
  EXPECT_EQ(m.step, Step::Review);
}

TEST(SubtitleSessionTest, OneWizardAtATime) {
  Flow f;
  std::vector<std::pair<std::string, std::string>> alerts;
  SubtitleSession session(
      {[&](const std::string& language) { return std::make_unique<SubtitleFlowModel>(f.services(), language); },
       [] { return std::string("en"); },
       [&](const std::string& t, const std::string& x) { alerts.emplace_back(t, x); }});
  int changes = 0;
  session.addObserver([&] { ++changes; });
  session.open(std::nullopt);
  ASSERT_TRUE(session.model());
  EXPECT_EQ(session.model()->choices.language, "en");
  EXPECT_EQ(session.model()->choices.file, std::nullopt);
  EXPECT_EQ(changes, 1);
  SubtitleFlowModel* first = session.model();
  session.open(std::nullopt);  // nothing, no alert
  session.open(f.film("a.mov"));
  EXPECT_EQ(session.model(), first);
  EXPECT_EQ(first->choices.file, f.dir / "a.mov");
  first->advance();  // busy now
  EXPECT_TRUE(session.busy());
  session.open(f.film("b.mov"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "A film is being subtitled");
  EXPECT_EQ(alerts[0].second, "Finish it, or press Stop, and then add \u201Cb.mov\u201D.");
  EXPECT_EQ(first->choices.file, f.dir / "a.mov");
  session.close();
  EXPECT_EQ(session.model(), nullptr);
  session.open(f.film("c.mov"));
  EXPECT_EQ(session.model()->choices.file, f.dir / "c.mov");
  session.close();

  UserDefaults d(f.dir / "lang.json", f.dir / "none.json");
  EXPECT_EQ(SubtitleSession::startLanguage(d), "sv");
  d.set("whisperLanguage", "");
  EXPECT_EQ(SubtitleSession::startLanguage(d), "");
  d.set("transcribeLanguage", "de");
  EXPECT_EQ(SubtitleSession::startLanguage(d), "de");
}

TEST(SubtitleSessionTest, OlderFilmsMoveOnce) {
  Flow f;
  moveOldFilms(f.store, f.defaults);
  EXPECT_FALSE(f.defaults.contains(settings::kSubtitlesMoved192));  // an empty store waits
  auto add = [&](bool video, bool meeting, const std::string& context, std::optional<std::string> purpose) {
    Transcript t;
    if (!meeting) t.source.file = TranscriptSource::File{"/f.mov", std::nullopt, video};
    t.context = context;
    t.purposeRaw = purpose;
    f.store.save(t);
    return t.id;
  };
  const Uuid film = add(true, false, " about ", std::nullopt);
  const Uuid blank = add(true, false, "  \n", std::nullopt);
  const Uuid sound = add(false, false, "about", std::nullopt);
  const Uuid meeting = add(true, true, "about", std::nullopt);
  const Uuid other = add(true, false, "about", "notes");
  moveOldFilms(f.store, f.defaults);
  EXPECT_EQ(f.store.transcript(film)->purposeRaw, "subtitles");
  for (const Uuid& id : {blank, sound, meeting}) EXPECT_EQ(f.store.transcript(id)->purposeRaw, std::nullopt);
  EXPECT_EQ(f.store.transcript(other)->purposeRaw, "notes");
  EXPECT_TRUE(f.defaults.get(settings::kSubtitlesMoved192));
}

}  // namespace
}  // namespace dorvu::subtitles
