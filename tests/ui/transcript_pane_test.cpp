// The transcript pane's operations over a real store: edits and their corrections, notes,
// speaker changes with undo, the review steps and flashes, what is placed in the text, the title
// and the space bar. No display.
#include <gtest/gtest.h>

#include <fstream>

#include "dictionary/dictionary_store.h"
#include "meeting/meeting_voices.h"
#include "meeting/voice_profiles.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/media/fake_media_player.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcript_fixture.h"
#include "transcripts/transcript_player.h"
#include "ui/setting_keys.h"
#include "ui/transcript/transcript_pane.h"

namespace dorvu::ui {
namespace {

using S = Transcript::Speaker;
using test::paragraph;

// One pane over a store that writes to a temporary directory, with a scripted player, timers that
// wait to be run by hand and a settable motion preference. Members are declared in the order they
// depend on each other: the directory first, so it is destroyed last, and the pane last, so it
// goes while everything it refers to still exists.
struct Pane {
  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", false}};
  // One key for the whole fixture: the store and the voice profiles ask for it through callbacks,
  // and what they write can be read back with it.
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  DictionaryStore dictionary{{defaults, log, {}, {}}};
  meeting::VoiceProfiles profiles{dir / "voices.json", [this] { return std::optional(key); }};
  // Points into the fake owned by player, to script it and read its commands; it must not be used
  // after player is gone.
  media::FakeMediaPlayer* media = nullptr;
  std::unique_ptr<transcripts::TranscriptPlayer> player;
  // Delay and callback of each timer the pane asked for, in the order asked. Nothing runs until
  // runTimers() does, so a test decides when a flash ends.
  std::vector<std::pair<double, std::function<void()>>> timers;
  bool reduced = false;
  // The transcript as it was first saved; later edits do not reach it, so tests read stored() or
  // p() for the present state.
  Transcript shown = test::sampleMeeting();
  std::unique_ptr<TranscriptPane> pane;

  // The change has to come before the save: the pane is built with the id alone and takes the
  // transcript from the store.
  explicit Pane(std::function<void(Transcript&)> setUp = {}) {
    if (setUp) setUp(shown);
    store.save(shown);
    auto fake = std::make_unique<media::FakeMediaPlayer>();
    media = fake.get();
    player = std::make_unique<transcripts::TranscriptPlayer>(std::move(fake));
    TranscriptPaneDeps deps{store,
                            player.get(),
                            &dictionary,
                            &profiles,
                            &defaults,
                            [this](double s, std::function<void()> f) { timers.emplace_back(s, std::move(f)); },
                            [this] { return reduced; }};
    pane = std::make_unique<TranscriptPane>(deps, shown.id);
  }
  // Waits until the store has finished its pending work, because the directory it writes to is
  // removed with the members right after.
  ~Pane() { store.drained().wait(); }
  Transcript stored() const { return *store.transcript(shown.id); }
  // A reference into the pane's own transcript; tests that save an edit and still need the old
  // paragraph take a copy.
  const Transcript::Paragraph& p(size_t i) const { return pane->transcript().paragraphs[i]; }
  // Runs the timers due by `seconds`, in order.
  void runTimers(double seconds) {
    // The list is taken out first: a callback may ask for a new timer, which then waits for the
    // next call instead of growing the vector being walked. Delays are compared, not counted down,
    // so runTimers(0) runs only the immediate ones and a timer of kFlashSeconds keeps its full
    // delay.
    auto due = std::move(timers);
    timers.clear();
    for (auto& [at, f] : due) {
      if (at <= seconds) f();
      else timers.emplace_back(at, std::move(f));
    }
  }
  // Writes a file so that the source path exists, loads it and reports the load as finished.
  // Without this call the pane has nothing to play.
  void withSound() {
    const auto file = dir / "talk.wav";
    std::ofstream(file) << "x";
    Transcript t = shown;
    t.source.file = TranscriptSource::File{file.string(), std::nullopt, false};
    player->load(t, store.root());
    media->finishLoading(100);
  }
};

TEST(TranscriptPaneTest, SavingAnEditStoresItDropsWordTimesAndOffersTheCorrection) {
  struct Case {
    const char* name;
    std::string draft;
    bool stored;
    std::optional<std::string> text;  // nothing: the paragraph is gone
    std::optional<TranscriptCorrection> fix;
  };
  // Must equal paragraph 1 of the sample: the first draft is this text with blanks, which must
  // store nothing and keep the word times.
  const std::string original = "I moved the design review to Thursday so that the new icons are in.";
  const std::vector<Case> cases = {
      {"blanks at the ends only", "  " + original + "\n", false, original, std::nullopt},
      {"one word changed", "I moved the design review to Friday so that the new icons are in.", true,
       "I moved the design review to Friday so that the new icons are in.", TranscriptCorrection{"Thursday", "Friday"}},
      {"emptied", " \n ", true, std::nullopt, std::nullopt},
      {"rewritten wholly", "Something else entirely now.", true, "Something else entirely now.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane f;
    const auto target = f.p(1);
    f.pane->beginEdit(target);
    EXPECT_EQ(f.pane->editing(), target.id);
    EXPECT_EQ(f.pane->draft(), original);
    f.pane->setDraft(c.draft);
    f.pane->saveEdit(target);
    EXPECT_FALSE(f.pane->editing());
    const Transcript t = f.stored();
    EXPECT_EQ(t.edited, c.stored);
    auto it = std::find_if(t.paragraphs.begin(), t.paragraphs.end(), [&](auto& p) { return p.id == target.id; });
    if (c.text) {
      ASSERT_NE(it, t.paragraphs.end());
      EXPECT_EQ(it->text, *c.text);
      EXPECT_EQ(it->words.has_value(), !c.stored) << "an edited paragraph has no word times";
    } else {
      EXPECT_EQ(it, t.paragraphs.end());
    }
    // Only the second case yields a correction: one word differs there, Thursday against Friday,
    // while the other drafts have the same text, no text or a different sentence.
    EXPECT_EQ(f.pane->fix() ? std::optional(f.pane->fix()->correction) : std::nullopt, c.fix);
    EXPECT_EQ(f.defaults.get(settings::kTranscribeGuideEdited), c.stored);
    EXPECT_EQ(f.pane->transcript(), t) << "the shown transcript follows the store";
  }
}

TEST(TranscriptPaneTest, AnUnsettledTranscriptCannotBeEditedAndCancellingKeepsTheDraft) {
  Pane f([](Transcript& t) { t.status.kind = Transcript::Status::Kind::Transcribing; });
  f.pane->beginEdit(f.p(0));
  EXPECT_FALSE(f.pane->editing());
  Pane g;
  g.pane->beginEdit(g.p(0));
  g.pane->setDraft("half typed");
  g.pane->cancelEdit();
  EXPECT_FALSE(g.pane->editing());
  EXPECT_EQ(g.pane->draft(), "half typed");
  EXPECT_FALSE(g.stored().edited);
}

TEST(TranscriptPaneTest, NotesAreSavedRemovedWhenEmptiedAndSavedBeforeAnotherEditOpens) {
  Pane f;
  const auto note = f.pane->transcript().notes[0];
  f.pane->beginNoteEdit(note);
  EXPECT_EQ(f.pane->draft(), note.text);
  f.pane->setDraft(" " + note.text + " ");
  f.pane->saveNoteEdit(note);
  EXPECT_EQ(f.stored().notes[0].text, note.text);

  // Opening a paragraph while a note is open saves the note first.
  f.pane->beginNoteEdit(note);
  f.pane->setDraft("Ask Cem about the export today");
  f.pane->beginEdit(f.p(0));
  EXPECT_EQ(f.stored().notes[0].text, "Ask Cem about the export today");
  EXPECT_EQ(f.pane->draft(), f.p(0).text);

  // And a note opened from its row while a paragraph is open saves the paragraph first.
  f.pane->setDraft("Good morning, everyone.");
  f.pane->editNoteFromRow(f.pane->transcript().notes[0]);
  EXPECT_EQ(f.stored().paragraphs[0].text, "Good morning, everyone.");
  EXPECT_TRUE(f.pane->editorFocused());
  f.pane->setDraft("");
  f.pane->noteFocusChanged(false, f.pane->transcript().notes[0]);
  EXPECT_TRUE(f.stored().notes.empty()) << "losing focus saves; an emptied note is removed";
  EXPECT_FALSE(f.pane->editing());

  f.pane->addNote(30, "  a second thought ");
  ASSERT_EQ(f.stored().notes.size(), 1u);
  EXPECT_EQ(f.stored().notes[0].text, "a second thought");
  EXPECT_EQ(f.pane->docScroll()->id, f.stored().notes[0].id) << "a new note is scrolled to";
  f.pane->deleteNote(f.stored().notes[0]);
  EXPECT_TRUE(f.stored().notes.empty());
  Pane g;
  g.pane->deleteNote(g.pane->transcript().notes[0]);
  EXPECT_TRUE(g.stored().notes.empty());
  EXPECT_FALSE(g.stored().edited) << "notes do not mark the text edited";
}

TEST(TranscriptPaneTest, SpeakerChangesAreStoredAndTheLastCanBeUndone) {
  // Neither stored numbers nor a name for S2, so the labels come from the places in the list: S2
  // is "Speaker 2" and S3 "Speaker 3". The added paragraphs put S3 at 90 to 95 s and a stretch
  // with no voice at 96 to 98 s.
  Pane f([](Transcript& t) {
    Transcript::Voice third;
    third.id = "S3";
    t.voices.push_back(third);
    t.voices[0].number.reset();
    t.voices[1].number.reset();
    t.voices[1].name.reset();
    t.paragraphs.push_back(paragraph(90, 95, S::Others, "A third voice speaks.", "S3"));
    t.paragraphs.push_back(paragraph(96, 98, S::Others, "Far from the others.", std::nullopt));
  });
  const Transcript before = f.stored();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string line;
    std::function<void(const Transcript&)> check;
  };
  // All cases share one pane. Each undoes its change before the next starts, so each meets the
  // same voices, and an undo that restored too little would also upset the following case.
  const std::vector<Case> cases = {
      {"It Was Me", [&] { f.pane->markAsYou("S2", "Speaker 2"); }, "Speaker 2 is you now.",
       [&](const Transcript& t) {
         EXPECT_EQ(t.voices.size(), 2u);
         EXPECT_EQ(t.paragraphs[3].speaker, S::You);
         EXPECT_FALSE(t.paragraphs[3].voice);
         EXPECT_EQ(t.paragraphs[3].text, before.paragraphs[3].text);
       }},
      {"Same Person As", [&] { f.pane->mergeSpeaker("S2", "Speaker 2", "S1"); }, "Speaker 2 is Anna Berg now.",
       [&](const Transcript& t) {
         EXPECT_EQ(t.voices.size(), 2u);
         EXPECT_EQ(t.paragraphs[3].voice, "S1");
         // The merged voice brings its speaking time along: 40 + 22 seconds.
         EXPECT_DOUBLE_EQ(t.voices[0].seconds, 62);
       }},
      {"Remove from Speakers", [&] { f.pane->removeSpeaker("S2", "Speaker 2"); }, "Speaker 2 is no longer a speaker.",
       [&](const Transcript& t) {
         ASSERT_EQ(t.voices.size(), 2u);
         // With S2 gone S3 is second in the list. Its number 3 is therefore written down, or its
         // label would turn into "Speaker 2".
         EXPECT_EQ(t.voices[1].number, 3) << "the others keep their numbers";
         // Paragraph 3 runs from 42 to 53 s. Anna's paragraph before it ends at 41, one second
         // away, and her next starts at 71, so S1 is the voice within reach.
         EXPECT_EQ(t.paragraphs[3].voice, "S1") << "within 5 s of Anna's paragraph";
         EXPECT_EQ(t.paragraphs[6].voice, "S3") << "the paragraph far away took the nearest voice within 5 s";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    ASSERT_TRUE(f.pane->voicesUndo());
    EXPECT_EQ(f.pane->voicesUndo()->line, c.line);
    c.check(f.stored());
    f.pane->undoVoices();
    EXPECT_FALSE(f.pane->voicesUndo());
    EXPECT_EQ(f.stored().paragraphs, before.paragraphs);
    EXPECT_EQ(f.stored().voices, before.voices) << "numbers and assignments exactly as before";
  }
  // Two removals: only the second is undone; naming hides the bar.
  f.pane->removeSpeaker("S2", "Speaker 2");
  const Transcript afterFirst = f.stored();
  f.pane->removeSpeaker("S3", "Speaker 3");
  // The undo holds one earlier state, replaced by each change, so undoing the second removal
  // returns to the state after the first and S2 stays removed.
  f.pane->undoVoices();
  EXPECT_EQ(f.stored().voices, afterFirst.voices);
  f.pane->removeSpeaker("S3", "Speaker 3");
  // Naming must drop the undo: bringing the old voices back would also take the new name away.
  f.pane->nameVoice("S1", "Anna Lind", false);
  EXPECT_FALSE(f.pane->voicesUndo());
  EXPECT_EQ(f.stored().voices[0].name, "Anna Lind");
}

TEST(TranscriptPaneTest, FillingNearbyVoicesTakesTheClosestWithinFiveSeconds) {
  // Gaps run from the end of one paragraph to the start of the other. "b" lies 4 s after "a" and
  // 11 s before "d"; "c" lies 16 s after "a" and 1 s before "d".
  std::vector<Transcript::Paragraph> ps = {paragraph(0, 10, S::Others, "a", "S1"), paragraph(14, 20, S::Others, "b"),
                                           paragraph(26, 30, S::Others, "c"), paragraph(31, 40, S::Others, "d", "S2"),
                                           paragraph(50, 60, S::You, "e")};
  const auto filled = meeting::Voices::fillUnlabelled(ps);
  EXPECT_EQ(filled[1].voice, "S1") << "4 s after S1";
  EXPECT_EQ(filled[2].voice, "S2") << "1 s before S2";
  EXPECT_FALSE(filled[4].voice) << "the user's paragraphs are left alone";
  // The call returns a filled copy and leaves ps as it was, so only the label of "d" has to go.
  // "c" then stays without a voice: even "b", filled or not, ends 6 s before it.
  ps[3].voice.reset();
  EXPECT_FALSE(meeting::Voices::fillUnlabelled(ps)[2].voice) << "16 s from the nearest voice";
}

TEST(TranscriptPaneTest, ACorrectionFixesTheOtherPlacesAndGoesToTheDictionary) {
  // The new spelling already stands in paragraph 2, in lower case in paragraph 5, and there also
  // inside the longer "vallbros", to tell places that need fixing from those that do not.
  Pane f([](Transcript& t) {
    t.paragraphs[2].text = "The translations came back from Vallbro yesterday.";
    t.paragraphs[5].text = "Then I'll call vallbro and vallbros.";
  });
  const auto target = f.p(1);
  f.pane->beginEdit(target);
  f.pane->setDraft("I moved the design review to Vallbro so that the new icons are in.");
  f.pane->saveEdit(target);
  ASSERT_TRUE(f.pane->fix());
  EXPECT_EQ(f.pane->fix()->correction, (TranscriptCorrection{"Thursday", "Vallbro"}));
  EXPECT_TRUE(f.pane->dictionaryTakesIt());
  f.pane->addToDictionary();
  ASSERT_EQ(f.dictionary.entries().size(), 1u);
  EXPECT_EQ(f.dictionary.entries()[0].term, "Thursday");
  EXPECT_EQ(f.dictionary.entries()[0].replacement, "Vallbro");
  EXPECT_EQ(f.dictionary.entries()[0].language, "en");
  EXPECT_TRUE(f.pane->fix()->added);
  auto accessories = f.pane->transcriptAccessories();
  auto panel = std::find_if(accessories.begin(), accessories.end(),
                            [](auto& a) { return a.kind == AccessorySpec::Kind::FixPanel; });
  ASSERT_NE(panel, accessories.end());
  // The key ends with the added flag, so adding the term turns "fix-0-false" into "fix-0-true" and
  // the view looks the panel up under another key.
  EXPECT_EQ(panel->key, "fix-0-true");
  EXPECT_EQ(panel->id, target.id);
  f.pane->dismissFix();
  EXPECT_FALSE(f.pane->fix());

  // A case-only correction is not offered to the dictionary but fixes the other places.
  const auto other = f.p(5);
  f.pane->beginEdit(other);
  f.pane->setDraft("Then I'll call Vallbro and vallbros.");
  f.pane->saveEdit(other);
  ASSERT_TRUE(f.pane->fix());
  EXPECT_FALSE(f.pane->dictionaryTakesIt());
  EXPECT_EQ(f.pane->moreHere(), 0) << "\"Vallbro\" is written correctly elsewhere; \"vallbros\" is another word";
}

TEST(TranscriptPaneTest, ReviewStepsWrapSetThePlayerAndFlashThePlaceBriefly) {
  Pane f;
  f.withSound();
  // The unsure words 15 and 16 of paragraph 4 stand side by side and count as one place.
  ASSERT_EQ(f.pane->reviewPlaces().size(), 1u);
  EXPECT_EQ(f.pane->reviewLine(), "Check them before you share the subtitles.");
  EXPECT_EQ(f.pane->reviewCountText(), "1 place to review");
  // Stepping back with no place chosen yet wraps to the last one, which with a single place is
  // index 0.
  f.pane->stepReview(false);
  EXPECT_EQ(f.pane->reviewIndex(), 0u);
  EXPECT_DOUBLE_EQ(f.player->time(), f.pane->reviewPlaces()[0].time) << "set exactly, without the lead-in";
  EXPECT_FALSE(f.player->isPlaying());
  // Runs what was asked for with no delay and leaves the end of the flash, due after
  // kFlashSeconds, waiting.
  f.runTimers(0);
  const Uuid place = f.p(4).id;
  EXPECT_EQ(f.pane->scrollTarget(), place);
  EXPECT_EQ(f.pane->flash(), place);
  EXPECT_EQ(f.pane->reviewLine(), "1 of 1 \u00B7 Unsure: \u201Cexport already\u201D");
  f.runTimers(TranscriptPane::kFlashSeconds);
  EXPECT_FALSE(f.pane->flash());

  // A newer flash is left alone by the older one's end.
  f.pane->jump(f.p(0).id);
  f.pane->jump(f.p(1).id);
  f.runTimers(TranscriptPane::kFlashSeconds);
  EXPECT_FALSE(f.pane->flash());
  f.pane->jump(f.p(0).id);
  // The first jump's timer is taken aside and fired by hand after the second jump, as if the first
  // flash ended late. The newer flash must survive it.
  auto first = std::move(f.timers);
  f.timers.clear();
  f.pane->jump(f.p(1).id);
  first[0].second();
  EXPECT_EQ(f.pane->flash(), f.p(1).id);

  // Under reduced motion it scrolls without a flash.
  Pane g;
  g.reduced = true;
  g.pane->jump(g.p(2).id);
  EXPECT_EQ(g.pane->scrollTarget(), g.p(2).id);
  EXPECT_FALSE(g.pane->flash());
}

TEST(TranscriptPaneTest, AnUnsureWordPlaysItsStretchAndIsFixedOrMarkedRight) {
  Pane f;
  f.withSound();
  const auto& p = f.p(4);
  EXPECT_FALSE(f.pane->uncertainWordFixer(p.id, 3)) << "a word outside every unsure range";
  f.media->clearCommands();
  // Asking for either word of the range opens the whole of it: word 16 gives the half-open range
  // 15 to 17, the words "export" and "already".
  auto sheet = f.pane->uncertainWordFixer(p.id, 16);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->heard, "export already");
  EXPECT_EQ(sheet->range, (WordRange{15, 17}));
  // The stretch played reaches 0.6 s before the first word and 0.4 s after the last, and the
  // player is told to stop at its end.
  EXPECT_DOUBLE_EQ(sheet->from, (*p.words)[15].start - 0.6);
  EXPECT_DOUBLE_EQ(sheet->to, (*p.words)[16].end + 0.4);
  EXPECT_TRUE(f.player->isPlaying());
  EXPECT_EQ(f.media->stopAt(), sheet->to);
  f.pane->fixWords("exports already", p.id, sheet->range);
  EXPECT_EQ(f.stored().paragraphs[4].text,
            "This one, if the review of uncertain places is done by Friday. Cem said the exports already works.");
  EXPECT_TRUE(f.pane->reviewPlaces().empty()) << "new words carry no confidence";

  Pane g;
  const auto& q = g.p(4);
  auto silent = g.pane->uncertainWordFixer(q.id, 15);
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->canPlay);
  EXPECT_TRUE(g.media->commands().empty()) << "nothing to play";
  g.pane->markWordsRight(q.id, silent->range);
  EXPECT_TRUE(g.pane->reviewPlaces().empty());
}

TEST(TranscriptPaneTest, AccessoriesFollowHoverEditingCorrectionsPassagesAndSuggestions) {
  meeting::VoiceProfile bo;
  bo.id = Uuid::random().str();
  bo.name = "Bo";
  Pane f([&](Transcript& t) {
    t.voices[1].suggestion = *Uuid::parse(bo.id);
    t.timing = TimingQuality::Exact;
    // Sixteen words at 0.3 put the whole of paragraph 0 under the passage limit. Paragraph 4 has
    // two weak words among eighteen, a mean of about 0.92, and stays no passage.
    test::timeWords(t.paragraphs[0], std::vector<float>(16, 0.3f));  // a passage
    // Speaker 2 opens turns at paragraph 3 and here again, which is why the suggestion is expected
    // twice.
    t.paragraphs.push_back(paragraph(89, 90, S::Others, "And more.", "S2"));
    test::timeWords(t.paragraphs.back());
  });
  f.profiles.remember(bo);
  auto kinds = [&] {
    std::vector<std::pair<AccessorySpec::Kind, std::string>> out;
    for (const auto& a : f.pane->transcriptAccessories()) out.emplace_back(a.kind, a.key);
    return out;
  };
  using K = AccessorySpec::Kind;
  const auto passage = std::make_pair(K::PassageBar, std::string("passage"));
  const auto suggestion = std::make_pair(K::VoiceSuggestion, std::string("maybe-Bo"));
  EXPECT_EQ(kinds(), (std::vector{passage, suggestion, suggestion})) << "under each turn Speaker 2 opens";

  f.pane->hover(f.p(1).id);
  EXPECT_EQ(kinds()[0], std::make_pair(K::EditButton, std::string("pencil")));
  f.pane->hover(f.pane->transcript().notes[0].id);
  EXPECT_EQ(kinds()[0], std::make_pair(K::NoteButtons, std::string("note")));

  // Editing a passage with a pending correction: only the edit box and the fix panel under it.
  f.pane->beginEdit(f.p(0));
  f.pane->setDraft("Good evening, everyone. Let's go through the plan for the release and see where we stand.");
  // The saved edit drops the word times, so the paragraph is no longer a passage and no passage
  // bar is expected under it below.
  f.pane->saveEdit(f.p(0));
  ASSERT_TRUE(f.pane->fix());
  f.pane->beginEdit(f.p(0));
  f.pane->hover(f.p(0).id);
  std::vector<std::pair<K, std::string>> underFirst;
  for (const auto& a : f.pane->transcriptAccessories())
    if (a.id == f.p(0).id) underFirst.emplace_back(a.kind, a.key);
  EXPECT_EQ(underFirst, (std::vector<std::pair<K, std::string>>{{K::EditBox, "edit"}, {K::FixPanel, "fix-0-false"}}));

  // A preview correction shows when there is none of its own.
  Pane g;
  g.pane->setPreviewFix(PendingFix{g.p(2).id, {"Norwegian", "Norsk"}, 0, false});
  ASSERT_EQ(g.pane->transcriptAccessories().size(), 1u);
  EXPECT_EQ(g.pane->transcriptAccessories()[0].kind, K::FixPanel);
}

TEST(TranscriptPaneTest, PlaybackIsFollowedOnlyWhilePlayingAndNotEditing) {
  Pane f;
  f.withSound();
  EXPECT_FALSE(f.pane->activeParagraph());
  f.player->play(25);
  f.pane->playerMoved();
  // play(25) starts 0.15 s early, at 24.85, in the gap after paragraph 1 ended at 24. The
  // paragraph last begun stays active until the next one starts.
  EXPECT_EQ(f.pane->activeParagraph(), f.p(1).id) << "24.85 s";
  EXPECT_EQ(f.pane->docScroll()->id, f.p(1).id);
  const int serial = f.pane->docScroll()->serial;
  f.pane->beginEdit(f.p(3));
  // The position is now inside paragraph 3 (42 to 53 s): the active paragraph follows, but no new
  // scroll request is made, since its serial is unchanged.
  f.media->reachPosition(43);
  f.pane->playerMoved();
  EXPECT_EQ(f.pane->activeParagraph(), f.p(3).id);
  EXPECT_EQ(f.pane->docScroll()->serial, serial) << "not while editing";
  f.pane->playParagraph(f.p(5));
  EXPECT_TRUE(f.defaults.get(settings::kTranscribeGuidePlayed));
}

TEST(TranscriptPaneTest, TheTitleIsStoredOnlyWhenItReallyChanged) {
  Pane f;
  struct Case {
    std::string typed;
    std::string stored;
    TitleSource source;
  };
  // The first two drafts leave the title as it was: blanks are trimmed away and an empty field
  // restores the old title. The cases run on one pane, so the last is the one that changes it.
  for (const Case& c : {Case{"  Weekly planning ", "Weekly planning", TitleSource::User},
                        {"", "Weekly planning", TitleSource::User},
                        {"Release review", "Release review", TitleSource::User}}) {
    SCOPED_TRACE(c.typed);
    f.pane->beginTitleEdit();
    f.pane->setTitle(c.typed);
    f.pane->commitTitle();
    EXPECT_EQ(f.stored().title, c.stored);
    EXPECT_EQ(f.pane->title(), f.stored().shortTitle());
    EXPECT_FALSE(f.pane->titleEditing());
  }
  Pane g([](Transcript& t) { t.titleSource = TitleSource::Notes; });
  EXPECT_TRUE(g.pane->offersSuggestedTitle());
  g.pane->keepSuggestedTitle();
  EXPECT_EQ(g.stored().titleSource, TitleSource::User);
  EXPECT_FALSE(g.pane->offersSuggestedTitle());
}

TEST(TranscriptPaneTest, TheSpaceBarTogglesOnlyOutsideFieldsAndWithSound) {
  using F = TranscriptPane::FocusKind;
  struct Case {
    bool modifiers;
    F focus;
    bool keyWindow;
    bool sound;
    bool taken;
  };
  // Each row after the first changes one condition of the row that is taken, so a failing row
  // points to that condition.
  for (const Case& c : {Case{false, F::Other, true, true, true},
                        {true, F::Other, true, true, false},
                        {false, F::EditableText, true, true, false},
                        {false, F::Control, true, true, false},
                        {false, F::Other, false, true, false},
                        {false, F::Other, true, false, false}}) {
    Pane f;
    if (c.sound) f.withSound();
    EXPECT_EQ(f.pane->handleSpaceKey(c.modifiers, c.focus, c.keyWindow), c.taken);
    EXPECT_EQ(f.player->isPlaying(), c.taken);
  }
}

}  // namespace
}  // namespace dorvu::ui
