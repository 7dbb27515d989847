// The program's transcript windows: a transcript asked for opens in its detail screen once, a
// second request brings the same window back and moves it to the new place, and the requests the
// pages leave for the Transcribe page open the screen with their jump.
#include <QApplication>
#include <gtest/gtest.h>

#include "../ui/qt_test_main.h"
#include "app/main_loop.h"
#include "app/transcript_screens.h"
#include "shell_fixture.h"
#include "storage/transcript_store.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/main/navigation.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "transcript_screens_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// The screens post to the program's loop; here that is the fixture's manual clock.
class ManualLoop final : public RunLoop {
 public:
  explicit ManualLoop(test::ManualScheduler& s) : m_s(s) {}
  void post(std::function<void()> work) override { m_s.post(std::move(work)); }
  void after(double seconds, std::function<void()> work) override { m_s.after(seconds, std::move(work)); }
  bool isCurrent() const override { return true; }
  int run() override { return 0; }
  void quit(int) override {}

 private:
  test::ManualScheduler& m_s;
};

struct Screens {
  test::ShellFixture f;
  ManualLoop loop{f.main};
  std::unique_ptr<TranscriptScreens> screens;
  Transcript stored;

  Screens() {
    ensureQt();
    f.make().applicationDidFinishLaunching();
    f.settle();
    stored.title = "Weekly planning";
    stored.status.kind = Transcript::Status::Kind::Done;
    for (double at : {0.0, 10.0, 20.0}) {
      Transcript::Paragraph p;
      p.start = at;
      p.end = at + 8;
      p.text = "Paragraph at " + std::to_string(int(at));
      stored.paragraphs.push_back(p);
    }
    f.delegate->transcripts()->save(stored);
    f.settle();
    screens = std::make_unique<TranscriptScreens>(
        TranscriptScreens::Services{loop, f.defaults, *f.delegate, {}, {}, {}, {}});
  }
  ~Screens() {
    screens.reset();
    f.settle();
  }

  ui::detail::TranscriptDetailView* view(const Uuid& id) const {
    QWidget* w = screens->window(id);
    return w ? w->findChild<ui::detail::TranscriptDetailView*>() : nullptr;
  }
  std::optional<Uuid> jumpTarget(const Uuid& id) const {
    auto* v = view(id);
    if (!v || !v->detail().inputs().jump) return std::nullopt;
    return v->detail().inputs().jump->target;
  }
};

TEST(TranscriptScreensTest, AShownTranscriptOpensOnceAndAJumpMovesTheOpenScreen) {
  Screens s;
  const Uuid id = s.stored.id;
  s.screens->show(id);
  ASSERT_NE(s.view(id), nullptr);
  QWidget* first = s.screens->window(id);
  EXPECT_EQ(s.view(id)->detail().transcript().title, "Weekly planning");
  EXPECT_EQ(s.jumpTarget(id), std::nullopt);

  ui::detail::SearchJump jump;
  jump.id = Uuid::random();
  jump.transcriptID = id;
  jump.target = s.stored.paragraphs[2].id;
  s.screens->show(id, jump);
  EXPECT_EQ(s.screens->window(id), first) << "the open window is reused";
  EXPECT_EQ(s.jumpTarget(id), s.stored.paragraphs[2].id);

  s.screens->show(Uuid::random());  // not in the store
  EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
}

TEST(TranscriptScreensTest, RequestsForTheTranscribePageOpenTheScreen) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const Transcript&)> pending;
    bool withJump;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"a stored transcript with its jump", [](const Transcript& t) { return t.id.str(); }, true, true},
      {"a stored transcript", [](const Transcript& t) { return t.id.str(); }, false, true},
      {"text that is no id", [](const Transcript&) { return std::string("not-an-id"); }, false, false},
      {"nothing pending and no meeting", [](const Transcript&) { return std::nullopt; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screens s;
    ui::NavigationState nav(ui::SidebarItem::Home);
    nav.pendingTranscript = c.pending(s.stored);
    if (c.withJump) {
      ui::SearchJump jump;
      jump.id = Uuid::random().str();
      jump.transcriptId = s.stored.id.str();
      jump.paragraphId = s.stored.paragraphs[1].id.str();
      nav.pendingJump = jump;
    }
    EXPECT_EQ(s.screens->takeTranscribeRequest(nav), c.opened);
    EXPECT_FALSE(nav.pendingTranscript) << "the request is taken";
    EXPECT_FALSE(nav.pendingJump);
    EXPECT_EQ(s.view(s.stored.id) != nullptr, c.opened);
    if (c.opened) {
      EXPECT_EQ(s.jumpTarget(s.stored.id), c.withJump ? std::optional(s.stored.paragraphs[1].id) : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace dorvu::app
