// The progress row and the texts of one queued transcript, read from the queue's state.
#include <gtest/gtest.h>

#include "transcripts/transcription_progress.h"

#include "support/swedish_interface.h"

namespace dorvu::transcripts {
namespace {

using Stage = TranscriptionQueue::Stage;
using K = Stage::Kind;

TEST(TranscriptionProgressTest, BarAndStatusLineByStage) {
  struct Case {
    Stage stage;
    std::optional<std::string> paused;
    bool waiting;
    double fraction;
    const char* status;
  };
  // Reading the file fills the first tenth of the bar and the parts share the other nine. Half
  // read is 0.5 * 0.1 = 0.05, and 3 of 12 parts is 0.1 + 0.9 * 3 / 12 = 0.325. The part shown is
  // the one being worked on, finished parts plus one, held at the total: 12 finished of 12 still
  // says 12. With a total of 0 the bar stays at 0.1 instead of dividing by zero.
  const Case cases[] = {
      {{K::Transcribing, 0, 0, 12}, {}, false, 0.1, "Transcribing Interview, part 1 of 12"},
      {{K::Transcribing, 0, 12, 12}, {}, false, 1.0, "Transcribing Interview, part 12 of 12"},
      {{K::Transcribing, 0, 3, 12}, {}, false, 0.1 + 0.9 * 3 / 12, "Transcribing Interview, part 4 of 12"},
      {{K::Transcribing, 0, 0, 0}, {}, false, 0.1, "Transcribing Interview, part 0 of 0"},
      {{K::Extracting, 0.5, 0, 0}, {}, false, 0.05, "Reading Interview…"},
      {{K::FindingSpeakers, 0, 0, 0}, {}, false, 1.0, "Finding who spoke in Interview…"},
      {{K::Finishing, 0, 0, 0}, {}, false, 1.0, "Finishing Interview…"},
      {{K::Idle, 0, 0, 0}, {}, false, 0.0, ""},
      {{K::Extracting, 0.5, 0, 0}, "Paused while you dictate.", true, 0.05, "Paused while you dictate."},
      {{K::Transcribing, 0, 1, 4}, {}, true, 0.1 + 0.9 / 4, "Waits until you stop recording."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    QueueProgress q{Uuid::random(), c.stage, c.paused, c.waiting};
    // Pausing or waiting replaces the text but not the bar, so the fraction takes the stage alone.
    // The tolerance absorbs rounding in the sums.
    EXPECT_NEAR(TranscriptionProgressRow::fraction(c.stage), c.fraction, 1e-9);
    EXPECT_EQ(TranscriptionProgressRow::statusText(q, "Interview"), c.status);
  }
}

TEST(TranscriptionProgressTest, TitleAndTextOfOneTranscript) {
  Transcript t;
  t.language = "sv";
  t.modelID = "revovuvavo";
  // Looked up instead of written out, so a changed display name does not break the expected texts.
  // The id must be one the lookup knows, as the result is used at once.
  const std::string model = engines::WhisperModel::find("revovuvavo")->shortName();
  struct Case {
    Stage stage;
    bool current;
    std::optional<std::string> paused;
    bool waiting;
    std::string text;
  };
  // The texts have an order of precedence: a transcript that is not the current job waits for the
  // file before it even when the queue is paused, then come the pause reason and the recording,
  // and last the stage. With no part finished the text warns of the slow start; from the first
  // finished part it gives the plain count.
  const Case cases[] = {
      {{K::Transcribing, 0, 0, 12},
       true,
       {},
       false,
       "Starting " + model + ". The first time since Dorvu started can take up to a minute. Part 1 of 12."},
      {{K::Transcribing, 0, 5, 12}, true, {}, false, "Part 6 of 12, with " + model + "."},
      {{K::Transcribing, 0, 12, 12}, true, {}, false, "Part 12 of 12, with " + model + "."},
      {{K::Extracting, 0.3, 0, 0}, true, {}, false, "Reading the file…"},
      {{K::Idle, 0, 0, 0}, true, {}, false, "Reading the file…"},
      {{K::FindingSpeakers, 0, 0, 0}, true, {}, false, "Telling the others apart by voice…"},
      {{K::Finishing, 0, 0, 0}, true, {}, false, "Finishing…"},
      {{K::Transcribing, 0, 5, 12}, false, "Paused", false, "Waiting for the file before it."},
      {{K::Transcribing, 0, 5, 12}, true, "Paused", false, "Paused"},
      {{K::Transcribing, 0, 5, 12}, true, {}, true, "Waits until you stop recording."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Not current: another job is.
    const QueueProgress queue{c.current ? t.id : Uuid::random(), c.stage, c.paused, c.waiting, {}};
    const auto texts = transcriptionProgressTexts(t, queue);
    EXPECT_EQ(texts.title, "Transcribing in Svenska");
    EXPECT_EQ(texts.text, c.text);
  }
  // Settings from an earlier run turn the title into "again". An unknown model falls back to
  // general words, and a language without a name here is shown by its code.
  t.previous = Transcript::RunSettings{"en", "x", TimingQuality::Approximate};
  t.modelID = "no-such-model";
  t.language = "fi";
  const auto again = transcriptionProgressTexts(t, QueueProgress{t.id, {K::Transcribing, 0, 2, 3}, {}, false, {}});
  EXPECT_EQ(again.title, "Transcribing again in fi");
  EXPECT_EQ(again.text, "Part 3 of 3, with the speech model.");
}

// A suite of its own, so that the Swedish interface set up by the base class applies to these
// tests and the ones above keep their English texts.
class TranscriptionProgressSwedishTest : public dorvu::test::SwedishInterfaceTest {};

// The title names the language as a Swedish sentence does: in Swedish and in lower case.
TEST_F(TranscriptionProgressSwedishTest, TitleNamesTheLanguageInSwedish) {
  Transcript t;
  t.language = "en";
  const QueueProgress queue{t.id, {K::Transcribing, 0, 2, 3}, {}, false, {}};
  EXPECT_EQ(transcriptionProgressTexts(t, queue).title, "Transkriberar på engelska");
  t.language = "da";
  t.previous = Transcript::RunSettings{"sv", "x", TimingQuality::Approximate};
  EXPECT_EQ(transcriptionProgressTexts(t, queue).title, "Transkriberar igen på danska");
  // No name for this code in Swedish either, so the bare code ends the sentence.
  t.language = "fi";
  EXPECT_EQ(transcriptionProgressTexts(t, queue).title, "Transkriberar igen på fi");
}

// A waiting transcript with no job before it says what holds it: its model's download, or the
// reason the queue is paused.
TEST(TranscriptionProgressTest, AWaitingTranscriptSaysWhatItWaitsFor) {
  Transcript t;
  t.language = "sv";
  t.modelID = "kb-medium";
  const std::string model = engines::WhisperModel::find("kb-medium")->shortName();
  const Uuid other = Uuid::random();
  struct Case {
    std::optional<Uuid> current;
    std::optional<std::string> paused;
    std::set<std::string> awaited;
    std::string text;
  };
  // The download is named when the awaited set holds this transcript's own model, even while
  // another job runs; another model in the set makes no difference. The pause reason is shown when
  // no job is current, and gives way to "the file before it" when one is.
  const Case cases[] = {
      {std::nullopt, {}, {"kb-medium"}, "Waits for " + model + " to finish downloading."},
      {other, {}, {"kb-medium"}, "Waits for " + model + " to finish downloading."},
      {other, {}, {"revovuvavo"}, "Waiting for the file before it."},
      {std::nullopt, "The key can't be read.", {}, "The key can't be read."},
      {other, "The key can't be read.", {}, "Waiting for the file before it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The default stage is enough, because a transcript that is not the current job gets its text
    // without regard to the stage.
    EXPECT_EQ(transcriptionProgressTexts(t, QueueProgress{c.current, {}, c.paused, false, c.awaited}).text, c.text);
  }
}

}  // namespace
}  // namespace dorvu::transcripts
