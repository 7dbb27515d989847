// A selection translated paragraph by paragraph: limits, availability answers, refused
// paragraphs, progress, cancelling, and the popover with its Copy button.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "support/temp_dir.h"
#include "transcripts/setting_keys.h"
#include "ui/kit/theme.h"
#include "ui/transcript/selection_translation.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using ST = SelectionTranslation;
using transcripts::TranslationAvailability;

// Answers "EN <text>", refuses the texts it is told to, and may hold every answer until released.
class FakeBackend final : public transcripts::TranslationBackend {
 public:
  TranslationAvailability::Value answer = TranslationAvailability::Installed;
  std::vector<std::string> refuse;
  bool hold = false;
  std::vector<std::string> asked;
  std::vector<Done> held;
  int availabilityAsked = 0;

  void translate(const std::string& text, const std::string&, const std::string&, Done done,
                 transcripts::TranslationCancel) override {
    asked.push_back(text);
    if (hold) {
      held.push_back(std::move(done));
      return;
    }
    reply(text, std::move(done));
  }
  void reply(const std::string& text, Done done) {
    if (std::find(refuse.begin(), refuse.end(), text) != refuse.end())
      done(fail(transcripts::TranslationError::Failed, "refused"));
    else done(std::string("EN " + text));
  }
  TranslationAvailability::Value availability(const std::string&, const std::string&) const override {
    ++const_cast<FakeBackend*>(this)->availabilityAsked;
    return answer;
  }
  void prepare(const std::string&, const std::string&, std::function<void(bool)> done) override { done(true); }
};

std::string name(const std::string& code) { return code == "sv" ? "Svenska" : code == "en" ? "English" : code; }

struct Session {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  FakeBackend backend;
  std::vector<ST::Phase> phases;
  std::unique_ptr<ST> make(std::string text, std::string from = "sv", std::string to = "en") {
    return std::make_unique<ST>(std::move(text), std::move(from), std::move(to), &backend, &defaults, name);
  }
  ST::Phase run(std::string text, std::string from = "sv", std::string to = "en") {
    auto t = make(std::move(text), std::move(from), std::move(to));
    t->start([&] { phases.push_back(t->phase()); });
    return t->phase();
  }
};

TEST(SelectionTranslationTest, TheRunFromTextToResult) {
  const std::string limit(ST::kMaxCharacters, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::function<void(Session&)> setUp;
    ST::Phase phase;
    bool asksAvailability = true;
  };
  const std::vector<Case> cases = {
      {"one paragraph", "Hej.", {}, ST::Done{"EN Hej.", 0}},
      {"paragraphs split at empty lines, trimmed; three line feeds too; one keeps lines together",
       " Ett.\n\n\nTvå\ntre. \n\n",
       {},
       ST::Done{"EN Ett.\n\nEN Två\ntre.", 0}},
      {"exactly the limit is translated", limit, {}, ST::Done{"EN " + limit, 0}},
      {"one over the limit is not, and no language is asked",
       limit + "b",
       {},
       ST::Failed{"That's a lot to translate here. Choose Translate above the text to translate the whole meeting."},
       false},
      {"only blank lines, after the check", "\n\n  \n\n", {}, ST::Failed{"Nothing to translate."}},
      {"a refused paragraph stays in its own words", "Ett.\n\nTvå.\n\nTre.",
       [](Session& r) { r.backend.refuse = {"Två."}; }, ST::Done{"EN Ett.\n\nTvå.\n\nEN Tre.", 1}},
      {"all refused is still done", "Ett.\n\nTvå.",
       [](Session& r) {
         r.backend.refuse = {"Ett.", "Två."};
       },
       ST::Done{"Ett.\n\nTvå.", 2}},
      {"files to fetch first", "Hej.", [](Session& r) { r.backend.answer = TranslationAvailability::NeedsDownload; },
       ST::Failed{
           "The files for English aren't on this computer yet. Choose Translate above the text once to get them."}},
      {"a pair this computer cannot translate", "Hej.",
       [](Session& r) { r.backend.answer = TranslationAvailability::PairUnsupported; },
       ST::Failed{"This computer can't translate from Svenska to English."}},
      {"the developer's stand-in answers without the backend", "Hej.",
       [](Session& r) { r.defaults.put(settings::kDebugTranslationAvailability, "unsupportedOS"); },
       ST::Failed{"This computer can't translate from Svenska to English."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session r;
    if (c.setUp) c.setUp(r);
    EXPECT_EQ(r.run(c.text), c.phase);
    EXPECT_EQ(r.backend.availabilityAsked > 0, c.asksAvailability);
  }
  EXPECT_EQ(ST::paragraphs("a\n\nb\nc"), (std::vector<std::string>{"a", "b\nc"}));
}

TEST(SelectionTranslationTest, ProgressCountsParagraphsAndNotesCountRefusals) {
  Session r;
  r.backend.hold = true;
  auto t = r.make("Ett.\n\nTvå.\n\nTre.");
  std::vector<std::string> progress;
  t->start([&] { progress.push_back(t->progressText()); });
  EXPECT_EQ(t->title(), "To English");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.backend.held.size(), size_t(i + 1));
    r.backend.reply(r.backend.asked[size_t(i)], r.backend.held[size_t(i)]);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Translating on this computer, 1 of 3\u2026", "Translating on this computer, 2 of 3\u2026",
                          "Translating on this computer, 3 of 3\u2026", "Translating on this computer\u2026"}))
      << "the last entry is read once done, where no count is shown";
  EXPECT_EQ(t->resultNote(), std::nullopt);

  Session one;
  one.backend.hold = true;
  auto single = one.make("Hej.");
  single->start([] {});
  EXPECT_EQ(single->progressText(), "Translating on this computer\u2026");

  Session notes;
  notes.backend.refuse = {"Ett.", "Två."};
  auto two = notes.make("Ett.\n\nTvå.\n\nTre.");
  two->start([] {});
  EXPECT_EQ(two->resultNote(), "2 paragraphs couldn't be translated and are in their own words.");
  notes.backend.refuse = {"Ett."};
  auto oneRefused = notes.make("Ett.\n\nTvå.");
  oneRefused->start([] {});
  EXPECT_EQ(oneRefused->resultNote(), "1 paragraph couldn't be translated and is in its own words.");
}

TEST(SelectionTranslationTest, ACancelledRunStopsWhereItIs) {
  Session r;
  r.backend.hold = true;
  auto t = r.make("Ett.\n\nTvå.");
  int changes = 0;
  t->start([&] { ++changes; });
  EXPECT_EQ(t->phase(), ST::Phase(ST::Working{0, 2}));
  t->cancel();
  r.backend.reply(r.backend.asked[0], r.backend.held[0]);
  EXPECT_EQ(t->phase(), ST::Phase(ST::Working{0, 2}));
  EXPECT_EQ(r.backend.asked.size(), 1u) << "the next paragraph is not sent";
  EXPECT_EQ(changes, 1);
  // An answer after the run is gone is dropped.
  auto late = r.make("Tre.");
  late->start([] {});
  auto done = r.backend.held.back();
  late.reset();
  r.backend.reply("Tre.", done);
}

class SelectionTranslationViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(SelectionTranslationViewTest, TheResultIsShownAndCopied) {
  Session r;
  r.backend.refuse = {"Vi tar budgeten sist."};
  std::vector<std::string> copied;
  SelectionTranslationView view(
      r.make("Välkomna till mötet. Vi börjar med planen för hösten.\n\nVi tar budgeten sist."), nullptr,
      [&](const std::string& text) { copied.push_back(text); });
  view.show();
  EXPECT_EQ(view.width(), SelectionTranslationView::kWidth);
  EXPECT_EQ(view.textLabel()->text().toStdString(),
            "EN Välkomna till mötet. Vi börjar med planen för hösten.\n\nVi tar budgeten sist.");
  EXPECT_TRUE(view.copyButton()->isVisible());
  EXPECT_EQ(view.copyButton()->text(), "Copy");
  test::saveViewPicture(&view, "selection-translation-done", Theme::shared().color(Swatch::raised));
  QTest::mouseClick(view.copyButton(), Qt::LeftButton);
  QTest::mouseClick(view.copyButton(), Qt::LeftButton);
  EXPECT_EQ(view.copyButton()->text(), "Copied");
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0], copied[1]);
  EXPECT_EQ(copied[0], view.textLabel()->text().toStdString());
}

TEST_P(SelectionTranslationViewTest, WorkingAndFailedShowTheirText) {
  Session r;
  r.backend.hold = true;
  SelectionTranslationView working(r.make("Ett.\n\nTvå.\n\nTre."), nullptr, [](const std::string&) {});
  working.show();
  EXPECT_EQ(working.statusLabel()->text().toStdString(), "Translating on this computer, 1 of 3\u2026");
  EXPECT_FALSE(working.copyButton()->isVisible());
  ASSERT_TRUE(working.progressIndicator());
  EXPECT_TRUE(working.progressIndicator()->isVisible()) << "a small indicator beside the text";
  test::saveViewPicture(&working, "selection-translation-working", Theme::shared().color(Swatch::raised));
  Session f;
  f.backend.answer = TranslationAvailability::PairUnsupported;
  SelectionTranslationView failed(f.make("Hej.", "sv", "xx"), nullptr, [](const std::string&) {});
  failed.show();
  EXPECT_EQ(failed.statusLabel()->text().toStdString(), "This computer can't translate from Svenska to xx.");
  EXPECT_FALSE(failed.progressIndicator()->isVisible()) << "nothing works any more";
  test::saveViewPicture(&failed, "selection-translation-failed", Theme::shared().color(Swatch::raised));
}

INSTANTIATE_TEST_SUITE_P(Appearances, SelectionTranslationViewTest,
                         ::testing::Values(Appearance::Light, Appearance::Dark),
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
