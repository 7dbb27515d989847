// The interface's views drawn without a display: each top-level view at its size in light and
// dark, with its key texts, and the main paths of working them. With DORVU_VIEW_PNG_DIR set the
// pictures are written there (scripts/render-views).
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <QGraphicsEffect>
#include <gtest/gtest.h>

#include "eventually.h"
#include "qt_test_main.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/user_defaults.h"
#include "ui/main/unfinished_items.h"
#include "ui/interface.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window.h"
#include "ui/projects/setting_keys.h"
#include "ui/projects/sidebar_project_rows.h"
#include "ui/main/status_panel.h"
#include "ui/pill/mark.h"
#include "ui/engines/live_words_view.h"
#include "ui/pill/live_words_panel.h"
#include "ui/pill/pill_window.h"
#include "swedish_views.h"
#include "ui/main/shortcut.h"

namespace dorvu::ui {
namespace {

QStringList textsOf(QWidget* root) {
  QStringList texts;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(root) && w != root) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) texts << button->text();
    if (!w->accessibleName().isEmpty()) texts << w->accessibleName();
  }
  return texts;
}

void expectTexts(QWidget* root, const QStringList& wanted) {
  QStringList texts = textsOf(root);
  for (const auto& w : wanted) EXPECT_TRUE(texts.contains(w)) << "missing text: " << w.toStdString();
}

// Draws the view over a plain desktop-like backdrop, as it would stand on the screen.
QImage render(QWidget* view) {
  QImage image(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Theme::shared().isDark() ? QColor(0x30, 0x33, 0x38) : QColor(0xD8, 0xDC, 0xE2));
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

void save(const QImage& image, const QString& name) {
  QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  QString suffix = Theme::shared().isDark() ? QStringLiteral("-dark") : QStringLiteral("-light");
  ASSERT_TRUE(image.save(QString::fromUtf8(dir) + "/" + name + suffix + ".png"));
}

class Views : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("dorvu-ui-views-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    m_defaults = std::make_unique<UserDefaults>(m_dir / "settings.json", m_dir / "managed.json");
    // Still pictures: no animation between states.
    m_defaults->set("debugReduceMotion", true);
    Theme::shared().setDefaults(m_defaults.get(), true);
    Theme::shared().setAppearance(GetParam());
  }
  void TearDown() override {
    Theme::shared().setDefaults(nullptr, false);
    std::filesystem::remove_all(m_dir);
  }
  std::filesystem::path m_dir;
  std::unique_ptr<UserDefaults> m_defaults;
};

// Each opening of the main window on a page, the first and those that bring it forward, is
// told (the program checks for updates then, at most hourly).
TEST_P(Views, EveryOpeningOfTheMainWindowIsTold) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  int opened = 0;
  services.opened = [&opened] { ++opened; };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  EXPECT_EQ(opened, 1);
  controller.show(SidebarItem::History);
  controller.showSettings(SidebarItem::Privacy);
  EXPECT_EQ(opened, 3);
  controller.close();
  controller.show(SidebarItem::Home);
  EXPECT_EQ(opened, 4) << "a window made again";
}

// A window the window manager closed is gone, but the navigation it showed lives on until the
// next window (its pages stop observing it as they go, and a page's timer may still change it):
// a change then reaches no part of the closed window.
TEST_P(Views, AChangeOfTheNavigationAfterTheWindowClosedReachesNothingOfIt) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  NavigationState* shown = nullptr;
  int pagesMade = 0;
  services.page = [&](SidebarItem, NavigationState& nav) -> QWidget* {
    shown = &nav;
    ++pagesMade;
    return nullptr;
  };
  MainWindowController controller(services);
  controller.show(SidebarItem::Dictionary);
  ASSERT_TRUE(shown);
  QPointer<QWidget> window = controller.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  const int before = pagesMade;
  window->close();  // as the window manager's close button does: the window deletes itself
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(window);
  shown->setSelected(SidebarItem::History);
  shown->changed();
  EXPECT_EQ(pagesMade, before) << "the closed window made a page";
  controller.show(SidebarItem::Dictionary);
  EXPECT_GT(pagesMade, before) << "a new window shows its page";
}

TEST_P(Views, MainWindowAtItsSizeWithSidebarAndPage) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  services.openNotes = [] { return 3; };
  SidebarStatusInputs status;
  status.modelShortName = "Revo Small";
  services.sidebarStatus = [status] { return status; };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(1180, 760));
  EXPECT_EQ(window->minimumSize(), QSize(1080, 700));
  EXPECT_EQ(window->objectName(), "app.dorvu.main");
  // Closable and resizable, but not minimizable.
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  expectTexts(window, {"Dorvu", "Home", "Meetings", "To-Do", "Voice Actions", "Settings", "Svenska · Revo Small"});
  save(render(window), "main-window");

  // Choosing a row shows its page; settings swap the sidebar to its settings view.
  auto* meetings = window->findChild<SidebarRow*>("sidebarRow-transcribe");
  ASSERT_TRUE(meetings);
  meetings->click();
  QApplication::processEvents();
  auto* pages = static_cast<MainView*>(window)->pages();
  EXPECT_EQ(pages->current()->objectName(), "page-transcribe");
  EXPECT_EQ(pages->lastDirection(), PageDirection::Forward);
  controller.show(SidebarItem::Settings);
  QApplication::processEvents();
  EXPECT_EQ(controller.navigation()->selected(), SidebarItem::General);
  expectTexts(window, {"Back", "General", "Speech Models", "Privacy"});
  int visiblePages = 0;
  for (QWidget* page : pages->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) visiblePages += page->isVisible();
  EXPECT_EQ(visiblePages, 1) << "a page that left is still drawn";
  save(render(window), "main-window-settings");
  auto* back = window->findChild<SidebarRow*>("sidebarBack");
  ASSERT_TRUE(back);
  back->click();
  QApplication::processEvents();
  EXPECT_EQ(controller.navigation()->selected(), SidebarItem::Transcribe);
  // Down from To-Do goes to History, as the sidebar lists them.
  controller.show(SidebarItem::Notes);
  QTest::keyClick(window, Qt::Key_Down);
  EXPECT_EQ(controller.navigation()->selected(), SidebarItem::History);
  window->close();
  QApplication::processEvents();
  EXPECT_FALSE(controller.navigation());  // closing forgets the window's state
}

// The status line is set while the sidebar is built, before it has its width: it is fitted to the
// room it has once laid out. The stopped download's line, longer than the row, says what to do:
// it goes on to a second line, whole, rather than being cut after its first words.
TEST_P(Views, TheSidebarStatusLineFitsTheRoomItHasOnceLaidOut) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  SidebarStatusInputs status;
  status.phase = SidebarStatusInputs::Download::Failed;
  status.modelInstalled = false;
  services.sidebarStatus = [status] { return status; };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  auto* line = window->findChild<QLabel*>("sidebarStatus");
  ASSERT_TRUE(line);
  const QString full = QStringLiteral("Download stopped. Open Speech Models");
  ASSERT_EQ(sidebarStatus(status).text, full.toStdString());
  ASSERT_GT(line->width(), 0);
  ASSERT_GT(line->fontMetrics().horizontalAdvance(full), line->width()) << "longer than one line of the row";
  EXPECT_EQ(line->text(), full) << "whole: " << line->text().toStdString();
  // Its two lines fit the label's width and height: nothing of it is clipped.
  const QRect drawn = line->fontMetrics().boundingRect(QRect(0, 0, line->width(), 1000), Qt::TextWordWrap, full);
  EXPECT_LE(drawn.width(), line->width());
  EXPECT_LE(drawn.height(), line->height());
  EXPECT_EQ(drawn.height(), 2 * line->fontMetrics().lineSpacing()) << "two lines";
  save(render(window), "main-window-download-stopped");
  window->close();
  QApplication::processEvents();
}

// The sidebar's header shows the program's icon, 22 points, before the wordmark; a program without
// an icon shows the wordmark alone, and a collapsed sidebar neither.
TEST_P(Views, TheSidebarHeaderShowsTheProgramsIconBeforeTheWordmark) {
  const QIcon before = QApplication::windowIcon();
  for (const bool withIcon : {true, false}) {
    SCOPED_TRACE(withIcon);
    QPixmap icon(64, 64);
    icon.fill(QColor(30, 160, 90));
    QApplication::setWindowIcon(withIcon ? QIcon(icon) : QIcon());
    MainWindowServices services;
    services.defaults = m_defaults.get();
    MainWindowController controller(services);
    controller.show(SidebarItem::Home);
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    QApplication::processEvents();
    auto* tile = window->findChild<QWidget*>(QStringLiteral("sidebarIcon"));
    auto* mark = window->findChild<QLabel*>(QStringLiteral("wordmark"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(tile != nullptr, withIcon);
    if (tile) {
      EXPECT_EQ(tile->size(), QSize(22, 22));
      EXPECT_LT(tile->geometry().right(), mark->geometry().left());
      EXPECT_EQ(tile->geometry().center().y() / 4, mark->geometry().center().y() / 4) << "on the wordmark's line";
      const QImage drawn = tile->grab().toImage();
      EXPECT_EQ(drawn.pixelColor(11, 11).rgb(), QColor(30, 160, 90).rgb());
      save(render(window), "main-window-sidebar-icon");
    }
    window->close();
    QApplication::processEvents();
  }
  QApplication::setWindowIcon(before);
}

// A page that follows the navigation, as the Meetings page does, and lets go of it when it ends.
class FollowingPage : public QWidget {
 public:
  FollowingPage(NavigationState& nav, int& following) : m_nav(nav), m_following(following) {
    m_token = m_nav.addObserver([] {});
    ++m_following;
  }
  ~FollowingPage() override {
    m_nav.removeObserver(m_token);
    --m_following;
  }

 private:
  NavigationState& m_nav;
  int& m_following;
  int m_token = 0;
};

// The window tells it is destroyed before its pages end, and the pages still stop following the
// navigation then: the navigation outlives them, whether the controller closes the window (at the
// quit) or the user does, and the next window gets one of its own.
TEST_P(Views, PagesThatFollowTheNavigationEndAfterTheirWindow) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  int following = 0;
  services.page = [&following](SidebarItem, NavigationState& nav) -> QWidget* {
    return new FollowingPage(nav, following);
  };
  MainWindowController controller(services);
  for (const bool userCloses : {false, true}) {
    SCOPED_TRACE(userCloses ? "the user closes the window" : "the controller closes it");
    controller.show(SidebarItem::Home);
    QApplication::processEvents();
    ASSERT_TRUE(controller.window());
    EXPECT_GE(following, 1);
    if (userCloses) {
      controller.window()->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
      controller.close();
    }
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_EQ(following, 0);
    EXPECT_EQ(controller.navigation(), nullptr);
    controller.show(SidebarItem::Notes);
    QApplication::processEvents();
    ASSERT_NE(controller.navigation(), nullptr);
    EXPECT_EQ(controller.navigation()->selected(), SidebarItem::Notes);
    controller.close();
  }
}

// Projects that come after the main window was built (the store key came late, and the library
// with it) get their rows under the Transcribe row without the window being opened again.
// The library comes after the sidebar: its section is made then, also when it holds no project
// yet (the section's New Project row is how the first one is made).
// Their arrival is no new project: a list the user folded stays folded.
TEST_P(Views, ProjectsThatComeAfterTheSidebarGetTheirRows) {
  for (const auto& [projects, open] : {std::pair{2, true}, {0, true}, {2, false}}) {
    SCOPED_TRACE(std::to_string(projects) + " projects, " + (open ? "open" : "folded"));
    m_defaults->put(settings::kSidebarProjectsOpen, open);
    bool libraryThere = false;
    MainWindowServices services;
    services.defaults = m_defaults.get();
    services.projectRows = [&libraryThere](QWidget* parent, NavigationState&) -> QWidget* {
      if (!libraryThere) return nullptr;
      auto* rows = new QWidget(parent);
      rows->setFixedHeight(52);
      return rows;
    };
    services.projectCount = [&libraryThere, projects] { return libraryThere ? projects : 0; };
    MainWindowController controller(services);
    controller.show(SidebarItem::Home);
    QApplication::processEvents();
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    auto section = [&] { return window->findChild<QWidget*>(QStringLiteral("sidebarProjects")); };
    EXPECT_FALSE(section()) << "no library yet";
    // Folded, the sidebar is made again once the library comes, with no rows.
    QPointer<QWidget> chevron = window->findChild<SidebarProjectsChevron*>(QStringLiteral("projectsChevron"));
    ASSERT_TRUE(chevron);
    libraryThere = true;
    if (open) {
      EXPECT_TRUE(eventually([&] { return section() != nullptr; }, 5000)) << "the section never came";
    } else {
      EXPECT_TRUE(eventually([&] { return chevron.isNull(); }, 5000)) << "the sidebar was never made again";
    }
    QApplication::processEvents();
    EXPECT_EQ(m_defaults->get(settings::kSidebarProjectsOpen), open);
    EXPECT_EQ(section() != nullptr, open);
    controller.close();
  }
}

// The chevron stands on the Transcribe row's selection plate while that row is chosen: it is then
// drawn in the inverse colour, and in the secondary text colour off it, following every change
// of the chosen row.
TEST_P(Views, TheProjectsChevronFollowsTheChosenRow) {
  m_defaults->put(settings::kSidebarProjectsOpen, true);
  MainWindowServices services;
  services.defaults = m_defaults.get();
  services.projectRows = [](QWidget* parent, NavigationState&) {
    auto* rows = new QWidget(parent);
    rows->setFixedHeight(52);
    return rows;
  };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QApplication::processEvents();
  QWidget* window = controller.window();
  auto secondaryInk = [&] {
    auto* chevron = window->findChild<SidebarProjectsChevron*>(QStringLiteral("projectsChevron"));
    if (!chevron) return -1;
    const QImage image = chevron->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb secondary = Theme::shared().color(Swatch::inkSecondary).rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) | 0xFF000000) == (secondary | 0xFF000000);
    return count;
  };
  for (const auto& [item, onPlate] :
       {std::pair{SidebarItem::Home, false}, {SidebarItem::Transcribe, true}, {SidebarItem::Home, false}}) {
    SCOPED_TRACE(onPlate ? "on the plate" : "off it");
    controller.show(item);
    QApplication::processEvents();
    const int ink = secondaryInk();
    ASSERT_GE(ink, 0) << "no chevron";
    if (onPlate) {
      EXPECT_EQ(ink, 0);
    } else {
      EXPECT_GT(ink, 0);
    }
  }
  controller.close();
}

// Project rows that come or go above the chosen row (a new project, a deleted one) move that row:
// the plate stays on it, so the caption above never lies under the plate.
TEST_P(Views, TheSelectionPlateStaysOnItsRowWhenProjectsComeAndGo) {
  m_defaults->put(settings::kSidebarProjectsOpen, true);
  MainWindowServices services;
  services.defaults = m_defaults.get();
  QPointer<QWidget> projects;
  services.projectRows = [&projects](QWidget* parent, NavigationState&) {
    auto* rows = new QWidget(parent);
    rows->setFixedHeight(26);
    projects = rows;
    return rows;
  };
  MainWindowController controller(services);
  controller.show(SidebarItem::History);
  QApplication::processEvents();
  QWidget* window = controller.window();
  auto* plate = window->findChild<QWidget*>("sidebarSelectionPlate");
  auto* history = window->findChild<SidebarRow*>("sidebarRow-history");
  ASSERT_TRUE(plate && history && projects);
  ASSERT_TRUE(eventually([&] { return plate->geometry() == history->geometry(); }, 2000));
  for (const int height : {26 * 3, 0, 26}) {
    SCOPED_TRACE(height);
    const int before = history->geometry().top();
    projects->setFixedHeight(height);
    EXPECT_TRUE(eventually([&] { return history->geometry().top() != before; }, 2000)) << "the row never moved";
    EXPECT_TRUE(eventually([&] { return plate->geometry() == history->geometry(); }, 2000))
        << "the plate stayed at " << plate->geometry().top() << ", the row is at " << history->geometry().top();
  }
  controller.close();
}

// The projects under the Transcribe row fold and unfold with the chevron's 0.15 s turn and the
// rows' fade; with reduced motion both happen at once.
TEST_P(Views, TheProjectRowsFoldWithTheChevronsTurnAndTheRowsFade) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    m_defaults->set("debugReduceMotion", reduced);
    m_defaults->put(settings::kSidebarProjectsOpen, false);
    MainWindowServices services;
    services.defaults = m_defaults.get();
    services.projectRows = [](QWidget* parent, NavigationState&) {
      auto* rows = new QWidget(parent);
      rows->setFixedHeight(52);
      return rows;
    };
    MainWindowController controller(services);
    controller.show(SidebarItem::Home);
    QApplication::processEvents();
    QWidget* window = controller.window();
    auto chevron = [&] { return window->findChild<SidebarProjectsChevron*>(QStringLiteral("projectsChevron")); };
    auto section = [&] { return window->findChild<QWidget*>(QStringLiteral("sidebarProjects")); };
    auto fade = [&] { return window->findChild<QPropertyAnimation*>(QStringLiteral("sidebarProjectsFade")); };
    auto expectTimed = [](QVariantAnimation* a, double to) {
      ASSERT_TRUE(a);
      EXPECT_EQ(a->duration(), 150);
      EXPECT_EQ(a->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_EQ(a->endValue().toDouble(), to);
      EXPECT_EQ(a->state(), QAbstractAnimation::Running);
    };
    ASSERT_TRUE(chevron());
    ASSERT_FALSE(section());
    EXPECT_EQ(chevron()->turn(), 0.0) << "folded, pointing down";

    chevron()->click();
    ASSERT_TRUE(eventually([&] { return section() != nullptr; }, 2000));
    EXPECT_TRUE(m_defaults->get(settings::kSidebarProjectsOpen));
    if (reduced) {
      EXPECT_EQ(fade(), nullptr);
      EXPECT_EQ(chevron()->turning(), nullptr);
    } else {
      expectTimed(fade(), 1);
      expectTimed(chevron()->turning(), 1);
    }
    ASSERT_TRUE(eventually([&] { return chevron()->turn() == 1.0 && !fade(); }, 2000));

    chevron()->click();
    EXPECT_FALSE(m_defaults->get(settings::kSidebarProjectsOpen));
    if (!reduced) {
      EXPECT_TRUE(section()) << "the rows stay while they fade";
      expectTimed(fade(), 0);
      expectTimed(chevron()->turning(), 0);
    }
    ASSERT_TRUE(eventually([&] { return section() == nullptr; }, 2000));
    EXPECT_EQ(chevron()->turn(), 0.0);
    controller.window()->close();
    QApplication::processEvents();
  }
}

TEST_P(Views, TheSidebarStatusFollowsAModelInstalledAndALanguageChosenLater) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  SidebarStatusInputs status;
  status.modelId = "revovuvavo";
  status.modelShortName = "Parakeet";
  status.languageCode = "en";
  status.modelInstalled = false;
  services.sidebarStatus = [&status] { return status; };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  auto* view = static_cast<MainView*>(controller.window());
  ASSERT_TRUE(view);
  QApplication::processEvents();
  const std::vector<std::pair<std::function<void()>, std::string>> steps{
      {[] {}, "No speech model yet"},
      {[&] { status.modelInstalled = true; }, "English · Parakeet"},
      {[&] { status.languageCode = "sv"; }, "Svenska · Parakeet"},
  };
  for (const auto& [change, text] : steps) {
    SCOPED_TRACE(text);
    change();
    view->refreshStatus();
    EXPECT_EQ(sidebarStatus(status).text, text);
    EXPECT_EQ(view->findChild<QWidget*>("sidebarStatus")->parentWidget()->toolTip().toStdString(), text);
  }
  controller.window()->close();
  QApplication::processEvents();
}

// Every stop of the Tab key in the window is something a screen reader can name (or a field to
// type in): a stop with neither (the window's own background, a page's scroll area) took the
// focus with no ring and nothing to say.
TEST_P(Views, EveryStopOfTheTabKeyHasAName) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  std::vector<QWidget*> stops;
  for (int i = 0; i < 200; ++i) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
    focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    if (std::find(stops.begin(), stops.end(), focus) != stops.end()) break;
    stops.push_back(focus);
  }
  ASSERT_GT(stops.size(), 3u);
  for (QWidget* stop : stops) {
    if (qobject_cast<QLineEdit*>(stop)) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
    ASSERT_TRUE(face);
    EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
        << stop->metaObject()->className() << " " << stop->objectName().toStdString();
  }
  window->close();
  QApplication::processEvents();
}

TEST(ThemeChange, StockWidgetsMenusAndDialogsTakeTheAppearance) {
  const Appearance before = Theme::shared().appearance();
  const Appearance desktop = Theme::desktopAppearance();
  for (Appearance a : {Appearance::Dark, Appearance::Light, Appearance::Dark}) {
    SCOPED_TRACE(a == Appearance::Dark ? "dark" : "light");
    Theme::shared().setAppearance(a);
    QMenuBar bar;
    EXPECT_EQ(bar.palette().color(QPalette::Window), Theme::qcolor(Swatch::canvas.resolve(a)));
    EXPECT_EQ(bar.palette().color(QPalette::WindowText), Theme::qcolor(Swatch::ink.resolve(a)));
    // Our own palette is no word from the desktop.
    EXPECT_EQ(Theme::desktopAppearance(), desktop);
  }
  Theme::shared().setAppearance(before);
}

// The sidebar's light/dark toggle rebuilds the sidebar, the toggle itself included, and every
// themed widget: a click (twice, back and forth) must leave a working window, not a freed button.
TEST_P(Views, TheNotesCountFollowsTheOpenNotes) {
  int open = 2;
  MainWindowServices services;
  services.defaults = m_defaults.get();
  services.openNotes = [&open] { return open; };
  MainWindowController controller(services);
  controller.refreshBadges();  // no window yet: nothing to do
  controller.show(SidebarItem::Home);
  QApplication::processEvents();
  auto notesRow = [&] { return controller.window()->findChild<SidebarRow*>("sidebarRow-notes"); };
  ASSERT_TRUE(notesRow());
  EXPECT_EQ(notesRow()->badge(), std::optional<QString>(QStringLiteral("2")));
  // The count says what it counts; the rest of the row needs no tooltip beside its title.
  SidebarRow* row = notesRow();
  EXPECT_EQ(row->toolTipAt(QPoint(row->width() - 14, row->height() / 2)), QStringLiteral("Open notes"));
  EXPECT_TRUE(row->toolTipAt(QPoint(40, row->height() / 2)).isEmpty());
  // A screen reader hears the count with what it counts, as the pointer reads it.
  auto spoken = [&] {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(notesRow());
    return face ? face->text(QAccessible::Description).toStdString() : std::string("no face");
  };
  EXPECT_EQ(spoken(), "Open notes: 2");
  open = 3;
  controller.refreshBadges();
  EXPECT_EQ(notesRow()->badge(), std::optional<QString>(QStringLiteral("3")));
  EXPECT_EQ(spoken(), "Open notes: 3");
  open = 0;
  controller.refreshBadges();
  EXPECT_EQ(notesRow()->badge(), std::nullopt) << "no count for no open note";
  EXPECT_EQ(spoken(), "");
  // Collapsed, the rows show icons only, and no count.
  open = 4;
  static_cast<MainView*>(controller.window())->setCollapsed(true);
  QApplication::processEvents();
  EXPECT_EQ(notesRow()->badge(), std::nullopt);
  static_cast<MainView*>(controller.window())->setCollapsed(false);
  QApplication::processEvents();
  EXPECT_EQ(notesRow()->badge(), std::optional<QString>(QStringLiteral("4")));
  controller.window()->close();
}

// The kit's two buttons, switched on and off, side by side: the filled one fades when off, the
// outlined one looks the same.
TEST_P(Views, KitButtonsSwitchedOnAndOff) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  std::vector<KitButton*> buttons;
  for (auto kind : {KitButton::Kind::Primary, KitButton::Kind::Secondary})
    for (bool enabled : {true, false}) {
      auto* b = new KitButton(QStringLiteral("Export"), kind, true, &row);
      b->setEnabled(enabled);
      layout->addWidget(b);
      buttons.push_back(b);
    }
  row.resize(row.sizeHint());
  row.show();
  QApplication::processEvents();
  save(render(&row), "kit-buttons-on-and-off");
  EXPECT_NE(render(buttons[0]), render(buttons[1])) << "the primary fades";
  EXPECT_EQ(render(buttons[2]), render(buttons[3])) << "the secondary keeps its look";
}

// The selection plate glides to a newly chosen row on a spring that passes it by no more than a
// hair before it settles; under reduced motion it jumps there.
TEST_P(Views, TheSelectionPlateSpringsToTheChosenRow) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    m_defaults->set("debugReduceMotion", reduced);
    MainWindowServices services;
    services.defaults = m_defaults.get();
    MainWindowController controller(services);
    controller.show(SidebarItem::Home);
    QApplication::processEvents();
    auto* plate = controller.window()->findChild<QWidget*>("sidebarSelectionPlate");
    auto* home = controller.window()->findChild<SidebarRow*>("sidebarRow-home");
    auto* notes = controller.window()->findChild<SidebarRow*>("sidebarRow-notes");
    ASSERT_TRUE(plate && home && notes);
    ASSERT_TRUE(eventually([&] { return plate->geometry() == home->geometry(); }, 2000));
    const QRect target = notes->geometry();
    ASSERT_GT(target.top() - home->geometry().top(), 80) << "a long way down, for the overshoot to show";
    controller.show(SidebarItem::Notes);
    if (reduced) {
      EXPECT_EQ(plate->geometry(), target) << "at once";
    } else {
      int lowest = plate->geometry().top();
      bool between = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (plate->geometry() != target && std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(4);
        lowest = std::max(lowest, plate->geometry().top());
        between =
            between || (plate->geometry().top() > home->geometry().top() && plate->geometry().top() < target.top());
      }
      EXPECT_EQ(plate->geometry(), target);
      EXPECT_TRUE(between) << "it glides";
      EXPECT_LE(lowest, target.top() + 1) << "a spring of damping 0.86 passes its end by half a percent";
      save(render(controller.window()), "sidebar-plate-on-notes");
    }
    controller.window()->close();
    QApplication::processEvents();
  }
}

// Over the accessibility bus the chosen row says it is chosen, the group's caption is a heading,
// and a status that opens the page that mends it is a button that presses.
TEST_P(Views, TheSidebarSaysTheChosenRowItsHeadingAndAStatusThatOpensAPage) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  SidebarStatusInputs status;
  status.phase = SidebarStatusInputs::Download::Failed;
  status.modelInstalled = false;
  services.sidebarStatus = [&status] { return status; };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QApplication::processEvents();
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  auto selected = [&](const char* name) {
    auto* row = window->findChild<SidebarRow*>(name);
    QAccessibleInterface* face = row ? QAccessible::queryAccessibleInterface(row) : nullptr;
    return face && face->state().selected;
  };
  EXPECT_TRUE(selected("sidebarRow-home"));
  EXPECT_FALSE(selected("sidebarRow-notes"));
  // Saying it is chosen takes nothing away: the row still presses and takes the focus.
  QAccessibleInterface* homeFace =
      QAccessible::queryAccessibleInterface(window->findChild<SidebarRow*>("sidebarRow-home"));
  ASSERT_TRUE(homeFace && homeFace->actionInterface());
  EXPECT_EQ(homeFace->actionInterface()->actionNames(),
            (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()}));
  controller.show(SidebarItem::Notes);
  QApplication::processEvents();
  EXPECT_FALSE(selected("sidebarRow-home"));
  EXPECT_TRUE(selected("sidebarRow-notes"));

  QLabel* caption = nullptr;
  for (auto* label : window->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Dictation")) caption = label;
  }
  ASSERT_TRUE(caption);
  QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(caption);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->role(), QAccessible::Heading);

  QWidget* line = window->findChild<QLabel*>("sidebarStatus")->parentWidget();
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(line);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->role(), QAccessible::Button);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Download stopped. Open Speech Models");
  ASSERT_TRUE(face->actionInterface());
  ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(controller.navigation()->selected(), SidebarItem::Models);
  window->close();
  QApplication::processEvents();
}

TEST_P(Views, TheAppearanceToggleSwitchesBackAndForth) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const bool wasDark = Theme::shared().isDark();
    auto* toggle = window->findChild<QAbstractButton*>("appearanceToggle");
    ASSERT_TRUE(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_NE(Theme::shared().isDark(), wasDark);
    EXPECT_EQ(m_defaults->string("appearancePreference"), wasDark ? "light" : "dark");
    EXPECT_EQ(window->findChildren<QAbstractButton*>("appearanceToggle").size(), 1u);
  }
  window->close();
  QApplication::processEvents();
}

// A themed widget that deletes another while the theme changes: the change goes on past it.
TEST(ThemeChange, WidgetsDeletedByAnotherWidgetsApplyThemeAreSkipped) {
  struct Rebuilding final : QWidget, Themed {
    std::vector<QWidget*> owned;
    int applied = 0;
    void applyTheme() override {
      ++applied;
      for (QWidget* w : owned) delete w;
      owned.clear();
    }
  };
  struct Counting final : QWidget, Themed {
    int* applied;
    explicit Counting(int* a, QWidget* parent) : QWidget(parent), applied(a) {}
    void applyTheme() override { ++*applied; }
  };
  const Appearance before = Theme::shared().appearance();
  std::vector<int> deletedApplied(20, 0);
  int keptApplied = 0;
  Rebuilding root;
  for (int i = 0; i < 20; ++i) root.owned.push_back(new Counting(&deletedApplied[size_t(i)], &root));
  auto* kept = new Counting(&keptApplied, nullptr);
  Theme::shared().setAppearance(before == Appearance::Dark ? Appearance::Light : Appearance::Dark);
  EXPECT_EQ(root.applied, 1);
  EXPECT_EQ(keptApplied, 1);
  // Reached before the rebuild, or not at all: never after it was deleted.
  for (int n : deletedApplied) EXPECT_LE(n, 1);
  Theme::shared().setAppearance(before);
  delete kept;
}

// The arrows move the selection while a sidebar row has the focus (as after Tab). Behind a card
// neither the arrows nor Ctrl+Super+S reach the sidebar. The collapse eases the sidebar's width
// over 0.15 s, and jumps under reduced motion.
TEST_P(Views, TheSidebarTakesTheArrowsFromItsRowsAndNoKeysBehindACard) {
  MainWindowServices services;
  services.defaults = m_defaults.get();
  MainWindowController controller(services);
  controller.show(SidebarItem::Notes);
  auto* view = static_cast<MainView*>(controller.window());
  ASSERT_TRUE(view);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  auto* row = view->findChild<SidebarRow*>("sidebarRow-notes");
  ASSERT_TRUE(row);
  QWidget* sidebar = row->parentWidget();
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Down);
  EXPECT_EQ(controller.navigation()->selected(), SidebarItem::History);
  QTest::keyClick(row, Qt::Key_Up);
  EXPECT_EQ(controller.navigation()->selected(), SidebarItem::Notes);

  {
    auto* card = new QLabel(QStringLiteral("A card"));
    card->setFixedSize(200, 100);
    auto* backdrop = new ModalBackdrop(
        card, [] {}, view);
    backdrop->present(true);
    QTest::keyClick(backdrop, Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_FALSE(view->collapsed()) << "the collapse keys behind a card";
    QTest::keyClick(backdrop, Qt::Key_Down);
    EXPECT_EQ(controller.navigation()->selected(), SidebarItem::Notes) << "an arrow behind a card";
    delete backdrop;
  }

  m_defaults->set("debugReduceMotion", false);
  const int wide = sidebar->width();
  QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
  EXPECT_TRUE(view->collapsed());
  auto* motion = view->findChild<QVariantAnimation*>("sidebarCollapse");
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->duration(), 150);
  EXPECT_EQ(motion->easingCurve().type(), QEasingCurve::InOutQuad);
  EXPECT_EQ(sidebar->width(), wide) << "it starts from where it was";
  EXPECT_TRUE(eventually([&] { return sidebar->width() < wide && sidebar->width() > 72; }, 2000)) << "it eases";
  EXPECT_TRUE(eventually([&] { return sidebar->width() == 72; }, 2000)) << sidebar->width();

  m_defaults->set("debugReduceMotion", true);
  QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
  EXPECT_FALSE(view->collapsed());
  EXPECT_EQ(sidebar->width(), wide) << "no motion under reduced motion";
  for (auto* m : view->findChildren<QVariantAnimation*>("sidebarCollapse"))
    EXPECT_NE(m->state(), QAbstractAnimation::Running);
}

TEST_P(Views, CollapsedSidebarKeepsIconsOnly) {
  m_defaults->set("sidebarCollapsed", true);
  MainWindowServices services;
  services.defaults = m_defaults.get();
  MainWindowController controller(services);
  controller.show(SidebarItem::Notes);
  QApplication::processEvents();
  auto* row = controller.window()->findChild<SidebarRow*>("sidebarRow-notes");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->size(), QSize(34, 30));
  EXPECT_EQ(row->toolTip(), "To-Do");
  EXPECT_FALSE(controller.window()->findChild<QLabel*>("wordmark"));
  save(render(controller.window()), "main-window-collapsed");
}

StatusPanelModel panelModel(std::vector<std::string>* ran, bool recording) {
  StatusPanelInputs in;
  in.keyCaps = [](std::string_view slot) -> std::vector<std::string> {
    if (slot == "record") return {"Right", "Ctrl"};
    // The rewrite keys as the program writes them, in one cap: the widest the panel shows.
    if (slot == "rewrite") {
      std::string keys = ui::Shortcut{49, ModifierFlag::Option | ModifierFlag::Shift}.displayText();
      for (size_t at = keys.find(" + "); at != std::string::npos; at = keys.find(" + ")) keys.replace(at, 3, "+");
      return {keys};
    }
    return {"⌃", "⌥", std::string(1, static_cast<char>(std::toupper(slot[0])))};
  };
  in.modes = builtInModes();
  in.currentModeId = "Cleanup";
  in.currentModeLabel = "Cleanup (Visual Studio Code)";
  in.openNotes = 2;
  in.hasLastDictation = true;
  // As the program shows it beside the row that pastes the last dictation.
  in.pasteLastShortcut = "Ctrl+Alt+V";
  in.recording = recording;
  if (recording) in.recordingSince = std::chrono::system_clock::now() - std::chrono::seconds(75);
  in.run = [ran](std::string_view id) { ran->push_back(std::string(id)); };
  return buildStatusPanelModel(in);
}

// The panel's rows paint their titles, cut with an ellipsis where the row is too narrow: none is.
void expectPanelRowTitlesWhole(QWidget* panelWindow, const StatusPanelModel& model) {
  const QFontMetricsF rowFont(Theme::shared().font(Typeface::regular13));
  for (const auto* rows : {&model.actions, &model.footer})
    for (const auto& row : *rows) {
      auto* plate = panelWindow->findChild<QWidget*>(QString::fromStdString("panelRow-" + row.id));
      ASSERT_TRUE(plate) << row.id;
      const double title = rowFont.horizontalAdvance(QString::fromStdString(row.title));
      const auto at =
          panelRowLayout(QSizeF(plate->size()), std::nullopt,
                         row.shortcut ? std::optional(QFontMetricsF(Theme::shared().font(Typeface::digits12))
                                                          .horizontalAdvance(QString::fromStdString(*row.shortcut)))
                                      : std::nullopt,
                         title);
      EXPECT_LE(title, at.title.width()) << row.title;
    }
}

TEST_P(Views, StatusPanelAtItsWidthWithPickers) {
  std::vector<std::string> ran;
  StatusPanelController panel;
  const StatusPanelModel model = panelModel(&ran, false);
  panel.show(model, QRect(1500, 0, 24, 24));
  QWidget* window = panel.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  EXPECT_EQ(window->width(), 332);
  expectPanelRowTitlesWhole(window, model);
  expectTexts(window, {"Start Recording", "Rewrite Selection", "Transcribe a File…", "Mode", "Language", "Open Dorvu",
                       "Settings…", "Quit Dorvu", "Dorvu", "Mode: Cleanup (Visual Studio Code)"});
  save(render(window), "status-panel");
  int closedHeight = window->height();

  // Opening the language list grows the panel downwards, top edge fixed.
  int top = window->y();
  auto* chip = window->findChild<QWidget*>("pickerChip-Language");
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_GT(window->height(), closedHeight + 200);
  EXPECT_EQ(window->y(), top);
  ASSERT_TRUE(window->findChild<QWidget*>("pickerList-Language"));
  save(render(window), "status-panel-language");

  // Keyboard: Down focuses the first row; Return closes the panel and then runs it.
  QTest::keyClick(window, Qt::Key_Down);
  EXPECT_EQ(panel.focus()->index(), 0);
  save(render(window), "status-panel-focus");
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_FALSE(panel.isOpen());
  EXPECT_TRUE(ran.empty());  // not inside the key event
  QTest::qWait(50);
  EXPECT_EQ(ran, std::vector<std::string>{"toggleRecording"});
}

// Over the accessibility bus each row and tile is a button that presses, and the one the arrow
// keys made hot has the focus and says so.
TEST_P(Views, StatusPanelRowsAreButtonsAndTheHotOneHasTheFocus) {
  std::vector<std::string> ran;
  StatusPanelController panel;
  panel.show(panelModel(&ran, false), QRect(1500, 0, 24, 24));
  QWidget* window = panel.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  auto faceOf = [&](const char* name) {
    QWidget* w = window->findChild<QWidget*>(QString::fromLatin1(name));
    return w ? QAccessible::queryAccessibleInterface(w) : nullptr;
  };
  QAccessibleInterface* record = faceOf("panelRow-record");
  QAccessibleInterface* tile = faceOf("doorTile-notes");
  ASSERT_TRUE(record && tile);
  for (QAccessibleInterface* face : {record, tile}) {
    EXPECT_EQ(face->role(), QAccessible::Button);
    ASSERT_TRUE(face->actionInterface());
    EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
  EXPECT_EQ(record->text(QAccessible::Name).toStdString(), "Start Recording");
  EXPECT_FALSE(record->state().focused);
  QTest::keyClick(window, Qt::Key_Down);
  ASSERT_EQ(panel.focus()->index(), 0);
  EXPECT_TRUE(record->state().focused);
  EXPECT_FALSE(tile->state().focused);
  tile->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(eventually([&] { return !ran.empty(); }, 2000));
  EXPECT_EQ(ran, std::vector<std::string>{"open:notes"});
}

// The panel's small buttons (the picker chips, the choices of an open list, the stop capsule and
// the notice) are buttons a screen reader can press, and the chosen value says it is selected.
TEST_P(Views, StatusPanelChipsChoicesStopAndNoticeAreButtons) {
  std::vector<std::string> ran;
  StatusPanelInputs in;
  in.modes = builtInModes();
  in.currentModeId = "Cleanup";
  in.currentModeLabel = "Cleanup";
  in.recording = true;
  in.recordingSince = std::chrono::system_clock::now();
  in.run = [&ran](std::string_view id) { ran.push_back(std::string(id)); };
  in.chooseMode = [&ran](const std::string& id) { ran.push_back("mode:" + id); };
  StatusPanelModel model = buildStatusPanelModel(in);
  // A live line hides a notice, so the notice is shown by a panel of its own below.
  StatusPanelInputs quiet = in;
  quiet.recording = false;
  quiet.recordingSince.reset();
  quiet.sessionEntries = 3;
  StatusPanelModel noticeModel = buildStatusPanelModel(quiet);

  struct Case {
    const char* object;
    const char* name;
    bool selected;
    const char* runs;  // empty: pressing opens the list instead
  };
  const Case cases[] = {
      {"pickerChip-Mode", "Mode: Cleanup", false, ""},
      {"choice-Cleanup", nullptr, true, "mode:Cleanup"},
      {"choice-Raw", nullptr, false, "mode:Raw"},
      {"liveStop", "Stop recording", false, "toggleRecording"},
      {"noticeLine", "Session · 3 captured", false, "open:home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    ran.clear();
    StatusPanelController panel;
    const bool notice = std::string(c.object) == "noticeLine";
    panel.show(notice ? noticeModel : model, QRect(1500, 0, 24, 24));
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    QApplication::processEvents();
    if (std::string(c.object).rfind("choice-", 0) == 0) {
      auto* chip = window->findChild<QWidget*>("pickerChip-Mode");
      ASSERT_TRUE(chip);
      QTest::mouseClick(chip, Qt::LeftButton);
      QApplication::processEvents();
    }
    QWidget* widget = window->findChild<QWidget*>(QString::fromLatin1(c.object));
    ASSERT_TRUE(widget);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Button);
    if (c.name) {
      EXPECT_EQ(face->text(QAccessible::Name).toStdString(), c.name);
    }
    EXPECT_EQ(face->state().selected, c.selected);
    ASSERT_TRUE(face->actionInterface());
    ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    if (*c.runs) {
      EXPECT_TRUE(eventually([&] { return !ran.empty(); }, 2000));
      EXPECT_EQ(ran, std::vector<std::string>{c.runs});
    } else {
      EXPECT_TRUE(eventually([&] { return window->findChild<QWidget*>("pickerList-Mode") != nullptr; }, 2000))
          << "pressing the chip opens its list";
    }
  }
}

// The footer shows the program's own icon, 18 points in a rounded tile, beside the wordmark.
TEST_P(Views, StatusPanelFooterShowsTheProgramsIcon) {
  const QIcon before = QApplication::windowIcon();
  QPixmap icon(64, 64);
  icon.fill(QColor(200, 30, 40));
  QApplication::setWindowIcon(QIcon(icon));
  std::vector<std::string> ran;
  StatusPanelController panel;
  panel.show(panelModel(&ran, false), QRect(1500, 0, 24, 24));
  ASSERT_TRUE(panel.window());
  QApplication::processEvents();
  auto* tile = panel.window()->findChild<QWidget*>(QStringLiteral("footerIcon"));
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->size(), QSize(18, 18));
  const QImage drawn = tile->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2).rgb(), QColor(200, 30, 40).rgb());
  EXPECT_NE(drawn.pixelColor(0, 0).rgb(), QColor(200, 30, 40).rgb()) << "the corners are rounded off";
  panel.close();
  QApplication::setWindowIcon(before);
}

TEST_P(Views, StatusPanelWhileRecordingShowsTheLiveLine) {
  std::vector<std::string> ran;
  StatusPanelController panel;
  panel.show(panelModel(&ran, true), QRect());
  QApplication::processEvents();
  QWidget* window = panel.window();
  ASSERT_TRUE(window->findChild<QWidget*>("liveLine"));
  EXPECT_FALSE(window->findChild<QWidget*>("panelRow-record"));
  expectTexts(window, {"Recording", "1:15", "Stop recording"});
  // The stop capsule: "Stop" in 12-point medium, padded 12 points either side, 24 high.
  auto* stop = window->findChild<QWidget*>("liveStop");
  ASSERT_TRUE(stop);
  const QFontMetrics stopText(Theme::shared().font(FontToken{12, FontWeight::Medium}));
  EXPECT_EQ(stop->size(), QSize(stopText.horizontalAdvance(QStringLiteral("Stop")) + 24, 24));
  save(render(window), "status-panel-recording");
}

// The open panel holds the pointer, so a press on the tray icon reaches the panel: it is the
// icon's own click (a left one opens Home at once, a right one closes the panel), and a press
// anywhere else only closes the panel.
TEST_P(Views, StatusPanelHandsAPressOnTheTrayIconToTheIcon) {
  const QRect tray(1500, 0, 24, 24);
  struct Case {
    const char* name;
    QPoint at;
    Qt::MouseButton button;
    std::vector<bool> clicks;  // the icon's clicks, true for a right one
  };
  const Case cases[] = {{"left on the icon", {1510, 10}, Qt::LeftButton, {false}},
                        {"right on the icon", {1510, 10}, Qt::RightButton, {true}},
                        {"left elsewhere", {400, 600}, Qt::LeftButton, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    std::vector<bool> clicks;
    StatusPanelController panel;
    // As the tray's handler does: a right click toggles the open panel shut.
    panel.setTrayIcon([tray] { return tray; },
                      [&](bool right) {
                        clicks.push_back(right);
                        if (right) panel.close();
                      });
    panel.show(panelModel(&ran, false), tray);
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    QApplication::processEvents();
    QTest::mousePress(window, c.button, {}, window->mapFromGlobal(c.at));
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_TRUE(eventually([&] { return !panel.isOpen(); }, 3000)) << "the panel stayed open";
  }
}

// An action row: the title keeps the 10 points between the parts and the flexible space's 12
// clear of the badge and the shortcut.
TEST(StatusPanelRow, TitleKeepsTheGapsAndTheFlexibleSpaceBeforeTheBadge) {
  struct Case {
    const char* name;
    std::optional<double> badge, shortcut;
    double titleWidth;
    std::optional<double> badgeX, shortcutX;
  };
  const QSizeF size(284, 32);
  for (const Case& c : {Case{"title only", {}, {}, 284 - 10 - 12 - 10 - 38, {}, {}},
                        Case{"badge", 20.0, {}, 254 - 10 - 12 - 10 - 38, 254.0, {}},
                        Case{"shortcut", {}, 30.0, 244 - 10 - 12 - 10 - 38, {}, 244.0},
                        Case{"badge before shortcut", 20.0, 30.0, 214 - 10 - 12 - 10 - 38, 214.0, 244.0}}) {
    SCOPED_TRACE(c.name);
    const PanelRowLayout at = panelRowLayout(size, c.badge, c.shortcut);
    EXPECT_EQ(at.symbol, QRectF(10, 0, 18, 32));
    EXPECT_DOUBLE_EQ(at.title.left(), 38);
    EXPECT_DOUBLE_EQ(at.title.width(), c.titleWidth);
    ASSERT_EQ(at.badge.has_value(), c.badgeX.has_value());
    if (c.badgeX) {
      EXPECT_EQ(*at.badge, QRectF(*c.badgeX, 8, 20, 16));
    }
    ASSERT_EQ(at.shortcut.has_value(), c.shortcutX.has_value());
    if (c.shortcutX) {
      EXPECT_EQ(*at.shortcut, QRectF(*c.shortcutX, 0, 30, 32));
    }
  }
}

// A title that would be cut beside its shortcut takes the shortcut's room; one that fits keeps it.
TEST(StatusPanelRow, ATitleTooLongBesideItsShortcutStandsWholeWithoutIt) {
  const QSizeF size(284, 32);
  const double beside = 244 - 10 - 12 - 10 - 38;
  for (const double title : {beside - 1, beside, beside + 1, 200.0}) {
    SCOPED_TRACE(title);
    const PanelRowLayout at = panelRowLayout(size, std::nullopt, 30.0, title);
    EXPECT_EQ(at.shortcut.has_value(), title <= beside);
    EXPECT_GE(at.title.width(), title <= beside ? beside : 284 - 10 - 12 - 10 - 38);
  }
}

// A long notice wraps to two lines and is cut at the end of the second; a short one stays whole.
TEST_P(Views, StatusPanelNoticeHoldsToTwoLines) {
  const QString longText = QStringLiteral(
      "The speech model could not be loaded from its folder, so dictation waits until it is there again; open "
      "Settings to choose another model or to download this one once more.");
  const QFont font = Theme::shared().font(FontToken{12, FontWeight::Regular});
  const QString cut = noticeLines(longText, font, 226);
  EXPECT_EQ(cut.count(QLatin1Char('\n')), 1);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
  for (const QString& line : cut.split(QLatin1Char('\n'))) EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), 226);
  EXPECT_EQ(noticeLines(QStringLiteral("Model ready"), font, 226), QStringLiteral("Model ready"));

  std::vector<std::string> ran;
  StatusPanelModel model = panelModel(&ran, false);
  model.notice = StatusPanelModel::Notice{longText.toStdString(), true, [] {}};
  StatusPanelController panel;
  panel.show(std::move(model), QRect(1500, 0, 24, 24));
  QApplication::processEvents();
  auto* text = panel.window()->findChild<QLabel*>(QStringLiteral("noticeText"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), cut);
  save(render(panel.window()), "status-panel-notice");
}

// The card fades in while it grows from 98 % out of the middle of its top edge.
TEST(StatusPanelAppear, CardGrowsFromItsTopEdge) {
  const QRectF card(16, 16, 300, 500);
  EXPECT_EQ(statusPanelAppearFrame(card, 0), QRectF(16 + 3, 16, 294, 490));
  EXPECT_EQ(statusPanelAppearFrame(card, 0.5), QRectF(16 + 1.5, 16, 297, 495));
  EXPECT_EQ(statusPanelAppearFrame(card, 1), card);
}

TEST_P(Views, StatusPanelAppearsWithItsMotionAndAtOnceUnderReducedMotion) {
  std::vector<std::string> ran;
  {
    StatusPanelController panel;
    panel.show(panelModel(&ran, false), QRect(1500, 0, 24, 24));
    auto* view = panel.window()->findChild<StatusPanelView*>();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->graphicsEffect()) << "reduced motion: the card stands at once";
    EXPECT_FALSE(view->findChild<QVariantAnimation*>(QStringLiteral("panelAppear")));
  }
  m_defaults->set("debugReduceMotion", false);
  StatusPanelController panel;
  panel.show(panelModel(&ran, false), QRect(1500, 0, 24, 24));
  auto* view = panel.window()->findChild<StatusPanelView*>();
  ASSERT_TRUE(view);
  auto* motion = view->findChild<QVariantAnimation*>(QStringLiteral("panelAppear"));
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->duration(), 120);
  EXPECT_EQ(motion->easingCurve().type(), QEasingCurve::OutCubic);
  EXPECT_TRUE(view->graphicsEffect());
  EXPECT_DOUBLE_EQ(panel.window()->windowOpacity(), 1) << "the card fades, not the window";
  ASSERT_TRUE(eventually([&] { return view->graphicsEffect() == nullptr; }, 3000));
}

// Opening a picker turns its chip's chevron and fades its list in with the picker animation;
// under reduced motion both stand at once, and a refresh does neither again.
TEST_P(Views, StatusPanelPickerTurnsItsChevronAndFadesItsListIn) {
  std::vector<std::string> ran;
  for (bool reduced : {true, false}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    m_defaults->set("debugReduceMotion", reduced);
    StatusPanelController panel;
    panel.show(panelModel(&ran, false), QRect(1500, 0, 24, 24));
    QWidget* window = panel.window();
    QApplication::processEvents();
    EXPECT_FALSE(window->findChild<QVariantAnimation*>(QStringLiteral("chevronTurn")));
    QTest::mouseClick(window->findChild<QWidget*>("pickerChip-Language"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return window->findChild<QWidget*>("pickerList-Language") != nullptr; }, 2000));
    auto* chip = window->findChild<QWidget*>("pickerChip-Language");
    ASSERT_TRUE(chip);
    auto* turn = chip->findChild<QVariantAnimation*>(QStringLiteral("chevronTurn"));
    auto* modeChip = window->findChild<QWidget*>("pickerChip-Mode");
    ASSERT_TRUE(modeChip);
    EXPECT_FALSE(modeChip->findChild<QVariantAnimation*>());
    // The list fades in with the same animation.
    auto* fade = window->findChild<QWidget*>("pickerList-Language")->findChild<QVariantAnimation*>("listFade");
    if (reduced) {
      EXPECT_FALSE(turn);
      EXPECT_FALSE(fade);
    } else {
      ASSERT_TRUE(turn);
      EXPECT_EQ(turn->startValue().toDouble(), 0);
      EXPECT_EQ(turn->endValue().toDouble(), 180);
      EXPECT_EQ(turn->duration(), 150);
      ASSERT_TRUE(fade);
      EXPECT_EQ(fade->duration(), 150);
      EXPECT_EQ(fade->endValue().toDouble(), 1);
    }
    panel.refresh(panelModel(&ran, false));
    QApplication::processEvents();
    ASSERT_TRUE(window->findChild<QWidget*>("pickerList-Language"));
    EXPECT_FALSE(window->findChild<QVariantAnimation*>(QStringLiteral("chevronTurn"))) << "a refresh turns nothing";
    EXPECT_FALSE(window->findChild<QVariantAnimation*>(QStringLiteral("listFade"))) << "nor fades the list in again";
    // Closing turns it back.
    QTest::mouseClick(window->findChild<QWidget*>("pickerChip-Language"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return window->findChild<QWidget*>("pickerList-Language") == nullptr; }, 2000));
    ASSERT_TRUE(panel.isOpen());
    chip = window->findChild<QWidget*>("pickerChip-Language");
    ASSERT_TRUE(chip);
    turn = chip->findChild<QVariantAnimation*>(QStringLiteral("chevronTurn"));
    EXPECT_EQ(turn != nullptr, !reduced);
    if (turn) {
      EXPECT_EQ(turn->endValue().toDouble(), 0);
    }
    panel.close();
  }
}

TEST_P(Views, PillInEachStateAtItsSize) {
  PillWindow pill(m_defaults.get());
  pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
  pill.present();
  pill.setMode("Cleanup", "Cleans up your words");
  pill.setLanguage("sv");
  struct Face {
    PillState state;
    QStringList texts;
  };
  const Face faces[] = {{PillState::Idle, {}},
                        {PillState::Hover, {"Right Ctrl to dictate", "Cleanup", "SV"}},
                        {PillState::Recording, {"0:00", "Cleanup"}},
                        {PillState::Processing, {"Transcribing…"}},
                        {PillState::Reading, {"Pause reading", "Stop reading"}}};
  for (const auto& face : faces) {
    pill.setState(face.state);
    if (face.state == PillState::Recording) pill.setLevel(0.3);
    for (int i = 0; i < 30; ++i) pill.stepAnimation();
    QApplication::processEvents();
    PillSize size = floatingPillSize(face.state);
    EXPECT_EQ(pill.size(), QSize(int(size.width), int(size.height))) << pillStateName(face.state);
    QStringList texts = pill.visibleTexts();
    for (const auto& t : face.texts) EXPECT_TRUE(texts.contains(t)) << t.toStdString();
    save(render(&pill), QStringLiteral("pill-") + QString::fromUtf8(pillStateName(face.state).data()));
  }
  // The resting pill stays on top and never takes the focus.
  EXPECT_TRUE(pill.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(pill.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(pill.testAttribute(Qt::WA_ShowWithoutActivating));
}

// The hover face in the Email mode and Swedish, its growth run to the end.
void showHoverFace(PillWindow& pill) {
  pill.setMode("Email", "Writes your words as an email");
  pill.setLanguage("sv");
  pill.setState(PillState::Hover);
  for (int i = 0; i < 30; ++i) pill.stepAnimation();
  QApplication::processEvents();
}

// A press at `at`, one move by `by` with the button held, and the release there.
void dragBy(PillWindow& pill, QPoint at, QPoint by) {
  QTest::mousePress(&pill, Qt::LeftButton, {}, at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at + by), QPointF(pill.mapToGlobal(at) + by), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&pill, &move);
  QTest::mouseRelease(&pill, Qt::LeftButton, {}, at + by);
}

// The floating pill goes where it is dragged; the one at the top centre of the screen, where a
// notch would hold it, keeps its place and shows no drag handle. A drag is no click on either.
TEST_P(Views, APillDraggedMovesOnlyWhenFloating) {
  struct Case {
    PillPresentation presentation;
    const char* picture;
    bool moves;
  };
  for (const Case& c : {Case{PillPresentation::Floating, "pill-hover", true},
                        Case{PillPresentation::Notch, "pill-hover-top-centre", false}}) {
    SCOPED_TRACE(c.picture);
    PillWindow pill(m_defaults.get());
    pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
    int clicks = 0;
    pill.onClick = [&clicks] { ++clicks; };
    pill.setPresentation(c.presentation);
    pill.present();
    showHoverFace(pill);
    if (c.presentation == PillPresentation::Notch) save(render(&pill), c.picture);
    const QPoint before = pill.pos();
    dragBy(pill, QPoint(pill.width() - 8, pill.height() / 2), QPoint(60, 40));
    EXPECT_EQ(pill.pos() != before, c.moves) << pill.pos().x() << "," << pill.pos().y();
    EXPECT_EQ(clicks, 0);
  }
}

// A mode with a long name is cut inside its chip: the hover face's drag handle stays clear of it,
// drawn as it is beside a short name.
TEST_P(Views, ALongModeNameLeavesTheHoverFacesDragHandleClear) {
  auto handle = [&](const std::string& mode) {
    PillWindow pill(m_defaults.get());
    pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
    pill.present();
    pill.setMode(mode, mode);
    pill.setLanguage("sv");
    pill.setState(PillState::Hover);
    for (int i = 0; i < 30; ++i) pill.stepAnimation();
    QApplication::processEvents();
    const QImage face = render(&pill);
    if (mode.size() > 20) save(face, "pill-hover-long-mode");
    // The handle's square, in the face's own points.
    const double scale = double(face.width()) / pill.width();
    return face.copy(QRectF(190 * scale, 6 * scale, 20 * scale, 18 * scale).toRect());
  };
  const QImage beside = handle("Email");
  const QImage longName = handle("Translate to English and make it formal for the whole team");
  EXPECT_EQ(longName, beside) << "the chip of the long name reaches over the handle";
}

TEST_P(Views, PillRecordingWithItsLiveWordsAbove) {
  PillWindow pill(m_defaults.get());
  pill.present();
  pill.setMode("Cleanup", "Cleans up your words");
  pill.showLiveText({"we ship the", "new build", 0});
  EXPECT_FALSE(pill.liveWords()) << "no live words outside a recording";
  pill.setState(PillState::Recording);
  pill.setLevel(0.3);
  for (int i = 0; i < 30; ++i) pill.stepAnimation();
  // The live transcriber's first texts hold no words yet: the strip stays closed until words come.
  pill.showLiveText({"", "", 0});
  pill.showLiveText({" ", "", 0});
  QApplication::processEvents();
  EXPECT_TRUE(!pill.liveWords() || !pill.liveWords()->isVisible()) << "an empty strip opened";
  pill.showLiveText({"we ship the", "new build on friday", 0});
  QApplication::processEvents();
  LiveWordsPanel* live = pill.liveWords();
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->isVisible());
  live->view().finishAnimations();
  // Just above the capsule, centred on it, and never in the way of a click or the focus.
  EXPECT_EQ(live->geometry().bottom() + 1 + LiveWordsPanel::kGap, pill.geometry().top());
  EXPECT_NEAR(live->geometry().center().x(), pill.geometry().center().x(), 1);
  EXPECT_TRUE(live->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(live->windowFlags() & Qt::WindowTransparentForInput);
  // A toast keeps clear of the words.
  pill.showToast("Test Mic isn't picking anything up", "No sound is reaching Dorvu.", 5);
  ASSERT_TRUE(pill.toast());
  EXPECT_LE(pill.toast()->geometry().bottom(), live->geometry().top());
  pill.dismissToast();

  // The picture: the strip above the pill as they stand on the screen.
  const QRect both = pill.geometry().united(live->geometry());
  QImage image(both.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Theme::shared().isDark() ? QColor(0x30, 0x33, 0x38) : QColor(0xD8, 0xDC, 0xE2));
  {
    QPainter painter(&image);
    live->render(&painter, live->geometry().topLeft() - both.topLeft(), QRegion(), QWidget::DrawChildren);
    pill.render(&painter, pill.geometry().topLeft() - both.topLeft(), QRegion(), QWidget::DrawChildren);
  }
  int bright = 0;
  const QRect strip = QRect(live->geometry().topLeft() - both.topLeft(), live->size());
  for (int y = strip.top() * 2; y < strip.bottom() * 2; ++y)
    for (int x = strip.left() * 2; x < strip.right() * 2; ++x) bright += qGray(image.pixel(x, y)) > 170;
  EXPECT_GT(bright, 40) << "the words are drawn";
  save(image, "pill-recording-live-words");

  // At the end of the recording the words still changing settle, then the strip goes.
  ASSERT_TRUE(std::any_of(live->view().strip().wordSlots().begin(), live->view().strip().wordSlots().end(),
                          [](const auto& slot) { return slot.second.tentative; }));
  pill.setState(PillState::Processing);
  EXPECT_TRUE(live->isVisible()) << "the words settle before they go";
  for (const auto& [position, slot] : live->view().strip().wordSlots()) EXPECT_FALSE(slot.tentative) << slot.text;
  EXPECT_TRUE(eventually([&] { return !live->isVisible(); }, 2000)) << "the words go with the recording";
}

// The brightest pixel in a rectangle of the pill's picture (in points), and how many pixels of
// it stand out from the capsule's dark.
struct Brightest {
  QColor color;
  int lit = 0;
};
Brightest brightest(const QImage& image, QRectF points) {
  Brightest b;
  const QRect px = QRectF(points.topLeft() * 2, points.size() * 2).toAlignedRect() & image.rect();
  int best = -1;
  for (int y = px.top(); y <= px.bottom(); ++y)
    for (int x = px.left(); x <= px.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int light = c.red() + c.green() + c.blue();
      b.lit += light > 240;
      if (light > best) best = light, b.color = c;
    }
  return b;
}
// How far the lit pixels of a band reach to the left.
int leftmostLit(const QImage& image, QRectF points) {
  const QRect px = QRectF(points.topLeft() * 2, points.size() * 2).toAlignedRect() & image.rect();
  for (int x = px.left(); x <= px.right(); ++x)
    for (int y = px.top(); y <= px.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() > 300) return x;
    }
  return px.right();
}

// While the cloud AI works on the text, the processing face says so: the line begins with the
// cloud mark and the dots take the colour of the mode at work; at the top centre the mark stands,
// in that colour, where the icon of the application being written to stood.
TEST_P(Views, PillProcessingShowsTheCloudMarkInTheModesColour) {
  const Tint amber = Tint::fixed(Rgba{184, 140, 89, 255});  // Email's
  auto settle = [](PillWindow& pill) {
    for (int i = 0; i < 40; ++i) pill.stepAnimation();
    QApplication::processEvents();
  };
  {
    PillWindow pill(m_defaults.get());
    pill.present();
    pill.setState(PillState::Processing);
    pill.setProcessingLabel("Writing email…");
    settle(pill);
    const QImage plain = render(&pill);
    // The dots stand over the line, each kept off its edge by the same margin.
    const double margin = (pill.height() - 30) / 2.0;
    const QRectF dots((pill.width() - 80) / 2.0, margin, 80, 10),
        line(12, pill.height() - margin - 16, pill.width() - 24, 16);
    const Brightest white = brightest(plain, dots);
    EXPECT_LT(std::abs(white.color.red() - white.color.blue()), 20) << "the dots of a step here are white";
    EXPECT_FALSE(pill.showsCloudMark());

    pill.setProcessingLabel("Writing email…", amber);
    pill.setProcessingWaveformColor(amber);
    settle(pill);
    EXPECT_TRUE(pill.showsCloudMark());
    EXPECT_EQ(pill.toolTip().toStdString(), "Processed by AI");
    EXPECT_TRUE(pill.visibleTexts().contains("Writing email…"));
    const QImage cloud = render(&pill);
    const Brightest tinted = brightest(cloud, dots);
    EXPECT_GT(tinted.lit, 10);
    EXPECT_GT(tinted.color.red() - tinted.color.blue(), 50) << "the dots are not in the mode's amber";
    EXPECT_LT(leftmostLit(cloud, line) + 12, leftmostLit(plain, line)) << "no mark before the line";
    save(cloud, "pill-processing-cloud");
    // A mode's longer name is read whole: the face widens for the line, so far.
    pill.setProcessingLabel("Writing as Slack replies…", amber);
    settle(pill);
    EXPECT_GT(pill.width(), 130);
    EXPECT_LE(pill.width(), 200);
    save(render(&pill), "pill-processing-cloud-long");
    pill.setProcessingLabel("Writing as " + std::string(60, 'x') + "…", amber);
    EXPECT_EQ(pill.width(), 200);
    // The next step on this computer has neither.
    pill.setProcessingLabel("Transcribing…");
    EXPECT_FALSE(pill.showsCloudMark());
    EXPECT_TRUE(pill.toolTip().isEmpty());
    EXPECT_EQ(pill.width(), 130);
    // Nor has the pill's own word after a cloud step, the "Cancelled" of Escape among them.
    pill.setProcessingLabel("Writing email…", amber);
    pill.setProcessingWaveformColor(amber);
    settle(pill);
    pill.flash("Cancelled", std::nullopt, 5);
    settle(pill);
    EXPECT_FALSE(pill.showsCloudMark());
    EXPECT_TRUE(pill.toolTip().isEmpty());
    const QImage cancelled = render(&pill);
    const Brightest after = brightest(cancelled, dots);
    EXPECT_LT(std::abs(after.color.red() - after.color.blue()), 20) << "the dots keep the mode's amber";
    save(cancelled, "pill-processing-cancelled-after-cloud");
    PillWindow fresh(m_defaults.get());
    fresh.present();
    fresh.setState(PillState::Processing);
    fresh.flash("Cancelled", std::nullopt, 5);
    settle(fresh);
    EXPECT_EQ(pill.size(), fresh.size()) << "the face is as wide as the message alone needs";
    EXPECT_EQ(leftmostLit(cancelled, line), leftmostLit(render(&fresh), line)) << "a mark stands before the message";
  }

  // At the top centre, the icon of the application written to; a floating pill shows none.
  QPixmap icon(32, 32);
  icon.fill(QColor(230, 20, 230));
  for (const PillPresentation presentation : {PillPresentation::Floating, PillPresentation::Notch}) {
    const bool top = presentation == PillPresentation::Notch;
    SCOPED_TRACE(top ? "at the top centre" : "floating");
    PillWindow pill(m_defaults.get());
    std::vector<std::string> looked;
    pill.appIconFor = [&](const std::string& app) {
      looked.push_back(app);
      return std::optional<QIcon>(QIcon(icon));
    };
    pill.setPresentation(presentation);
    pill.present();
    pill.setMode("Email", "Writes your words as an email");
    pill.setState(PillState::Recording);
    pill.setRecordingApp(std::string("org.example.Notes"));
    pill.setLevel(0.4);
    settle(pill);
    EXPECT_EQ(looked, std::vector<std::string>{"org.example.Notes"});
    EXPECT_EQ(pill.showsAppIcon(), top);
    EXPECT_EQ(pill.width(), 190 + (top ? 32 : 0));
    auto iconPixels = [&](const QImage& image) {
      int n = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QColor c = image.pixelColor(x, y);
          n += c.red() > 200 && c.green() < 60 && c.blue() > 200;
        }
      return n;
    };
    const QImage recording = render(&pill);
    EXPECT_EQ(iconPixels(recording) > 100, top) << "the icon of the application";
    if (top) save(recording, "pill-recording-top-centre-app");

    pill.setState(PillState::Processing);
    pill.setProcessingLabel("Writing email…", amber);
    pill.setProcessingWaveformColor(amber);
    settle(pill);
    EXPECT_TRUE(pill.showsCloudMark());
    EXPECT_FALSE(pill.showsAppIcon()) << "the mark takes the icon's place";
    const QImage cloud = render(&pill);
    EXPECT_EQ(iconPixels(cloud), 0);
    if (top) {
      // The mark in the slot is amber.
      const Brightest mark = brightest(cloud, QRectF(18, (pill.height() - 14) / 2.0, 14, 14));
      EXPECT_GT(mark.lit, 10);
      EXPECT_GT(mark.color.red() - mark.color.blue(), 50);
      save(cloud, "pill-processing-top-centre-cloud");
      // A step on this computer next: the program's icon is back.
      pill.setProcessingLabel("Cleaning up on this computer…");
      settle(pill);
      EXPECT_TRUE(pill.showsAppIcon());
      EXPECT_GT(iconPixels(render(&pill)), 100);
    }
  }
}

// The reading face's language button shows the chosen language's code and says what it reads in;
// without a choice, the globe and each text's own language.
TEST_P(Views, PillReadingLanguageButton) {
  PillWindow pill(m_defaults.get());
  pill.present();
  pill.setState(PillState::Reading);
  EXPECT_EQ(pill.toolTip().toStdString(), "Read each text in its own language");
  pill.setReadingLanguage("de", "Read in German");
  EXPECT_EQ(pill.visibleTexts().last().toStdString(), "DE");
  EXPECT_EQ(pill.toolTip().toStdString(), "Read in German");
  pill.setReadingLanguage(std::nullopt, "Read each text in its own language");
  EXPECT_FALSE(pill.visibleTexts().contains("DE"));
}

// The check mark of a paste names the undo key beside the floating pill, unless a toast shows
// there; a key too wide for the title moves to the message.
TEST_P(Views, PillUndoHintAfterAPaste) {
  PillWindow pill(m_defaults.get());
  pill.present();
  pill.setState(PillState::Processing);
  pill.showUndoHint("Ctrl + Alt + Z", 1.2);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Undo: Ctrl + Alt + Z");
  EXPECT_EQ(pill.toast()->message(), "");
  EXPECT_TRUE(pill.visibleTexts().contains("✓")) << pill.visibleTexts().join("|").toStdString();
  pill.dismissToast();
  const std::string wide = "Ctrl + Alt + Shift + Super + Page Down + Scroll Lock";
  pill.showUndoHint(wide, 1.2);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Undo the paste");
  EXPECT_EQ(pill.toast()->message().toStdString(), "Press " + wide + ".");
  // Over another toast only the check mark shows.
  pill.dismissToast();
  pill.showToast("Long recording", "Transcription will take a little longer.", 8);
  pill.showUndoHint("Ctrl + Alt + Z", 1.2);
  EXPECT_EQ(pill.toast()->title(), "Long recording");

  // At the top centre, as at a notch, the check mark comes alone.
  PillWindow top(m_defaults.get());
  top.setPresentation(PillPresentation::Notch);
  top.present();
  top.setState(PillState::Processing);
  top.showUndoHint("Ctrl + Alt + Z", 1.2);
  EXPECT_FALSE(top.toast()) << top.toast()->title().toStdString();
  EXPECT_TRUE(top.visibleTexts().contains("✓"));
}

// The recording face's stop and the read-aloud face's three controls are buttons a screen reader
// finds by their labels and presses; the pause button's label follows the pause.
TEST_P(Views, ThePillsFaceControlsAreButtonsOnTheAccessibilityBus) {
  PillWindow pill(m_defaults.get());
  std::vector<std::string> calls;
  pill.onStop = [&] { calls.push_back("stop"); };
  pill.onReadingPause = [&] { calls.push_back("pause"); };
  pill.onReadingStop = [&] { calls.push_back("stop reading"); };
  pill.onReadingLanguage = [&](QRect) { calls.push_back("language"); };
  pill.present();
  const auto buttonNamed = [&](const QString& name) -> QAccessibleInterface* {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&pill);
    for (int i = 0; face && i < face->childCount(); ++i) {
      QAccessibleInterface* child = face->child(i);
      if (child && child->role() == QAccessible::Button && child->text(QAccessible::Name) == name &&
          !child->state().invisible)
        return child;
    }
    return nullptr;
  };
  const auto press = [&](const QString& name, const std::string& call) {
    SCOPED_TRACE(name.toStdString());
    QAccessibleInterface* button = buttonNamed(name);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->actionInterface());
    calls.clear();
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(eventually([&] { return !calls.empty(); }, 2000));
    EXPECT_EQ(calls, std::vector<std::string>{call});
  };
  pill.setState(PillState::Recording);
  QApplication::processEvents();
  press(QStringLiteral("Stop recording"), "stop");
  EXPECT_FALSE(buttonNamed(QStringLiteral("Stop reading")));
  pill.setState(PillState::Reading);
  QApplication::processEvents();
  EXPECT_FALSE(buttonNamed(QStringLiteral("Stop recording")));
  press(QStringLiteral("Read each text in its own language"), "language");
  press(QStringLiteral("Pause reading"), "pause");
  press(QStringLiteral("Stop reading"), "stop reading");
  pill.setReadingPaused(true);
  EXPECT_TRUE(buttonNamed(QStringLiteral("Resume reading")));
  pill.setReadingLanguage(std::string("sv"), "Read in Swedish");
  EXPECT_TRUE(buttonNamed(QStringLiteral("Read in Swedish")));
}

// What a screen reader finds in each face: the texts and level dots the face draws, beside its
// buttons, and nothing of the other faces.
TEST_P(Views, APillFaceReadsItsTextsAndLevelsOnTheAccessibilityBus) {
  PillWindow pill(m_defaults.get());
  pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
  pill.present();
  const auto shown = [&] {
    QStringList found;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&pill);
    for (int i = 0; face && i < face->childCount(); ++i) {
      QAccessibleInterface* child = face->child(i);
      if (!child || child->state().invisible) continue;
      const char* role = child->role() == QAccessible::Button       ? "button"
                         : child->role() == QAccessible::StaticText ? "text"
                         : child->role() == QAccessible::Graphic    ? "graphic"
                                                                    : "other";
      found << QStringLiteral("%1:%2").arg(QLatin1String(role), child->text(QAccessible::Name));
    }
    found.sort();
    return found.join(QLatin1Char('|')).toStdString();
  };
  struct Case {
    PillState state;
    std::string wanted;
  };
  const Case cases[] = {
      {PillState::Idle, ""},
      {PillState::Hover, "button:Email|button:SV|text:Right Ctrl to dictate"},
      {PillState::Recording, "button:Stop recording|graphic:Audio level|text:0:00|text:Email"},
      {PillState::Processing, "text:Transcribing…"},
      {PillState::Reading,
       "button:Pause reading|button:Read each text in its own language|button:Stop reading|"
       "graphic:Voice level"},
  };
  showHoverFace(pill);
  pill.setProcessingLabel("Transcribing…");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    pill.setState(c.state);
    QApplication::processEvents();
    EXPECT_EQ(shown(), c.wanted);
  }
  // The clock's text follows the clock, where it is drawn.
  pill.setState(PillState::Recording);
  ASSERT_TRUE(eventually(
      [&] {
        const PillSize s = floatingPillSize(PillState::Recording);
        return pill.size() == QSize(static_cast<int>(s.width), static_cast<int>(s.height));
      },
      3000));
  // A second on the clock reads past 0:00; on a loaded machine it may already show a later second,
  // so the test takes whichever the face shows and finds it on the bus.
  QLabel* clock = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        clock = nullptr;
        for (QLabel* text : pill.findChildren<QLabel*>())
          if (text->isVisible() && text->text().startsWith(QStringLiteral("0:")) &&
              text->text() != QStringLiteral("0:00"))
            clock = text;
        return clock && shown().find("text:" + clock->text().toStdString()) != std::string::npos;
      },
      3000))
      << shown();
  const int rowX = (pill.width() - 168) / 2, rowY = pill.height() - ((pill.height() - 22) / 2 + 2) - 22;
  EXPECT_EQ(clock->geometry(), QRect(rowX + 114, rowY + 4, 32, 14));
}

// The hover row's mode and language chips are buttons: each takes its own press (the pill is
// neither dragged nor clicked from it), keeps its plate under the pointer, and is a button
// named by its text for the accessibility bus, which can press it.
TEST_P(Views, ThePillsChipsAreButtonsWithSteadyPlates) {
  PillWindow pill(m_defaults.get());
  pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
  std::vector<std::string> calls;
  pill.onClick = [&] { calls.push_back("click"); };
  pill.onModeClicked = [&](QRect anchor) { calls.push_back("mode " + std::to_string(anchor.width())); };
  pill.onLanguageClicked = [&](QRect anchor) { calls.push_back("language " + std::to_string(anchor.width())); };
  pill.present();
  showHoverFace(pill);
  auto chips = pill.findChildren<QAbstractButton*>();
  chips.removeIf([](QAbstractButton* b) { return !b->isVisible(); });
  ASSERT_EQ(chips.size(), 2);
  std::sort(chips.begin(), chips.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  QAbstractButton* mode = chips[0];
  QAbstractButton* language = chips[1];
  const std::pair<QAbstractButton*, QString> named[] = {{mode, "Email"}, {language, "SV"}};
  for (const auto& [chip, name] : named) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chip);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), name);
    ASSERT_TRUE(a->actionInterface());
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
  // The bus's press is a button's animated click: it comes a moment later.
  QAccessible::queryAccessibleInterface(mode)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(eventually([&] { return !calls.empty(); }, 2000));
  EXPECT_EQ(calls, std::vector<std::string>{"mode " + std::to_string(mode->width())});

  // The plate under the pointer stays as it is (its letters brighten); the text is left out of
  // the sample.
  const auto plate = [&](QAbstractButton* chip) {
    const QImage image = render(&pill);
    const double scale = image.width() / double(pill.width());
    return image.pixelColor(int((chip->x() + 2) * scale), int((chip->y() + chip->height() / 2) * scale)).lightness();
  };
  const int resting = plate(mode);
  QEnterEvent enter(QPointF(4, 4), mode->mapTo(&pill, QPointF(4, 4)), mode->mapToGlobal(QPointF(4, 4)));
  QApplication::sendEvent(mode, &enter);
  const int hovered = plate(mode);
  EXPECT_EQ(hovered, resting) << "the hovered chip's plate changes";
  EXPECT_EQ(plate(language), resting);
  save(render(&pill), "pill-hover-chip");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(mode, &leave);
  EXPECT_EQ(plate(mode), resting);

  // A press on a chip is the chip's: the pill does not move and is not clicked.
  calls.clear();
  const QPoint before = pill.pos();
  QTest::mouseClick(language, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(calls, std::vector<std::string>{"language " + std::to_string(language->width())});
  EXPECT_EQ(pill.pos(), before);
}

// The hover face's drag handle is six dots of 2.2 points that brighten while the pointer is over
// them and dim again when it moves on.
TEST_P(Views, ThePillsDragHandleBrightensUnderThePointer) {
  PillWindow pill(m_defaults.get());
  pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
  pill.present();
  showHoverFace(pill);
  // The grid of 7.6 by 12.6 points is centred at (200, 15); its first dot's centre.
  const QPointF dot(200 - 3.8 + 1.1, 15 - 6.3 + 1.1);
  const auto lightness = [&](QPointF at) {
    const QImage image = render(&pill);
    const double scale = image.width() / double(pill.width());
    return image.pixelColor(int(at.x() * scale), int(at.y() * scale)).lightness();
  };
  const auto pointAt = [&](QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, pill.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&pill, &move);
  };
  pointAt(QPointF(40, 15));
  const int face = lightness(QPointF(200, 15 - 6.3 + 2.2 + 1.5));  // between two rows: no dot
  const int resting = lightness(dot);
  pointAt(dot);
  const int hovered = lightness(dot);
  EXPECT_GT(resting, face + 5) << "the dot is drawn";
  EXPECT_GT(hovered, resting + 10) << "the dots brighten under the pointer";
  save(render(&pill), "pill-hover-grip");
  pointAt(QPointF(40, 15));
  EXPECT_EQ(lightness(dot), resting);
}

// A press becomes a drag from 3 points of movement (across and down together); less is a click.
TEST_P(Views, ThePillIsDraggedFromThreePoints) {
  struct Case {
    QPoint by;
    bool drags;
  };
  for (const Case& c : {Case{{1, 1}, false}, {{2, 1}, true}, {{0, 3}, true}}) {
    SCOPED_TRACE(std::to_string(c.by.x()) + "," + std::to_string(c.by.y()));
    PillWindow pill(m_defaults.get());
    int clicks = 0;
    pill.onClick = [&clicks] { ++clicks; };
    pill.present();
    const QPoint before = pill.pos();
    dragBy(pill, QPoint(6, pill.height() / 2), c.by);
    EXPECT_EQ(pill.pos(), c.drags ? before + c.by : before);
    EXPECT_EQ(clicks, c.drags ? 0 : 1);
  }
}

// The hover face's drag handle is a press target of its own: the open hand over it, a press and
// release there keeps the place and clicks nothing, and a drag from it moves from the first point.
TEST_P(Views, ThePillsDragHandleDragsAndNeverClicks) {
  for (const QPoint by : {QPoint(0, 0), QPoint(1, 0), QPoint(20, 10)}) {
    SCOPED_TRACE(std::to_string(by.x()) + "," + std::to_string(by.y()));
    m_defaults->remove("pillCenterX");
    PillWindow pill(m_defaults.get());
    pill.recordShortcutText = [] { return std::string("Right Ctrl"); };
    int clicks = 0;
    pill.onClick = [&clicks] { ++clicks; };
    pill.present();
    showHoverFace(pill);
    const QPoint grip(200, 15);
    QMouseEvent over(QEvent::MouseMove, QPointF(grip), QPointF(pill.mapToGlobal(grip)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&pill, &over);
    EXPECT_EQ(pill.cursor().shape(), Qt::OpenHandCursor);
    const QPoint before = pill.pos();
    dragBy(pill, grip, by);
    EXPECT_EQ(pill.pos(), before + by);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(m_defaults->contains("pillCenterX")) << "the place is kept";
  }
}

TEST_P(Views, PillPlacesItselfAndRemembersWhereItWasDragged) {
  QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  PillWindow pill(m_defaults.get());
  pill.present();
  EXPECT_EQ(pill.geometry().bottom() + 1, visible.bottom() + 1 - 48);
  EXPECT_NEAR(pill.geometry().center().x(), visible.center().x(), 1);
  QTest::mousePress(&pill, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(&pill, QPoint(45, 25));
  QTest::mouseRelease(&pill, Qt::LeftButton, {}, QPoint(45, 25));
  ASSERT_TRUE(m_defaults->contains("pillCenterX"));
  PillWindow again(m_defaults.get());
  again.present();
  EXPECT_EQ(again.geometry().center(), pill.geometry().center());
  PillWindow top(nullptr);
  top.setPresentation(PillPresentation::Notch);
  top.present();
  EXPECT_EQ(top.geometry().top(), visible.top() + 6);
  // Each face hangs from the same top edge there, as from a notch, and none reaches above it; a
  // toast below keeps its distance as the face grows and shrinks.
  top.showToast("The microphone stopped", "An audio device changed while you dictated.", 30);
  ASSERT_TRUE(top.toast());
  for (const PillState face : {PillState::Recording, PillState::Processing, PillState::Idle}) {
    top.setState(face);
    EXPECT_EQ(top.geometry().top(), visible.top() + 6) << pillStateName(face);
    EXPECT_EQ(top.height(), int(floatingPillSize(face).height));
    EXPECT_EQ(top.toast()->geometry().top(), top.geometry().bottom() + 1 + 8) << pillStateName(face);
  }
  // The top centre is where the notch placement puts it, and what is told only there follows.
  EXPECT_EQ(top.presentation(), PillPresentation::Notch);
}

// At the top centre, while a recording awaits its live words, a toast under the pill keeps room
// for them: 24 points lower until they show, or until the wait or the recording ends.
TEST_P(Views, AToastKeepsRoomForTheLiveWordsOnTheirWay) {
  PillWindow top(nullptr);
  top.setPresentation(PillPresentation::Notch);
  top.present();
  top.setState(PillState::Recording);
  auto toastTop = [&] {
    top.showToast("Long recording", "Transcribing this will take a while.", 30);
    EXPECT_TRUE(top.toast());
    const int y = top.toast() ? top.toast()->geometry().top() : 0;
    top.dismissToast();
    return y;
  };
  const int under = top.geometry().bottom() + 1 + 8;
  const int lowered = under + int(PillWindow::kLiveTextRoom);
  EXPECT_EQ(toastTop(), under) << "no words awaited";
  top.awaitLiveText();
  EXPECT_EQ(toastTop(), lowered) << "words awaited";
  // The picture: the pill and its lowered toast as they stand on the screen.
  top.showToast("Long recording", "Transcribing this will take a while.", 30);
  ASSERT_TRUE(top.toast());
  const QRect both = top.geometry().united(top.toast()->geometry());
  QImage image(both.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Theme::shared().isDark() ? QColor(0x30, 0x33, 0x38) : QColor(0xD8, 0xDC, 0xE2));
  {
    QPainter painter(&image);
    top.render(&painter, top.geometry().topLeft() - both.topLeft(), QRegion(), QWidget::DrawChildren);
    top.toast()->render(&painter, top.toast()->geometry().topLeft() - both.topLeft(), QRegion(), QWidget::DrawChildren);
  }
  save(image, "pill-toast-awaiting-live-words");
  top.dismissToast();
  top.hideLiveText();
  EXPECT_EQ(toastTop(), under) << "hiding the words ends the wait";
  top.awaitLiveText();
  top.setState(PillState::Processing);
  top.setState(PillState::Recording);
  EXPECT_EQ(toastTop(), under) << "the wait ends with its recording";
  top.awaitLiveText();
  top.showLiveText({"we ship the", "new build", 0});
  QApplication::processEvents();
  ASSERT_TRUE(top.liveWords() && top.liveWords()->isVisible());
  EXPECT_EQ(toastTop(), top.occupiedGeometry().bottom() + 1 + 8) << "the words shown: the toast goes under them";
}

TEST_P(Views, PillClicksFollowTheFace) {
  PillWindow pill(m_defaults.get());
  std::vector<std::string> calls;
  pill.onClick = [&] { calls.push_back("click"); };
  pill.onStop = [&] { calls.push_back("stop"); };
  pill.onReadingPause = [&] { calls.push_back("pause"); };
  pill.present();
  pill.handleClick();
  pill.setState(PillState::Recording);
  pill.handleClick();
  pill.setState(PillState::Processing);
  pill.handleClick();
  pill.setState(PillState::Reading);
  pill.handleClick();
  EXPECT_EQ(calls, (std::vector<std::string>{"click", "stop", "pause"}));
}

TEST_P(Views, MessagesReturnThePillToRestAndShowToasts) {
  PillWindow pill(m_defaults.get());
  pill.present();
  pill.flash("Copied — The text is on the clipboard.", std::nullopt, 0.05);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Copied");
  EXPECT_EQ(pill.toast()->message(), "The text is on the clipboard.");
  save(render(pill.toast()), "pill-toast");
  pill.setState(PillState::Processing);
  pill.flash("First", std::nullopt, 0.05);
  pill.flash("Second", std::nullopt, 0.2);
  QTest::qWait(120);
  EXPECT_EQ(pill.state(), PillState::Processing);  // the later message holds the face
  QTest::qWait(200);
  EXPECT_EQ(pill.state(), PillState::Idle);

  // On the working floating pill a message without a detail that fits is the face's alone, until
  // its time is up.
  pill.dismissToast();
  pill.setState(PillState::Processing);
  pill.flash("Undone", std::nullopt, 0.1);
  EXPECT_FALSE(pill.toast());
  EXPECT_EQ(pill.state(), PillState::Processing);
  EXPECT_EQ(pill.visibleTexts(), QStringList{QStringLiteral("Undone")});
  ASSERT_TRUE(eventually([&] { return pill.state() == PillState::Idle; }, 2000));
  // A failure too long for the processing face is a toast, whole, and the face is not left cut.
  pill.setState(PillState::Processing);
  pill.flash("Couldn't auto-paste: Control+V manually", std::nullopt, 2.0);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Couldn't auto-paste: Control+V manually");
  EXPECT_EQ(pill.state(), PillState::Idle);
  pill.dismissToast();
  // With a detail it is a toast too.
  pill.setState(PillState::Processing);
  pill.flash("Transcription failed. Try again", std::string("The program whisper-server could not be started."), 4.0);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->message(), "The program whisper-server could not be started.");
  EXPECT_EQ(pill.state(), PillState::Idle);
  save(render(pill.toast()), "pill-toast-transcription-failed");
  pill.dismissToast();

  // At the top centre a message is a toast whatever the face; a check mark never is.
  PillWindow top(m_defaults.get());
  top.setPresentation(PillPresentation::Notch);
  top.present();
  top.setState(PillState::Recording);
  top.flash("✓", std::nullopt, 5);
  EXPECT_FALSE(top.toast());
  top.flash("Microphone not found — Check the input in Settings.", std::nullopt, 5);
  ASSERT_TRUE(top.toast());
  EXPECT_EQ(top.toast()->title(), "Microphone not found");
  EXPECT_EQ(top.toast()->message(), "Check the input in Settings.");
}

// A new face springs in from a little smaller (the working faces from 93 or 92 %, the hover face
// from 96 %); under reduced motion it stands at its size at once.
TEST_P(Views, ThePillsFacesSpringIn) {
  struct Case {
    PillState face;
    double from;
  };
  for (const bool reduced : {false, true}) {
    m_defaults->set("debugReduceMotion", reduced);
    for (const Case& c : {Case{PillState::Hover, 0.96}, Case{PillState::Recording, 0.93},
                          Case{PillState::Processing, 0.92}, Case{PillState::Reading, 0.93}}) {
      SCOPED_TRACE(std::string(pillStateName(c.face)) + (reduced ? ", reduced motion" : ""));
      PillWindow pill(m_defaults.get());
      pill.present();
      pill.setState(c.face);
      if (reduced) {
        EXPECT_EQ(pill.faceScale(), 1.0);
        continue;
      }
      EXPECT_DOUBLE_EQ(pill.faceScale(), c.from);
      double largest = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (pill.faceScale() != 1.0 && std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(4);
        if (pill.faceScale() > 1 && largest <= 1)
          save(render(&pill), QStringLiteral("pill-%1-springing-in").arg(QString::fromUtf8(pillStateName(c.face))));
        largest = std::max(largest, pill.faceScale());
      }
      EXPECT_EQ(pill.faceScale(), 1.0) << "settled at its own size";
      EXPECT_GT(largest, 1.0) << "a spring that passes its end a little";
      pill.setState(PillState::Idle);
      EXPECT_EQ(pill.faceScale(), 1.0) << "the resting face has no spring";
    }
  }
}

// At the top centre a working face that follows a resting one stays hidden for 0.14 s while the
// pill grows, then fades in; one that follows another working face, or any on the floating pill,
// shows at once, and so does each under reduced motion.
TEST_P(Views, AtTheTopCentreAWorkingFaceFadesInAfterAMoment) {
  m_defaults->set("debugReduceMotion", false);
  PillWindow top(m_defaults.get());
  top.setPresentation(PillPresentation::Notch);
  top.present();
  QElapsedTimer since;
  since.start();
  top.setState(PillState::Recording);
  EXPECT_EQ(top.faceOpacity(), 0.0);
  save(render(&top), "pill-top-recording-face-waiting");
  ASSERT_TRUE(eventually([&] { return top.faceOpacity() > 0; }, 2000));
  EXPECT_GE(since.elapsed(), kPillFaceFadeDelayMs);
  ASSERT_TRUE(eventually([&] { return top.faceOpacity() == 1.0; }, 2000));
  top.setState(PillState::Processing);
  EXPECT_EQ(top.faceOpacity(), 1.0) << "after another working face";
  // A newer face cancels the waiting fade of the one before.
  top.setState(PillState::Idle);
  top.setState(PillState::Reading);
  top.setState(PillState::Recording);
  EXPECT_EQ(top.faceOpacity(), 1.0);
  // Watched until well past the moment the cancelled fade would have begun.
  bool past = false;
  QTimer::singleShot(kPillFaceFadeDelayMs + 60, &top, [&past] { past = true; });
  double faintest = 1;
  ASSERT_TRUE(eventually(
      [&] {
        faintest = std::min(faintest, top.faceOpacity());
        return past;
      },
      2000));
  EXPECT_EQ(faintest, 1.0) << "the cancelled fade does not start over the shown face";

  PillWindow floating(m_defaults.get());
  floating.present();
  floating.setState(PillState::Recording);
  EXPECT_EQ(floating.faceOpacity(), 1.0);

  m_defaults->set("debugReduceMotion", true);
  PillWindow still(m_defaults.get());
  still.setPresentation(PillPresentation::Notch);
  still.present();
  still.setState(PillState::Recording);
  EXPECT_EQ(still.faceOpacity(), 1.0);
}

// The hover face's drag handle: a 16-point square at (192, 7), with a tooltip of its own.
TEST_P(Views, ThePillsDragHandleTellsWhatItDoes) {
  PillWindow pill(m_defaults.get());
  pill.present();
  pill.setState(PillState::Hover);
  const QString drag = QStringLiteral("Drag to move (or drag anywhere on the pill)");
  for (const QPointF at : {QPointF(192.5, 7.5), QPointF(200, 15), QPointF(207.5, 22.5)}) {
    EXPECT_EQ(pill.toolTipAt(at), drag) << at.x() << "," << at.y();
  }
  for (const QPointF at : {QPointF(191, 15), QPointF(209, 15), QPointF(40, 15)}) {
    EXPECT_NE(pill.toolTipAt(at), drag) << at.x() << "," << at.y();
  }
  pill.setState(PillState::Recording);
  EXPECT_NE(pill.toolTipAt(QPointF(200, 15)), drag) << "only on the hover face";
}

TEST_P(Views, CommandPaletteSearchesAndChoosesByKeyboard) {
  CommandPaletteController palette;
  std::vector<std::string> actions;
  palette.onAction = [&](const std::string& id) { actions.push_back(id); };
  PaletteSources sources;
  for (const auto& m : builtInModes()) sources.builtInModes.push_back({m.id, m.id, "A mode"});
  sources.dictionary = {{"d1", "Dorvu", std::nullopt, true}};
  sources.history = {{"h1", "Ring Anna om mötet", std::chrono::system_clock::now()}};
  palette.show(sources);
  QWidget* window = palette.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(560, 420));
  auto* count = window->findChild<QLabel*>("paletteCount");
  ASSERT_TRUE(count);
  // 6 modes, 2 mode rows, 8 actions (7 while the Welcome Guide is not built), 1 entry, 1 dictation
  EXPECT_EQ(count->text(), shown::kWelcomeGuide ? "18 results" : "17 results");
  save(render(window), "command-palette");
  auto* field = window->findChild<QLineEdit*>("paletteSearch");
  ASSERT_TRUE(field);
  QAccessibleInterface* fieldFace = QAccessible::queryAccessibleInterface(field);
  ASSERT_TRUE(fieldFace);
  EXPECT_EQ(fieldFace->role(), QAccessible::EditableText);
  EXPECT_EQ(fieldFace->text(QAccessible::Name).toStdString(), "Search modes, dictionary, history…");
  QTest::keyClicks(field, "open");
  EXPECT_EQ(count->text(), "6 results");
  QTest::keyClick(field, Qt::Key_Down);
  QTest::keyClick(field, Qt::Key_Up);
  QTest::keyClick(field, Qt::Key_Up);  // wraps to the last
  EXPECT_EQ(field->text(), "open");    // the arrows never reach the field
  save(render(window), "command-palette-search");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(actions, std::vector<std::string>{"voiceActions"});
  EXPECT_FALSE(palette.isOpen());

  palette.show(sources);
  QTest::keyClicks(palette.window()->findChild<QLineEdit*>("paletteSearch"), "dorvu");
  EXPECT_EQ(palette.window()->findChild<QLabel*>("paletteCount")->text(), "1 result") << "one, not \"1 results\"";
  save(render(palette.window()), "command-palette-one-result");
  QTest::keyClick(palette.window()->findChild<QLineEdit*>("paletteSearch"), Qt::Key_Return);
  EXPECT_EQ(actions.back(), "dictionary");  // an entry opens the dictionary
  palette.show(sources);
  QTest::keyClicks(palette.window()->findChild<QLineEdit*>("paletteSearch"), "zzz");
  EXPECT_TRUE(palette.window()->findChild<QLabel*>("paletteEmpty"));
  save(render(palette.window()), "command-palette-empty");
  QTest::keyClick(palette.window()->findChild<QLineEdit*>("paletteSearch"), Qt::Key_Escape);
  EXPECT_FALSE(palette.isOpen());
  EXPECT_EQ(actions.size(), 2u);
}

// In Swedish, whose words are longer, the main window at its size and at its smallest, the status
// panel, the pill's faces and the command palette show their Swedish texts whole.
TEST_P(Views, InSwedishTheWindowThePanelThePillAndThePaletteFit) {
  test::SwedishInterface swedish;
  MainWindowServices services;
  services.defaults = m_defaults.get();
  services.openNotes = [] { return 3; };
  SidebarStatusInputs status;
  status.phase = SidebarStatusInputs::Download::Failed;
  status.modelInstalled = false;
  services.sidebarStatus = [status] { return status; };
  MainWindowController controller(services);
  controller.show(SidebarItem::Home);
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  expectTexts(window, {"Hem", "Möten", "Att göra", "Röståtgärder", "Diktering", "Inställningar"});
  // The status line says what to do in two lines at most, whole.
  auto statusLine = [window] {
    for (auto* label : window->findChildren<QLabel*>())
      if (label->text().startsWith(QString::fromUtf8("Nedladdning"))) return label->text();
    return QString();
  };
  for (QSize size : {window->size(), window->minimumSize()}) {
    window->resize(size);
    QApplication::processEvents();
    const QString suffix = size == window->minimumSize() ? QStringLiteral("-min") : QString();
    EXPECT_EQ(test::oneLineTextsWithoutRoom(window), QStringList()) << size.width();
    EXPECT_EQ(statusLine().simplified().toStdString(), "Nedladdning stoppad. Öppna Talmodeller") << size.width();
    save(render(window), "main-window-sv" + suffix);
    controller.show(SidebarItem::Settings);
    QApplication::processEvents();
    expectTexts(window, {"Tillbaka", "Allmänt", "Kortkommandon", "Talmodeller", "Behörigheter", "Uppdateringar"});
    EXPECT_EQ(test::oneLineTextsWithoutRoom(window), QStringList()) << size.width();
    save(render(window), "main-window-settings-sv" + suffix);
    controller.show(SidebarItem::Home);
    QApplication::processEvents();
  }
  window->close();
  QApplication::processEvents();

  std::vector<std::string> ran;
  StatusPanelController panel;
  StatusPanelModel model = panelModel(&ran, false);
  panel.show(model, QRect(1500, 0, 24, 24));
  QWidget* panelWindow = panel.window();
  ASSERT_TRUE(panelWindow);
  QApplication::processEvents();
  expectTexts(panelWindow, {"Starta inspelning", "Skriv om markering", "Transkribera en fil…", "Läge", "Språk",
                            "Öppna Dorvu", "Inställningar…", "Avsluta Dorvu"});
  EXPECT_EQ(test::oneLineTextsWithoutRoom(panelWindow), QStringList());
  expectPanelRowTitlesWhole(panelWindow, model);
  save(render(panelWindow), "status-panel-sv");
  panel.close();
  panel.show(panelModel(&ran, true), QRect(1500, 0, 24, 24));
  QApplication::processEvents();
  EXPECT_EQ(test::oneLineTextsWithoutRoom(panel.window()), QStringList());
  save(render(panel.window()), "status-panel-recording-sv");
  panel.close();
  QApplication::processEvents();

  PillWindow pill(m_defaults.get());
  pill.recordShortcutText = [] { return ui::Shortcut{62}.displayText(); };
  pill.present();
  pill.setMode("Cleanup", "Utan utfyllnad");
  pill.setLanguage("sv");
  for (PillState state : {PillState::Hover, PillState::Recording, PillState::Processing, PillState::Reading}) {
    pill.setState(state);
    for (int i = 0; i < 30; ++i) pill.stepAnimation();
    QApplication::processEvents();
    save(render(&pill), QStringLiteral("pill-sv-") + QString::fromUtf8(pillStateName(state).data()));
  }
  EXPECT_TRUE(pill.visibleTexts().contains(QString::fromUtf8("Pausa uppläsningen")));
  pill.setState(PillState::Hover);
  for (int i = 0; i < 30; ++i) pill.stepAnimation();
  EXPECT_TRUE(pill.visibleTexts().contains(QString::fromUtf8("Höger Ctrl för att diktera")))
      << pill.visibleTexts().join(" | ").toStdString();
  pill.setState(PillState::Processing);
  pill.showUndoHint(ui::Shortcut{6, ModifierFlag::Control | ModifierFlag::Option}.displayText(), 1.2);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title().toStdString(), "Ångra: Ctrl + Alt + Z");
  save(render(pill.toast()), "pill-undo-hint-sv");
  pill.dismissToast();
  pill.showUndoHint("Ctrl + Alt + Skift + Super + Page Down", 1.2);
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title().toStdString(), "Ångra inklistringen");
  EXPECT_EQ(pill.toast()->message().toStdString(), "Tryck Ctrl + Alt + Skift + Super + Page Down.");
  save(render(pill.toast()), "pill-undo-hint-long-sv");
  pill.dismissToast();

  CommandPaletteController palette;
  PaletteSources sources;
  for (const auto& m : builtInModes()) sources.builtInModes.push_back({m.id, m.id, "Ett läge"});
  sources.dictionary = {{"d1", "Dorvu", std::nullopt, true}};
  palette.show(sources);
  ASSERT_TRUE(palette.window());
  QApplication::processEvents();
  EXPECT_EQ(test::oneLineTextsWithoutRoom(palette.window()), QStringList());
  EXPECT_EQ(palette.window()->findChild<QLineEdit*>("paletteSearch")->placeholderText(),
            QString::fromUtf8("Sök lägen, ordlista, historik…"));
  save(render(palette.window()), "command-palette-sv");
  QTest::keyClicks(palette.window()->findChild<QLineEdit*>("paletteSearch"), "zzz");
  EXPECT_EQ(palette.window()->findChild<QLabel*>("paletteEmpty")->text(), QString::fromUtf8("Inga träffar för ”zzz”"));
  EXPECT_EQ(palette.window()->findChild<QLabel*>("paletteCount")->text(), QString::fromUtf8("0 träffar"));
  save(render(palette.window()), "command-palette-empty-sv");
  palette.close();
}

// A closed palette's card lives on until its deletion; a focus change meanwhile must not call
// back into a controller that is gone (under the sanitizers this read freed memory).
// The search row's clear mark shows from the first character on and empties the query, which
// puts the selection back on the first row.
TEST_P(Views, CommandPaletteClearMarkEmptiesTheQuery) {
  CommandPaletteController palette;
  PaletteSources sources;
  for (const auto& m : builtInModes()) sources.builtInModes.push_back({m.id, m.id, "A mode"});
  palette.show(sources);
  QWidget* window = palette.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  auto* field = window->findChild<QLineEdit*>("paletteSearch");
  auto* clear = window->findChild<QAbstractButton*>("paletteClear");
  auto* count = window->findChild<QLabel*>("paletteCount");
  ASSERT_TRUE(field && clear && count);
  const QString all = count->text();
  EXPECT_FALSE(clear->isVisible()) << "no mark for an empty query";
  QTest::keyClicks(field, "o");
  EXPECT_TRUE(clear->isVisible()) << "shown from the first character on";
  QTest::keyClick(field, Qt::Key_Down);
  EXPECT_EQ(palette.selection().selected(), 1u);
  save(render(window), "command-palette-query-with-clear-mark");
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(count->text(), all);
  EXPECT_EQ(palette.selection().selected(), 0u);
  EXPECT_FALSE(clear->isVisible());
  EXPECT_TRUE(palette.isOpen());
}

// The keys stay in the search field: Tab has no other stop, where it would stand with no ring.
TEST_P(Views, CommandPalettesOnlyTabStopIsItsField) {
  CommandPaletteController palette;
  PaletteSources sources;
  for (const auto& m : builtInModes()) sources.builtInModes.push_back({m.id, m.id, "A mode"});
  palette.show(sources);
  QWidget* window = palette.window();
  ASSERT_TRUE(window);
  QApplication::processEvents();
  auto* field = window->findChild<QLineEdit*>("paletteSearch");
  ASSERT_TRUE(field);
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w != field && w->isVisibleTo(window)) {
      EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->metaObject()->className();
    }
  }
}

// A focus loss in the moment the palette is being shown leaves it open; one later closes it at
// once. The opening is logged with the card's frame.
TEST_P(Views, CommandPaletteClosesOnAFocusLossAfterItsFirstMoment) {
  CommandPaletteController palette;
  PaletteSources sources;
  for (const auto& m : builtInModes()) sources.builtInModes.push_back({m.id, m.id, "A mode"});
  // Before the opening, the time since it at most; after it, at least.
  QElapsedTimer before, after;
  before.start();
  palette.show(sources);
  after.start();
  ASSERT_TRUE(palette.window());
  QEvent early(QEvent::WindowDeactivate);
  QApplication::sendEvent(palette.window(), &early);
  ASSERT_LT(before.elapsed(), CommandPaletteController::kFocusLossGrace.count());
  EXPECT_TRUE(palette.isOpen()) << "the showing itself";
  const auto pastGrace = [&after] {
    return eventually([&] { return after.elapsed() > CommandPaletteController::kFocusLossGrace.count() + 10; }, 2000);
  };
  ASSERT_TRUE(pastGrace());
  EXPECT_TRUE(palette.isOpen()) << "no later check of its own";
  QEvent late(QEvent::WindowDeactivate);
  QApplication::sendEvent(palette.window(), &late);
  EXPECT_FALSE(palette.isOpen()) << "closed at once";
  // Hidden, the card loses the focus by being hidden: that is no reason to close.
  palette.show(sources);
  after.restart();
  ASSERT_TRUE(pastGrace());
  ASSERT_TRUE(palette.window());
  palette.window()->hide();
  QEvent hidden(QEvent::WindowDeactivate);
  QApplication::sendEvent(palette.window(), &hidden);
  EXPECT_TRUE(palette.isOpen());
  EXPECT_EQ(commandPaletteShownLine(QRect(440, 525, 560, 420)),
            "CommandPalette: showing panel at (440.0, 525.0, 560.0, 420.0)");
}

TEST(CommandPaletteLifetime, AClosedCardOutlivesItsControllerSafely) {
  auto palette = std::make_unique<CommandPaletteController>();
  palette->show(PaletteSources{});
  QPointer<QWidget> card = palette->window();
  ASSERT_TRUE(card);
  palette->close();
  palette.reset();
  ASSERT_TRUE(card);  // deleted later, not yet
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(card, &deactivate);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(card);

  // A card closed with rows in its list still lays them out before its deletion: the list reads
  // rows of its own, not the controller's that is gone.
  palette = std::make_unique<CommandPaletteController>();
  PaletteSources sources;
  sources.history = {{"h1", "Ring Anna om m\u00F6tet", std::chrono::system_clock::now()}};
  palette->show(sources);
  card = palette->window();
  ASSERT_TRUE(card);
  auto* list = card->findChild<QWidget*>(QStringLiteral("paletteResults"));
  ASSERT_TRUE(list);
  const QSize before = list->sizeHint();
  palette->close();
  palette.reset();
  ASSERT_TRUE(card);
  EXPECT_EQ(list->sizeHint(), before);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(card);
}

TEST_P(Views, MarkInEachLook) {
  struct Look {
    MarkState state;
    MarkStill still;
    int size;
    const char* name;
  };
  const Look looks[] = {{MarkState::Rest, {0, {0, 0}}, 64, "mark-rest"},
                        {MarkState::Dictation, {1, {0.8, 0}}, 104, "mark-dictation"},
                        {MarkState::Meeting, {4, {0.3, 0.6}}, 180, "mark-meeting"}};
  for (const auto& look : looks) {
    MarkView::Options options;
    options.state = look.state;
    options.size = look.size;
    options.still = look.still;
    MarkView mark(options);
    EXPECT_EQ(mark.size(), QSize(look.size, look.size));
    MarkInput in = mark.nextInput(0);
    EXPECT_EQ(in.state, look.state);
    EXPECT_EQ(in.t, look.still.t);  // a frozen frame draws as given
    save(render(&mark), look.name);
  }
  // Reduce motion shows the rest look at clock 0, whatever the state.
  MarkView::Options live;
  live.state = MarkState::Meeting;
  live.levels = [] { return MarkVoices{1, 1}; };
  MarkView moving(live);
  MarkInput reduced = moving.nextInput(100);
  EXPECT_EQ(reduced.state, MarkState::Rest);
  EXPECT_EQ(reduced.t, 0);
}

// A repaint of a paused mark draws the frame it stopped on; only a live mark moves between two
// paints. The clock is the mark's own, so the time between the paints is exact.
TEST_P(Views, APausedMarkRepaintsTheFrameItStoppedOn) {
  m_defaults->set("debugReduceMotion", false);
  struct Case {
    const char* name;
    bool shown;  // shown: its timeline runs; never shown: it is paused
    bool moves;
  };
  for (const Case& c : {Case{"paused", false, false}, Case{"live", true, true}}) {
    SCOPED_TRACE(c.name);
    double now = 1000;
    MarkView::Options options;
    options.state = MarkState::Rest;
    options.size = 190;
    options.now = [&now] { return now; };
    MarkView mark(options);
    if (c.shown) {
      mark.show();
      ASSERT_TRUE(eventually([&] { return mark.animating(); }, 2000));
    }
    ASSERT_EQ(mark.animating(), c.shown);
    const QImage first = mark.grab().toImage();
    now += 1;
    const QImage second = mark.grab().toImage();
    EXPECT_EQ(first != second, c.moves);
  }
}

// A screen reader reads the results as a list: each section's heading, then its rows by their
// titles, the highlighted one selected; Down moves the selection and a row's press chooses it.
TEST(CommandPaletteScreenReader, TheResultsAreAListOfRowsUnderTheirHeadings) {
  CommandPaletteController palette;
  std::vector<std::string> chosen;
  palette.onHistory = [&chosen](const PaletteItem& item) { chosen.push_back(item.title); };
  PaletteSources sources;
  sources.history = {{"h1", "Ring Anna", std::chrono::system_clock::now()}};
  palette.show(sources);
  ASSERT_TRUE(palette.window());
  const auto rows = [&] {
    std::vector<QAccessibleInterface*> found;
    auto* results = palette.window()->findChild<QWidget*>(QStringLiteral("paletteResults"));
    QAccessibleInterface* list = results ? QAccessible::queryAccessibleInterface(results) : nullptr;
    if (!list) return found;
    EXPECT_EQ(list->role(), QAccessible::List);
    for (int i = 0; i < list->childCount(); ++i) found.push_back(list->child(i));
    return found;
  };
  const auto selectedTitles = [&] {
    QStringList titles;
    for (QAccessibleInterface* row : rows())
      if (row && row->role() == QAccessible::ListItem && row->state().selected) titles << row->text(QAccessible::Name);
    return titles.join(QLatin1Char('|')).toStdString();
  };
  std::vector<QAccessibleInterface*> first = rows();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front()->role(), QAccessible::Heading);
  size_t items = 0;
  QAccessibleInterface* ring = nullptr;
  for (QAccessibleInterface* row : first) {
    if (row->role() != QAccessible::ListItem) continue;
    ++items;
    if (row->text(QAccessible::Name) == QStringLiteral("Ring Anna")) ring = row;
  }
  EXPECT_EQ(items, palette.selection().filtered().size());
  ASSERT_TRUE(palette.selection().current());
  EXPECT_EQ(selectedTitles(), palette.selection().current()->title);
  // The highlighted row is a list's selected row: nothing in the list is a thing to check.
  for (QAccessibleInterface* row : first) {
    SCOPED_TRACE(row->text(QAccessible::Name).toStdString());
    EXPECT_FALSE(row->state().checkable);
    EXPECT_FALSE(row->state().checked);
  }
  QTest::keyClick(palette.window()->findChild<QLineEdit*>(QStringLiteral("paletteSearch")), Qt::Key_Down);
  ASSERT_TRUE(palette.selection().current());
  EXPECT_EQ(selectedTitles(), palette.selection().current()->title);
  // The focus stays in the field, so the row the arrow reached is told as it is reached.
  auto* told = palette.window()->findChild<QWidget*>(QStringLiteral("screenReaderAnnouncer"));
  ASSERT_TRUE(told) << "Down said nothing";
  EXPECT_EQ(told->accessibleName().remove(QChar(0x200B)).toStdString(), palette.selection().current()->title);
  ring = nullptr;
  for (QAccessibleInterface* row : rows())
    if (row->role() == QAccessible::ListItem && row->text(QAccessible::Name) == QStringLiteral("Ring Anna")) ring = row;
  ASSERT_TRUE(ring);
  ASSERT_TRUE(ring->actionInterface());
  ring->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(chosen, std::vector<std::string>{"Ring Anna"});
  EXPECT_FALSE(palette.isOpen());
}

TEST(CommandPaletteFrame, UpperMiddleOfTheScreenAndWhollyOnIt) {
  struct Case {
    const char* name;
    QRect available, frame;
  };
  const Case cases[] = {
      // Centred across, lower edge a tenth of the height above the middle.
      {"a tall screen", QRect(0, 0, 1440, 1600), QRect(440, 799 - 160 - 420, 560, 420)},
      {"a second screen to the right", QRect(1440, 0, 1920, 1200), QRect(2399 + 1 - 280, 599 - 120 - 420, 560, 420)},
      // Where the rule would start it above the top, it starts just below the top instead.
      {"875 visible", QRect(0, 0, 1440, 875), QRect(440, 24, 560, 420)},
      {"below a top panel", QRect(0, 28, 1280, 700), QRect(360, 52, 560, 420)},
      {"shorter than the card", QRect(0, 0, 800, 400), QRect(120, 0, 560, 420)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect frame = commandPaletteFrame(c.available);
    EXPECT_EQ(frame, c.frame);
    EXPECT_GE(frame.top(), c.available.top());
  }
}

TEST_P(Views, QuestionToastsWaitForTheirAnswer) {
  PillWindow pill(m_defaults.get());
  pill.present();
  std::vector<std::string> events;
  PillToastOptions question;
  question.title = "Turn on Local Mode?";
  question.message = "Dictations then stay on this computer; modes that use the cloud are off.";
  question.actions = {{"Not now", false, [&] { events.push_back("later"); }},
                      {"Turn On", true, [&] { events.push_back("on"); }}};
  ASSERT_TRUE(pill.showToast(question));
  PillToast* toast = pill.toast();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->width(), 320);
  save(render(toast), "pill-toast-question");
  // A notice that comes meanwhile waits behind the question, which stays.
  EXPECT_TRUE(pill.showToast(PillToastOptions{"The microphone stopped", "The recording was kept.", 2.0}));
  EXPECT_EQ(pill.toast(), toast);
  EXPECT_EQ(pill.waitingToasts(), 1u);
  // What cannot wait: a question with a time of its own, and a line of work under way, which
  // would be old news once the question is answered.
  PillToastOptions timed;
  timed.title = "Use Email in Notes?";
  timed.duration = 12;
  timed.actions = {{"Always", true, [] {}}};
  EXPECT_FALSE(pill.showToast(timed));
  EXPECT_FALSE(pill.showToast(PillToastOptions{"Translating to English…", "", 30.0}));
  EXPECT_EQ(pill.waitingToasts(), 1u);
  // The primary button sits at the right edge; a click dismisses, then runs the handler.
  QWidget* primary = toast->childAt(QPoint(300, toast->height() - 20));
  ASSERT_TRUE(primary);
  QTest::mouseClick(primary, Qt::LeftButton, {}, primary->mapFrom(toast, QPoint(300, toast->height() - 20)));
  EXPECT_EQ(events, std::vector<std::string>{"on"});
  // Then the notice comes, for its own time.
  ASSERT_TRUE(eventually([&] { return pill.toast() != nullptr; }, 2000));
  EXPECT_EQ(pill.toast()->title(), "The microphone stopped");
  EXPECT_FALSE(pill.toastAwaitsAnswer());
  EXPECT_TRUE(pill.showToast(PillToastOptions{"Copied", "", 2.0}));
  EXPECT_EQ(pill.toast()->title(), "Copied") << "a plain notice is replaced as ever";

  // A question that waits for the user, as the one of a taken key does, waits behind another.
  pill.dismissToast();
  ASSERT_TRUE(pill.showToast(question));
  PillToastOptions taken;
  taken.title = "Ctrl + Alt + Z is taken";
  taken.actions = {{"Choose Keys…", true, [] {}}};
  EXPECT_TRUE(pill.showToast(taken));
  pill.toast()->dismiss();
  ASSERT_TRUE(eventually([&] { return pill.toast() != nullptr; }, 2000));
  EXPECT_EQ(pill.toast()->title(), "Ctrl + Alt + Z is taken");
  EXPECT_TRUE(pill.toastAwaitsAnswer());
  // A toast ended by its title goes, waiting or shown; another stays.
  EXPECT_TRUE(pill.showToast(PillToastOptions{"The audio system isn't answering", "", 2.0}));
  pill.dismissToast("The audio system isn't answering");
  EXPECT_EQ(pill.waitingToasts(), 0u);
  pill.dismissToast("Copied");
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Ctrl + Alt + Z is taken");
  pill.dismissToast("Ctrl + Alt + Z is taken");
  EXPECT_FALSE(pill.toast());
}

TEST_P(Views, ANoticeStaysUpAndLaterToastsWaitTheirTurn) {
  PillWindow pill(m_defaults.get());
  pill.present();
  // The desktop had no notification server, so the pill carries the notice.
  PillToastOptions notice;
  notice.title = "Dorvu's key was lost";
  notice.message =
      "The keyring no longer has the key Dorvu sealed its records with, so your dictation history and 1 transcript "
      "were set aside in Dorvu's folder; nothing was deleted. 1 transcript is no longer in the library; its folder "
      "is 7CB5C6C2-465F-489B-9421-0A800B506D17.";
  notice.duration = 60;
  notice.holds = true;
  notice.showsSymbol = false;
  ASSERT_TRUE(pill.showToast(notice));
  PillToast* shown = pill.toast();
  ASSERT_TRUE(shown);
  save(render(shown), "pill-toast-notice");

  EXPECT_TRUE(pill.showToast(PillToastOptions{"Copied", "", 2.0}));
  EXPECT_EQ(pill.toast(), shown) << "a later toast replaced the notice";
  PillToastOptions question;
  question.title = "Turn on Local Mode?";
  question.actions = {{"Turn On", true, [] {}}};
  EXPECT_FALSE(pill.showToast(question)) << "a question cannot wait, so it is refused";
  // A burst keeps the newest few behind the notice.
  for (int i = 0; i < 6; ++i) pill.showToast(PillToastOptions{"Burst " + std::to_string(i), "", 2.0});
  EXPECT_EQ(pill.waitingToasts(), 4u);

  shown->dismiss();  // its close button, or its time
  ASSERT_TRUE(eventually([&] { return pill.toast() != nullptr; }, 2000));
  EXPECT_EQ(pill.toast()->title(), "Burst 2");
  EXPECT_EQ(pill.waitingToasts(), 3u);
  // Ending the toast on screen brings the next that waits.
  pill.dismissToast();
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Burst 3");
}

// A plain toast tells of its moment: the paste that failed. Behind a notice it waits no longer than
// its own time would have run; past that it is dropped, not shown minutes late, while a notice
// behind it still comes, for its full time. The notice on screen keeps its readable length.
TEST_P(Views, AToastThatCanNoLongerBeShownWithItsDictationIsDropped) {
  struct Case {
    const char* name;
    double noticeUpFor;  // seconds the first notice stands before it goes
    bool plainShown;
  };
  const Case cases[] = {
      {"the notice goes within the toast's time", 1, true},
      {"the notice goes after the toast's time", 6, false},
      {"the notice goes after minutes", 180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillWindow pill(m_defaults.get());
    auto t = std::chrono::steady_clock::now();
    pill.now = [&t] { return t; };
    pill.present();
    PillToastOptions notice;
    notice.title = "Dorvu couldn't save your settings";
    notice.message = "The disk is full.";
    notice.duration = 15;
    notice.holds = true;
    ASSERT_TRUE(pill.showToast(notice));
    PillToast* standing = pill.toast();
    ASSERT_TRUE(standing);
    ASSERT_TRUE(
        pill.showToast(PillToastOptions{"Couldn't auto-paste: Ctrl+V manually", "The text is in the history.", 4.0}));
    PillToastOptions later = notice;
    later.title = "The disk is full";
    ASSERT_TRUE(pill.showToast(later));
    EXPECT_EQ(pill.toast(), standing) << "the notice did not keep its time";
    EXPECT_EQ(pill.waitingToasts(), 2u);
    t += std::chrono::milliseconds(int64_t(c.noticeUpFor * 1000));
    standing->dismiss();
    ASSERT_TRUE(eventually([&] { return pill.toast() != nullptr; }, 2000));
    if (c.plainShown) {
      EXPECT_EQ(pill.toast()->title(), "Couldn't auto-paste: Ctrl+V manually");
      pill.dismissToast();
      ASSERT_TRUE(pill.toast());
    }
    EXPECT_EQ(pill.toast()->title(), "The disk is full") << "the notice behind did not come";
    EXPECT_EQ(pill.waitingToasts(), 0u);
    pill.dismissToast();
  }
}

// A notice that grew while it waited behind another, or while it was up, is read once as it now
// stands: its older form is not shown after it.
TEST_P(Views, ATaggedNoticeTakesThePlaceOfItsOlderForm) {
  PillWindow pill(m_defaults.get());
  pill.present();
  const auto notice = [](const std::string& title, const std::string& tag) {
    PillToastOptions o;
    o.title = title;
    o.message = "The disk is full.";
    o.duration = 60;
    o.holds = true;
    o.tag = tag;
    return o;
  };
  ASSERT_TRUE(pill.showToast(notice("The disk is full", "")));
  PillToast* standing = pill.toast();
  ASSERT_TRUE(standing);
  ASSERT_TRUE(pill.showToast(notice("Dorvu couldn't save your settings", "unsaved")));
  ASSERT_TRUE(pill.showToast(PillToastOptions{"Copied", "", 2.0}));
  ASSERT_TRUE(pill.showToast(notice("Dorvu couldn't save your settings and your dictation history", "unsaved")));
  EXPECT_EQ(pill.toast(), standing) << "the notice on screen stays";
  EXPECT_EQ(pill.waitingToasts(), 2u) << "the grown notice took its older form's place";

  standing->dismiss();
  ASSERT_TRUE(eventually([&] { return pill.toast() != nullptr; }, 2000));
  EXPECT_EQ(pill.toast()->title(), "Dorvu couldn't save your settings and your dictation history");
  // On screen, too, the grown form replaces it, and what waits keeps waiting.
  ASSERT_TRUE(
      pill.showToast(notice("Dorvu couldn't save your settings, your dictation history and your projects", "unsaved")));
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Dorvu couldn't save your settings, your dictation history and your projects");
  EXPECT_EQ(pill.waitingToasts(), 1u);
  pill.dismissToast();
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title(), "Copied");
}

// A toast fades in over 0.18 s and out over 0.3 s before its window closes; under reduced
// motion it comes and goes at once. Its close mark, "Dismiss" to a screen reader, brightens
// under the pointer.
TEST_P(Views, ToastsFadeInAndOutAndTheirCloseMarkBrightensUnderThePointer) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    m_defaults->set("debugReduceMotion", reduced);
    PillToastOptions options{"Copied", "", std::nullopt};
    auto* toast = new PillToast(options, nullptr);
    QPointer<PillToast> alive = toast;
    int dismissed = 0;
    toast->onDismiss = [&dismissed] { ++dismissed; };
    toast->present();
    if (reduced) {
      EXPECT_FALSE(toast->fade());
      EXPECT_DOUBLE_EQ(toast->windowOpacity(), 1.0);
    } else {
      ASSERT_TRUE(toast->fade());
      EXPECT_EQ(toast->fade()->duration(), 180);
      EXPECT_EQ(toast->fade()->endValue().toDouble(), 1.0);
      EXPECT_EQ(toast->fade()->propertyName(), QByteArray("windowOpacity"));
      EXPECT_EQ(toast->fade()->state(), QAbstractAnimation::Running);
    }

    QWidget* close = toast->closeButton();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Dismiss"));
    EXPECT_EQ(close->geometry(), QRect(toast->width() - 24, 6, 18, 18));
    EXPECT_DOUBLE_EQ(close->property("inkAlpha").toDouble(), 0.45);
    QEnterEvent enter(QPointF(9, 9), QPointF(9, 9), close->mapToGlobal(QPointF(9, 9)));
    QApplication::sendEvent(close, &enter);
    EXPECT_DOUBLE_EQ(close->property("inkAlpha").toDouble(), 0.95);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    EXPECT_DOUBLE_EQ(close->property("inkAlpha").toDouble(), 0.45);

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    if (reduced) {
      ASSERT_TRUE(eventually([&] { return alive.isNull(); }, 2000)) << "closed at once";
      continue;
    }
    ASSERT_TRUE(alive);
    ASSERT_TRUE(toast->fade());
    EXPECT_EQ(toast->fade()->duration(), 300);
    EXPECT_EQ(toast->fade()->endValue().toDouble(), 0.0);
    EXPECT_TRUE(toast->isVisible()) << "still fading";
    toast->dismiss();
    EXPECT_EQ(dismissed, 1) << "a second dismissal does nothing";
    ASSERT_TRUE(eventually([&] { return alive.isNull(); }, 3000)) << "the window closes once faded";
  }
  m_defaults->set("debugReduceMotion", true);
}

// A notice still fading out when its pill goes (the program ending) is gone with it, not left
// as a window nothing owns.
TEST_P(Views, AToastFadingOutWhenThePillGoesGoesWithIt) {
  m_defaults->set("debugReduceMotion", false);
  QPointer<PillToast> fading;
  {
    PillWindow pill(m_defaults.get());
    auto* toast = new PillToast(PillToastOptions{"Copied", "", std::nullopt}, &pill);
    fading = toast;
    toast->present();
    toast->dismiss();
    ASSERT_TRUE(fading);
    ASSERT_TRUE(toast->fade());
    EXPECT_EQ(toast->fade()->state(), QAbstractAnimation::Running) << "still fading as the pill goes";
  }
  EXPECT_TRUE(fading.isNull());
  m_defaults->set("debugReduceMotion", true);
}

TEST(PillToastLayout, SizesFromTheirParts) {
  PillToastOptions plain;
  plain.title = "Saved";
  auto a = pillToastLayout(plain, 0, 13);
  EXPECT_EQ(a.width, 280);
  EXPECT_EQ(a.height, 33);  // 9 + 15 + 9
  plain.actions.push_back({"Undo", true, {}});
  EXPECT_EQ(pillToastLayout(plain, 0, 13).height, 67);  // 34 + 9 + 15 + 9
  plain.titleSize = 16;
  EXPECT_EQ(pillToastLayout(plain, 0, 13).titleHeight, 20);
  plain.message = "long";
  EXPECT_EQ(pillToastLayout(plain, 500, 13).messageHeight, 78);  // never above six lines
  plain.showsSymbol = false;
  EXPECT_EQ(pillToastLayout(plain, 0, 13).textX, 14);
  // A notice in a notification's place keeps its whole text, on a wider card.
  PillToastOptions notice;
  notice.title = "Dorvu's key was lost";
  notice.message = "long";
  notice.holds = true;
  EXPECT_EQ(pillToastLayout(notice, 0, 13).width, 320);
  EXPECT_EQ(pillToastLayout(notice, 130, 13).messageHeight, 130);  // ten lines, not cut at six
}

// A title stays on one line, cut at its end when it is longer than its row; the card keeps its
// height. A notice standing in for a desktop notification wraps its title whole.
TEST(PillToastLayout, TitlesStayOnOneLineCutAtTheirEnd) {
  struct Case {
    const char* title;
    bool showsSymbol;
    bool holds;
    bool cut;
  };
  const Case cases[] = {
      {"Copied", true, false, false},
      // The paste's own titles show whole, with their instruction.
      {"Couldn't auto-paste: Ctrl+V manually", false, false, false},
      {"Couldn't auto-paste: Ctrl+Shift+V manually", false, false, false},
      {"Couldn't auto-paste: Ctrl+Shift+V manually, then carry on", false, false, true},
      {"The Kokoro voice (Mandarin) is ready, and reads the next Mandarin text", true, false, true},
      {"The Kokoro voice (Mandarin) is ready, and reads the next Mandarin text", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PillToastOptions options;
    options.title = c.title;
    options.message = "the hub is not reachable";
    options.showsSymbol = c.showsSymbol;
    options.holds = c.holds;
    PillToast toast(options, nullptr);
    const QFontMetrics title(pillToastTitleFont(options));
    const auto& l = toast.layout();
    const QString shown = toast.shownTitle();
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
    if (c.holds) {
      EXPECT_EQ(shown, toast.title());
      EXPECT_GE(l.titleHeight, 2 * title.lineSpacing()) << "a notice's title wraps";
    } else {
      EXPECT_EQ(l.titleWidth, l.width - 56);
      EXPECT_LE(title.horizontalAdvance(shown), l.titleWidth);
      EXPECT_EQ(l.titleHeight, 15) << "one line, whatever its length";
      if (!c.cut) {
        EXPECT_EQ(shown, toast.title());
      }
    }
    EXPECT_EQ(l.height, 9 + l.titleHeight + 3 + l.messageHeight + 9);
    EXPECT_EQ(toast.height(), l.height);
    if (c.cut) save(render(&toast), "pill-toast-long-title-" + QString::number(&c - cases));
  }
}

// A question's buttons are buttons to a screen reader too, named by their words; pressing one
// there ends the toast first and then answers, as a click does.
TEST(PillToastButtons, AScreenReaderFindsAndPressesEachAnswer) {
  std::vector<std::string> steps;
  PillToastOptions options;
  options.title = "Always use Email in Mail?";
  options.actions = {{"Not now", false, [&steps] { steps.push_back("Not now"); }},
                     {"Always", true, [&steps] { steps.push_back("Always"); }}};
  auto* toast = new PillToast(options, nullptr);
  QPointer<PillToast> alive = toast;
  toast->onDismiss = [&steps] { steps.push_back("dismissed"); };
  toast->present();
  QAccessibleInterface* card = QAccessible::queryAccessibleInterface(toast);
  ASSERT_TRUE(card);
  QAccessibleInterface* always = nullptr;
  QStringList buttons;
  for (int i = 0; i < card->childCount(); ++i) {
    QAccessibleInterface* child = card->child(i);
    if (!child || child->role() != QAccessible::Button) continue;
    buttons << child->text(QAccessible::Name);
    if (child->text(QAccessible::Name) == QStringLiteral("Always")) always = child;
  }
  EXPECT_EQ(buttons.join(QLatin1Char('|')).toStdString(), "Dismiss|Not now|Always");
  ASSERT_TRUE(always);
  ASSERT_TRUE(always->actionInterface());
  // The bus's press is a button's animated click: it comes a moment later.
  always->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(eventually([&] { return steps.size() == 2; }, 2000));
  EXPECT_EQ(steps, (std::vector<std::string>{"dismissed", "Always"}));
  // Each answer stands where it is drawn: right-aligned at 308, the last at the right edge.
  auto* button = toast->findChild<QAbstractButton*>(QStringLiteral("pillToastAction-1"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->geometry().right() + 1, 308);
  EXPECT_EQ(button->geometry().top(), toast->height() - 9 - 24);
  ASSERT_TRUE(eventually([&] { return alive.isNull(); }, 3000)) << "the toast stays after its answer";
}

// A screen reader meets a toast as a notification named by its title, with its title and its
// whole message as texts where they are drawn, even when the drawing cuts them.
TEST(PillToastScreenReader, ReadsTheTitleAndTheWholeMessage) {
  const QString longTitle = QStringLiteral("Dictation saved to history but not pasted anywhere at all");
  const QString longMessage = QStringLiteral("transcription ").repeated(60).trimmed();
  struct Case {
    QString title, message;
  };
  const Case cases[] = {{QStringLiteral("Copied"), QString()},
                        {QStringLiteral("Saved"), QStringLiteral("Paste it with Ctrl+V.")},
                        {longTitle, longMessage}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    PillToastOptions options;
    options.title = c.title.toStdString();
    options.message = c.message.toStdString();
    options.actions = {{"Undo", false, [] {}}};
    PillToast toast(options, nullptr);
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(&toast);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->role(), QAccessible::Notification);
    EXPECT_EQ(card->text(QAccessible::Name).toStdString(), c.title.toStdString());
    EXPECT_EQ(card->text(QAccessible::Description).toStdString(), c.message.toStdString());
    QStringList texts;
    for (int i = 0; i < card->childCount(); ++i) {
      QAccessibleInterface* child = card->child(i);
      if (child && child->role() == QAccessible::StaticText) texts << child->text(QAccessible::Name);
    }
    QStringList wanted{c.title};
    if (!c.message.isEmpty()) wanted << c.message;
    EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(), wanted.join(QLatin1Char('|')).toStdString());
    const auto& l = toast.layout();
    std::map<QString, QRect> placed;
    for (QLabel* text : toast.findChildren<QLabel*>()) placed[text->text()] = text->geometry();
    EXPECT_EQ(placed[c.title], QRect(l.textX, 9, l.titleWidth, l.titleHeight));
    if (!c.message.isEmpty()) {
      EXPECT_EQ(placed[c.message], QRect(l.textX, 9 + l.titleHeight + 3, l.messageWidth, l.messageHeight));
    }
    // The texts take no clicks: the card's background and the answers still get them.
    for (QLabel* text : toast.findChildren<QLabel*>())
      EXPECT_TRUE(text->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
}

// The leading mark: the symbol's image in a 16-point square at (11, 9), the check in a 14 by 15
// box at (12, 9) when no symbol is asked for or the symbol is unknown, both lower by the taller
// title's growth, and none when the toast shows no symbol. The toast draws its tint there and
// nowhere else before the text.
TEST(PillToastLayout, TheLeadingMarkFallsBackToTheCheckMark) {
  using Kind = PillToastMark::Kind;
  struct Case {
    std::string symbol;
    bool showsSymbol;
    double titleSize;
    Kind kind;
    QRect box;
  };
  const Case cases[] = {{"", true, 11, Kind::Check, QRect(12, 9, 14, 15)},
                        {"lock.fill", true, 11, Kind::Symbol, QRect(11, 9, 16, 16)},
                        {"exclamationmark.triangle.fill", true, 11, Kind::Symbol, QRect(11, 9, 16, 16)},
                        {"no.such.symbol", true, 11, Kind::Check, QRect(12, 9, 14, 15)},
                        {"lock.fill", true, 16, Kind::Symbol, QRect(11, 14, 16, 16)},
                        {"lock.fill", false, 11, Kind::None, QRect()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol + " " + std::to_string(c.titleSize));
    PillToastOptions options;
    options.title = "Saved";
    options.symbol = c.symbol;
    options.showsSymbol = c.showsSymbol;
    options.titleSize = c.titleSize;
    options.tint = Tint::of(Swatch::clay);
    PillToast toast(options, nullptr);
    const PillToastMark mark = toast.mark();
    EXPECT_EQ(mark.kind, c.kind);
    EXPECT_EQ(mark.box, c.box);
    if (c.kind == Kind::Symbol) {
      EXPECT_EQ(mark.symbol, c.symbol);
    }
    EXPECT_EQ(toast.layout().textX, c.showsSymbol ? 30 : 14);
    // Where the tint shows left of the text: inside the mark's box only.
    const QImage card = toast.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor tint = Theme::shared().color(Swatch::clay);
    int inside = 0, outside = 0;
    for (int y = 0; y < card.height(); ++y)
      for (int x = 0; x < toast.layout().textX - 2; ++x) {
        const QColor px = card.pixelColor(x, y);
        const bool tinted =
            std::abs(px.red() - tint.red()) + std::abs(px.green() - tint.green()) + std::abs(px.blue() - tint.blue()) <
            60;
        if (tinted) ++(c.box.contains(x, y) ? inside : outside);
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(inside > 0, c.kind != Kind::None);
  }
}

// A message shows at most four lines, the fourth cut at its end; a notice up to sixteen.
// The height kept for it never exceeds six lines.
TEST(PillToastLayout, AMessageShowsAtMostFourLines) {
  const QString word = QStringLiteral("transcription ");
  struct Case {
    int words;
    bool holds;
    int lines;
    bool cut;
  };
  const Case cases[] = {{1, false, 1, false}, {6, false, 2, false}, {60, false, 4, true}, {60, true, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    PillToastOptions options;
    options.title = "Saved";
    options.message = word.repeated(c.words).trimmed().toStdString();
    options.holds = c.holds;
    PillToast toast(options, nullptr);
    const QStringList lines = toast.shownMessage();
    EXPECT_EQ(lines.size(), c.lines) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.cut) << lines.last().toStdString();
    const QFontMetrics metrics(pillToastMessageFont());
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), toast.layout().messageWidth);
    if (!c.holds) {
      EXPECT_LE(toast.layout().messageHeight, 6 * metrics.lineSpacing());
    }
    if (c.cut && !c.holds) save(render(&toast), "pill-toast-four-lines");
  }
  EXPECT_EQ(pillToastMessageLines(QStringLiteral("one\ntwo"), pillToastMessageFont(), 200, 4),
            (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

INSTANTIATE_TEST_SUITE_P(Appearances, Views, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Dark ? "Dark" : "Light"; });

TEST(TrayIconLooks, ColourCoversOnlyTheMarkAndThePulseSwings) {
  const int side = 64;
  const QImage plain = trayIconPixmap(TrayLook::Plain, side).toImage();
  const QImage amber = trayIconPixmap(TrayLook::Blocked, side).toImage();
  const QImage red = trayIconPixmap(TrayLook::Recording, side).toImage();
  const QImage faded = trayIconPixmap(TrayLook::Pulsing, side, 0.4).toImage();
  // The corner outside the rounded tile, a point between two bars, and the middle of a bar.
  const QPoint corner(0, 0), tile(side / 2, side / 2), middle(side * 5 / 12, side / 2);
  for (const QImage* image : {&plain, &amber, &red, &faded}) EXPECT_EQ(qAlpha(image->pixel(corner)), 0);
  EXPECT_EQ(amber.pixel(middle), QColor::fromRgbF(0.85f, 0.6f, 0.25f).rgb());
  EXPECT_EQ(red.pixel(middle), QColor(0xFF, 0x3B, 0x30).rgb());
  EXPECT_EQ(QColor(amber.pixel(tile)), QColor(plain.pixel(tile))) << "only the bars take the colour";
  EXPECT_NE(QColor(amber.pixel(middle)), QColor(plain.pixel(middle)));
  EXPECT_EQ(QColor(plain.pixel(middle)).rgb(),
            QColor(trayIconPixmap(TrayLook::Pulsing, side).toImage().pixel(middle)).rgb())
      << "the pulse starts from the plain picture";
  EXPECT_NEAR(qAlpha(faded.pixel(middle)), 0.4 * 255, 2);
  EXPECT_DOUBLE_EQ(nextPulseTarget(1.0), 0.4);
  EXPECT_DOUBLE_EQ(nextPulseTarget(0.71), 0.4);
  EXPECT_DOUBLE_EQ(nextPulseTarget(0.7), 1.0);
  EXPECT_DOUBLE_EQ(nextPulseTarget(0.4), 1.0);
  if (!qgetenv("DORVU_VIEW_PNG_DIR").isEmpty()) {
    QImage strip(side * 4, side, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    int x = 0;
    for (const QImage* image : {&plain, &amber, &red, &faded}) painter.drawImage(x++ * side, 0, *image);
    painter.end();
    ASSERT_TRUE(strip.save(QString::fromUtf8(qgetenv("DORVU_VIEW_PNG_DIR")) + "/tray-icons.png"));
  }
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
