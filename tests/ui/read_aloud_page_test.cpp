// The Read Aloud page: the section's rows and texts for each state as a table, its controller
// against queues the test drains, and the page drawn offscreen in light and dark, used as a
// person would (choosing the cloud voice, typing a key).
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/interface_text.h"
#include "platform/notification_center.h"

#include "qt_test_main.h"

#include "platform/language/language_recognizer.h"
#include "platform/user_defaults.h"
#include "readaloud/read_aloud_plan.h"
#include "readaloud/setting_keys.h"
#include "readaloud/voice_samples.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/readaloud/read_aloud_settings_model.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using Id = ReadAloudRow::Id;
using Lookup = KeychainHelper::APIKeyLookup;

// Flattens the rows to their titles in display order, so one comparison in the table below checks
// which rows there are and in what order.
std::vector<std::string> titles(const ReadAloudSettingsContent& c) {
  std::vector<std::string> out;
  for (const auto& r : c.rows) out.push_back(r.title);
  return out;
}

TEST(ReadAloudSettingsModelTest, RowsFollowTheProviderAndLocalMode) {
  struct Case {
    std::string provider;
    bool localMode;
    std::vector<std::string> rows;
    // Whether the cost note is expected at all; its opening words are checked separately, against
    // localMode.
    bool costNote;
  };
  const Case cases[] = {
      {"mac", false, {"Voice", "Voice on this computer", "Speak through", "Read in"}, false},
      {"mac", true, {"Voice", "Voice on this computer", "Speak through", "Read in"}, false},
      {"elevenlabs",
       false,
       {"Voice", "Speak through", "Read in", "API key", "ElevenLabs voice", "Model", "Speed"},
       true},
      // Local Mode shows its notice above "Read in"; the cloud rows stay.
      {"elevenlabs",
       true,
       {"Voice", "Speak through", "Local Mode is on", "Read in", "API key", "ElevenLabs voice", "Model", "Speed"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + (c.localMode ? " local" : ""));
    ReadAloudSettingsInputs in;
    in.provider = c.provider;
    in.localMode = c.localMode;
    const auto content = ReadAloudSettingsContent::make(in);
    EXPECT_EQ(titles(content), c.rows);
    EXPECT_EQ(content.costNote.has_value(), c.costNote);
    if (c.costNote) {
      // rfind with position 0 can match only at the very start, so this is a prefix test.
      // Comparing it with localMode checks both ways: the words must be there with Local Mode on
      // and absent with it off.
      EXPECT_EQ(content.costNote->rfind("With Local Mode off, ", 0) == 0, c.localMode);
    }
  }
}

TEST(ReadAloudSettingsModelTest, TextsOfTheSection) {
  EXPECT_EQ(readAloudHint(""), "Select text anywhere and choose Read Selection Aloud in the tray menu.");
  EXPECT_EQ(readAloudHint("Alt+Shift+R"), "Select text anywhere and press Alt+Shift+R.");
  EXPECT_EQ(readAloudCostNote("eleven_flash_v2_5", false),
            "What you read is sent to ElevenLabs and kept there. About $0.12 per page of text; Dorvu asks before "
            "reading more than 5000 characters. Local Mode reads with this computer's voice.");
  // Both of these models must quote 0.24 dollars a page, twice the 0.12 of the flash model above.
  // Only that fragment is searched for, since the rest of the sentence is checked there.
  for (const char* expensive : {"eleven_multilingual_v2", "eleven_v3"})
    EXPECT_NE(readAloudCostNote(expensive, true).find("About $0.24 per page"), std::string::npos);
  EXPECT_EQ(readAloudKeyNote(ReadAloudKeyState::unreadable), "The keyring didn't let Dorvu read the key.");
  EXPECT_EQ(readAloudKeyNote(ReadAloudKeyState::missing).rfind("From elevenlabs.io", 0), 0u);
  // Speed is written with two decimals even when whole, then the multiplication sign: 1.0 gives
  // 1.00× and 1.05 gives 1.05×.
  EXPECT_EQ(speedText(1.0), "1.00\u00D7");
  EXPECT_EQ(speedText(1.05), "1.05\u00D7");
  // Blanks alone do not count as a key, but blanks around other characters do not stop it from
  // being saved.
  EXPECT_FALSE(canSaveKey("   "));
  EXPECT_TRUE(canSaveKey(" sk "));
}

TEST(ReadAloudSettingsModelTest, VoicePickerListsStartersOwnVoicesAndAForeignChoice) {
  // Sarah's identifier belongs to one of the starter voices, while own1 does not. The pair
  // therefore shows that an account's list is stripped of the starters before it is offered as the
  // user's own.
  const std::vector<readaloud::ElevenLabs::Voice> voices{{"EXAVITQu4vr4xnSDxMaL", "Sarah"}, {"own1", "My voice"}};
  // The chosen identifier is in neither list. The result is two entries: Sarah is dropped, My
  // voice stays, and the unknown choice is appended so that the picker can still show what is
  // selected.
  auto own = ownVoiceOptions(voices, "abcdefghij");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].name, "My voice");
  // A voice known only by its identifier is named by the first six characters and an ellipsis:
  // abcdefghij becomes "Voice abcdef…".
  EXPECT_EQ(own[1], (readaloud::ElevenLabs::Voice{"abcdefghij", "Voice abcdef\u2026"}));
  // A choice that the account already lists is not added a second time.
  EXPECT_EQ(ownVoiceOptions(voices, "own1").size(), 1u);
  // A chosen starter is no foreign voice even when the account's list is empty, so no entry is
  // made up for it.
  EXPECT_TRUE(ownVoiceOptions({}, "EXAVITQu4vr4xnSDxMaL").empty());

  ReadAloudSettingsInputs in;
  in.provider = "elevenlabs";
  in.voiceID = "own1";
  in.voices = voices;
  in.keyState = ReadAloudKeyState::saved;
  const auto c = ReadAloudSettingsContent::make(in);
  // The starters are offered as a fixed group of eight, although only two voices came in with the
  // inputs.
  EXPECT_EQ(c.recommendedVoices.size(), 8u);
  ASSERT_EQ(c.ownVoices.size(), 1u);
  EXPECT_TRUE(c.ownVoices[0].selected);
  EXPECT_EQ(c.keyPlaceholder, "Saved");
}

TEST(ReadAloudSettingsModelTest, VoiceOnThisComputerSaysWhatReadsAndOffersTheDownload) {
  using K = LocalVoiceStatus::Kind;
  struct Case {
    // Filled by position: kind, voice name, detail (progress or the error), a text left empty in
    // these cases, the languages it reads, the language whose download failed, and whether eSpeak
    // NG is present. Cases that stop early rely on the defaults, and the default for the last is
    // that eSpeak NG is there.
    LocalVoiceStatus status;
    std::string voice;
    std::string subtitle;
    // No value means that the row has no button, as while downloading or once the voice is ready.
    std::optional<std::string> button;
  };
  // Some edges in the table: a ready voice with an empty language list is said to read English; a
  // failure names the language that failed, not the voice; and a failure without a reason ends
  // after the language, with no colon left hanging.
  const Case cases[] = {
      {{K::notInstalled, "Kokoro"},
       "kokoro",
       "Kokoro is not on this computer yet. Until it is, eSpeak NG reads.",
       "Download"},
      {{K::downloading, "Kokoro", "42 %"}, "kokoro", "Downloading Kokoro \u00B7 42 %", std::nullopt},
      {{K::failed, "Kokoro", "the hub is not reachable", "", {}, "English"},
       "kokoro",
       "Couldn't download the English voice: the hub is not reachable",
       "Try Again"},
      {{K::failed, "Kokoro (Japanese)", "Could not connect to the server.", "", {"English"}, "Japanese"},
       "kokoro",
       "Couldn't download the Japanese voice: Could not connect to the server.",
       "Try Again"},
      {{K::failed, "Kokoro (Mandarin)", "", "", {}, "Mandarin"},
       "kokoro",
       "Couldn't download the Mandarin voice",
       "Try Again"},
      {{K::ready, "Kokoro"}, "kokoro", "Kokoro reads English; eSpeak NG reads the other languages.", std::nullopt},
      {{K::ready, "Kokoro", "", "", {"English", "Spanish"}},
       "kokoro",
       "Kokoro reads English and Spanish; eSpeak NG reads the other languages.",
       std::nullopt},
      {{K::ready, "Kokoro", "", "", {"English", "French", "Japanese"}},
       "kokoro",
       "Kokoro reads English, French and Japanese; eSpeak NG reads the other languages.",
       std::nullopt},
      {{K::notInstalled, "Kokoro (Spanish)"},
       "kokoro",
       "Kokoro (Spanish) is not on this computer yet. Until it is, eSpeak NG reads.",
       "Download"},
      {{K::system, "Kokoro"}, "system", "eSpeak NG reads Swedish, Norwegian, Danish and English.", std::nullopt},
      // Without eSpeak NG on the computer, the row says what reads as it is.
      {{K::notInstalled, "Kokoro", "", "", {}, "", false},
       "kokoro",
       "Kokoro is not on this computer yet, nor is eSpeak NG. Download it to read aloud.",
       "Download"},
      {{K::ready, "Kokoro", "", "", {}, "", false},
       "kokoro",
       "Kokoro reads English; the other languages need the espeak-ng package.",
       std::nullopt},
      {{K::system, "Kokoro", "", "", {}, "", false},
       "system",
       "eSpeak NG is not on this computer. Install the espeak-ng package, or choose Kokoro.",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtitle);
    // The provider is left at its default, for which the row of the computer's own voice is shown.
    ReadAloudSettingsInputs in;
    in.localVoice = c.voice;
    in.localStatus = c.status;
    const auto content = ReadAloudSettingsContent::make(in);
    // A missing row must end the test here, because the next line dereferences the pointer.
    ASSERT_TRUE(content.row(Id::localVoice));
    EXPECT_EQ(content.row(Id::localVoice)->subtitle, c.subtitle);
    EXPECT_EQ(content.localVoiceButton, c.button);
  }
}

// A Swedish interface: the languages joined with its own words, and the price and the limit of
// the cost note each in their place.
TEST(ReadAloudSettingsModelTest, ASwedishInterfaceJoinsTheLanguagesAndPlacesThePrice) {
  // The interface language is shared by the whole process, so every text made from here on is
  // Swedish until it is switched back at the end.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  ReadAloudSettingsInputs in;
  // The language names arrive already translated. The model adds only the commas and the word
  // before the last one, here "och".
  in.localStatus = {LocalVoiceStatus::Kind::ready, "Kokoro", "", "", {"engelska", "franska", "japanska"}};
  EXPECT_EQ(ReadAloudSettingsContent::make(in).row(Id::localVoice)->subtitle,
            "Kokoro l\u00E4ser engelska, franska och japanska; eSpeak NG l\u00E4ser de andra spr\u00E5ken.");
  in.provider = "elevenlabs";
  in.model = "eleven_multilingual_v2";
  const auto content = ReadAloudSettingsContent::make(in);
  EXPECT_EQ(content.title, "L\u00E4s upp");
  EXPECT_EQ(
      content.costNote,
      std::optional<std::string>("Det du l\u00E4ser skickas till ElevenLabs och sparas d\u00E4r. Cirka 0.24 dollar per "
                                 "sida text; Dorvu fr\u00E5gar innan mer \u00E4n 5000 tecken l\u00E4ses. Lokalt "
                                 "l\u00E4ge l\u00E4ser med den h\u00E4r datorns r\u00F6st."));
  // Back to English, or the later tests that compare English texts would fail. The checks above
  // are EXPECT, which go on after a failure, so a failed comparison does not skip this line.
  interface_text::use("en", {});
}

// A chosen output the sound server does not list stays chosen and is called disconnected; while
// the server has listed nothing (not yet, or it did not answer) it is only named.
TEST(ReadAloudSettingsModelTest, OutputsKeepADisconnectedChoice) {
  ReadAloudSettingsInputs in;
  // The second output has an empty name, so its identifier serves as its title in the list
  // expected below.
  in.outputs = {{{"alsa.speakers", "Speakers"}, {"alsa.headset", ""}}};
  // This identifier is not in the list. It is appended last, selected, and marked as not
  // connected.
  in.output = "bluez.gone";
  EXPECT_EQ(ReadAloudSettingsContent::make(in).outputs,
            (std::vector<ReadAloudChoice>{{"", "Default output", false},
                                          {"alsa.speakers", "Speakers", false},
                                          {"alsa.headset", "alsa.headset", false},
                                          {"bluez.gone", "bluez.gone (not connected)", true}}));
  // No value differs from an empty list: it says that nothing is known, so the chosen output keeps
  // its bare identifier without the words about the connection.
  in.outputs.reset();
  EXPECT_EQ(ReadAloudSettingsContent::make(in).outputs,
            (std::vector<ReadAloudChoice>{{"", "Default output", false}, {"bluez.gone", "bluez.gone", true}}));
}

// A recognizer that does no analysis: the whole text is one sentence and no language is ever
// found. It is there because the plan needs one, and it keeps these tests independent of real
// language detection.
class NoLanguages final : public platform::LanguageRecognizer {
 public:
  std::vector<std::string> sentences(std::string_view t) const override { return {std::string(t)}; }
  std::optional<std::string> dominantLanguage(std::string_view, const std::set<std::string>&) const override {
    return std::nullopt;
  }
};

// Holds all that a controller is given, so a test can change a reply or a flag between two steps
// and count what was asked. The controller and the samples keep pointers into this object and
// callbacks that use it, so they must not outlive it; the tests keep their panes and controllers
// as locals for that reason.
class ReadAloudPageTest : public ::testing::TestWithParam<Appearance> {
 protected:
  // Members are built in the order written and destroyed in reverse. The folder therefore comes
  // before the settings stored in it, the recognizer before the plan, and the queues before the
  // samples that point to them.
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  // Work put on these queues runs only when a test drains them, so the state between asking and
  // answering can be checked without threads or waiting.
  ManualQueue main, worker;
  NoLanguages recognizer;
  readaloud::ReadAloudPlan plan{recognizer};
  // The key that the fake keyring holds. The callbacks read it when they are called, so a test may
  // set it after the fixture is built.
  Lookup key{Lookup::Kind::Missing, {}};
  std::vector<std::string> saved;
  std::vector<http::Request> requests;
  // One voice that is not among the starters, so it must turn up under the user's own voices.
  Result<http::Response> voicesReply = http::Response{200, R"({"voices":[{"voice_id":"own1","name":"Studio voice"}]})"};
  bool local = false;
  int privacyOpened = 0;
  int downloads = 0;
  int outputsAsked = 0;
  bool soundServerAnswers = true;
  // The samples' requests, kept apart from the voices list's.
  std::vector<http::Request> sampleRequests;
  readaloud::VoiceSamples samples{{&main,
                                   &worker,
                                   [this] { return key; },
                                   [this](const http::Request& r) -> Result<http::Response> {
                                     sampleRequests.push_back(r);
                                     return http::Response{200, std::string(4800, '\0')};
                                   },
                                   {},
                                   std::nullopt,
                                   {},
                                   "https://tts.test"}};

  // The theme is shared between tests, so the appearance is set anew before each one.
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  // Runs both queues and the Qt events until a round finds nothing to do. One round is not enough,
  // since a job on the worker may post its result to the main queue. The counts are added rather
  // than joined with ||, which would skip the worker whenever the main queue had work.
  void settle() {
    while (main.drain() + worker.drain() > 0) QApplication::processEvents();
  }
  // Builds a controller on the fixture's fakes. Passing an empty shortcut gives the hint about the
  // tray menu instead of the one that names the keys.
  std::unique_ptr<ReadAloudSettingsController> controller(std::string shortcut = "Alt+Shift+R") {
    ReadAloudSettingsServices s;
    s.defaults = &defaults;
    s.main = &main;
    s.worker = &worker;
    s.readKey = [this] { return key; };
    s.saveKey = [this](const std::string& k) {
      saved.push_back(k);
      // The next read finds what was just saved, as with a real keyring. Without this the section
      // would go on showing a missing key after Save.
      key = {Lookup::Kind::Found, k};
      return true;
    };
    s.send = [this](const http::Request& r) {
      requests.push_back(r);
      return voicesReply;
    };
    s.baseURL = "https://tts.test";
    s.plan = &plan;
    // The voice is never installed here, so the row keeps its Download button, which the page test
    // clicks.
    s.localStatus = [] { return LocalVoiceStatus{LocalVoiceStatus::Kind::notInstalled, "Kokoro"}; };
    s.downloadLocalVoice = [this] { ++downloads; };
    s.outputs = [this]() -> std::optional<std::vector<ReadAloudSettingsInputs::Output>> {
      // Counted before the early return, so a question that the sound server leaves unanswered is
      // counted too.
      ++outputsAsked;
      if (!soundServerAnswers) return std::nullopt;
      return std::vector<ReadAloudSettingsInputs::Output>{{"alsa.speakers", "Built-in speakers"}};
    };
    s.localMode = [this] { return local; };
    s.samples = &samples;
    return std::make_unique<ReadAloudSettingsController>(std::move(s), std::move(shortcut), true);
  }
};

// A download that goes on after the click shows its progress and its end in the open section.
TEST_P(ReadAloudPageTest, TheVoiceOnThisComputerFollowsADownloadThatEndsLater) {
  auto c = controller();
  int changes = 0;
  c->onChange = [&changes] { ++changes; };
  NotificationCenter::defaultCenter().post(kLocalVoiceChanged);
  NotificationCenter::defaultCenter().post(kLocalVoiceChanged);
  // Neither queue was drained, so each post reached onChange directly, within the call.
  EXPECT_EQ(changes, 2);
  // Destroying the controller must end its subscription; otherwise the next post would call into a
  // destroyed object.
  c.reset();
  NotificationCenter::defaultCenter().post(kLocalVoiceChanged);  // a closed section hears nothing
  EXPECT_EQ(changes, 2);
}

// The outputs come from the sound server, which may keep a caller waiting: drawing the section
// asks nothing, and the outputs are asked on the worker and show once it has answered.
TEST_P(ReadAloudPageTest, TheOutputsAreAskedOnTheWorkerAndShowOnceKnown) {
  auto c = controller();
  auto offered = [&c] {
    std::vector<std::string> ids;
    for (const auto& o : c->content().outputs) ids.push_back(o.value);
    return ids;
  };
  // Before any answer there is just the default output, whose value is the empty string.
  EXPECT_EQ(offered(), std::vector<std::string>{""});
  EXPECT_EQ(outputsAsked, 0);
  int changes = 0;
  c->onChange = [&changes] { ++changes; };
  c->loadOutputs();
  // loadOutputs has only queued the question; nothing is asked on the caller's thread.
  EXPECT_EQ(outputsAsked, 0);
  worker.drain();
  EXPECT_EQ(outputsAsked, 1);
  // The answer is there but still waits on the main queue, since the section may change only on
  // that side.
  EXPECT_EQ(changes, 0);
  main.drain();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(offered(), (std::vector<std::string>{"", "alsa.speakers"}));
  // Reading the content again used the answer already held, so the count stays at one.
  EXPECT_EQ(outputsAsked, 1);
}

// An output chosen earlier is not called disconnected before the sound server has said so: not
// while its answer is on the way, nor when it did not answer.
TEST_P(ReadAloudPageTest, AChosenOutputIsCalledDisconnectedOnlyOnTheSoundServersWord) {
  // Stored before the controller is made, as a choice left from an earlier run would be.
  defaults.put(settings::kReadAloudOutput, std::string("bluez.headset"));
  soundServerAnswers = false;
  auto c = controller();
  // Gives an empty text when no output is selected, which fails the comparisons below rather than
  // passing unnoticed.
  const auto titleOfChosen = [&c] {
    for (const auto& o : c->content().outputs)
      if (o.selected) return o.title;
    return std::string();
  };
  EXPECT_EQ(titleOfChosen(), "bluez.headset");
  c->loadOutputs();
  worker.drain();
  main.drain();
  EXPECT_EQ(titleOfChosen(), "bluez.headset");
  soundServerAnswers = true;
  // An unanswered question does not stop a later one. This time the list holds only the built-in
  // speakers, so the headset may be called disconnected.
  c->loadOutputs();
  worker.drain();
  main.drain();
  EXPECT_EQ(titleOfChosen(), "bluez.headset (not connected)");
}

TEST_P(ReadAloudPageTest, ChoosingTheCloudVoiceLoadsTheKeyAndSavingAKeyLoadsTheVoices) {
  // The pane takes over the controller, and the section fetched from it below belongs to the pane,
  // so neither is deleted here.
  ReadAloudPane pane(controller(), [this] { ++privacyOpened; });
  pane.resize(760, 900);
  pane.show();
  settle();
  auto* section = pane.section();
  EXPECT_EQ(section->visibleRows(), (QStringList{"Voice", "Voice on this computer", "Speak through", "Read in"}));
  EXPECT_EQ(section->subtitleOf(Id::voice), "Select text anywhere and press Alt+Shift+R.");
  test::saveViewPicture(&pane, "read-aloud-page", Theme::shared().color(Swatch::canvas));
  section->localVoiceButton()->click();
  // Checked without settling: the click calls the download service at once.
  EXPECT_EQ(downloads, 1);

  section->providerPicker()->choose("elevenlabs");
  settle();
  EXPECT_EQ(defaults.get(settings::kReadAloudProvider), "elevenlabs");
  EXPECT_EQ(section->visibleRows(),
            (QStringList{"Voice", "Speak through", "Read in", "API key", "ElevenLabs voice", "Model", "Speed"}));
  EXPECT_TRUE(requests.empty());  // no key yet, so no voices request
  EXPECT_EQ(section->keyField()->placeholderText(), "Paste your key");
  EXPECT_FALSE(section->saveButton()->isEnabled());
  // Typed key by key so that the field's own change signals run and the button is judged again as
  // a user would see it.
  QTest::keyClicks(section->keyField(), "   ");
  EXPECT_FALSE(section->saveButton()->isEnabled());
  section->keyField()->clear();
  QTest::keyClicks(section->keyField(), " sk_live ");
  ASSERT_TRUE(section->saveButton()->isEnabled());
  section->saveButton()->click();
  // Checked before settling: the field is emptied on the click itself, so the key does not stay in
  // it while the saving is under way.
  EXPECT_TRUE(section->keyField()->text().isEmpty());
  settle();
  // The blanks around the key reach the saving callback as typed; the section does not trim them.
  EXPECT_EQ(saved, (std::vector<std::string>{" sk_live "}));
  EXPECT_EQ(section->keyField()->placeholderText(), "Saved");
  // Saving leads to exactly one request for the voices, where there was none before.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://tts.test/v1/voices");
  // Entries are written as group, slash, name, so this also checks under which heading the voice
  // is listed.
  EXPECT_TRUE(section->voicePicker()->entries().contains("Your voices/Studio voice"));
  EXPECT_TRUE(section->voicePicker()->entries().contains("Recommended/Sarah"));
  EXPECT_EQ(section->subtitleOf(Id::speed), QString::fromUtf8("1.00\u00D7"));
  // The slider counts in hundredths: 105 is stored as 1.05, and the row's text follows at once.
  section->speedSlider()->setValue(105);
  EXPECT_DOUBLE_EQ(defaults.get(settings::kReadAloudSpeed), 1.05);
  EXPECT_EQ(section->subtitleOf(Id::speed), QString::fromUtf8("1.05\u00D7"));
  // Put back to normal speed so that the picture shows the usual state.
  section->speedSlider()->setValue(100);
  test::saveViewPicture(&pane, "read-aloud-page-elevenlabs", Theme::shared().color(Swatch::canvas));
}

TEST_P(ReadAloudPageTest, AKeyWithoutVoicesReadSaysSo) {
  defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
  key = {Lookup::Kind::Found, "sk"};
  // A refusal that is about the key's permissions, not about the key itself. The row explains what
  // the key lacks.
  voicesReply = http::Response{401, R"({"detail":{"status":"missing_permissions"}})"};
  ReadAloudPane pane(controller(""), [] {});
  pane.show();
  settle();
  // The refused request is not tried again.
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(pane.section()->subtitleOf(Id::cloudVoice), "Your own voices show here when the key has Voices read.");
}

// With Local Mode on the section sends nothing: not the key to list the voices, nor the cloud
// voice's sample, which this computer's voice speaks instead. With it off, the sample is asked.
TEST_P(ReadAloudPageTest, WithLocalModeOnNothingIsSentForTheVoicesOrTheSample) {
  defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
  local = true;
  key = {Lookup::Kind::Found, "sk"};
  ReadAloudPane pane(controller(""), [] {});
  pane.show();
  settle();
  auto* section = pane.section();
  EXPECT_TRUE(requests.empty());
  // The key is still read from the keyring, which is local; what Local Mode holds back is the
  // request that would carry it.
  EXPECT_EQ(section->keyField()->placeholderText(), "Saved");
  EXPECT_FALSE(section->voicePicker()->entries().contains("Your voices/Studio voice"));
  QAbstractButton* cloudSample = nullptr;
  // The sample buttons of both voice rows carry this tooltip. Visibility within the section tells
  // them apart: with ElevenLabs chosen, the row of the computer's own voice is hidden.
  for (auto* b : section->findChildren<QAbstractButton*>())
    if (b->toolTip() == QStringLiteral("Hear this voice") && b->isVisibleTo(section)) cloudSample = b;
  ASSERT_NE(cloudSample, nullptr);
  cloudSample->click();
  settle();
  EXPECT_TRUE(sampleRequests.empty());
  // The same button on the same pane now sends a request, so Local Mode is looked up at each click
  // and not remembered from when the page was built.
  local = false;
  cloudSample->click();
  settle();
  EXPECT_EQ(sampleRequests.size(), 1u);
}

TEST_P(ReadAloudPageTest, LocalModeNoticeOpensPrivacy) {
  defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
  local = true;
  key = {Lookup::Kind::Found, "sk"};
  ReadAloudPane pane(controller(""), [this] { ++privacyOpened; });
  pane.resize(760, 1000);
  pane.show();
  settle();
  auto* section = pane.section();
  EXPECT_TRUE(section->visibleRows().contains("Local Mode is on"));
  // The controller was given an empty shortcut, so the hint names the tray menu.
  EXPECT_EQ(section->subtitleOf(Id::voice), "Select text anywhere and choose Read Selection Aloud in the tray menu.");
  EXPECT_TRUE(section->costNoteText().startsWith("With Local Mode off, "));
  ASSERT_TRUE(section->openPrivacyButton()->isVisibleTo(section));
  section->openPrivacyButton()->click();
  EXPECT_EQ(privacyOpened, 1);
  test::saveViewPicture(&pane, "read-aloud-page-local-mode", Theme::shared().color(Swatch::canvas));
  section->languagePicker()->choose("en");
  EXPECT_EQ(defaults.get(settings::kReadAloudTranslateTo), "en");
  // The new subtitle is there without settling, since choosing a language needs no answer from a
  // queue.
  EXPECT_EQ(section->subtitleOf(Id::readIn), "Text in another language is translated first.");
}

// A screen reader reads each picker by the choice it holds and the sample button as "Play": the
// arrow and the triangle drawn beside them are not words.
TEST_P(ReadAloudPageTest, APickerIsReadByItsChoiceAndTheSampleButtonAsPlay) {
  ReadAloudPane pane(controller(), [] {});
  pane.resize(760, 1000);
  pane.show();
  settle();
  auto* section = pane.section();
  const auto nameOf = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // A widget without an accessible interface gives a text that matches no expected name, so the
    // check fails with a readable message instead of crashing.
    return a ? a->text(QAccessible::Name).toStdString() : std::string("(no interface)");
  };
  EXPECT_EQ(nameOf(section->providerPicker()), "This computer's voice");
  EXPECT_EQ(nameOf(section->languagePicker()), "Its own language");
  int samples = 0;
  // findChildren returns hidden widgets too, so the cloud voice's button is counted although its
  // row is not shown for this provider.
  for (auto* b : section->findChildren<QAbstractButton*>()) {
    if (b->toolTip() != QStringLiteral("Hear this voice")) continue;
    ++samples;
    EXPECT_EQ(nameOf(b), "Play");
  }
  EXPECT_EQ(samples, 2) << "the voice's and the cloud voice's";
}

// What a screen reader says for the key field, the speed slider and the Local Mode notice: the
// rows' titles, never a placeholder alone or the notice's identifier.
TEST_P(ReadAloudPageTest, TheCloudVoiceControlsAreNamedByTheirRows) {
  defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
  local = true;
  ReadAloudPane pane(controller(), [] {});
  pane.resize(760, 1000);
  pane.show();
  settle();
  const auto nameOf = [](QWidget* w) {
    // Accepts a null widget as well and then gives the same text as for a missing interface.
    QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return a ? a->text(QAccessible::Name).toStdString() : std::string("(no interface)");
  };
  auto* section = pane.section();
  const auto fields = section->findChildren<QLineEdit*>();
  // There must be exactly one text field, or the first one could be something other than the key
  // field.
  ASSERT_EQ(fields.size(), 1);
  EXPECT_EQ(nameOf(fields.front()), "API key");
  const auto sliders = section->findChildren<QSlider*>();
  ASSERT_EQ(sliders.size(), 1);
  EXPECT_EQ(nameOf(sliders.front()), "Speed");
  // Found by object name, the very identifier that a screen reader must not be given as the
  // notice's name.
  auto* notice = section->findChild<QWidget*>(QStringLiteral("readAloudLocalModeNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(nameOf(notice), "Local Mode is on");
}

TEST_P(ReadAloudPageTest, UnreadableKey_KeepsTheVoicesAndSaysWhy) {
  defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
  key = {Lookup::Kind::Unreadable, {}};
  // No privacy callback is given, so this test must not press the button that opens Privacy.
  ReadAloudPane pane(controller(), {});
  pane.show();
  settle();
  EXPECT_EQ(pane.section()->subtitleOf(Id::apiKey), "The keyring didn't let Dorvu read the key.");
  // The cloud voice is chosen and Local Mode is off, yet without a readable key there is nothing
  // to send, so no request goes out.
  EXPECT_TRUE(requests.empty());
}

// The page in Swedish, with the voice of this computer and with ElevenLabs in Local Mode, for
// looking at how the longer words fit.
TEST_P(ReadAloudPageTest, PicturesInSwedish) {
  // Switched before the panes are made, so that they are built with Swedish texts from the start.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  {
    // Its own scope, so this pane is gone before the provider and Local Mode change for the second
    // one.
    ReadAloudPane pane(controller(), [this] { ++privacyOpened; });
    pane.resize(760, 900);
    pane.show();
    settle();
    EXPECT_EQ(pane.section()->subtitleOf(Id::voice),
              QString::fromUtf8("Markera text var som helst och tryck p\u00E5 Alt+Shift+R."));
    // An empty list means that no text on the page is cut off. A failure prints the texts that
    // were.
    EXPECT_EQ(test::cutTexts(&pane), std::vector<std::string>{});
    test::saveViewPicture(&pane, "read-aloud-page-sv", Theme::shared().color(Swatch::canvas));
  }
  defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
  local = true;
  ReadAloudPane pane(controller(), [this] { ++privacyOpened; });
  pane.resize(760, 1100);
  pane.show();
  settle();
  EXPECT_EQ(test::cutTexts(&pane), std::vector<std::string>{});
  test::saveViewPicture(&pane, "read-aloud-page-local-mode-sv", Theme::shared().color(Swatch::canvas));
  // The language outlives this test, so it is set back for the ones that follow.
  interface_text::use("en", {});
}

// Runs every TEST_P above once in light and once in dark. The function names the runs Light and
// Dark, where GoogleTest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Appearances, ReadAloudPageTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin when it is built.
  // Offscreen lets the pages be shown and drawn without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets and fonts need a living application object, so it is made before the fonts are loaded
  // and stays until the tests have ended.
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  // The result becomes the exit code, which is not zero when a test has failed.
  return RUN_ALL_TESTS();
}
