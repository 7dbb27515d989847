// Kit pieces pages build with, drawn without a display.
// GLib's headers before Qt's: Qt's keyword macros would rename the fields they declare.
#include "support/fake_portal.h"

#include "ui/kit/components.h"
#include "ui/kit/qt_own_texts.h"
#include "platform/interface_text.h"
#include "ui/kit/recording_dot.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPixmap>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <unistd.h>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QMessageBox>
#include <QVariantAnimation>
#include <QGraphicsEffect>
#include <QPropertyAnimation>
#include <QPointer>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

#include <cstdlib>

#include "qt_test_main.h"
#include "support/accessible_walk.h"
#include "ui/view_pictures.h"

#include "ui/interface.h"
#include "ui/kit/app_icon.h"
#include "ui/kit/folder_panel.h"
#include "ui/kit/links.h"
#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"
#include "ui/main/status_panel.h"
#include "ui/main/status_panel_model.h"
#include "ui/modes/mode_widgets.h"
#include "ui/notes/notes_view.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/pill/pill_popup_menu.h"
#include "meeting/setting_keys.h"
#include "ui/transcribe/meetings_calendar_view.h"
#include "support/temp_dir.h"
#include "ui/kit/floating_cover.h"
#include "ui/kit/reachable_popup.h"
#include "ui/kit/kit_alert.h"
#include "ui/kit/text_focus.h"
#include "ui/kit/tokens.h"
#include "platform/user_defaults.h"

namespace dorvu::ui {
namespace {

// Qt's standard buttons take the interface's language from the program's catalogue, whatever
// Qt's own translations hold.
TEST(QtOwnTexts, StandardButtonsFollowTheInterfacesLanguage) {
  installQtOwnTexts();
  auto buttonTexts = [] {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Cancel | QMessageBox::Close | QMessageBox::Save);
    QStringList texts;
    for (auto* b : box.buttons()) texts << b->text();
    texts.sort();
    return texts;
  };
  dorvu::interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  EXPECT_EQ(buttonTexts(), (QStringList{"Avbryt", "Spara", QString::fromUtf8("St\u00e4ng")}));
  dorvu::interface_text::use("en", {});
  EXPECT_EQ(buttonTexts(), (QStringList{"Cancel", "Close", "Save"}));
}

// The file dialog and a text field's menu are Qt's own; in a Swedish interface they speak Swedish
// from the program's catalogue, whatever Qt's own translations hold (none here).
TEST(QtOwnTexts, TheFileDialogAndATextFieldsMenuAreSwedish) {
  installQtOwnTexts();
  dorvu::interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  {
    QFileDialog dialog(nullptr, QStringLiteral("Välj filer"), QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QApplication::processEvents();
    auto label = [&](const char* name) {
      auto* l = dialog.findChild<QLabel*>(QString::fromLatin1(name));
      return l ? l->text() : QString();
    };
    EXPECT_EQ(label("lookInLabel"), QString::fromUtf8("Leta i:"));
    EXPECT_EQ(label("fileNameLabel"), QString::fromUtf8("Fil&namn:"));
    EXPECT_EQ(label("fileTypeLabel"), QString::fromUtf8("Filtyp:"));
    QStringList buttons;
    for (auto* b : dialog.findChildren<QDialogButtonBox*>().value(0)->buttons()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(QString::fromUtf8("&Öppna"))) << buttons.join(", ").toStdString();
    EXPECT_TRUE(buttons.contains(QString::fromUtf8("Avbryt"))) << buttons.join(", ").toStdString();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(tree);
    QStringList columns;
    for (int c = 0; c < tree->model()->columnCount(); ++c)
      columns << tree->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(columns, (QStringList{"Namn", "Storlek", "Typ", QString::fromUtf8("Ändringsdatum")}));
    auto* back = dialog.findChild<QToolButton*>(QStringLiteral("backButton"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toolTip(), QString::fromUtf8("Bakåt"));
  }
  // The menus carry their keys in their texts, the modifiers named as the catalogue names them.
  QLineEdit field(QStringLiteral("text"));
  std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  QStringList entries;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) entries << a->text();
  for (const char* wanted : {"&Ångra\tCtrl+Z", "Klipp &ut\tCtrl+X", "&Kopiera\tCtrl+C", "Klistra &in\tCtrl+V",
                             "Ta bort", "Markera allt\tCtrl+A"})
    EXPECT_TRUE(entries.contains(QString::fromUtf8(wanted))) << wanted << " in " << entries.join(" | ").toStdString();
  EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z).toString(QKeySequence::NativeText),
            QString::fromUtf8("Ctrl+Skift+Z"));
  QPlainTextEdit text(QStringLiteral("text"));
  std::unique_ptr<QMenu> textMenu(text.createStandardContextMenu());
  QStringList textEntries;
  for (QAction* a : textMenu->actions()) textEntries << a->text();
  EXPECT_TRUE(textEntries.contains(QString::fromUtf8("Klipp &ut\tCtrl+X"))) << textEntries.join(" | ").toStdString();
  dorvu::interface_text::use("en", {});
  std::unique_ptr<QMenu> english(field.createStandardContextMenu());
  EXPECT_EQ(english->actions().value(0)->text(), "&Undo\tCtrl+Z");
}

TEST(Links, GuidesByCloud) {
  EXPECT_EQ(Links::guide(CloudKind::SharePoint), Links::guide(CloudKind::OneDrive));
  EXPECT_EQ(Links::guide(std::nullopt).first, "Use them in Obsidian or a local AI");
  EXPECT_EQ(Links::guide(std::nullopt).second, Links::filesGuide);
  EXPECT_TRUE(Links::guide(CloudKind::GoogleDrive).second.ends_with("/en/transcripts-as-files/gemini"));
  EXPECT_EQ(Links::guide(CloudKind::ICloud).first, "Use them with ChatGPT or Claude");
  EXPECT_TRUE(Links::roadmap.ends_with("/roadmap"));
}

TEST(CardGrid, ColumnsByDensity) {
  struct Case {
    double width;
    int phrase, word;
  };
  const Case cases[] = {{200, 1, 1}, {330, 1, 1}, {508, 1, 2}, {668, 2, 2}, {1030, 3, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(cardGridColumns(c.width, CardDensity::Phrase), c.phrase) << c.width;
    EXPECT_EQ(cardGridColumns(c.width, CardDensity::Word), c.word) << c.width;
    EXPECT_GE(cardGridColumns(c.width, CardDensity::Word), cardGridColumns(c.width, CardDensity::Phrase));
  }
}

TEST(CardGrid, RowsShareTheTallestHeight) {
  CardGrid grid(CardDensity::Word);
  auto* tall = new QWidget;
  tall->setMinimumHeight(80);
  auto* small = new QWidget;
  grid.addCard(tall);
  grid.addCard(small);
  grid.resize(600, grid.heightForWidth(600));
  grid.show();
  EXPECT_EQ(grid.heightForWidth(600), 80);
  EXPECT_EQ(grid.columns(), 2);
  EXPECT_EQ(small->height(), tall->height());
  EXPECT_EQ(small->x(), tall->width() + 8);
}

TEST(Cards, HoverActionsAndDoubleClick) {
  int edits = 0, deletes = 0;
  DorvuCard::Options options;
  options.title = "Kubernetes";
  options.subtitle = "→ k8s";
  options.help = "Replaced as you dictate";
  options.onDelete = [&] { ++deletes; };
  DorvuCard card(options, new CardMonogram("åsa", Tint::of(Swatch::clay), false), nullptr);
  card.resize(320, 44);
  EXPECT_EQ(card.toolTip(), "Kubernetes\nReplaced as you dictate");
  QTest::mouseDClick(&card, Qt::LeftButton);
  EXPECT_EQ(edits, 0);  // no edit action: a double click does nothing
  auto* actions = card.findChild<QWidget*>("cardActions");
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->findChildren<QAbstractButton*>().size(), 1);  // only the trash
  EXPECT_EQ(card.findChild<CardMonogram*>()->letter(), "Å");

  options.onEdit = [&] { ++edits; };
  DorvuCard editable(options, nullptr, nullptr);
  QTest::mouseDClick(&editable, Qt::LeftButton);
  EXPECT_EQ(edits, 1);
  (void)deletes;
}

TEST(StatePill, FlipsOncePerClick) {
  std::vector<bool> seen;
  StatePill pill("Dictionary entry", "On", "Off", true, [&](bool on) { seen.push_back(on); });
  EXPECT_EQ(pill.toolTip(), "Turn off");
  pill.click();
  pill.click();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_GE(pill.sizeHint().width(), 56);
}

// A screen reader hears the pill as a switch that is checked or not, with the word it shows.
TEST(StatePill, AScreenReaderHearsItsState) {
  StatePill pill("Enable Take a note", "On", "Off", true, [](bool) {});
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&pill);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->text(QAccessible::Name), "Enable Take a note");
    EXPECT_TRUE(face->state().checkable);
    EXPECT_EQ(bool(face->state().checked), on);
    EXPECT_EQ(face->text(QAccessible::Description), on ? "On" : "Off");
    EXPECT_EQ(pill.isOn(), on);
    pill.click();
  }
}

TEST(InfoButton, PopoverIs220WideAndWraps) {
  InfoButton info(QString("A long explanation. ").repeated(12));
  info.show();
  info.click();
  ASSERT_TRUE(info.popover());
  EXPECT_EQ(info.popover()->width(), 220);
  EXPECT_GT(info.popover()->height(), 60);
  InfoButton empty("");
  empty.click();
  EXPECT_EQ(empty.popover()->width(), 220);
}

// Panels that open over a control: a screen reader walking the program's tree meets them and what
// they hold, and they still close as a pop-up does, handing the focus back.
struct OpenedPanel {
  std::shared_ptr<void> owner;  // whatever keeps the panel open
  QWidget* outside = nullptr;   // a widget beside the panel a press can land on
  QPointer<QWidget> panel;
  QPointer<QWidget> control;
  QWidget* focusBack = nullptr;  // where the focus returns once the panel closes, if anywhere
};

struct PanelCase {
  const char* name;
  std::function<OpenedPanel()> open;
};
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

// A meeting of the calendar's day nobody recorded, with its popover opened by a click on it; the
// transcripts are the page's, kept as long as the panel.
OpenedPanel openCalendarMeetingAmong(std::vector<Transcript> transcripts) {
  struct Open {
    dorvu::test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    std::vector<Transcript> transcripts;
    ProjectLibrary library{dir / "projects.json", [] { return std::optional(crypto::SymmetricKey{}); }};
    std::unique_ptr<MeetingsCalendarView> view;
  };
  auto open = std::make_shared<Open>();
  open->transcripts = std::move(transcripts);
  open->defaults.put(settings::kMeetingNameFromCalendar, true);
  transcripts::DayCalendar calendar;
  calendar.zone = TimeZone::fixed(0);
  const Date now = Date::fromUnix(1741953600);  // 14 March 2025, noon
  CalendarEvent planned;
  planned.id = "p1";
  planned.title = "Budget sync";
  planned.start = now.unixSeconds() + 3600;
  planned.end = planned.start + 1800;
  open->view = std::make_unique<MeetingsCalendarView>(MeetingsCalendarView::Deps{
      open->defaults,
      calendar,
      [now] { return now; },
      [planned](double, double, std::function<void(std::vector<CalendarEvent>)> done) { done({planned}); },
      [] { return true; },
      [] {},
      {},
      {}});
  open->view->resize(400, 700);
  std::vector<const Transcript*> shown;
  for (const Transcript& t : open->transcripts) shown.push_back(&t);
  open->view->show(shown, std::nullopt, std::nullopt, &open->library);
  open->view->QWidget::show();
  QWidget* event = nullptr;
  for (QWidget* row : open->view->dayRows())
    if (!event) event = row->findChild<QWidget*>(QStringLiteral("plannedEvent"));
  if (event) {
    QTest::mouseClick(event, Qt::LeftButton, {}, QPoint(4, 4));
  }
  QWidget* popover = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("lastTimePopover") && w->isVisible()) popover = w;
  QWidget* text = popover ? popover->findChild<QLabel*>() : nullptr;
  return OpenedPanel{open, open->view->grid(), popover, text};
}

OpenedPanel openCalendarMeeting() { return openCalendarMeetingAmong({}); }

class PanelsOverControls : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelsOverControls, AScreenReaderReachesThemAndTheyCloseAsAPopUp) {
  const Appearance before = Theme::shared().appearance();
  // Escape in the light appearance, a press outside in the dark one: each drawn as it opened.
  for (const auto& [closing, appearance] :
       {std::pair{"escape", Appearance::Light}, std::pair{"press outside", Appearance::Dark}}) {
    SCOPED_TRACE(closing);
    Theme::shared().setAppearance(appearance);
    OpenedPanel opened = GetParam().open();
    ASSERT_TRUE(opened.panel);
    ASSERT_TRUE(opened.control);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.panel && opened.panel->isVisible(); }, 2000));
    test::saveViewPicture(opened.panel, QStringLiteral("panel-") + QString::fromUtf8(GetParam().name),
                          test::desktopBackdrop());
    EXPECT_TRUE(dorvu::test::reachedFromApplication(opened.panel));
    EXPECT_TRUE(dorvu::test::reachedFromApplication(opened.control));
    if (std::string(closing) == "escape") {
      QTest::keyClick(opened.panel->focusWidget() ? opened.panel->focusWidget() : opened.panel.data(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(opened.outside, Qt::LeftButton, {}, QPoint(2, 2));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.panel || !opened.panel->isVisible(); }, 2000));
    if (opened.focusBack) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == opened.focusBack; }, 2000));
    }
  }
  Theme::shared().setAppearance(before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PanelsOverControls,
    ::testing::Values(
        PanelCase{"InfoPopover",
                  [] {
                    auto* info = new InfoButton(QStringLiteral("What this does."));
                    info->resize(20, 20);
                    info->show();
                    info->click();
                    QWidget* popover = info->popover();
                    QWidget* label = popover ? popover->findChild<QLabel*>() : nullptr;
                    return OpenedPanel{std::shared_ptr<QWidget>(info), info, popover, label};
                  }},
        PanelCase{"ModeSymbolPicker",
                  [] {
                    auto* symbol = new modes::ModeSymbolButton("ladybug", ModeAccent::Purple, nullptr);
                    symbol->show();
                    symbol->setFocus();
                    symbol->openPicker();
                    QWidget* picker = symbol->picker();
                    QWidget* cell = picker ? picker->findChild<QWidget*>(QStringLiteral("symbol.ladybug")) : nullptr;
                    return OpenedPanel{std::shared_ptr<QWidget>(symbol), symbol, picker, cell, symbol};
                  }},
        PanelCase{"TranscriptPopover",
                  [] {
                    auto* owner = new QWidget;
                    owner->resize(200, 100);
                    owner->show();
                    auto* name = new QLineEdit;
                    name->setAccessibleName(QStringLiteral("Speaker name"));
                    QWidget* popover =
                        showPopover(owner, name, QRect(owner->mapToGlobal(QPoint(10, 10)), QSize(20, 20)));
                    return OpenedPanel{std::shared_ptr<QWidget>(owner), owner, popover, name};
                  }},
        PanelCase{"NotesQuote",
                  [] {
                    auto* owner = new QWidget;
                    owner->resize(200, 100);
                    owner->show();
                    auto* quote = new NotesQuote(
                        "5:38.0", std::string("Anna"), "5:38", "We ship on Friday.", [] {}, owner);
                    quote->show();
                    return OpenedPanel{std::shared_ptr<QWidget>(owner), owner, quote, quote->playButton()};
                  }},
        PanelCase{"StatusPanel",
                  [] {
                    struct Open {
                      QWidget beside;
                      StatusPanelController panel;
                    };
                    auto open = std::make_shared<Open>();
                    open->beside.resize(40, 40);
                    open->beside.show();
                    StatusPanelInputs in;
                    in.keyCaps = [](std::string_view) { return std::vector<std::string>{}; };
                    open->panel.show(buildStatusPanelModel(in), QRect(1500, 0, 24, 24));
                    QWidget* window = open->panel.window();
                    QWidget* row = window ? window->findChild<QWidget*>(QStringLiteral("panelRow-settings")) : nullptr;
                    return OpenedPanel{open, &open->beside, window, row};
                  }},
        PanelCase{"PillMenu",
                  [] {
                    struct Open {
                      QWidget beside;
                      PillPopupMenu menu;
                    };
                    auto open = std::make_shared<Open>();
                    open->beside.resize(40, 40);
                    open->beside.show();
                    open->menu.show({{"English", {}, true, [] {}}, {"Svenska", {}, false, [] {}}},
                                    QRect(700, 900, 40, 18), 180);
                    // Its rows are painted: the menu itself is what a reader meets first (the rows
                    // are walked below).
                    QWidget* window = open->menu.window();
                    return OpenedPanel{open, &open->beside, window, window};
                  }},
        PanelCase{"CalendarMeeting", openCalendarMeeting}),
    [](const auto& info) { return std::string(info.param.name); });

// Pressing the meeting again closes its popover, as with a pop-up, and does not open a new one.
TEST(CalendarMeeting, PressingTheMeetingAgainClosesItsPopover) {
  OpenedPanel opened = openCalendarMeeting();
  ASSERT_TRUE(opened.panel);
  QWidget* event = opened.panel->parentWidget()->findChild<QWidget*>(QStringLiteral("plannedEvent"));
  ASSERT_TRUE(event);
  QTest::mouseClick(event, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.panel || !opened.panel->isVisible(); }, 2000));
  int open = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("lastTimePopover") && w->isVisible()) ++open;
  EXPECT_EQ(open, 0);
}

// The meeting is a button for the keyboard and a screen reader as well: Space and the reader's
// press open its popover, and the reader hears the row as it is seen, in one.
TEST(CalendarMeeting, TheKeyboardAndAScreenReaderOpenTheMeeting) {
  OpenedPanel opened = openCalendarMeeting();
  ASSERT_TRUE(opened.panel);
  auto* event =
      qobject_cast<QAbstractButton*>(opened.panel->parentWidget()->findChild<QWidget*>(QStringLiteral("plannedEvent")));
  ASSERT_TRUE(event);
  auto openPopovers = [] {
    std::vector<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("lastTimePopover") && w->isVisible()) open.push_back(w);
    return open;
  };
  auto closeAll = [&] {
    for (QWidget* w : openPopovers()) w->close();
    return QTest::qWaitFor([&] { return openPopovers().empty(); }, 2000);
  };
  ASSERT_TRUE(closeAll());
  EXPECT_TRUE(event->focusPolicy() & Qt::TabFocus) << "Tab reaches it";
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(event);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::Button);
  const QString name = reader->text(QAccessible::Name);
  EXPECT_TRUE(name.startsWith(QStringLiteral("Budget sync, ")) && name.endsWith(QStringLiteral(" · Coming up")))
      << name.toStdString();
  ASSERT_NE(reader->actionInterface(), nullptr);
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"Space",
       [&] {
         event->setFocus(Qt::TabFocusReason);
         QTest::keyClick(event, Qt::Key_Space);
       }},
      {"screen reader", [&] { reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); }},
  };
  for (const auto& [way, press] : ways) {
    SCOPED_TRACE(way);
    press();
    EXPECT_TRUE(QTest::qWaitFor([&] { return openPopovers().size() == 1; }, 2000));
    ASSERT_TRUE(closeAll());
  }
}

// The history mark takes no click of its own, so that a click on it opens the popover, but its
// hover help still shows there, and only there.
TEST(CalendarMeeting, TheHistoryMarkShowsItsHoverHelp) {
  Transcript earlier;
  earlier.title = "Budget sync";
  earlier.source = TranscriptSource::meeting();
  earlier.status.kind = TranscriptStatus::Kind::Done;
  earlier.createdAt = Date::fromUnix(1741953600 - 7 * 86400);
  earlier.duration = 1800;
  OpenedPanel opened = openCalendarMeetingAmong({earlier});
  ASSERT_TRUE(opened.panel);
  QWidget* event = opened.panel->parentWidget()->findChild<QWidget*>(QStringLiteral("plannedEvent"));
  ASSERT_TRUE(event);
  opened.panel->close();
  QWidget* mark = nullptr;
  for (QWidget* w : event->findChildren<QWidget*>())
    if (w->toolTip() == QStringLiteral("Where the last meeting left off")) mark = w;
  ASSERT_TRUE(mark) << "an earlier meeting of the same title shows the mark";
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(event)
                  ->text(QAccessible::Name)
                  .endsWith(QStringLiteral(", Where the last meeting left off")));
  const struct {
    const char* where;
    QPoint at;
    QString help;
  } cases[] = {
      {"on the title", QPoint(12, 10), QString()},
      {"on the mark", mark->geometry().center(), QStringLiteral("Where the last meeting left off")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    QHelpEvent help(QEvent::ToolTip, c.at, event->mapToGlobal(c.at));
    QApplication::sendEvent(event, &help);
    EXPECT_EQ(QToolTip::text(), c.help);
  }
  QToolTip::hideText();
}

TEST(ConfirmDeletion, DeleteAnswersYesAndEscapeNo) {
  auto answer = [](int key) {
    QTimer::singleShot(50, [key] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) QTest::keyClick(box, Qt::Key(key));
      }
    });
    return confirmDeletion("Delete this word?", "It is removed from every mode.");
  };
  EXPECT_TRUE(answer(Qt::Key_Return));
  EXPECT_FALSE(answer(Qt::Key_Escape));
}

// Removing a downloaded model takes a deliberate choice: Return and Escape both keep it.
TEST(ConfirmRemoval, OnlyChoosingRemoveRemoves) {
  const struct {
    const char* answer;
    std::function<void(QMessageBox*)> give;
    bool removes;
  } cases[] = {
      {"Return", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
      {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
      {"a click on Remove",
       [](QMessageBox* box) {
         for (QAbstractButton* b : box->buttons())
           if (b->text() == QStringLiteral("Remove")) b->click();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    QStringList buttons;
    QTimer::singleShot(50, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        c.give(box);
      }
    });
    EXPECT_EQ(confirmRemoval("Remove Qwen3.5 9B from this computer?", "Frees 5.7 GB."), c.removes);
    EXPECT_EQ(buttons.size(), 2);
  }
}

TEST(ProcessingSpinner, StartingTwiceKeepsOneRotation) {
  ProcessingSpinner spinner;
  EXPECT_FALSE(spinner.spinning());
  spinner.startSpinning();
  spinner.startSpinning();
  EXPECT_TRUE(spinner.spinning());
  EXPECT_EQ(spinner.findChildren<QVariantAnimation*>().size(), 1);
}

// The spinner and the recording dot are pictures to a screen reader, named by what they show.
TEST(ProcessingSpinner, TheSpinnerAndTheRecordingDotArePicturesOnTheAccessibilityBus) {
  ProcessingSpinner spinner;
  RecordingDotView dot(10);
  struct Case {
    QWidget* widget;
    const char* name;
  };
  for (const Case& c : {Case{&spinner, "Processing"}, Case{&dot, "Recording"}}) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Graphic);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), c.name);
  }
}

TEST(PillPopupMenu, OpensAwayFromTheScreenEdgeTheAnchorIsNear) {
  QRect screen(0, 0, 1600, 1000), available(0, 30, 1600, 970);
  QSize size(180, 26 * 13 + 12);
  // A pill near the bottom: the menu opens above it.
  QRect low(700, 900, 40, 18);
  EXPECT_EQ(pillMenuOrigin(low, size, screen, available), QPoint(720 - 90 + 1 - 1, 900 - 6 - size.height()));
  // Near the top: below.
  QRect high(700, 40, 40, 18);
  EXPECT_EQ(pillMenuOrigin(high, size, screen, available).y(), 40 + 18 + 6);
  // At the right edge the menu is pulled in, 4 points from the edge.
  QRect right(1590, 900, 8, 18);
  EXPECT_EQ(pillMenuOrigin(right, size, screen, available).x(), 1600 - 180 - 4);
}

// Two mode rows, Cleanup chosen, each noting its name in `chosen` when pressed.
std::vector<PillMenuItem> cleanupAndRawItems(std::vector<std::string>& chosen) {
  return {{"Cleanup", std::string("Filler-free"), true, [&chosen] { chosen.push_back("cleanup"); }},
          {"Raw", std::string("No AI"), false, [&chosen] { chosen.push_back("raw"); }}};
}

// A screen reader walks the painted rows as menu items: each by its title, with its second line
// as the description, the chosen one checked; pressing one runs it and closes the menu. The
// keyboard walks them too.
TEST(PillPopupMenu, AScreenReaderWalksAndPressesItsRows) {
  PillPopupMenu menu;
  std::vector<std::string> chosen;
  const std::vector<PillMenuItem> items = cleanupAndRawItems(chosen);
  menu.show(items, QRect(700, 900, 40, 18), 390);
  ASSERT_TRUE(menu.isOpen());
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu.window());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::PopupMenu);
  ASSERT_EQ(list->childCount(), 2);
  struct Row {
    const char* name;
    const char* description;
    bool checked;
  };
  const Row rows[] = {{"Cleanup", "Filler-free", true}, {"Raw", "No AI", false}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].name);
    QAccessibleInterface* row = list->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::MenuItem);
    EXPECT_EQ(row->text(QAccessible::Name), QString::fromUtf8(rows[i].name));
    EXPECT_EQ(row->text(QAccessible::Description), QString::fromUtf8(rows[i].description));
    EXPECT_TRUE(row->state().checkable);
    EXPECT_EQ(bool(row->state().checked), rows[i].checked);
    EXPECT_TRUE(menu.window()->geometry().contains(row->rect().center()));
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
  list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(chosen, std::vector<std::string>{"raw"});
  EXPECT_FALSE(menu.isOpen());

  menu.show(items, QRect(700, 900, 40, 18), 390);
  ASSERT_TRUE(menu.isOpen());
  QTest::keyClick(menu.window(), Qt::Key_Down);
  QTest::keyClick(menu.window(), Qt::Key_Down);
  QTest::keyClick(menu.window(), Qt::Key_Return);
  EXPECT_EQ(chosen, (std::vector<std::string>{"raw", "raw"})) << "down twice: the second row";
  EXPECT_FALSE(menu.isOpen());

  // The menu holds the pointer while open, so a press in another program arrives at it, outside
  // its rows: it closes, choosing nothing.
  menu.show(items, QRect(700, 900, 40, 18), 390);
  ASSERT_TRUE(menu.isOpen());
  QTest::mousePress(menu.window(), Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_FALSE(menu.isOpen());
  EXPECT_EQ(chosen.size(), 2u);
}

TEST(PillPopupMenu, ChoosingARowRunsItAndCloses) {
  PillPopupMenu menu;
  std::vector<std::string> chosen;
  const std::vector<PillMenuItem> items = cleanupAndRawItems(chosen);
  menu.show(items, QRect(700, 900, 40, 18), 390);
  ASSERT_TRUE(menu.isOpen());
  EXPECT_EQ(menu.window()->size(), QSize(390, 2 * 40 + 12));
  QTest::mouseClick(menu.window(), Qt::LeftButton, {}, QPoint(100, 6 + 40 + 20));
  EXPECT_EQ(chosen, std::vector<std::string>{"raw"});
  EXPECT_FALSE(menu.isOpen());
}

// Hairlines part the rows (none under the last); the menu fades in over 0.15 s and, once closed,
// its picture fades out over 0.12 s where it stood; under reduced motion it comes and goes at once.
TEST(PillPopupMenu, FadesInAndOutWithHairlinesBetweenItsRows) {
  EXPECT_EQ(pillMenuSeparators(3, 26, 180), (std::vector<QRectF>{QRectF(12, 32, 156, 0.5), QRectF(12, 58, 156, 0.5)}));
  EXPECT_TRUE(pillMenuSeparators(1, 40, 390).empty());
  Theme& theme = Theme::shared();
  theme.setDefaults(nullptr, false);
  const std::vector<PillMenuItem> items{
      {"English", {}, true, [] {}}, {"Svenska", {}, false, [] {}}, {"Dansk", {}, false, [] {}}};
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    theme.setDesktopReducesMotion(reduced);
    PillPopupMenu menu;
    menu.show(items, QRect(700, 900, 40, 18), 180);
    ASSERT_TRUE(menu.isOpen());
    QWidget* window = menu.window();
    const QRect frame = window->geometry();
    EXPECT_EQ(frame.size(), QSize(180, 3 * 26 + 12));
    // The hairline shows at the top of the second row, over the menu's black.
    const QImage picture = window->grab().toImage();
    EXPECT_GT(picture.pixelColor(150, 32).red(), picture.pixelColor(150, 20).red());
    EXPECT_EQ(picture.pixelColor(150, 20), picture.pixelColor(150, 84)) << "no hairline under the last row";
    if (reduced) {
      EXPECT_FALSE(menu.fade());
      EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    } else {
      ASSERT_TRUE(menu.fade());
      EXPECT_EQ(menu.fade()->targetObject(), window);
      EXPECT_EQ(menu.fade()->duration(), 150);
      EXPECT_EQ(menu.fade()->endValue().toDouble(), 1.0);
      EXPECT_EQ(menu.fade()->state(), QAbstractAnimation::Running);
    }
    menu.close();
    EXPECT_FALSE(menu.isOpen());
    if (reduced) {
      EXPECT_FALSE(menu.fade());
      continue;
    }
    ASSERT_TRUE(menu.fade());
    EXPECT_EQ(menu.fade()->duration(), 120);
    EXPECT_EQ(menu.fade()->endValue().toDouble(), 0.0);
    QPointer<QWidget> going = qobject_cast<QWidget*>(menu.fade()->targetObject());
    ASSERT_TRUE(going);
    EXPECT_TRUE(going->isVisible());
    EXPECT_EQ(going->geometry(), frame) << "the picture stands where the menu stood";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (going && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(going) << "the picture goes once faded";
  }
  theme.setDesktopReducesMotion(false);
}

// The kit's spring rises fast and settles at its end without overshooting.
TEST(Motion, TheSpringSettlesWithoutOvershoot) {
  EXPECT_DOUBLE_EQ(DorvuMotion::criticallyDampedSpring(0), 0);
  EXPECT_DOUBLE_EQ(DorvuMotion::criticallyDampedSpring(1), 1);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double x = DorvuMotion::criticallyDampedSpring(i / 100.0);
    EXPECT_GE(x, last);
    EXPECT_LE(x, 1.0);
    last = x;
  }
  EXPECT_GT(DorvuMotion::criticallyDampedSpring(0.5), 0.8) << "most of the way in the first half";
}

// The selection plate's spring: response 0.38 s, damping 0.86, over the time it takes to settle.
// It is nearly there at its response, passes its end by half a percent, and ends on it.
TEST(Motion, TheSelectionPlateSpringPassesItsEndByAHair) {
  EXPECT_DOUBLE_EQ(DorvuMotion::selectionPlateSpring(0), 0);
  EXPECT_DOUBLE_EQ(DorvuMotion::selectionPlateSpring(1), 1);
  double peak = 0;
  for (int i = 1; i < 1000; ++i) peak = std::max(peak, DorvuMotion::selectionPlateSpring(i / 1000.0));
  EXPECT_GT(peak, 1.004);
  EXPECT_LT(peak, 1.006);
  const double atResponse = double(DorvuMotion::selectionPlateMs) / DorvuMotion::selectionPlateSettleMs;
  EXPECT_NEAR(DorvuMotion::selectionPlateSpring(atResponse), 1, 0.006);
  EXPECT_NEAR(DorvuMotion::selectionPlateSpring(0.999), 1, 0.001) << "settled within a thousandth";
  // The spring itself: critically damped it never passes its end; at 0.86 it does, a little.
  EXPECT_NEAR(DorvuMotion::underdampedSpring(0.19, 0.38, 0.86), 0.889, 0.001);
  EXPECT_DOUBLE_EQ(DorvuMotion::underdampedSpring(0, 0.38, 0.86), 0);
}

namespace {
bool waitFor(const std::function<bool()>& done, int ms = 3000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(10);
  return done();
}
}  // namespace

// The dimming fades over 0.15 s; the card fades in and grows from 97 % with the 0.24 s spring, or
// under reduced motion only fades over 0.15 s; a shadow lies under it. A click outside the card
// or Escape asks to close while it is shown, never while it goes; dismissAndDelete takes it away
// the same way before it goes.
TEST(ModalBackdropMotion, TheDimmingAndTheCardComeAndGo) {
  Theme& theme = Theme::shared();
  theme.setDefaults(nullptr, false);
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    theme.setDesktopReducesMotion(reduced);
    QWidget window;
    window.resize(800, 600);
    window.setStyleSheet(QStringLiteral("background: white"));
    window.setAutoFillBackground(true);
    auto* card = new QLabel(QStringLiteral("The guide"));
    card->setFixedSize(300, 200);
    card->setAutoFillBackground(true);
    int dismissals = 0;
    auto* backdrop = new ModalBackdrop(
        card, [&dismissals] { ++dismissals; }, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    backdrop->present(true);
    EXPECT_EQ(backdrop->dimFade()->duration(), 150);
    EXPECT_EQ(backdrop->dimFade()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(backdrop->cardMotion()->duration(), reduced ? 150 : 240);
    EXPECT_EQ(backdrop->cardMotion()->easingCurve().type(), reduced ? QEasingCurve::OutCubic : QEasingCurve::Custom);
    EXPECT_LT(backdrop->cardOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(backdrop->cardScale(), reduced ? 1.0 : 0.97 + 0.03 * backdrop->cardOpacity());
    EXPECT_FALSE(card->isVisible()) << "the card moves as its picture";
    ASSERT_TRUE(waitFor([&] { return backdrop->settled(); }));
    EXPECT_TRUE(card->isVisible());
    EXPECT_DOUBLE_EQ(backdrop->dimming(), 1.0);
    EXPECT_DOUBLE_EQ(backdrop->cardScale(), 1.0);

    // The shadow: darker just under the card than beside it, where only the dimming is.
    const QImage picture = window.grab().toImage();
    const QRect c = card->geometry();
    EXPECT_LT(picture.pixelColor(c.center().x(), c.bottom() + 14).lightness(),
              picture.pixelColor(20, 20).lightness() - 8);

    QTest::mouseClick(backdrop, Qt::LeftButton, {}, c.center() + QPoint(0, 90));
    EXPECT_EQ(dismissals, 0) << "a click on the card";
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(dismissals, 1);
    QTest::keyClick(backdrop, Qt::Key_Escape);
    EXPECT_EQ(dismissals, 2);
    EXPECT_TRUE(backdrop->isVisible()) << "it never hides itself";

    QPointer<ModalBackdrop> going = backdrop;
    backdrop->dismissAndDelete();
    EXPECT_FALSE(backdrop->presented());
    EXPECT_EQ(backdrop->dimFade()->endValue().toDouble(), 0.0);
    EXPECT_EQ(backdrop->cardMotion()->endValue().toDouble(), 0.0);
    EXPECT_TRUE(backdrop->isVisible()) << "it fades out first";
    QTest::keyClick(backdrop, Qt::Key_Escape);
    EXPECT_EQ(dismissals, 2) << "nothing asks to close while it goes";
    EXPECT_TRUE(waitFor([&] { return going.isNull(); })) << "deleted once gone";
  }
  theme.setDesktopReducesMotion(false);
}

// A card of a fixed size whose layout hints a smaller one is centred at the size it has.
TEST(ModalBackdropMotion, AFixedCardIsCentredAtItsOwnSize) {
  Theme::shared().setDefaults(nullptr, false);
  QWidget window;
  window.resize(1180, 760);
  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->addWidget(new QLabel(QStringLiteral("A short line")));
  card->setFixedSize(680, 600);
  ASSERT_LT(card->sizeHint().height(), 600);
  auto* backdrop = new ModalBackdrop(
      card, [] {}, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  backdrop->present(true);
  ASSERT_TRUE(waitFor([&] { return backdrop->settled(); }));
  EXPECT_EQ(card->geometry(), QRect(250, 80, 680, 600));
  window.resize(1080, 700);
  EXPECT_TRUE(waitFor([&] { return card->geometry() == QRect(200, 50, 680, 600); }))
      << card->geometry().x() << "," << card->geometry().y();
}

// A held button shrinks to 97 % with the 0.2 s critically damped spring and springs back on
// release. The in-app reduced-motion override wins over the desktop both ways: on, nothing moves
// though the desktop animates; off, the press animates though the desktop reduces motion.
TEST(PressSpringStyle, AHeldButtonShrinksWithTheSpringUnlessMotionIsReduced) {
  const auto dir = std::filesystem::temp_directory_path() / ("dorvu-press-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  Theme& theme = Theme::shared();
  theme.setDefaults(&defaults, true);
  struct Case {
    bool override;
    bool desktop;
    bool moves;
  };
  for (const Case c : {Case{false, true, true}, Case{true, false, false}}) {
    SCOPED_TRACE(c.moves);
    defaults.set("debugReduceMotion", c.override);
    theme.setDesktopReducesMotion(c.desktop);
    QPushButton button(QStringLiteral("Home"));
    auto* press = new PressSpring(&button);
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    if (c.moves) {
      EXPECT_EQ(press->animation()->state(), QAbstractAnimation::Running);
      EXPECT_EQ(press->animation()->duration(), 200);
      EXPECT_EQ(press->animation()->easingCurve().type(), QEasingCurve::Custom);
      EXPECT_DOUBLE_EQ(press->animation()->endValue().toDouble(), 0.97);
      EXPECT_TRUE(waitFor([&] { return press->scale() == 0.97; })) << press->scale();
    } else {
      EXPECT_NE(press->animation()->state(), QAbstractAnimation::Running);
      EXPECT_DOUBLE_EQ(press->scale(), 1.0);
    }
    QTest::mouseRelease(&button, Qt::LeftButton);
    if (c.moves) {
      EXPECT_DOUBLE_EQ(press->animation()->endValue().toDouble(), 1.0);
    }
    EXPECT_TRUE(waitFor([&] { return press->scale() == 1.0; }));
  }
  theme.setDefaults(nullptr, false);
  theme.setDesktopReducesMotion(false);
  std::filesystem::remove_all(dir);
}

// The header's accent button: the symbol, 4 points, then the title, 16 points in from either side;
// without a symbol the title alone; a long title widens the button rather than being cut.
TEST(PaneActionButtonLook, ASymbolBeforeTheTitleOnTheAccent) {
  Theme& theme = Theme::shared();
  theme.setDefaults(nullptr, false);
  const QFontMetricsF title(theme.font(Typeface::medium13));
  const QFontMetricsF symbol(theme.font(Typeface::semibold11));
  PaneActionButton plain(QStringLiteral("New mode"));
  PaneActionButton plus(QStringLiteral("New mode"), "plus");
  PaneActionButton longer(QStringLiteral("New mode for the longest of meetings"), "plus");
  EXPECT_EQ(plain.sizeHint().width(),
            static_cast<int>(std::ceil(title.horizontalAdvance(QStringLiteral("New mode")))) + 32);
  EXPECT_EQ(plain.sizeHint().height(), static_cast<int>(std::ceil(title.height())) + 12);
  EXPECT_EQ(plus.sizeHint().width(), static_cast<int>(std::ceil(title.horizontalAdvance(QStringLiteral("New mode")) +
                                                                symbol.horizontalAdvance(symbolGlyph("plus")) + 4)) +
                                         32);
  EXPECT_GT(longer.sizeHint().width(), plus.sizeHint().width());
  EXPECT_EQ(plus.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(plus.accessibleName(), QStringLiteral("New mode"));
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    theme.setAppearance(appearance);
    plus.resize(plus.sizeHint());
    const QImage picture = plus.grab().toImage();
    // The accent fill in the button's middle, left of the text, and the canvas-coloured plus.
    EXPECT_EQ(picture.pixelColor(picture.width() - 4, picture.height() / 2).rgb(), theme.color(Swatch::accent).rgb());
    bool inked = false;
    for (int x = 16; x < 16 + static_cast<int>(symbol.horizontalAdvance(symbolGlyph("plus"))); ++x)
      inked = inked || picture.pixelColor(x, picture.height() / 2) != theme.color(Swatch::accent);
    EXPECT_TRUE(inked) << "the plus before the title";
  }
  theme.setAppearance(Appearance::Light);
}

TEST(ShortcutSentenceView, CapsWhenTheyFitElseThePlainSentence) {
  ShortcutSentence sentence("Press Alt + Space to dictate.", QString("Alt + Space"), Swatch::ink, Typeface::regular13,
                            KeyCaps::Size::Small);
  sentence.resize(600, 30);
  sentence.show();
  EXPECT_TRUE(sentence.showsCaps());
  EXPECT_EQ(sentence.accessibleName(), "Press Alt plus Space to dictate.");
  sentence.resize(60, 30);
  EXPECT_FALSE(sentence.showsCaps());
}

// A screen reader hears a shortcut, and a sentence that names one, once as a whole: the words and
// caps it is drawn from are not read again one by one.
TEST(ShortcutSentenceView, ReadAsOneElementWithoutItsPieces) {
  ShortcutSentence sentence("Press Alt + Space to dictate.", QString("Alt + Space"), Swatch::ink, Typeface::regular13,
                            KeyCaps::Size::Small);
  KeyCaps caps("Hold Ctrl + K");
  const struct {
    QWidget* widget;
    QString name;
  } cases[] = {{&sentence, QStringLiteral("Press Alt plus Space to dictate.")},
               {&caps, QStringLiteral("Hold Ctrl plus K")}};
  for (const auto& c : cases) {
    c.widget->resize(600, 30);
    c.widget->show();
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Name), c.name);
    EXPECT_EQ(node->role(), QAccessible::StaticText) << c.name.toStdString();
    EXPECT_EQ(node->childCount(), 0) << c.name.toStdString();
  }
}

TEST(KeyboardNavigationState, KeysTurnItOnAndClicksOff) {
  auto& nav = KeyboardNavigation::shared();
  QWidget window;
  window.show();
  nav.setActive(false);
  QTest::keyClick(&window, Qt::Key_A);
  EXPECT_FALSE(nav.active());
  QTest::keyClick(&window, Qt::Key_Tab);
  EXPECT_TRUE(nav.active());
  QTest::mouseClick(&window, Qt::RightButton);
  EXPECT_FALSE(nav.active());
}

// A style-drawn button that already has children of its own (its layout, an animation) still
// gets the ring over its face, once however often it is asked for.
TEST(KeyboardNavigationState, AButtonWithChildrenGetsTheRingDrawnOverItOnce) {
  auto& nav = KeyboardNavigation::shared();
  QWidget window;
  auto* button = new QPushButton(QStringLiteral("Details"), &window);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: #808080; }"));
  new QHBoxLayout(button);
  new QObject(button);
  drawKeyboardFocusOver(button, 6);
  drawKeyboardFocusOver(button, 6);
  button->resize(120, 30);
  window.resize(200, 60);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(button->findChildren<QObject*>(QStringLiteral("keyboardFocusOver"), Qt::FindDirectChildrenOnly).size(), 1);
  const QImage plain = button->grab().toImage();
  button->setFocus(Qt::TabFocusReason);
  nav.setActive(true);
  ASSERT_TRUE(button->hasFocus());
  const QImage focused = button->grab().toImage();
  nav.setActive(false);
  EXPECT_NE(plain, focused) << "no ring drawn over the button";
}

TEST(AppIcons, FoundByDesktopIdKeptWhenFoundAndSoughtAgainWhenNot) {
  const auto dir = std::filesystem::temp_directory_path() / ("dorvu-icons-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "apps/org.example");
  QPixmap picture(16, 16);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "writer.png").string())));
  auto writeEntry = [&](const std::filesystem::path& path, const std::string& icon) {
    std::ofstream(path) << "[Desktop Entry]\nName=Writer\nIcon=" << icon << "\n";
  };
  writeEntry(dir / "apps/org.example/writer.desktop", (dir / "writer.png").string());
  std::map<std::string, QIcon> cache;
  const std::vector<std::filesystem::path> folders = {dir / "apps"};
  auto icon = appIcon("org.example-writer.desktop", folders, cache);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_FALSE(appIcon("missing.desktop", folders, cache));
  EXPECT_FALSE(appIcon("../etc.desktop", folders, cache));
  EXPECT_EQ(cache.size(), 1u) << "a miss is not kept";
  writeEntry(dir / "apps/missing.desktop", (dir / "writer.png").string());
  EXPECT_TRUE(appIcon("missing.desktop", folders, cache)) << "installed meanwhile, found now";
  std::filesystem::remove_all(dir / "apps");
  EXPECT_TRUE(appIcon("org.example-writer.desktop", folders, cache)) << "a found icon stays for the run";
  std::filesystem::remove_all(dir);
}

// A running program's own icon stands in where no entry gives one, also for a program no entry
// names; it is kept like any found icon.
TEST(AppIcons, ARunningWindowsIconWhereNoEntryGivesOne) {
  const auto dir = std::filesystem::temp_directory_path() / ("dorvu-running-icons-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "apps");
  QPixmap picture(16, 16);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "writer.png").string())));
  std::ofstream(dir / "apps/writer.desktop")
      << "[Desktop Entry]\nName=Writer\nIcon=" << (dir / "writer.png").string() << "\n";
  std::map<std::string, QIcon> cache;
  std::vector<std::string> asked;
  std::set<std::string> running = {"writer", "iconapp"};
  const RunningIcon windows = [&](const std::string& id) -> std::optional<QImage> {
    asked.push_back(id);
    if (!running.count(id)) return std::nullopt;
    QImage green(32, 32, QImage::Format_ARGB32);
    green.fill(Qt::green);
    return green;
  };
  const std::vector<std::filesystem::path> folders = {dir / "apps"};
  for (auto [id, colour] : {std::pair{"writer.desktop", Qt::red}, {"iconapp.desktop", Qt::green}}) {
    SCOPED_TRACE(id);
    const auto icon = appIcon(id, folders, cache, windows);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixmap(16).toImage().pixelColor(8, 8), QColor(colour));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"iconapp"})) << "asked by the desktop id, where no entry has an icon";
  running.clear();
  EXPECT_TRUE(appIcon("iconapp.desktop", folders, cache, windows)) << "a found icon stays for the run";
  EXPECT_FALSE(appIcon("gone.desktop", folders, cache, windows));
  EXPECT_EQ(cache.size(), 2u);
  std::filesystem::remove_all(dir);
}

TEST(ThemeIcon, WrittenOnceIntoTheUsersIconFolder) {
  const auto home = std::filesystem::temp_directory_path() / ("dorvu-theme-" + std::to_string(::getpid()));
  const auto file = home / "icons/hicolor/256x256/apps/dorvu.png";
  ASSERT_TRUE(installThemeIcon(home));
  QImage written(QString::fromStdString(file.string()));
  EXPECT_EQ(written.size(), QSize(256, 256));
  std::ofstream(file, std::ios::trunc) << "kept";
  EXPECT_TRUE(installThemeIcon(home));
  EXPECT_EQ(std::filesystem::file_size(file), 4u) << "an icon already there is left alone";
  std::filesystem::remove_all(home);
  std::ofstream(home) << "a file where the folder should be";
  EXPECT_FALSE(installThemeIcon(home));
  std::filesystem::remove(home);
}

// A screen reader reads a page's title as a heading, by its text; the subtitle stays plain text.
TEST(PaneHeader, TheTitleIsAHeading) {
  Pane pane(Pane::Options{QStringLiteral("Choose how Dorvu listens."),
                          QStringLiteral("Each one runs on this computer."), 728, true, true});
  auto* title = pane.header()->findChild<QLabel*>(QStringLiteral("paneTitle"));
  ASSERT_TRUE(title);
  QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(title);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->role(), QAccessible::Heading);
  EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Choose how Dorvu listens."));
  for (auto* l : pane.header()->findChildren<QLabel*>()) {
    if (l == title) continue;
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(l);
    ASSERT_TRUE(other);
    EXPECT_NE(other->role(), QAccessible::Heading) << l->text().toStdString();
  }
}

// The column scrolls under a header that stays, which ends at the hero's own 4 points: no
// padding under it and no edge line, before or while the column is scrolled.
TEST(PaneHeader, TheScrolledColumnRunsUpToTheHeaderWithoutAnEdge) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pane = new Pane(Pane::Options{QStringLiteral("Choose how Dorvu listens."),
                                      QStringLiteral("Each one runs on this computer."), 728, true, true},
                        &window);
  layout->addWidget(pane);
  for (int i = 0; i < 40; ++i) {
    auto* line = new QLabel(QStringLiteral("A line of the list that scrolls, number %1").arg(i));
    pane->addContent(line);
  }
  window.resize(900, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* scroll = pane->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  QLabel* subtitle = nullptr;
  for (auto* l : pane->header()->findChildren<QLabel*>())
    if (l->text().startsWith(QStringLiteral("Each one"))) subtitle = l;
  ASSERT_TRUE(subtitle);
  auto edges = [&] {
    int shown = 0;
    // The divider has no meta-object of its own: it is told by a dynamic cast.
    for (auto* w : pane->findChildren<QWidget*>())
      if (dynamic_cast<Divider*>(w) && w->isVisibleTo(pane) && !scroll->isAncestorOf(w)) ++shown;
    return shown;
  };
  for (const int scrolled : {0, 120, 0}) {
    SCOPED_TRACE(scrolled);
    scroll->verticalScrollBar()->setValue(scrolled);
    QApplication::processEvents();
    const int subtitleBottom = subtitle->mapTo(&window, QPoint(0, subtitle->height())).y();
    const int viewportTop = scroll->viewport()->mapTo(&window, QPoint(0, 0)).y();
    EXPECT_EQ(pane->header()->geometry().bottom() + 1, scroll->geometry().top()) << "something stands between";
    EXPECT_EQ(viewportTop - subtitleBottom, Space::xs) << "only the hero's own padding under the subtitle";
    EXPECT_EQ(edges(), 0);
  }
}

// The keys work wherever the focus is in the window, as after a click on the sidebar; a page
// that is not shown, with the same keys, stays silent.
TEST(PageShortcuts, AltAndTheTabsPositionSwitchTabsUntilAModalStandsInFront) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* sidebar = new QLineEdit(&window);
  layout->addWidget(sidebar);
  auto* holder = new QWidget(&window);
  layout->addWidget(holder);
  auto* pane = new Pane(Pane::Options{QStringLiteral("Notes"), {}, 860, false, true}, holder);
  auto* strip = new TabStrip({QStringLiteral("Open"), QStringLiteral("Completed")}, 0, nullptr, pane);
  pane->setTabStrip(strip);
  std::vector<int> chosen;
  pane->setTabShortcuts({[&] { chosen.push_back(1); }, [&] { chosen.push_back(2); }});
  auto* hidden = new Pane(Pane::Options{QStringLiteral("History"), {}, 860, false, true}, &window);
  hidden->setTabShortcuts({[&] { chosen.push_back(-1); }, [&] { chosen.push_back(-2); }});
  hidden->hide();
  window.resize(900, 600);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  sidebar->setFocus();
  struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::optional<int> chosen;  // the tab chosen; nothing: no tab
  };
  const Press presses[] = {
      {Qt::Key_2, Qt::AltModifier, 2},
      {Qt::Key_1, Qt::AltModifier, 1},
      {Qt::Key_3, Qt::AltModifier, std::nullopt},
      {Qt::Key_2, Qt::ControlModifier, std::nullopt},  // a dictation mode's key on the desktop
      {Qt::Key_2, Qt::NoModifier, std::nullopt},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(QKeySequence(int(p.modifiers) | int(p.key)).toString().toStdString());
    chosen.clear();
    QTest::keyClick(sidebar, p.key, p.modifiers);
    EXPECT_EQ(chosen, p.chosen ? std::vector<int>{*p.chosen} : std::vector<int>{});
  }
  EXPECT_EQ(strip->toolTipOf(0), QStringLiteral("Open (Alt + 1)"));
  EXPECT_EQ(strip->toolTipOf(1), QStringLiteral("Completed (Alt + 2)"));
  chosen.clear();
  setBehindModal(holder, true);
  EXPECT_TRUE(isBehindModal(pane));
  QTest::keyClick(sidebar, Qt::Key_1, Qt::AltModifier);
  EXPECT_TRUE(chosen.empty()) << "silent behind a modal";
  setBehindModal(holder, false);
  QTest::keyClick(sidebar, Qt::Key_1, Qt::AltModifier);
  EXPECT_EQ(chosen, (std::vector<int>{1}));
}

// The desktop's high contrast gives every surface a 1-point border of ink, and nothing else.
TEST(Surfaces, TheDesktopsHighContrastDrawsAnInkBorder) {
  Theme& theme = Theme::shared();
  theme.setAppearance(Appearance::Light);
  auto edge = [](bool high) {
    Theme::shared().setDesktopIncreasesContrast(high);
    Surface surface;
    surface.resize(80, 40);
    QImage image(surface.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    surface.render(&image);
    return std::pair{image.pixelColor(40, 0), image.pixelColor(40, 20)};
  };
  const auto [plainEdge, plainMiddle] = edge(false);
  const auto [highEdge, highMiddle] = edge(true);
  theme.setDesktopIncreasesContrast(false);
  const QColor ink = theme.color(Swatch::ink);
  EXPECT_EQ(plainEdge, theme.color(Swatch::surface)) << "no border at standard contrast";
  EXPECT_LT(std::abs(highEdge.red() - ink.red()) + std::abs(highEdge.green() - ink.green()), 60)
      << highEdge.name().toStdString();
  EXPECT_EQ(highMiddle, plainMiddle) << "the fill stays the token's";
}

// Every animation asks whether to reduce motion: the answer is what the shell last heard from
// the desktop, never a question to the session bus, which may be slow or stopped.
TEST(Motion, TheDesktopsReducedMotionIsWhatTheShellHeardAndAsksNoBus) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) GTEST_SKIP() << "no session bus";
  dorvu::test::FakePortal portal(session);
  if (!portal.ready()) GTEST_SKIP() << "the desktop portal's name is taken on this bus";
  portal.set("org.gnome.desktop.interface", "enable-animations", g_variant_new_boolean(FALSE));
  Theme& theme = Theme::shared();
  theme.setDefaults(nullptr, false);
  for (const bool reduced : {false, true, false}) {
    SCOPED_TRACE(reduced);
    theme.setDesktopReducesMotion(reduced);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(theme.reducesMotion(), reduced);
    EXPECT_EQ(Theme::desktopReducesMotion(), reduced);
  }
  EXPECT_EQ(portal.reads(), 0) << "the interface thread asked the portal";
}

// A tab change slides the new tab in from the side the tabs' order gives, over a picture of the
// old one, and clicks reach the new tab meanwhile; the first showing, the same tab again and
// reduced motion change at once.
TEST(PaneTabs, ATabChangeSlidesInTheTabsDirection) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pane = new Pane(Pane::Options{QStringLiteral("Notes"), {}, 860, false, false}, &window);
  layout->addWidget(pane);
  auto* strip = new TabStrip({QStringLiteral("Open"), QStringLiteral("Completed")}, 0, nullptr, pane);
  pane->setTabStrip(strip);
  auto* body = new QLabel(QStringLiteral("Open notes"));
  pane->addFillingContent(body);
  window.resize(700, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto slide = [&] { return pane->findChild<QWidget*>(QStringLiteral("tabSlide")); };
  int changed = 0;
  pane->showTab(0, [&] { ++changed; });
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(slide(), nullptr) << "the tab shown already";
  pane->showTab(1, [&] {
    ++changed;
    body->setText(QStringLiteral("Completed notes"));
  });
  EXPECT_EQ(changed, 2);
  ASSERT_NE(slide(), nullptr) << "the new tab slides in";
  EXPECT_TRUE(slide()->testAttribute(Qt::WA_TransparentForMouseEvents));
  ASSERT_TRUE(QTest::qWaitFor([&] { return slide() == nullptr; }, 2000)) << "and the picture goes";
  // Reduced motion: at once.
  UserDefaults defaults{std::filesystem::temp_directory_path() / ("dorvu-tabs-" + std::to_string(::getpid())), {}};
  defaults.set("debugReduceMotion", true);
  Theme::shared().setDefaults(&defaults, true);
  pane->showTab(0, [&] { ++changed; });
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(slide(), nullptr);
  Theme::shared().setDefaults(nullptr, false);
  std::filesystem::remove(std::filesystem::temp_directory_path() / ("dorvu-tabs-" + std::to_string(::getpid())));
}

// A page change runs on two clocks: the arriving page on its critically damped spring over the
// whole change, the leaving one easing out over its own shorter span, not a slice of the other's.
TEST(PageStack, ArrivingAndLeavingPagesKeepTheirOwnCurves) {
  UserDefaults defaults{std::filesystem::temp_directory_path() / ("dorvu-pages-" + std::to_string(::getpid())), {}};
  defaults.set("debugReduceMotion", false);
  Theme::shared().setDefaults(&defaults, true);
  QWidget window;
  window.resize(400, 300);
  auto* stack = new PageStack(PageAxis::Vertical, &window);
  stack->setGeometry(window.rect());
  window.show();
  auto* first = new QWidget;
  auto* second = new QWidget;
  stack->show(first, 0);
  stack->show(second, 1);
  auto animations = stack->findChildren<QVariantAnimation*>();
  ASSERT_EQ(animations.size(), 1);
  QVariantAnimation* change = animations.front();
  change->pause();
  auto* arrivingFade = qobject_cast<QGraphicsOpacityEffect*>(second->graphicsEffect());
  auto* leavingFade = qobject_cast<QGraphicsOpacityEffect*>(first->graphicsEffect());
  ASSERT_TRUE(arrivingFade && leavingFade);
  struct Moment {
    int ms;
    double arriving;  // share of the way in
    double leaving;   // share of the way out
  };
  const auto easeOut = [](double t) { return 1 - std::pow(1 - t, 3); };
  const double insert = DorvuMotion::pageInsertMs, remove = DorvuMotion::pageRemoveMs;
  const std::vector<Moment> moments{
      {30, DorvuMotion::criticallyDampedSpring(30 / insert), easeOut(30 / remove)},
      {65, DorvuMotion::criticallyDampedSpring(65 / insert), easeOut(65 / remove)},
      {110, DorvuMotion::criticallyDampedSpring(110 / insert), 1.0},
      {180, DorvuMotion::criticallyDampedSpring(180 / insert), 1.0},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.ms);
    change->setCurrentTime(m.ms);
    EXPECT_NEAR(arrivingFade->opacity(), 0.25 + 0.75 * m.arriving, 0.01);
    EXPECT_NEAR(second->y(), 10 * (1 - m.arriving), 1.0) << "rises from 10 below";
    EXPECT_NEAR(leavingFade->opacity(), 1 - m.leaving, 0.01);
    EXPECT_NEAR(first->y(), -5 * m.leaving, 1.0) << "drifts 5 up";
  }
  change->setCurrentTime(DorvuMotion::pageInsertMs);
  EXPECT_EQ(second->pos(), QPoint(0, 0));
  Theme::shared().setDefaults(nullptr, false);
  std::filesystem::remove(std::filesystem::temp_directory_path() / ("dorvu-pages-" + std::to_string(::getpid())));
}

// A dictation into this program's own window lands only in a widget that takes typed text.
TEST(TextFocus, OnlyAnEditorThatCanBeTypedIntoTakesText) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  struct Case {
    const char* name;
    QWidget* widget;
    bool takes;
  };
  auto* readOnlyLine = new QLineEdit;
  readOnlyLine->setReadOnly(true);
  auto* readOnlyText = new QTextEdit;
  readOnlyText->setReadOnly(true);
  auto* disabled = new QLineEdit;
  disabled->setEnabled(false);
  const std::vector<Case> cases{
      {"a line edit", new QLineEdit, true},
      {"a text edit", new QTextEdit, true},
      {"a plain text edit", new QPlainTextEdit, true},
      {"a read-only line edit", readOnlyLine, false},
      {"a read-only text edit", readOnlyText, false},
      {"a disabled line edit", disabled, false},
      {"a button", new QPushButton("Start"), false},
      {"a list", new QListWidget, false},
      {"a label", new QLabel("Home"), false},
  };
  for (const auto& c : cases) layout->addWidget(c.widget);
  window.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(takesTypedText(c.widget), c.takes);
  }
  EXPECT_FALSE(takesTypedText(nullptr)) << "nothing in focus";
  window.hide();
  EXPECT_FALSE(takesTypedText(cases.front().widget)) << "a hidden window reads nothing";
}

// The screens' questions: the kit's look, no message-box icon, and the answers by index.
TEST(KitAlert, AnswersByIndexAndEscapeIsTheCancelButton) {
  struct Case {
    const char* name;
    std::vector<QString> buttons;
    std::function<void(KitAlert&)> act;
    int chosen;
  };
  const std::vector<Case> cases{
      {"the default button", {"Write Notes", "Cancel"}, [](KitAlert& a) { a.buttons()[0]->click(); }, 0},
      {"Cancel clicked", {"Write Notes", "Cancel"}, [](KitAlert& a) { a.buttons()[1]->click(); }, 1},
      {"Escape", {"Write Notes", "Cancel"}, [](KitAlert& a) { QTest::keyClick(&a, Qt::Key_Escape); }, 1},
      {"Return", {"Write Notes", "Cancel"}, [](KitAlert& a) { QTest::keyClick(&a, Qt::Key_Return); }, 0},
      {"Escape without a cancel button", {"OK"}, [](KitAlert& a) { QTest::keyClick(&a, Qt::Key_Escape); }, -1},
      {"Not Now", {"Download", "Not Now"}, [](KitAlert& a) { QTest::keyClick(&a, Qt::Key_Escape); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KitAlert alert(QStringLiteral("sparkles"), QStringLiteral("Write notes from this transcript?"),
                   QStringLiteral("The transcript is sent to Claude."), c.buttons);
    alert.show();
    ASSERT_EQ(alert.buttons().size(), c.buttons.size());
    for (size_t i = 0; i < c.buttons.size(); ++i) EXPECT_EQ(alert.buttons()[i]->text(), c.buttons[i]);
    EXPECT_TRUE(alert.findChildren<QMessageBox*>().isEmpty());
    c.act(alert);
    EXPECT_EQ(alert.chosen(), c.chosen);
    EXPECT_FALSE(alert.isVisible());
  }
}

// In a Swedish interface the cancel button is named in Swedish, and Escape still answers as it.
TEST(KitAlert, EscapeIsTheCancelButtonByItsSwedishName) {
  dorvu::interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  for (const QString& cancel : {QStringLiteral("Avbryt"), QStringLiteral("Inte nu")}) {
    SCOPED_TRACE(cancel.toStdString());
    KitAlert alert(QStringLiteral("sparkles"), QStringLiteral("Skriva anteckningar?"), {},
                   {QStringLiteral("Skriv anteckningar"), cancel});
    alert.show();
    QTest::keyClick(&alert, Qt::Key_Escape);
    EXPECT_EQ(alert.chosen(), 1);
  }
  KitAlert notice(QStringLiteral("sparkles"), QStringLiteral("Klart"), {}, {});
  ASSERT_EQ(notice.buttons().size(), 1u);
  EXPECT_EQ(notice.buttons()[0]->text(), "OK");
  dorvu::interface_text::use("en", {});
}

// A notice asked with no buttons of its own (the cloud question where the organisation keeps Local
// Mode on) still has the default button to close it.
TEST(KitAlert, ANoticeWithoutButtonsOfItsOwnHasOK) {
  KitAlert alert(QStringLiteral("sparkles"), QStringLiteral("Full notes use Cloud AI"),
                 QStringLiteral("Your organization keeps Dorvu in Local Mode."), {});
  alert.show();
  ASSERT_EQ(alert.buttons().size(), 1u);
  EXPECT_EQ(alert.buttons()[0]->text(), "OK");
  EXPECT_TRUE(alert.buttons()[0]->isVisible());
  QTest::keyClick(&alert, Qt::Key_Return);
  EXPECT_EQ(alert.chosen(), 0);
  EXPECT_FALSE(alert.isVisible());
}

// Every button of an alert shows its whole title: the consent question's four buttons once cut
// "Use Cloud AI This Time" to "Use Cloud AI This Tim".
TEST(KitAlert, ButtonTitlesAreNeverCut) {
  struct Case {
    const char* name;
    std::vector<QString> buttons;
    bool stacked;  // one above the other
    bool wider;    // the alert grew past its usual width
  };
  const std::vector<Case> cases{
      {"one button", {"OK"}, false, false},
      {"two buttons", {"Write Notes", "Cancel"}, false, false},
      {"the Local Mode question with its offer",
       {"Use Cloud AI This Time", "Turn Off Local Mode", "Open Notes Settings", "Cancel"},
       true,
       false},
      {"a title wider than the alert",
       {QStringLiteral("Download the model for this computer and write the notes with it from now on"), "Cancel"},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KitAlert alert(QStringLiteral("lock"), QStringLiteral("Local Mode is on"),
                   QStringLiteral("Notes go to Cloud AI, and Local Mode keeps everything on this computer."),
                   c.buttons);
    alert.show();
    QApplication::processEvents();
    std::vector<QRect> placed;
    for (auto* b : alert.buttons()) {
      SCOPED_TRACE(b->text().toStdString());
      EXPECT_GE(b->width(), b->sizeHint().width()) << "the title is cut";
      const QRect r(b->mapTo(&alert, QPoint(0, 0)), b->size());
      EXPECT_TRUE(alert.rect().contains(r)) << "outside the alert";
      for (const QRect& other : placed) EXPECT_FALSE(r.intersects(other)) << "on another button";
      placed.push_back(r);
    }
    const auto& b = alert.buttons();
    EXPECT_EQ(b.size() > 1 && b[0]->y() != b[1]->y(), c.stacked);
    // Stacked, the default button is on top, where it is read first.
    if (c.stacked) {
      EXPECT_LT(b[0]->y(), b[1]->y());
    }
    EXPECT_EQ(alert.width() > KitAlert::kWidth, c.wider) << alert.width();
    alert.hide();
  }
}

// Text under a floating window makes room for it on its right, up to half its width.
TEST(FloatingCover, TextMakesRoomForAWindowOverItsRightSide) {
  const QRect area(100, 100, 800, 600);  // x 100..899
  struct Case {
    const char* name;
    std::vector<QRect> floating;
    int room;
  };
  const std::vector<Case> cases{
      {"nothing floats", {}, 0},
      {"a panel beside the area", {QRect(920, 100, 300, 90)}, 0},
      {"a panel over its top right", {QRect(640, 80, 300, 90)}, 899 - 640 + 1 + 24},
      {"a panel over its bottom right", {QRect(700, 650, 300, 90)}, 899 - 700 + 1 + 24},
      {"two panels: the wider cover counts", {QRect(800, 120, 100, 50), QRect(600, 400, 400, 50)}, 899 - 600 + 1 + 24},
      {"a window as wide as the area", {QRect(0, 300, 1200, 80)}, 400},
      {"a panel under the area", {QRect(640, 720, 300, 90)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coveredRightEdge(area, c.floating, 24), c.room);
  }
}

// The filled main button fades to 35 % when switched off, and stays so when held down; the quiet
// outlined one is drawn the same switched on or off.
TEST(KitButtons, OnlyThePrimaryKindLooksSwitchedOff) {
  struct Case {
    KitButton::Kind kind;
    const char* name;
    bool fades;
  };
  for (const Case& c :
       {Case{KitButton::Kind::Primary, "primary", true}, Case{KitButton::Kind::Secondary, "secondary", false}}) {
    SCOPED_TRACE(c.name);
    KitButton button(QStringLiteral("Export Notes…"), c.kind, true);
    button.resize(button.sizeHint());
    const QImage on = button.grab().toImage();
    button.setEnabled(false);
    const QImage off = button.grab().toImage();
    EXPECT_EQ(off != on, c.fades);
    if (!c.fades) continue;
    button.setDown(true);
    EXPECT_EQ(button.grab().toImage(), off) << "held down, a switched-off main button stays at 35 %";
    button.setDown(false);
    // The plate's top middle, drawn over nothing: the accent at 35 %.
    QImage bare(button.size(), QImage::Format_ARGB32);
    bare.fill(Qt::transparent);
    button.render(&bare, {}, {}, QWidget::DrawChildren);
    EXPECT_NEAR(bare.pixelColor(bare.width() / 2, 2).alphaF(), 0.35, 0.02);
  }
}

// The segmented control: its measures, the selected segment clicked again changing nothing, a
// change that blends the two segments' looks over 0.15 s (at once under reduced motion), and the
// switched-off look.
TEST(SegmentedControl, MeasuresClicksChangeAndSwitchedOffLook) {
  std::vector<int> chosen;
  TabStrip strip({QStringLiteral("Keep"), QStringLiteral("Opens"), QStringLiteral("Closes")}, 0,
                 [&chosen](int i) { chosen.push_back(i); });
  QFontMetrics m(Theme::shared().font(Typeface::medium13));
  const int text = m.horizontalAdvance(QStringLiteral("Keep")) + m.horizontalAdvance(QStringLiteral("Opens")) +
                   m.horizontalAdvance(QStringLiteral("Closes"));
  // 16 points a side per segment, 2 between segments, 3 of track around them.
  EXPECT_EQ(strip.sizeHint().width(), text + 3 * 32 + 2 * 2 + 2 * 3);
  EXPECT_EQ(strip.sizeHint().height(), m.height() + 12 + 6);
  strip.resize(strip.sizeHint());
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  const int firstMiddle = 3 + (m.horizontalAdvance(QStringLiteral("Keep")) + 32) / 2;
  const int secondMiddle = 3 + m.horizontalAdvance(QStringLiteral("Keep")) + 32 + 2 + 20;
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(firstMiddle, strip.height() / 2));
  EXPECT_TRUE(chosen.empty()) << "the selected segment clicked again";
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(secondMiddle, strip.height() / 2));
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_EQ(strip.selected(), 1);
  // Half-way through the change neither segment has the full accent plate.
  const QColor accent = Theme::shared().color(Swatch::accent);
  auto plate = [&](int x) { return strip.grab().toImage().pixelColor(x, 5); };
  const QColor during = plate(secondMiddle + 12);
  EXPECT_NE(during, accent) << "the new plate fades in";
  ASSERT_TRUE(QTest::qWaitFor([&] { return plate(secondMiddle + 12) == accent; }, 2000)) << "and stands";
  EXPECT_NE(plate(firstMiddle + 12), accent);
  // Reduced motion: at once.
  UserDefaults defaults{std::filesystem::temp_directory_path() / ("dorvu-segments-" + std::to_string(::getpid())), {}};
  defaults.set("debugReduceMotion", true);
  Theme::shared().setDefaults(&defaults, true);
  strip.setSelected(0);
  EXPECT_EQ(plate(firstMiddle + 12), accent);
  Theme::shared().setDefaults(nullptr, false);
  std::filesystem::remove(std::filesystem::temp_directory_path() / ("dorvu-segments-" + std::to_string(::getpid())));
  const QImage enabled = strip.grab().toImage();
  strip.setEnabled(false);
  const QImage off = strip.grab().toImage();
  EXPECT_NE(off, enabled);
  EXPECT_NE(off.pixelColor(firstMiddle + 12, 5), accent) << "the plate is drawn faded";
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(secondMiddle, strip.height() / 2));
  EXPECT_EQ(chosen, std::vector<int>{1}) << "a switched-off control does not act";
}

// Someone on the keyboard reaches the segmented control with Tab and sees where the focus is; the
// arrows choose nothing (the control has no arrow keys of its own: a page's tabs have theirs), and
// a switched-off control does not act on Space.
TEST(SegmentedControl, TheKeyboardReachesItAndTheArrowsChooseNothing) {
  KeyboardNavigation::shared();  // watching the keys from the first one
  std::vector<int> chosen;
  QWidget window;
  auto* before = new QPushButton(QStringLiteral("Before"), &window);
  auto* strip = new TabStrip(
      {QStringLiteral("Off"), QStringLiteral("Floating"), QStringLiteral("Top")}, 0,
      [&chosen](int i) { chosen.push_back(i); }, &window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(before);
  layout->addWidget(strip);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(strip->focusPolicy(), Qt::TabFocus);
  const QImage unfocused = strip->grab().toImage();
  before->setFocus(Qt::TabFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(QTest::qWaitFor([&] { return strip->hasFocus(); }, 2000));
  EXPECT_NE(strip->grab().toImage(), unfocused) << "the focus shows";
  QTest::keyClick(strip, Qt::Key_Right);
  QTest::keyClick(strip, Qt::Key_Left);
  EXPECT_TRUE(chosen.empty()) << "the arrows choose nothing";
  EXPECT_EQ(strip->selected(), 0);
  QTest::keyClick(strip, Qt::Key_Tab);
  strip->setEnabled(false);
  QTest::keyClick(strip, Qt::Key_Space);
  EXPECT_TRUE(chosen.empty()) << "a switched-off control does not act";
}

// A screen reader reaches each segment as a button that says whether it is chosen and can press
// it; a named control is a tab list of page tabs with its name and the chosen title as its value,
// an unnamed one a plain group of buttons with no value.
TEST(SegmentedControl, EachSegmentIsAButtonAScreenReaderCanChoose) {
  std::vector<int> chosen;
  TabStrip strip({QStringLiteral("Keep"), QStringLiteral("Opens"), QStringLiteral("Closes")}, 0,
                 [&chosen](int i) { chosen.push_back(i); });
  strip.setAccessibleName(QStringLiteral("Spacing"));
  strip.resize(strip.sizeHint());
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(&strip);
  ASSERT_NE(control, nullptr);
  auto segments = [&] {
    std::vector<std::pair<QString, bool>> out;
    for (int i = 0; i < control->childCount(); ++i) {
      QAccessibleInterface* segment = control->child(i);
      EXPECT_EQ(segment->role(), QAccessible::PageTab);
      EXPECT_EQ(segment->state().selected, segment->state().checked);
      out.emplace_back(segment->text(QAccessible::Name), bool(segment->state().selected));
    }
    return out;
  };
  using Segments = std::vector<std::pair<QString, bool>>;
  EXPECT_EQ(control->role(), QAccessible::PageTabList);
  EXPECT_EQ(control->text(QAccessible::Name), QStringLiteral("Spacing"));
  EXPECT_EQ(control->text(QAccessible::Value), QStringLiteral("Keep"));
  EXPECT_EQ(segments(), (Segments{{"Keep", true}, {"Opens", false}, {"Closes", false}}));
  const QRect second = control->child(1)->rect();
  EXPECT_EQ(control->childAt(second.center().x(), second.center().y()), control->child(1));

  QAccessibleActionInterface* press = control->child(2)->actionInterface();
  ASSERT_NE(press, nullptr);
  press->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(chosen, std::vector<int>{2});
  EXPECT_EQ(control->text(QAccessible::Value), QStringLiteral("Closes"));
  EXPECT_EQ(segments(), (Segments{{"Keep", false}, {"Opens", false}, {"Closes", true}}));
  control->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(chosen, std::vector<int>{2}) << "the chosen segment pressed again";

  TabStrip tabs({QStringLiteral("Notes"), QStringLiteral("Transcript")}, 1, nullptr);
  QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(&tabs);
  EXPECT_EQ(plain->role(), QAccessible::Grouping);
  EXPECT_EQ(plain->text(QAccessible::Value), QString());
  ASSERT_EQ(plain->childCount(), 2);
  EXPECT_EQ(plain->child(1)->text(QAccessible::Name), QStringLiteral("Transcript"));
  EXPECT_EQ(plain->child(1)->role(), QAccessible::Button);
  EXPECT_TRUE(plain->child(1)->state().selected);
}

// The keyboard reaches a strip as it would a row of buttons: Tab stops on each segment in turn
// and then leaves, Shift+Tab comes back to the last one, Space or Return chooses the segment the
// ring is on, and the ring shows only while the keyboard is in use.
TEST(SegmentedControl, TabStopsOnEachSegmentAndSpaceChoosesIt) {
  KeyboardNavigation::shared();  // watching the keys from the first one
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* before = new QPushButton(QStringLiteral("Before"), &window);
  std::vector<int> chosen;
  auto* strip = new TabStrip(
      {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}, 0,
      [&chosen](int i) { chosen.push_back(i); }, &window);
  auto* after = new QPushButton(QStringLiteral("After"), &window);
  layout->addWidget(before);
  layout->addWidget(strip);
  layout->addWidget(after);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus(Qt::OtherFocusReason);
  EXPECT_EQ(strip->focusPolicy() & Qt::ClickFocus, 0) << "a click chooses without taking the focus";

  // A screen reader stands on the segment the ring is on.
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(strip);
  ASSERT_NE(reader, nullptr);
  auto readerOn = [reader](int segment) {
    QAccessibleInterface* on = reader->focusChild();
    return on && on == reader->child(segment) && on->state().focused;
  };
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(strip->hasFocus()) << "the strip is a stop of the Tab key";
  EXPECT_TRUE(readerOn(0));
  const QImage firstRing = strip->grab().toImage();
  QTest::keyClick(strip, Qt::Key_Tab);
  ASSERT_TRUE(strip->hasFocus()) << "Tab walks to the second segment first";
  EXPECT_NE(strip->grab().toImage(), firstRing) << "the ring moved with it";
  EXPECT_TRUE(readerOn(1));
  QTest::keyClick(strip, Qt::Key_Space);
  EXPECT_EQ(chosen, std::vector<int>{1});
  QTest::keyClick(strip, Qt::Key_Tab);
  QTest::keyClick(strip, Qt::Key_Return);
  EXPECT_EQ(chosen, (std::vector<int>{1, 2})) << "Return chooses the third";
  QTest::keyClick(strip, Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus()) << "after the last segment Tab leaves the strip";

  QTest::keyClick(after, Qt::Key_Backtab);
  ASSERT_TRUE(strip->hasFocus());
  EXPECT_TRUE(readerOn(2)) << "back on the last segment";
  QTest::keyClick(strip, Qt::Key_Backtab);
  QTest::keyClick(strip, Qt::Key_Space);
  EXPECT_EQ(chosen, (std::vector<int>{1, 2, 1})) << "Shift+Tab came back to the last, then the second";

  // A mouse press ends keyboard use: the ring goes, the plate stays.
  const QImage withRing = strip->grab().toImage();
  KeyboardNavigation::shared().setActive(false);
  EXPECT_NE(strip->grab().toImage(), withRing);
}

// A strip that is hidden (a transcript without notes hides its Notes and Transcript tabs) is
// hidden with its segments: a screen reader finds no buttons that are not on the screen.
TEST(SegmentedControl, TheSegmentsOfAHiddenStripAreHiddenToo) {
  QWidget window;
  auto* tabs = new TabStrip({QStringLiteral("Notes"), QStringLiteral("Transcript")}, 1, nullptr, &window);
  tabs->resize(tabs->sizeHint());
  window.show();
  QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(tabs);
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(strip->childCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(strip->child(i)->state().invisible) << i;

  tabs->hide();
  ASSERT_TRUE(strip->state().invisible);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(strip->child(i)->state().invisible) << i;
  tabs->show();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(strip->child(i)->state().invisible) << i;
  window.hide();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(strip->child(i)->state().invisible) << "a hidden window: " << i;
}

// The desktop's accessibility bus carries a value only for controls with a number, so a named
// strip also says its chosen title as its description, which a screen reader reads after the
// name; an unnamed one says nothing more.
TEST(SegmentedControl, ANamedStripSaysItsChosenTitleAsItsDescription) {
  TabStrip strip({QStringLiteral("How to use"), QStringLiteral("Subtitles (.srt)")}, 0, nullptr);
  strip.setAccessibleName(QStringLiteral("Guide section"));
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(&strip);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->text(QAccessible::Description), QStringLiteral("How to use"));
  control->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(control->text(QAccessible::Description), QStringLiteral("Subtitles (.srt)"));
  // A description of its own stays.
  strip.setAccessibleDescription(QStringLiteral("What the guide shows"));
  EXPECT_EQ(control->text(QAccessible::Description), QStringLiteral("What the guide shows"));

  TabStrip unnamed({QStringLiteral("Notes"), QStringLiteral("Transcript")}, 1, nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&unnamed)->text(QAccessible::Description), QString());
}

// The folder panel: "Use Folder", the message, and the folder a path typed into the name field
// names, written whole, with a closing slash or from the folder shown; a cancel is no folder.
TEST(FolderPanel, TheTypedFolderIsTheOneChosen) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("dorvu-folders-" + std::to_string(::getpid()));
  fs::create_directories(root / "Projects" / "Inner");
  struct Case {
    QString typed;
    std::optional<fs::path> chosen;
  };
  const Case cases[] = {
      {QString::fromStdString((root / "Projects").string()), root / "Projects"},
      {QString::fromStdString((root / "Projects").string()) + "/", root / "Projects"},
      {QStringLiteral("Projects"), root / "Projects"},
      {QStringLiteral("Projects/Inner/"), root / "Projects" / "Inner"},
      {QString(), root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    QString confirm, message;
    QTimer::singleShot(0, [&] {
      auto* dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(dialog);
      auto* accept = dialog->findChild<QDialogButtonBox*>()->buttons().value(0);
      for (auto* b : dialog->findChild<QDialogButtonBox*>()->buttons())
        if (dialog->findChild<QDialogButtonBox*>()->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b;
      confirm = accept->text();
      if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileDialogMessage"))) message = label->text();
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_TRUE(edit);
      edit->setFocus();
      edit->setText(c.typed);
      QTest::keyClick(edit, Qt::Key_Return);
      if (dialog->isVisible()) accept->click();
    });
    const auto chosen = chooseFolder(nullptr, "Pick the folder the copies go to.", root);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(confirm, QStringLiteral("Use Folder"));
    EXPECT_EQ(message, QStringLiteral("Pick the folder the copies go to."));
  }
  QTimer::singleShot(0, [] {
    if (auto* dialog = QApplication::activeModalWidget()) QTest::keyClick(dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(chooseFolder(nullptr, "Pick a folder.", root), std::nullopt);
  // A folder typed that is not there is not taken for the folder shown: the panel says so and
  // stays open until the user cancels.
  QString warned;
  bool stayed = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = QApplication::activeModalWidget();
    ASSERT_TRUE(dialog);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(edit);
    edit->setFocus();
    edit->setText(QStringLiteral("Missing"));
    QTimer::singleShot(0, [&warned] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        warned = box->text();
        box->accept();
      }
    });
    QTest::keyClick(edit, Qt::Key_Return);
    stayed = dialog->isVisible();
    if (stayed) QTest::keyClick(dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(chooseFolder(nullptr, "Pick a folder.", root), std::nullopt);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(warned.contains(QStringLiteral("not found"))) << warned.toStdString();
  fs::remove_all(root);
}

// A symbol whose glyph no installed font has is drawn as an empty box: every symbol of the
// vocabulary is one that some font on this system draws.
TEST(Symbols, EveryGlyphIsDrawnBySomeInstalledFont) {
  std::vector<QFontMetrics> fonts{QFontMetrics(QApplication::font())};
  for (const QString& family : QFontDatabase::families()) fonts.emplace_back(QFont(family));
  for (std::string_view name : symbolNames()) {
    const QString glyph = symbolGlyph(name);
    for (const char32_t c : glyph.toUcs4()) {
      const bool drawn =
          std::any_of(fonts.begin(), fonts.end(), [c](const QFontMetrics& m) { return m.inFontUcs4(c); });
      EXPECT_TRUE(drawn) << std::string(name) << " has U+" << std::hex << static_cast<uint32_t>(c);
    }
  }
}
// A label keeps the contents margins it was given when its style changes (a style sheet set on
// a window around it, a new appearance), also while it is still smaller than its margins, as a
// label is before its first layout.
TEST(LabelMargins, AreKeptWhenTheStyleChanges) {
  struct Case {
    const char* name;
    QMargins margins;
    QSize size;
  };
  const Case cases[] = {
      {"around, laid out", {8, 8, 8, 8}, {300, 60}},
      {"around, before its layout", {16, 16, 16, 16}, {100, 30}},
      {"above and below, before its layout", {0, 16, 0, 16}, {100, 30}},
      {"sides only, before its layout", {60, 0, 60, 0}, {100, 30}},
      {"on top only, before its layout", {0, 40, 0, 0}, {100, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* label = new Label(QStringLiteral("Nothing here yet"), Swatch::ink, Typeface::regular13, &window);
    label->resize(c.size);
    label->setContentsMargins(c.margins);
    QEvent change(QEvent::StyleChange);
    QApplication::sendEvent(label, &change);
    EXPECT_EQ(label->contentsMargins(), c.margins) << "after a style change";
    window.setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(label->contentsMargins(), c.margins) << "after a style sheet and the first showing";
  }
}

// The connections to `signal` of `sender`, which QObject counts only for objects of its own kind.
int connectionsTo(const QObject* sender, const char* signal) {
  struct Peek : QObject {
    using QObject::receivers;
  };
  return (sender->*(&Peek::receivers))(signal);
}

// A child that, going with its parent once the parent's own destructor has run, counts who still
// follows `signal` and sends it, as the focus moving or the program turning inactive then would.
class GoesWithItsParent final : public QWidget {
 public:
  GoesWithItsParent(QWidget* parent, const char* signal, std::function<void(QWidget* self)> send, int& following)
      : QWidget(parent), m_signal(signal), m_send(std::move(send)), m_following(following) {}
  ~GoesWithItsParent() override {
    m_following = connectionsTo(qApp, m_signal);
    m_send(this);
  }

 private:
  const char* m_signal;
  std::function<void(QWidget*)> m_send;
  int& m_following;
};

// A widget that follows a signal of the application stops in its own destructor: the widget
// below deletes the children after it, and a signal sent meanwhile would reach a plain widget.
TEST(ApplicationSignals, AWidgetStopsFollowingThemBeforeItsChildrenGo) {
  struct Case {
    const char* name;
    const char* signal;
    std::function<QWidget*()> make;
    std::function<void(QWidget* child)> send;
  };
  const Case cases[] = {
      {"a reachable popup", SIGNAL(applicationStateChanged(Qt::ApplicationState)),
       [] {
         auto* popup = new ReachablePopup;
         popup->show();
         return popup;
       },
       [](QWidget*) { emit qApp->applicationStateChanged(Qt::ApplicationInactive); }},
      {"a pane that scrolls", SIGNAL(focusChanged(QWidget*, QWidget*)),
       [] {
         return new Pane(Pane::Options{QStringLiteral("Notes"), {}, 860, true, true});
       },
       [](QWidget* child) { emit qApp->focusChanged(nullptr, child); }},
  };
  // With the keyboard in use the pane's watch goes on to its scroll area.
  KeyboardNavigation::shared().setActive(true);
  for (const auto& c : cases) {
    const int before = connectionsTo(qApp, c.signal);
    QWidget* widget = c.make();
    ASSERT_GT(connectionsTo(qApp, c.signal), before) << c.name << " follows no signal";
    int following = -1;
    new GoesWithItsParent(widget, c.signal, c.send, following);
    delete widget;
    EXPECT_EQ(following, before) << c.name << " still followed the signal as its children went";
  }
  KeyboardNavigation::shared().setActive(false);
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
