// The Voice Actions page with the seeded-like examples and one action of the user's own, drawn
// in light and dark, and used through its cards: switching one off, and deleting one after the
// question.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "support/temp_dir.h"
#include "ui/kit/components.h"
#include "ui/kit/theme.h"
#include "ui/voiceactions/voice_actions_pane.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using T = VoiceActionTarget;
using Kind = T::Kind;

void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The kit's widgets carry no meta-object of their own, so qobject_cast cannot tell them apart.
std::vector<StatePill*> pillsOf(QWidget* root) {
  std::vector<StatePill*> out;
  for (auto* w : root->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<StatePill*>(w)) out.push_back(p);
  return out;
}

QStringList labelTexts(QWidget* root) {
  QStringList out;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) out << label->text();
  return out;
}

VoiceAction make(std::string phrase, std::vector<T> targets, bool example, std::vector<std::string> aliases = {}) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = std::move(phrase);
  a.aliases = std::move(aliases);
  a.isSeededExample = example;
  a.setTargets(targets);
  return a;
}

class VoiceActionsPageTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    m_defaults.set("debugReduceMotion", true);
    Theme::shared().setDefaults(&m_defaults, true);
    Theme::shared().setAppearance(GetParam());
  }
  void TearDown() override { Theme::shared().setDefaults(nullptr, false); }
  dorvu::test::TempDir m_dir;
  UserDefaults m_defaults{m_dir / "settings.json", {}};
};

TEST_P(VoiceActionsPageTest, CardsBySectionSwitchAndDelete) {
  std::vector<VoiceAction> actions = {
      make("öppna mejlen", {T::application("thunderbird", "Mail"), T::folder("/home/u/Downloads")}, false),
      make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true, {"pausa spotify"}),
      make("anteckna {text}", {T::of(Kind::DorvuNote)}, true, {"notera {text}"}),
      make("påminn mig {text}", {T::of(Kind::Reminder)}, true),
      make("sök efter {text}", {T::of(Kind::WebSearch)}, true),
      make("öppna kalendern", {T::application("org.gnome.Calendar", "Calendar")}, true),
      make("stäng {text}", {T::of(Kind::QuitNamedApps)}, true),
  };
  actions[1].enabled = false;
  std::vector<std::string> calls;
  VoiceActionsServices s;
  s.actions = [&] { return actions; };
  s.toggle = [&](const Uuid& id) {
    for (auto& a : actions)
      if (a.id == id) {
        a.enabled = !a.enabled;
        calls.push_back("toggle " + a.phrase);
      }
  };
  s.remove = [&](const Uuid& id) {
    std::erase_if(actions, [&](const VoiceAction& a) { return a.id == id; });
    calls.push_back("remove");
  };
  s.problems = [](const std::vector<VoiceAction>& list) {
    VoiceActionsPage::Problems p;
    for (const auto& a : list)
      if (a.phrase == "öppna kalendern")
        p[a.id] = {{VoiceActionRunner::Problem::Kind::ApplicationMissing, "Calendar"}};
    return p;
  };
  bool answer = false;
  std::string asked;
  s.confirm = [&](const std::string& question, const std::string&) {
    asked = question;
    return answer;
  };
  VoiceActionsPane page(s);
  page.resize(1000, 1300);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  for (const char* expected : {"Say a phrase, and it happens.", "YOURS", "MUSIC", "NOTES & REMINDERS", "SEARCH & ASK",
                               "OPENS THINGS", "APPS", "öppna mejlen", "Opens Mail and opens Downloads",
                               "Calendar not found", "sök efter \u2026", "Searches the web"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
  dorvu::ui::test::saveViewPicture(&page, "voice-actions-page", Theme::shared().color(DorvuPalette::canvas));

  auto cards = page.findChildren<DorvuCard*>(QStringLiteral("voiceActionCard-pausa musiken"));
  ASSERT_EQ(cards.size(), 1);
  auto pills = pillsOf(cards[0]);
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_FALSE(pills[0]->isOn());
  pills[0]->click();
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"toggle pausa musiken"}));
  cards = page.findChildren<DorvuCard*>(QStringLiteral("voiceActionCard-pausa musiken"));
  ASSERT_EQ(cards.size(), 1);
  ASSERT_EQ(pillsOf(cards[0]).size(), 1u);
  EXPECT_TRUE(pillsOf(cards[0])[0]->isOn()) << "the card follows the store";

  // Deleting asks first; "no" keeps the action.
  auto deleteOf = [&](const char* phrase) -> QAbstractButton* {
    auto list = page.findChildren<DorvuCard*>(QString::fromUtf8(phrase));
    if (list.isEmpty()) return nullptr;
    for (auto* b : list[0]->findChildren<QAbstractButton*>())
      if (b->accessibleName() == QStringLiteral("Delete")) return b;
    return nullptr;
  };
  QAbstractButton* del = deleteOf("voiceActionCard-sök efter {text}");
  ASSERT_NE(del, nullptr);
  del->click();
  settle();
  EXPECT_EQ(asked, "Delete \u201Csök efter {text}\u201D?");
  EXPECT_EQ(actions.size(), 7u);
  answer = true;
  deleteOf("voiceActionCard-sök efter {text}")->click();
  settle();
  EXPECT_EQ(actions.size(), 6u);
  EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("SEARCH & ASK")));
}

TEST_P(VoiceActionsPageTest, AnEmptyListSaysHowToStart) {
  VoiceActionsServices s;
  s.actions = [] { return std::vector<VoiceAction>{}; };
  VoiceActionsPane page(s);
  page.resize(1000, 700);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  EXPECT_TRUE(texts.contains(QStringLiteral("No voice actions yet")));
  EXPECT_FALSE(texts.contains(QStringLiteral("YOURS")));
  dorvu::ui::test::saveViewPicture(&page, "voice-actions-empty", Theme::shared().color(DorvuPalette::canvas));
}

INSTANTIATE_TEST_SUITE_P(Appearances, VoiceActionsPageTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
