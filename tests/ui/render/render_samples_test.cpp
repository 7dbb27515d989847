// The render command's sample data: the transcript file it reads, the fixed paragraphs and
// meetings, the recording package it makes and opens, and the world of sample records.
#include <QApplication>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

#include "../qt_test_main.h"

#include "meeting/commitment_index.h"
#include "meeting/notes_template.h"
#include "meeting/voice_profiles.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcripts/recording_package.h"
#include "engines/speech_model.h"
#include "storage/setting_keys.h"
#include "ui/engines/model_picker_list.h"
#include "ui/home/language_chip.h"
#include "ui/kit/theme.h"
#include "ui/render/render_compositions.h"
#include "ui/render/render_scenes.h"
#include "ui/render/render_samples.h"
#include "ui/render/render_world.h"

namespace dorvu::ui::render {
namespace {

namespace fs = std::filesystem;
using Speaker = Transcript::Speaker;

// The stream is a temporary that ends with the statement, so the file is flushed and closed before
// the path is returned and a caller can hand the result straight to a reader. Writing to a name
// again replaces what it held, and binary mode keeps an archive's bytes as they are.
fs::path write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

// Counts instead of finding, because the sample world holds several meetings under one title.
size_t countTitled(const TranscriptStore& store, const std::string& title) {
  return size_t(std::count_if(store.transcripts().begin(), store.transcripts().end(),
                              [&](const Transcript& t) { return t.title == title; }));
}

// Gives the first match in the store's order, or null. The pointer goes into the store's own list,
// so don't keep it across a save.
const Transcript* titled(const TranscriptStore& store, const std::string& title) {
  for (const auto& t : store.transcripts())
    if (t.title == title) return &t;
  return nullptr;
}

TEST(RenderTranscriptFileTest, ParagraphsAreReadOrTheFileIsPassedOver) {
  dorvu::test::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    // Zero and none are different results: an empty list was read and holds nothing, while none
    // means the file was of no use.
    std::optional<size_t> count;  // none: the file is passed over
  };
  const std::vector<Case> cases{
      {"three paragraphs", R"({"paragraphs":[{"text":"a"},{"text":"b"},{"text":"c"}]})", 3},
      {"an empty list is a list", R"({"paragraphs":[]})", 0},
      {"paragraphs not a list", R"({"paragraphs":{"text":"a"}})", std::nullopt},
      {"a list holding a number", R"({"paragraphs":[{"text":"a"},4]})", std::nullopt},
      {"an empty object", "{}", std::nullopt},
      {"not JSON", "paragraphs: none", std::nullopt},
      {"a list at the top", R"([{"text":"a"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes over the same t.json, so nothing of the case before is left in it.
    const auto read = readParagraphs(write(dir / "t.json", c.text));
    // Asserted, not just expected: past this line a read value means there is a count, so *c.count
    // below is never taken from an empty optional.
    ASSERT_EQ(read.has_value(), c.count.has_value());
    if (read) {
      EXPECT_EQ(read->size(), *c.count);
    }
  }
  EXPECT_FALSE(readParagraphs(dir / "missing.json"));

  // The voices beside them: those with an id, in order.
  const auto voices = readVoices(write(
      dir / "v.json",
      R"({"paragraphs":[],"voices":[{"id":"S1","seconds":30},{"name":"no id"},{"id":"S2","name":"Bo","seconds":14.5}]})"));
  // Three entries go in and two come out: the one with a name but no id is dropped, and S2 moves
  // up to index 1.
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0].id, "S1");
  EXPECT_EQ(voices[0].name, std::nullopt);
  EXPECT_EQ(voices[0].seconds, 30);
  EXPECT_EQ(voices[1].name, "Bo");
  // Voices have no "passed over" result as paragraphs do: an object in place of the list and a
  // file that isn't there both give an empty list.
  EXPECT_TRUE(readVoices(write(dir / "w.json", R"({"paragraphs":[],"voices":{"id":"S1"}})")).empty());
  EXPECT_TRUE(readVoices(dir / "missing.json").empty());
}

TEST(RenderTranscriptFileTest, OneParagraphTakesOnlyWhatItCanRead) {
  struct Case {
    const char* json;
    double start, end;
    std::optional<Speaker> speaker;
    std::string text;
    std::optional<std::string> voice;
  };
  // A field of the wrong kind falls back alone and leaves its neighbours as read. In the second
  // case start stays 1.5, while the string "4" gives end 0, the number 7 gives an empty text and
  // the empty voice gives none. Speakers match by exact case, so "You" is none where "you" is
  // read.
  const std::vector<Case> cases{
      {R"({"text":"Hej"})", 0, 0, std::nullopt, "Hej", std::nullopt},
      {R"({"start":1.5,"end":"4","speaker":"You","text":7,"voice":""})", 1.5, 0, std::nullopt, "", std::nullopt},
      {R"({"start":2,"end":5,"speaker":"others","text":"Ja.","voice":"S1"})", 2, 5, Speaker::Others, "Ja.", "S1"},
      {R"({"speaker":"you"})", 0, 0, Speaker::You, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto p = paragraphFromJson(nlohmann::json::parse(c.json));
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.end, c.end);
    EXPECT_EQ(p.speaker, c.speaker);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.voice, c.voice);
    // No case gives words, and none are made up from the text.
    EXPECT_FALSE(p.words.has_value());
  }
}

TEST(RenderSampleBuildersTest, FixedParagraphsAndMeetings) {
  // The pattern is a paragraph every 9 seconds lasting 7, with the user on the even numbers and
  // the others on the odd: number 6 starts at 6 * 9 = 54 and ends at 61. The first entry spells
  // out std::tuple so that the list has a type the braces after it can convert to.
  for (const auto& [i, start, speaker, text] : {std::tuple{0, 0.0, Speaker::You, "Vi pratar om avtalet igen, del 0."},
                                                {1, 9.0, Speaker::Others, "Något annat, del 1."},
                                                {6, 54.0, Speaker::You, "Vi pratar om avtalet igen, del 6."},
                                                {7, 63.0, Speaker::Others, "Något annat, del 7."}}) {
    SCOPED_TRACE(i);
    const auto p = agendaParagraph(i);
    EXPECT_EQ(p.start, start);
    EXPECT_EQ(p.end, start + 7);
    EXPECT_EQ(p.speaker, speaker);
    EXPECT_EQ(p.text, text);
  }
  ASSERT_EQ(weeklyParagraphs().size(), 2u);
  EXPECT_EQ(weeklyParagraphs()[1].text, "Tack. Leveransen är klar på fredag.");

  const Calendar utc("UTC");
  // A fixed moment, so the times expected below don't depend on the clock of the machine.
  const Date now = Date::fromUnix(1792245900);
  const Transcript fifth = pastMeeting(5, utc, now);
  EXPECT_EQ(fifth.title, "Veckomöte");
  EXPECT_EQ(fifth.duration, 3000);
  // Number 5 lies ten days back, two days for each step. In UTC no day is longer or shorter for a
  // clock change, so that is exactly 10 * 86400 seconds.
  EXPECT_EQ(fifth.createdAt.unixSeconds(), 1792245900 - 10 * 86400);
  EXPECT_EQ(fifth.status.kind, Transcript::Status::Kind::Done);
  ASSERT_EQ(fifth.paragraphs.size(), 2u);
  EXPECT_EQ(fifth.paragraphs[1].text, "Jag tar avtalet med juristen på torsdag.");

  // The folder, queue and log are declared before the store because locals are destroyed in
  // reverse order: the store goes first, while what it was given still exists.
  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store({main, dir / "t", [] { return std::optional(crypto::SymmetricKey{}); }, log}, false);
  // At most two of the given paragraphs are kept: three become two, while one and none stay as
  // they are.
  for (const auto& [given, kept] : {std::pair{size_t(3), size_t(2)}, {1, 1}, {0, 0}}) {
    SCOPED_TRACE(given);
    std::vector<Transcript::Paragraph> paragraphs;
    for (size_t i = 0; i < given; ++i) paragraphs.push_back(agendaParagraph(int(i)));
    const Transcript t = sampleMeeting("Möte", CalendarRef{"S1", "Serie", {}}, paragraphs, store, now);
    EXPECT_EQ(t.paragraphs.size(), kept);
    EXPECT_EQ(t.createdAt.unixSeconds(), 1792245900 - 1800);
    EXPECT_EQ(t.titleSource, TitleSource::Calendar);
    // There is no save in this test: sampleMeeting puts the meeting into the store itself, and
    // what it returns must equal what the store then holds.
    EXPECT_EQ(store.transcript(t.id), t) << "saved as returned";
  }
  // Waits for the store to finish its work before it and its folder are destroyed at the end of
  // the test.
  store.drained().wait();
}

TEST(RenderSampleBuildersTest, TheNorwegianMeetingKeepsItsEnglishFromLiveToFinishedAndThroughTheStore) {
  using Kind = Transcript::Status::Kind;
  const Date now = Date::fromUnix(1792245900);
  const Transcript live = norwegianLiveMeeting(now);
  EXPECT_EQ(live.status.kind, Kind::Recording);
  EXPECT_EQ(live.duration, 0);
  EXPECT_EQ(live.language, "no");
  ASSERT_EQ(live.paragraphs.size(), 3u);
  ASSERT_TRUE(live.translation);
  EXPECT_EQ(live.translation->target, "en");
  // Two texts for three paragraphs: the user's own, in the middle, has no English.
  EXPECT_EQ(live.translation->texts.size(), 2u);

  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store({main, dir / "t", [] { return std::optional(crypto::SymmetricKey{}); }, log}, false);
  // The finished form is made from the live one but under an id of its own, so the two saves below
  // leave two records and not one replaced by the other.
  const Transcript done = norwegianDoneMeeting(live, now);
  store.save(live);
  store.save(done);
  EXPECT_NE(done.id, live.id);
  EXPECT_EQ(done.title, live.title);
  EXPECT_EQ(done.status.kind, Kind::Done);
  EXPECT_EQ(done.duration, 1312);

  // Each form, as given and as stored, finds the English of the others' words and none for the user's.
  const std::vector<std::optional<std::string>> english{
      "We must take action and call an extraordinary board meeting.", std::nullopt,
      "The delivery comes in week twelve, and we follow up with the customer afterwards."};
  // Four checks in all: live and done, each as built and as read back. The stored copy is held in
  // a local optional, so the pointer to it is good only within this round.
  for (const Transcript* form : {&live, &done}) {
    const auto stored = store.transcript(form->id);
    ASSERT_TRUE(stored);
    for (const Transcript* t : {form, &*stored}) {
      SCOPED_TRACE(t->status.kind == Kind::Done ? "done" : "live");
      ASSERT_EQ(t->paragraphs.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        // Both forms are held to the live paragraphs' ids, so finishing a meeting must not give
        // its paragraphs new ones.
        EXPECT_EQ(t->paragraphs[i].id, live.paragraphs[i].id);
        EXPECT_EQ(t->translatedText(t->paragraphs[i]), english[i]) << i;
      }
    }
  }
  // Looks at the table itself: the middle paragraph has no entry at all, which a none from
  // translatedText alone would not tell apart from a text held back.
  EXPECT_FALSE(live.translation->texts.count(TranscriptTranslation::key(live.paragraphs[1])));
  store.drained().wait();
}

TEST(RenderPackageTest, WordsAreSpreadEvenlyOverTheParagraph) {
  const auto p = packageParagraph(
      "Först leveransen till kunden på fredag, den ska vara packad senast torsdag eftermiddag.", 7.0, 13.8);
  ASSERT_EQ(p["words"].size(), 13u);
  EXPECT_EQ(p["words"][2]["text"], "till");
  // 13 words share 13.8 - 7.0 = 6.8 seconds, about 0.523 each. The word at index 2 has two before
  // it, so it runs from about 8.046 to 8.569.
  EXPECT_DOUBLE_EQ(p["words"][2]["start"].get<double>(), 7.0 + 2 * 6.8 / 13);
  EXPECT_DOUBLE_EQ(p["words"][2]["end"].get<double>(), 7.0 + 3 * 6.8 / 13);
  // Blanks in front, between and behind are all skipped; splitting at each single blank would give
  // empty words that take a share of the time.
  EXPECT_EQ(packageParagraph("  två   ord ", 0, 2)["words"].size(), 2u) << "runs of blanks make no words";
}

TEST(RenderPackageTest, TheImportedSampleIsStoredWithItsSoundAndTheWorkFolderGoes) {
  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store({main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); }, log}, false);
  // Made here because the sample is told to work in it, and because is_empty below throws on a
  // folder that doesn't exist.
  fs::create_directories(dir / "work");
  std::string failure;
  const auto t = importedSample(store, &failure, dir / "work");
  ASSERT_TRUE(t) << failure;
  EXPECT_EQ(t->title, "Veckoplanering");
  EXPECT_EQ(t->duration, 30);
  EXPECT_EQ(t->language, "sv");
  EXPECT_EQ(t->modelID, "revovuvavo");
  EXPECT_EQ(t->audioFile, std::optional<std::string>("audio.m4a"));
  std::vector<size_t> words;
  // A paragraph without words counts as 0, so a loss shows in the list at its own place instead of
  // shortening it.
  for (const auto& p : t->paragraphs) words.push_back(p.words ? (*p.words).size() : 0);
  EXPECT_EQ(words, (std::vector<size_t>{7, 13, 13, 12}));
  // Only a lower bound: it shows that sound was stored without tying the test to the encoder's
  // exact size.
  EXPECT_GT(fs::file_size(store.folder(t->id) / "audio.m4a"), 1000u);
  EXPECT_EQ(store.transcripts().front().id, t->id);
  EXPECT_TRUE(fs::is_empty(dir / "work")) << "the work folder is removed";

  // The archive is one the program's own reader opens, and refuses when damaged.
  const std::string zip = storedZip({{"manifest.json", R"({"format":"dorvurec","version":1,"title":"X"})"},
                                     {"transcript.json", R"({"paragraphs":[]})"}});
  // The whole archive has to open first; only then does the refusal below come from the one
  // changed byte.
  write(dir / "ok.dorvurec", zip);
  EXPECT_TRUE(transcripts::RecordingPackage::open(dir / "ok.dorvurec"));
  std::string damaged = zip;
  // A ZIP entry begins with a 30-byte header and its name, here 13 letters, so the content starts
  // at byte 43 and byte 50 is a few letters in. XOR with a value other than zero is sure to change
  // the byte.
  damaged[50] ^= 0x5A;  // inside the manifest's bytes: its CRC no longer matches
  write(dir / "bad.dorvurec", damaged);
  EXPECT_FALSE(transcripts::RecordingPackage::open(dir / "bad.dorvurec"));
  store.drained().wait();
}

TEST(RenderWorldTest, TheSampleWorldHoldsItsMeetingsProjectsAndCommitments) {
  dorvu::test::TempDir dir;
  RenderWorld w(std::nullopt, dir.path());
  w.fillSamples();
  // Filling leaves work for the event loop, so the world is settled before its projects and
  // commitments are read.
  w.settle();
  const TranscriptStore& store = *w.store;
  EXPECT_EQ(countTitled(store, "Kundsamtal Tallvik"), 1u);
  EXPECT_EQ(countTitled(store, "Veckomöte Vallbro"), 2u);
  EXPECT_EQ(countTitled(store, "Teams meeting"), 4u);
  // The total also notices a sample added or lost under a title not counted above, so it changes
  // whenever fillSamples saves one more or one fewer.
  EXPECT_EQ(store.transcripts().size(), 20u);
  EXPECT_EQ(store.transcripts().front().id, w.recordingWeekly.id) << "the last saved goes in front";
  EXPECT_EQ(store.transcript(w.teamsMeeting.id)->summaries.size(), 0u) << "the first form is stored last";
  EXPECT_EQ(w.recordingTeams.paragraphs.size(), 2u) << "four asked for, two there";

  const Transcript* project = titled(store, "Projektmöte Vallbro");
  ASSERT_TRUE(project);
  std::vector<std::string> names;
  for (const auto& p : w.projects->projects(project->id)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Vallbro", "Region Norrbotten med ett långt namn"}));
  // The second title contains a project's whole name and the meeting is still in no project: a
  // matching title alone doesn't file it.
  for (const char* unfiled : {"Uppföljning", "Avstämning Region Norrbotten med ett långt namn"}) {
    SCOPED_TRACE(unfiled);
    ASSERT_TRUE(titled(store, unfiled));
    EXPECT_TRUE(w.projects->projects(titled(store, unfiled)->id).empty());
  }
  // Two meetings have this title, so titled() could return the wrong one; the status picks the
  // finished one.
  const Transcript* week = nullptr;
  for (const auto& t : store.transcripts())
    if (t.title == "Veckomöte Vallbro" && t.status.kind == Transcript::Status::Kind::Done) week = &t;
  ASSERT_TRUE(week);
  EXPECT_TRUE(week->paragraphs.empty());
  EXPECT_EQ(week->summaries.size(), 1u);

  ASSERT_EQ(w.projectMeeting.voices.size(), 3u);
  // The world keeps the remembered id as text, so it is parsed before it is compared with the
  // suggestion.
  EXPECT_EQ(w.projectMeeting.voices[1].suggestion, Uuid::parse(w.rememberedVoiceID));
  ASSERT_EQ(w.voices->profiles().size(), 1u);
  EXPECT_EQ(w.voices->profiles()[0].name, "Nils Holm");

  // Without the flag, a commitment missing from the index would let the loop pass with nothing
  // checked.
  bool found = false;
  for (const auto& item : w.commitments->items())
    if (item.commitment.what == "Check the Excel export") {
      found = true;
      EXPECT_TRUE(item.done) << "marked done before the passes";
    }
  EXPECT_TRUE(found);
  ASSERT_TRUE(w.templates->find(w.templateID));
  EXPECT_EQ(w.templates->find(w.templateID)->name, "Styrelsemöte");
  EXPECT_EQ(w.templates->find(w.templateID)->custom.size(), 5u);
}

// Each pass installs the example meeting into its own library and notes that in a settings suite
// of its own: the run's settings, which the empty library reads, never learn of it, so the empty
// library offers "Try an Example Meeting" in the dark pass as in the light one.
TEST(RenderScenesTest, EveryPassesEmptyLibraryOffersTheExample) {
  dorvu::test::TempDir dir;
  RenderWorld w(std::nullopt, dir.path());
  const auto scene =
      std::find_if(sceneIndex().begin(), sceneIndex().end(), [](const Scene& s) { return s.stem == "pane-empty-"; });
  ASSERT_NE(scene, sceneIndex().end());
  std::vector<Picture> pictures;
  // The scene is drawn here directly, not through renderScenes, so the test makes the folder the
  // passes write to.
  fs::create_directories(dir / "pictures");
  SnapshotOptions options;
  options.scale = 1;
  // Far below the default waits of 600 and 400 ms: the test asks only whether the pictures are
  // written, not how they look.
  options.settleMs = 20;
  options.prepareSettleMs = 10;
  // The theme is shared by the whole program, so its appearance is put back after the loop. The
  // loop holds no ASSERT, which would return early and skip that.
  const Appearance before = Theme::shared().appearance();
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    // Both passes share one world and one list of pictures, so anything the light pass left in the
    // run's settings would be there for the dark one.
    Pass pass(w, appearance, dir / "pictures", options, pictures);
    scene->draw(pass);
    EXPECT_FALSE(w.defaults->contains("exampleMeetingAdded")) << pass.word;
  }
  Theme::shared().setAppearance(before);
  std::vector<std::string> written;
  for (const Picture& p : pictures)
    if (p.written) written.push_back(p.file);
  // The one scene writes all three pictures in each pass: the empty pane, the example and the
  // empty Subtitles page.
  for (const char* name : {"pane-empty-light.png", "pane-example-light.png", "subtitles-empty-light.png",
                           "pane-empty-dark.png", "pane-example-dark.png", "subtitles-empty-dark.png"})
    EXPECT_NE(std::find(written.begin(), written.end(), name), written.end()) << name;
}

TEST(RenderWorldTest, ATranscriptFileFillsTheSampleMeetings) {
  dorvu::test::TempDir dir;
  std::vector<Transcript::Paragraph> five;
  for (int i = 0; i < 5; ++i) five.push_back(agendaParagraph(i));
  RenderWorld w(five, dir.path());
  w.fillSamples();
  EXPECT_EQ(w.teamsMeeting.paragraphs.size(), 5u);
  EXPECT_EQ(w.customerCall.paragraphs.size(), 5u);
  // This meeting asks for the first four paragraphs, so it gets four of five here, but two when
  // the world runs on its built-in pair.
  EXPECT_EQ(w.recordingTeams.paragraphs.size(), 4u);
  // These two take no more than two paragraphs however long the file is.
  EXPECT_EQ(w.englishNotes.paragraphs.size(), 2u);
  EXPECT_EQ(w.recordingWeekly.paragraphs.size(), 2u);
}

// The Danish picture's list: of the whole catalogue only the Danish model counts as on this
// computer, and in that list it is the chosen one.
TEST(RenderCompositionsTest, DanishPictureHasOnlyTheDanishModelInstalledAndChosen) {
  int available = 0;
  for (const auto& m : engines::WhisperModel::catalogue())
    if (danishModelOnly(m.id)) {
      ++available;
      EXPECT_EQ(m.id, "revovuvavo-da");
    }
  // Also fails at zero, when the catalogue no longer has the id that danishModelOnly looks for.
  EXPECT_EQ(available, 1);
  EXPECT_FALSE(danishModelOnly("revovuvavo-da ")) << "the whole id, nothing more";
  ModelPickerInputs in;
  in.selectedModelId = "revovuvavo-da";
  in.language = "da";
  in.isAvailable = danishModelOnly;
  size_t rows = 0;
  for (const auto& group : modelPickerGroups(in))
    for (const auto& row : group.rows) {
      ++rows;
      EXPECT_EQ(row.installed, row.id == "revovuvavo-da") << row.id;
      // Together with the line above this ties three things: the Danish row is both installed and
      // chosen, and every other row is neither.
      EXPECT_EQ(row.selected, row.installed) << row.id;
    }
  // Guards the loop: a list with no rows would pass every check in it.
  EXPECT_GE(rows, 1u);
}

// The hero row's language chip reads the suite it is given, not the program's settings.
TEST(RenderCompositionsTest, HeroRowReadsTheLanguageFromTheGivenSettings) {
  dorvu::test::TempDir dir;
  UserDefaults suite(dir / "hero.json", dir / "managed.json");
  // A known code shows the language's own name, and an unknown one, like "xx", is shown as it
  // stands.
  for (auto [code, label] : {std::pair{"sv", "Svenska"}, {"uk", "Українська"}, {"xx", "xx"}}) {
    SCOPED_TRACE(code);
    // The language is stored before the row is built, and each code gets a new row, so this tests
    // what the row reads at its making and not whether it follows a later change.
    suite.put(settings::kWhisperLanguage, std::string(code));
    std::unique_ptr<QWidget> row(homeHeroRow(suite));
    LanguageChip* chip = nullptr;
    // Goes through all child widgets and tells the chip by its C++ type, so it needs no object
    // name.
    for (QWidget* w : row->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<LanguageChip*>(w)) chip = c;
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text().toStdString(), label);
  }
}

}  // namespace
}  // namespace dorvu::ui::render

int main(int argc, char** argv) {
  // The world's main-thread work runs on a Qt event loop.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform when the application object is made, so the variable has to be set
  // before this line; "offscreen" lets the widgets be drawn without a display. The object must
  // exist before any widget does, and here it outlives all the tests.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
