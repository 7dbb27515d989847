// The sheet that names a voice of a meeting: what it offers and reports, and its view drawn
// without a display (written to DORVU_VIEW_PNG_DIR when set, as scripts/render-views does).
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "ui/meeting/voice_naming_controller.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"
#include "view_pictures.h"
#include "ui/meeting/voice_namer.h"
#include "ui/transcript/transcript_widgets.h"

namespace dorvu::ui {
namespace {

// Each voice made here carries the id "S1", so a list of two of them differs by name, not by id.
// Passing nullopt gives an unnamed voice, and embedding false leaves the voiceprint at its
// default, which is how a test gets long speech that still has no voiceprint.
Transcript::Voice voice(std::optional<std::string> name, double seconds, bool embedding) {
  Transcript::Voice v;
  v.id = "S1";
  v.name = std::move(name);
  v.seconds = seconds;
  if (embedding) v.embedding = std::vector<float>(256, 0.1f);
  return v;
}

// Blank means empty or nothing but spaces and tabs. For a voice with a name even a blank field may
// be saved, so the same input "" gives false for an unnamed voice and true for Anna.
TEST(VoiceNamingTest, SaveIsOffOnlyForABlankFieldOfAnUnnamedVoice) {
  struct Case {
    const char* field;
    std::optional<std::string> name;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, false}, {"   \t ", std::nullopt, false}, {"Anna", std::nullopt, true}, {"", "Anna", true},
      {"  ", "Anna", true},      {" Bo ", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The quotes make a blank field visible in a failure message.
    SCOPED_TRACE(std::string("'") + c.field + "'");
    EXPECT_EQ(VoiceNaming::saveEnabled(c.field, voice(c.name, 10, true)), c.enabled);
  }
}

TEST(VoiceNamingTest, OnlyFourSecondsOfSpeechWithAVoiceprintCanBeRemembered) {
  EXPECT_FALSE(VoiceNaming::canRemember(voice(std::nullopt, 3.9, true)));
  EXPECT_FALSE(VoiceNaming::canRemember(voice(std::nullopt, 60, false)));
  EXPECT_TRUE(VoiceNaming::canRemember(voice(std::nullopt, 4.0, true)));
}

// The label takes the field's text untrimmed, so " Anna " leaves two spaces on either side of the
// name, while trimmed() strips spaces, tabs and newlines at the ends and keeps the space inside
// "Anna Berg".
TEST(VoiceNamingTest, TextsAndTheReportedName) {
  EXPECT_EQ(VoiceNaming::question("Speaker 2"), "Who is Speaker 2?");
  EXPECT_EQ(VoiceNaming::rememberLabel(""), "Recognise them in later meetings");
  EXPECT_EQ(VoiceNaming::rememberLabel(" Anna "), "Recognise  Anna  in later meetings") << "as typed";
  EXPECT_EQ(VoiceNaming::trimmed("  Anna Berg \n\t"), "Anna Berg");
  EXPECT_EQ(VoiceNaming::trimmed(" \n "), "");
}

// In a Swedish interface the name goes where the Swedish sentence puts it.
TEST(VoiceNamingTest, TextsInSwedish) {
  // The language holds for the whole process, not for this test alone, so it is set back to
  // English further down.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  EXPECT_EQ(VoiceNaming::question("Talare 2"), "Vem är Talare 2?");
  EXPECT_EQ(VoiceNaming::rememberLabel(""), "Känn igen personen i senare möten");
  EXPECT_EQ(VoiceNaming::rememberLabel("Anna"), "Känn igen Anna i senare möten");
  // Neither voice gets a name, so the label falls back to a number counted from the position in
  // the list: index 1 gives 2, whatever the id is.
  Transcript t;
  t.voices = {Transcript::Voice{}, Transcript::Voice{}};
  t.voices[0].id = "a";
  t.voices[1].id = "b";
  EXPECT_EQ(VoiceNamingController::label(t, t.voices[1]), "Talare 2");
  // Back to English for the tests that follow. The same transcript then reads "Speaker 2", which
  // shows that the label is worked out at the call and not kept from the Swedish one.
  interface_text::use("en", {});
  EXPECT_EQ(VoiceNamingController::label(t, t.voices[1]), "Speaker 2");
}

// Names are compared without regard to case, also outside ASCII, and the first spelling met is the
// one offered.
TEST(VoiceNamingTest, OffersAreAttendeesThenRememberedNamesWithoutTakenNamesOrRepeats) {
  std::vector<Transcript::Voice> voices = {voice("Anna", 10, true), voice(std::nullopt, 10, true)};
  // "anna" goes because a voice is already called Anna, "bo" repeats "Bo" and "ÅSA" repeats "Åsa".
  // What is left keeps its order, attendees before remembered names.
  EXPECT_EQ(VoiceNaming::offers({"anna", "Bo", "Åsa", "bo"}, {"ÅSA", "Cem", "Dag"}, voices),
            (std::vector<std::string>{"Bo", "Åsa", "Cem", "Dag"}));
  // Twelve attendees fill the eight places on their own, P0 to P7, so the remembered name Q gets
  // none.
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("P" + std::to_string(i));
  EXPECT_EQ(VoiceNaming::offers(many, {"Q"}, {}).size(), 8u);
  EXPECT_EQ(VoiceNaming::offers(many, {"Q"}, {}).back(), "P7");

  // A voice counts as saved when it has a profile link and that id is among the profiles given. A
  // name alone is not enough, and neither is a link to a profile that is no longer in the list.
  Transcript::Voice saved = voice("Anna", 10, true);
  const Uuid kept = Uuid::random();
  saved.profile = kept;
  EXPECT_TRUE(VoiceNaming::isSaved(saved, {Uuid::random(), kept}));
  EXPECT_FALSE(VoiceNaming::isSaved(saved, {Uuid::random()})) << "a removed profile";
  EXPECT_FALSE(VoiceNaming::isSaved(voice("Anna", 10, true), {kept}));
}

// At a width of 100 the first two items take 50 + 4 + 40 = 94. The third would need 94 + 4 + 30 =
// 128 and wraps, and the fourth, 120 wide, gets a line of its own.
TEST(FlowLayoutTest, ItemsWrapAtTheRightEdgeWithFourPointsBetween) {
  QWidget host;
  auto* flow = new FlowLayout(4, &host);
  std::vector<QWidget*> items;
  for (int w : {50, 40, 30, 120}) {
    auto* item = new QWidget(&host);
    // The second item is the taller one, so the height of the first line must come from its
    // tallest item and not from its first.
    item->setFixedSize(w, w == 40 ? 24 : 20);
    flow->addWidget(item);
    items.push_back(item);
  }
  EXPECT_EQ(flow->heightForWidth(100), 24 + 4 + 20 + 4 + 20) << "three lines at 100 points";
  // The tops follow from the line heights: the second line starts at 24 + 4 = 28 and the third at
  // 28 + 20 + 4 = 52.
  flow->setGeometry(QRect(0, 0, 100, flow->heightForWidth(100)));
  EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 50, 20));
  EXPECT_EQ(items[1]->geometry(), QRect(54, 0, 40, 24)) << "exactly fits: 54 + 40 = 94";
  EXPECT_EQ(items[2]->geometry(), QRect(0, 28, 30, 20)) << "the next line starts below the tallest item";
  EXPECT_EQ(items[3]->geometry(), QRect(0, 52, 120, 20)) << "first on its line even though it is too wide";
  // All four need 50 + 40 + 30 + 120 and three gaps of 4, 252 in all, so they share one line as
  // high as the tallest item.
  EXPECT_EQ(flow->heightForWidth(1000), 24);
}

// Runs every test of the view once per appearance, against settings in a folder of its own. The
// theme is shared by the whole process, so what SetUp gives it has to be taken back in TearDown.
class VoiceNamerViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder. Tests
    // within one process use the same path in turn, which is why TearDown removes it.
    m_dir = std::filesystem::temp_directory_path() / ("dorvu-voice-namer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    m_defaults = std::make_unique<UserDefaults>(m_dir / "settings.json", m_dir / "managed.json");
    Theme::shared().setDefaults(m_defaults.get(), true);
    Theme::shared().setAppearance(GetParam());
  }
  void TearDown() override {
    // The theme was given a plain pointer to m_defaults, which goes with the fixture right after
    // this, so the pointer is withdrawn first.
    Theme::shared().setDefaults(nullptr, false);
    std::filesystem::remove_all(m_dir);
  }
  // A sheet that records what it reports.
  std::unique_ptr<VoiceNamer> sheet(Transcript::Voice v, bool isSaved, std::vector<std::string> offers = {}) {
    // Both callbacks write to the fixture, so a sheet must not outlive the test that made it.
    auto s = std::make_unique<VoiceNamer>(
        std::move(v), "Speaker 2", isSaved, std::move(offers),
        [this](const std::string& name, bool remember) { saved.emplace_back(name, remember); }, [this] { ++cancels; });
    // A child's isVisible() is false as long as its window is hidden, so the checks on the consent
    // note depend on the sheet being shown.
    s->show();
    s->resize(s->sizeHint());
    return s;
  }
  std::filesystem::path m_dir;
  std::unique_ptr<UserDefaults> m_defaults;
  // One entry per report, in order, as the name and whether to remember. Tests that use several
  // sheets share this list.
  std::vector<std::pair<std::string, bool>> saved;
  int cancels = 0;
};

TEST_P(VoiceNamerViewTest, TheFieldAndSaveStartFromTheVoice) {
  {
    SCOPED_TRACE("a named voice");
    auto s = sheet(voice("Anna", 10, true), false);
    EXPECT_EQ(s->field()->text(), "Anna");
    EXPECT_TRUE(s->saveButton()->isEnabled());
    s->field()->clear();
    EXPECT_TRUE(s->saveButton()->isEnabled()) << "an emptied name may be saved";
    QTest::mouseClick(s->saveButton(), Qt::LeftButton);
    // The whole list is compared, so the click must have reported exactly once. The box was never
    // ticked, hence false.
    EXPECT_EQ(saved, (std::vector<std::pair<std::string, bool>>{{"", false}}));
  }
  // The next block compares the whole list again, and the entry from the first sheet would
  // otherwise still be in it.
  saved.clear();
  {
    SCOPED_TRACE("an unnamed voice");
    auto s = sheet(voice(std::nullopt, 10, true), false);
    EXPECT_EQ(s->field()->text(), "");
    EXPECT_FALSE(s->saveButton()->isEnabled());
    QTest::keyClicks(s->field(), "   ");
    EXPECT_FALSE(s->saveButton()->isEnabled()) << "only spaces";
    // Return does not go by the disabled button: the three spaces are reported, trimmed to an
    // empty name.
    QTest::keyClick(s->field(), Qt::Key_Return);
    EXPECT_EQ(saved, (std::vector<std::pair<std::string, bool>>{{"", false}})) << "Return saves even so";
    s->field()->setText("  Bo Lind  ");
    QTest::keyClick(s->field(), Qt::Key_Return);
    EXPECT_EQ(saved.back(), (std::pair<std::string, bool>{"Bo Lind", false})) << "trimmed";
    QTest::mouseClick(s->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(s->isVisible()) << "the caller closes the sheet";
  }
}

// The sheet has either the remember box or the note on too little speech, and the accessor of the
// absent one returns null.
TEST_P(VoiceNamerViewTest, TheRememberBoxOnlyForEnoughSpeechAndItsConsentNote) {
  struct Case {
    const char* name;
    double seconds;
    bool embedding;
    bool isSaved;
    bool box;
  };
  // The first two cases pass isSaved as true on purpose: an earlier remembering brings back
  // neither the box nor a true in the report when the voice falls short now.
  const std::vector<Case> cases = {
      {"3.9 s", 3.9, true, true, false},
      {"no voiceprint", 30, false, true, false},
      {"4.0 s with a voiceprint", 4.0, true, false, true},
      {"remembered already", 30, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saved.clear();
    auto s = sheet(voice("Anna", c.seconds, c.embedding), c.isSaved);
    // ASSERT, because the lines below use these pointers directly.
    ASSERT_EQ(s->rememberBox() != nullptr, c.box);
    ASSERT_EQ(s->tooShortNote() != nullptr, !c.box);
    if (!c.box) {
      EXPECT_EQ(s->tooShortNote()->text(), "Too little speech to recognise this voice later.");
      s->save();
      EXPECT_FALSE(saved.back().second) << "never remembered, even when it was saved before";
      continue;
    }
    // The box starts as the voice was saved, and the consent note is visible exactly while the box
    // is ticked.
    EXPECT_EQ(s->rememberBox()->isChecked(), c.isSaved);
    EXPECT_EQ(s->consentNote()->isVisible(), c.isSaved);
    s->rememberBox()->setChecked(true);
    EXPECT_TRUE(s->consentNote()->isVisible());
    s->save();
    EXPECT_EQ(saved.back(), (std::pair<std::string, bool>{"Anna", true}));
    s->rememberBox()->setChecked(false);
    EXPECT_FALSE(s->consentNote()->isVisible());
    s->save();
    EXPECT_EQ(saved.back(), (std::pair<std::string, bool>{"Anna", false}));
  }
}

// In the popover that holds it, the sheet grows with its consent note: ticking the box after the
// popover opened shows the whole note above the buttons, and unticking it gives the room back.
TEST_P(VoiceNamerViewTest, TheConsentNoteFitsItsPopoverWhenTheBoxIsTicked) {
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  auto* namer = new VoiceNamer(
      voice("Anna", 30, true), "Speaker 2", false, {}, [](const std::string&, bool) {}, [] {});
  // The QPointer turns null if the popover is deleted, so the check below tells a live popover
  // from one that is already gone.
  QPointer<QWidget> popover = showPopover(&owner, namer, QRect(owner.mapToGlobal(QPoint(10, 10)), QSize(40, 20)));
  ASSERT_TRUE(popover);
  QApplication::processEvents();
  // Measured after the pending layout work has run. The height must come back to this value once
  // the box is unticked.
  const int closedHeight = popover->height();
  namer->rememberBox()->setChecked(true);
  QApplication::processEvents();
  QLabel* note = namer->consentNote();
  ASSERT_TRUE(note->isVisible());
  // heightForWidth gives what the wrapped text needs at the label's present width. Anything less
  // means that lines are missing.
  EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the note's last lines are cut off";
  // Both positions are mapped into the popover, since coordinates within different parents cannot
  // be compared.
  const int noteBottom = note->mapTo(popover, QPoint(0, note->height())).y();
  const int buttonsTop = namer->cancelButton()->mapTo(popover, QPoint(0, 0)).y();
  EXPECT_LE(noteBottom, buttonsTop) << "the note lies under the buttons";
  // The buttons must still end inside the popover: it has to grow for the note, not push them out
  // at the bottom.
  EXPECT_LE(namer->cancelButton()->mapTo(popover, QPoint(0, namer->cancelButton()->height())).y(), popover->height());
  namer->rememberBox()->setChecked(false);
  QApplication::processEvents();
  EXPECT_EQ(popover->height(), closedHeight);
  popover->close();
}

TEST_P(VoiceNamerViewTest, TheBoxLabelFollowsTheTypingAndOffersFillTheField) {
  auto s = sheet(voice(std::nullopt, 10, true), false, {"Anna", "Bo"});
  EXPECT_EQ(s->rememberLabel()->text(), "Recognise them in later meetings");
  QTest::keyClicks(s->field(), "Ce");
  EXPECT_EQ(s->rememberLabel()->text(), "Recognise Ce in later meetings");
  {
    // A screen reader names the box by its words, as they follow the typing.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(s->rememberBox());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name), "Recognise Ce in later meetings");
  }
  ASSERT_NE(s->offerRow(), nullptr);
  // The chips come in the order of the offers, so chips[1] is Bo.
  auto chips = s->offerRow()->findChildren<QPushButton*>();
  ASSERT_EQ(chips.size(), 2);
  QTest::mouseClick(s->rememberLabel(), Qt::LeftButton);
  EXPECT_TRUE(s->rememberBox()->isChecked()) << "the label ticks the box";
  QTest::mouseClick(chips[1], Qt::LeftButton);
  EXPECT_EQ(s->field()->text(), "Bo") << "the offer replaces what was typed";
  EXPECT_TRUE(saved.empty()) << "an offer saves nothing";

  // Without offers there is no row at all, and the sheet must be lower than the one with a row.
  auto bare = sheet(voice(std::nullopt, 10, true), false);
  EXPECT_EQ(bare->offerRow(), nullptr);
  EXPECT_LT(bare->sizeHint().height(), s->sizeHint().height()) << "no room kept for absent offers";
}

// Showing the sheet again drops unsaved edits: the field returns to the voice's name and the box
// to the saved state, both read anew at show().
TEST_P(VoiceNamerViewTest, ShowingAgainStartsFromTheVoice) {
  auto s = sheet(voice("Anna", 10, true), true);
  s->field()->setText("Someone");
  s->rememberBox()->setChecked(false);
  s->hide();
  s->show();
  EXPECT_EQ(s->field()->text(), "Anna");
  EXPECT_TRUE(s->rememberBox()->isChecked());
}

TEST_P(VoiceNamerViewTest, DrawnInItsStates) {
  struct Case {
    const char* name;
    Transcript::Voice voice;
    bool isSaved;
    std::vector<std::string> offers;
  };
  // One picture per look: an unnamed voice with five offers, a remembered one with its box ticked
  // and no offers, and one of 2.5 seconds that is under the limit and gets the note instead of the
  // box.
  const std::vector<Case> cases = {
      {"voice-namer",
       voice(std::nullopt, 42, true),
       false,
       {"Anna Berg", "Bo Lind", "Cecilia Holmström", "Dag", "Eva Ek"}},
      {"voice-namer-remembered", voice("Anna Berg", 42, true), true, {}},
      {"voice-namer-short", voice(std::nullopt, 2.5, true), false, {"Bo Lind"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = sheet(c.voice, c.isSaved, c.offers);
    // The width is fixed, whether there are five offers or none.
    EXPECT_EQ(s->width(), VoiceNamer::kWidth);
    test::saveViewPicture(s.get(), QString::fromUtf8(c.name), test::desktopBackdrop());
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, VoiceNamerViewTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace dorvu::ui
