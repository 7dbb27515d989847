// The application's parts as runApplication makes them, in this process and drawn offscreen: the
// real delegate launched over stores in a folder of the test's own, the interface, the dictation
// (whose key hook cannot be installed without a display), the speech models, reading aloud, the
// meetings, the voice actions and the transcripts' screens, with the pages they register, made by
// ProgramParts as the program makes them. Only the sound server is a fake.
#include <gtest/gtest.h>

// GLib first: Qt's "signals" keyword would clash with its structures.
#include "support/fake_portal.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/app_dictation.h"
#include "app/program_parts.h"
#include "app/shortcut_slots.h"
#include "app/modes_page.h"
#include "app/qt_shell.h"
#include "ui/welcome/welcome_window.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_ledger.h"
#include "modes/mode_store.h"
#include "platform/notification_center.h"
#include "platform/pulse/fake_pulse_client.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "storage/notes_store.h"
#include "storage/project_library.h"
#include "storage/voice_action_store.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "ui/home/home_state.h"
#include "ui/interface.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window.h"
#include "ui/modes/mode_widgets.h"
#include "ui/pill/pill_window.h"
#include "ui/quicknotes/note_row.h"
#include "ui/quicknotes/notes_page.h"
#include "ui/qt_test_main.h"
#include "ui/projects/setting_keys.h"
#include "ui/settings/settings_panes.h"
#include "audio/setting_keys.h"
#include "modes/mode_display.h"

namespace dorvu::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The session bus of the whole run, with the desktop portal's settings on it (made in main).
test::FakePortal* g_portal = nullptr;

// Waits on the event, pumping the main loop meanwhile; false when it did not come in time.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program as runApplication makes it: the delegate over stores in a folder of the test's own,
// and every part over it (program_parts.h), launched.
struct Program {
  test::TempDir dir;
  std::shared_ptr<pulse::FakePulseClient> sound = std::make_shared<pulse::FakePulseClient>();
  QtMainLoop loop;
  UserDefaults defaults{dir / "config" / "settings.json", dir / "managed.json"};
  DorvuLogger log{DorvuLogger::Options{dir / "logs", false}};
  NotificationCenter& center = NotificationCenter::defaultCenter();
  KeychainHelper keychain{std::make_unique<FileSecretStore>(dir / "keyring.json"), dir / "keyring-backend", log};
  std::unique_ptr<AppDelegate> delegate;
  std::optional<ProgramParts> parts;

  // `before` runs on the settings before anything is made, as a returning user's would stand.
  explicit Program(const std::function<void(UserDefaults&)>& before = {}) {
    ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
    pulse::setSharedPulseClient(sound);
    sound->addSource("usb-headset", 16000, 1);
    defaults.set("onboardingComplete", true);
    if (before) before(defaults);
    ShellContext shell{
        loop,
        defaults,
        log,
        [this](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
        center,
        keychain,
        dir / "data",
        dir / "logs",
        dir / "legacy.json",
        "1.2.3",
        "45",
        "Linux 6.1"};
    delegate = std::make_unique<AppDelegate>(std::move(shell), ShellPorts{});
    parts.emplace(loop, defaults, log, *delegate, dir / "dorvu", true);
    bool historyLoaded = false;
    ObserverToken loaded(center, center.addObserver(HistoryStore::kDidFinishLoading,
                                                    [&historyLoaded](const Notification&) { historyLoaded = true; }));
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(eventually([&] {
      return historyLoaded && delegate->modes()->isLoaded() && delegate->notes()->isLoaded();
    })) << "the stores load at the launch";
    // What the other stores read has come back to the main loop too.
    delegate->waitForStores();
    QCoreApplication::processEvents();
  }

  // As the program ends: what shows the parts first, then the parts, the delegate last.
  ~Program() {
    parts->end();
    parts.reset();
    delegate->waitForStores();
    delegate.reset();
    pulse::setSharedPulseClient(nullptr);
    ::unsetenv("DORVU_ROOT");
  }

  ui::Interface& kit() { return *parts->interface->kit; }
  ui::NavigationState* nav() { return kit().mainWindow().navigation(); }
  AppDictation& dictation() { return *parts->dictation->app; }
  MeetingServices& meetings() { return *parts->meetings->services; }
  std::string logText() {
    log.waitIdle();
    return slurp(dir / "logs" / "dorvu.log");
  }
  std::optional<std::string> toast() {
    auto* t = kit().pill().toast();
    return t ? std::optional(t->title().toStdString()) : std::nullopt;
  }
};

const ui::PaletteItem* find(const std::vector<ui::PaletteItem>& items, const std::string& title) {
  for (const auto& item : items)
    if (item.title == title) return &item;
  return nullptr;
}

// ---- the command palette ----

TEST(ProgramWiring, ThePaletteListsTheStoresAndAnswersEachChoice) {
  Program p;
  AppDelegate& d = *p.delegate;
  CustomMode standup;
  standup.id = Uuid::random();
  standup.name = "Standup";
  standup.userDescription = "Yesterday, today, blockers";
  d.modes()->insert(standup, 0);
  DorvuNote note;
  note.id = Uuid::random();
  note.text = "Call the plumber\nabout the sink";
  note.createdAt = std::chrono::system_clock::now() - 2h;
  d.notes()->add(note);
  HistoryEntry entry;
  entry.id = "h-1";
  entry.timestamp = std::chrono::system_clock::now() - 30s;
  entry.rawText = "the quarterly numbers are in";
  entry.cleanText = "The quarterly numbers are in.";
  d.history()->append(entry);
  DictionaryEntry word;
  word.id = Uuid::random();
  word.term = "Kubernetes";
  d.dictionary()->add(word);
  VoiceAction openNotes;
  openNotes.id = Uuid::random();
  openNotes.phrase = "show my notes";
  openNotes.setTargets({VoiceActionTarget::of(VoiceActionTarget::Kind::DorvuNote)});
  d.voiceActions()->add(openNotes);

  // Super+K's path: the shortcut opens the palette through the interface.
  p.kit().showCommandPalette();
  auto& palette = p.kit().commandPalette();
  ASSERT_TRUE(palette.isOpen());
  const auto& items = palette.items();
  const auto* mode = find(items, "Mode: Standup");
  ASSERT_NE(mode, nullptr) << "a custom mode is listed";
  EXPECT_EQ(mode->subtitle, "Yesterday, today, blockers");
  EXPECT_EQ(mode->shortcut, std::optional<std::string>("Control + 7"));
  const auto* noteItem = find(items, "Call the plumber about the sink");
  ASSERT_NE(noteItem, nullptr) << "an open note is listed on one line";
  EXPECT_EQ(noteItem->section, ui::PaletteSection::Notes);
  const auto* dictated = find(items, "The quarterly numbers are in.");
  ASSERT_NE(dictated, nullptr) << "a recent dictation is listed";
  EXPECT_EQ(dictated->subtitle, "just now");
  const auto* dictionaryItem = find(items, "Kubernetes");
  ASSERT_NE(dictionaryItem, nullptr);
  EXPECT_EQ(dictionaryItem->subtitle, "recognition hint");
  const auto* voice = find(items, "show my notes");
  ASSERT_NE(voice, nullptr) << "a runnable voice action is listed";
  EXPECT_EQ(voice->subtitle, "Opens Notes");

  // The search narrows by title or subtitle as the user types.
  auto& selection = palette.selection();
  selection.setQuery("plumb");
  ASSERT_NE(selection.current(), nullptr);
  EXPECT_EQ(selection.current()->kind, ui::PaletteItem::Kind::Note);

  // A voice action runs as if its phrase had been said: the notes open.
  const ui::PaletteItem chosenVoice = *voice;
  palette.close();
  palette.perform(chosenVoice);
  ASSERT_TRUE(eventually([&] { return p.nav() && p.nav()->selected() == ui::SidebarItem::Notes; }));

  // A note is pasted by the dictation; without a display it says it is not ready rather than
  // nobody answering.
  palette.perform(*find(palette.items(), "Call the plumber about the sink"));
  EXPECT_EQ(p.toast(), std::optional<std::string>("Dictation is not ready"));
  p.kit().pill().dismissToast();
  palette.perform(*find(palette.items(), "The quarterly numbers are in."));
  EXPECT_EQ(p.toast(), std::optional<std::string>("Dictation is not ready"));

  // "New mode…" opens the Modes page on its new-mode route.
  palette.perform(*find(palette.items(), "New mode…"));
  ASSERT_TRUE(eventually([&] { return p.nav()->selected() == ui::SidebarItem::Modes; }));
  EXPECT_EQ(p.nav()->modesRoute, ModesRoute::create(std::nullopt));
  // "Manage modes" goes back to the list, from the editor too.
  palette.perform(*find(palette.items(), "Manage modes"));
  EXPECT_EQ(p.nav()->modesRoute, ModesRoute::list());

  const std::string log = p.logText();
  for (const char* word : {"pasteNote:", "pasteHistory:", "voiceAction:", "newMode"})
    EXPECT_EQ(log.find(std::string("no service answers ") + word), std::string::npos) << word << "\n" << log;
}

TEST(ProgramWiring, ThePaletteFollowsTheModeShortcutsAndLocalModeSettings) {
  Program p([](UserDefaults& d) {
    d.set("modeShortcutsOff", true);
    d.set("localModeEnabled", true);
  });
  CustomMode mode;
  mode.id = Uuid::random();
  mode.name = "Legal";
  p.delegate->modes()->insert(mode, 0);
  p.kit().showCommandPalette();
  const auto& items = p.kit().commandPalette().items();
  const auto* legal = find(items, "Mode: Legal");
  ASSERT_NE(legal, nullptr);
  EXPECT_EQ(legal->subtitle, "(off in Local Mode) ");
  for (const auto& item : items) EXPECT_FALSE(item.shortcut) << item.title;
}

// ---- the status panel ----

TEST(ProgramWiring, TheStatusPanelShowsEachRowsKeysAndItsOwnSearchKey) {
  Program p([](UserDefaults& d) {
    // Ctrl+Alt+W for rewriting; the others keep their defaults.
    d.setData("rewriteShortcut", [] {
      const std::string j = R"({"keyCode":13,"modifiers":786432})";
      return std::vector<uint8_t>(j.begin(), j.end());
    }());
  });
  HistoryEntry entry;
  entry.id = "h-1";
  entry.timestamp = std::chrono::system_clock::now();
  entry.cleanText = "Hello there.";
  p.delegate->history()->append(entry);
  // The dictation could not install its key hook here: the panel says so at first.
  ASSERT_TRUE(eventually([&] { return p.kit().statusPanelModel().notice.has_value(); }));
  EXPECT_EQ(p.kit().statusPanelModel().notice->text,
            "Shortcuts blocked by another app. Quit that app to get them back.");
  // Once it works, the rows carry their keys.
  p.delegate->setShortcutsBlocked(false);
  // Reading aloud and meetings have keys once the user chose some.
  ShortcutSlots::save(ui::ShortcutSlot::ReadAloud, {15, ui::ModifierFlag::Option | ui::ModifierFlag::Shift},
                      p.defaults);
  ShortcutSlots::save(ui::ShortcutSlot::Meeting, {46, ui::ModifierFlag::Control | ui::ModifierFlag::Option},
                      p.defaults);
  const ui::StatusPanelModel model = p.kit().statusPanelModel();
  auto row = [&](const std::vector<ui::StatusPanelModel::Row>& rows, const std::string& id) {
    for (const auto& r : rows)
      if (r.id == id) return r;
    ADD_FAILURE() << "no row " << id;
    return ui::StatusPanelModel::Row{};
  };
  EXPECT_EQ(row(model.actions, "record").shortcut, std::optional<std::string>("Right Ctrl"));
  EXPECT_EQ(row(model.actions, "record").help, std::optional<std::string>("Right Ctrl"));
  EXPECT_EQ(row(model.actions, "rewrite").shortcut, std::optional<std::string>("Ctrl+Alt+W"));
  EXPECT_EQ(row(model.actions, "read").shortcut, std::optional<std::string>("Alt+Shift+R"));
  EXPECT_TRUE(row(model.actions, "meeting").shortcut) << "the meeting key";
  EXPECT_TRUE(row(model.actions, "paste").shortcut) << "the paste-last key";
  EXPECT_TRUE(row(model.footer, "open").shortcut) << "the Home key";
  EXPECT_EQ(row(model.doors, "search").shortcut, std::optional<std::string>("Super+K"));

  // "New Mode…" in the mode picker opens the new-mode editor.
  for (const auto& extra : model.mode.extras)
    if (extra.id == "new") extra.action();
  ASSERT_TRUE(eventually([&] { return p.nav() && p.nav()->selected() == ui::SidebarItem::Modes; }));
  EXPECT_EQ(p.nav()->modesRoute, ModesRoute::create(std::nullopt));
}

TEST(ProgramWiring, TheDictionaryTileCountsTheFirstFiveUnfamiliarWordsTheDictionaryLacks) {
  Program p([](UserDefaults& d) { d.set("whisperLanguage", std::string("en")); });
  auto& ledger = *p.delegate->vocabulary();
  // Five times each, so that each is offered: two unknown words, one known to the spell checker,
  // and one unknown word the dictionary already has.
  for (int i = 0; i < 5; ++i) ledger.record("Zyxquar Wobbletonian house Kubernetes", {}, false);
  DictionaryEntry known;
  known.id = Uuid::random();
  known.term = "Kubernetes";
  p.delegate->dictionary()->add(known);
  EXPECT_EQ(p.kit().statusPanelModel().doors.size(), 6u);
  // The launch's vocabulary pass asks the spell checker five seconds after the launch (and
  // forgets the words it knows).
  ASSERT_TRUE(eventually(
      [&] {
        const auto it = ledger.candidates().find("zyxquar");
        return it != ledger.candidates().end() && it->second.unknownWord.has_value();
      },
      15000));
  EXPECT_FALSE(ledger.candidates().count("house") && !ledger.candidates().at("house").unknownWord)
      << "house has its verdict too";
  int badge = 0;
  for (const auto& door : p.kit().statusPanelModel().doors)
    if (door.id == "dictionary" && door.badge) badge = std::stoi(*door.badge);
  EXPECT_EQ(badge, 2) << "zyxquar and wobbletonian; house is a word, Kubernetes is in the dictionary";
}

// ---- the sidebar and the main window's actions ----

TEST(ProgramWiring, TheSidebarFollowsTheMicrophoneAndTheKeyHookAtOnce) {
  Program p;
  p.kit().mainWindow().show(ui::SidebarItem::Home);
  auto status = [&] {
    auto* label = p.kit().mainWindow().window()->findChild<QLabel*>(QStringLiteral("sidebarStatus"));
    return label ? label->toolTip().toStdString() + "|" + label->parentWidget()->toolTip().toStdString()
                 : std::string();
  };
  // The status line follows the mirror at once, not at the next tick of its one-second timer.
  ui::PermissionMirror::shared().setMicAuthorized(false);
  QCoreApplication::processEvents();
  EXPECT_NE(status().find("Microphone is off for Dorvu"), std::string::npos) << status();
  ui::PermissionMirror::shared().setMicAuthorized(true);
  ui::PermissionMirror::shared().setShortcutsReady(false);
  QCoreApplication::processEvents();
  EXPECT_NE(status().find("Shortcuts need Accessibility"), std::string::npos) << status();
  ui::PermissionMirror::shared().setShortcutsReady(std::nullopt);
  ui::PermissionMirror::shared().setMicAuthorized(std::nullopt);
}

TEST(ProgramWiring, TheActiveModeAndTheMicrophoneReachTheWindowsActions) {
  Program p;
  const ui::MainWindowActions& actions = p.kit().actions();
  ASSERT_TRUE(actions.activeMode);
  auto tintOf = [](const AccentColor& c) {
    return ui::Rgba{uint8_t(c.red * 255 + 0.5), uint8_t(c.green * 255 + 0.5), uint8_t(c.blue * 255 + 0.5), 255};
  };
  // Chosen in the status panel's mode picker, as a user would.
  auto choose = [&](const std::string& id) {
    for (const auto& c : p.kit().statusPanelModel().mode.choices)
      if (c.id == id) c.action();
  };
  choose("Email");
  EXPECT_EQ(actions.activeMode().id, "Email");
  EXPECT_EQ(actions.activeMode().tint.light, tintOf(accentColor(builtInAccent(ai::CleanupMode::Email))));
  CustomMode mode;
  mode.id = Uuid::random();
  mode.name = "Standup";
  mode.accent = ModeAccent::Purple;
  p.delegate->modes()->insert(mode, 0);
  choose(mode.id.str());
  EXPECT_EQ(actions.activeMode().label, "Standup");
  EXPECT_EQ(actions.activeMode().tint.light, tintOf(accentColor(ModeAccent::Purple)));

  ASSERT_TRUE(actions.onMicChanged);
  actions.onMicChanged(std::string("usb-headset"));
  EXPECT_EQ(p.defaults.get(settings::kSelectedMicID), "usb-headset");
  actions.onMicChanged(std::nullopt);
  EXPECT_FALSE(p.defaults.contains(settings::kSelectedMicID)) << "the default input is the absent key";
}

TEST(ProgramWiring, ProjectRowsOpenWhenTheProjectsGrow) {
  Program p;
  ASSERT_TRUE(eventually([&] { return p.meetings().projects() != nullptr; }));
  ProjectLibrary& library = *p.meetings().projects();
  p.kit().mainWindow().show(ui::SidebarItem::Home);
  EXPECT_FALSE(p.defaults.get(settings::kSidebarProjectsOpen));
  ASSERT_TRUE(library.create("Quarterly review"));
  ASSERT_TRUE(eventually([&] {
    return p.kit().mainWindow().window()->findChild<QWidget*>(QStringLiteral("sidebarProjects")) != nullptr;
  })) << "a new project opens the rows";
  EXPECT_TRUE(p.defaults.get(settings::kSidebarProjectsOpen));

  // Closed again by its chevron: a project filter set from elsewhere opens the rows, the
  // unfiled filter does not.
  auto* chevron = p.kit().mainWindow().window()->findChild<QAbstractButton*>(QStringLiteral("projectsChevron"));
  ASSERT_NE(chevron, nullptr);
  chevron->click();
  ASSERT_TRUE(eventually([&] { return !p.defaults.get(settings::kSidebarProjectsOpen); }));
  p.nav()->projectFilter = ui::ProjectFilter{std::nullopt};
  p.nav()->changed();
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.defaults.get(settings::kSidebarProjectsOpen)) << "the unfiled transcripts are no project";
  p.nav()->projectFilter = ui::ProjectFilter{library.projects().front().id.str()};
  p.nav()->changed();
  EXPECT_TRUE(eventually([&] { return p.defaults.get(settings::kSidebarProjectsOpen); }));
}

// ---- the Edit menu over the Notes page ----

QMenu* editMenu(QWidget* window) {
  auto* bar = window ? window->findChild<QMenuBar*>() : nullptr;
  if (!bar) return nullptr;
  for (QMenu* menu : bar->findChildren<QMenu*>())
    if (menu->title() == "Edit") return menu;
  return nullptr;
}

// Opens the Edit menu with a click on the menu bar and answers its Undo item, titled for that
// moment.
QAction* openUndoItem(QMenu& edit) {
  auto* bar = qobject_cast<QMenuBar*>(edit.parentWidget());
  if (!bar) return nullptr;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(edit.menuAction()).center());
  if (!edit.isVisible()) return nullptr;
  QAction* undo = nullptr;
  for (QAction* a : edit.actions())
    if (a->text().startsWith("Undo")) undo = a;
  edit.hide();
  return undo;
}

// The Notes page in the program's main window, which is made the active one.
ui::quicknotes::NotesPane* showNotesPage(Program& p) {
  p.kit().mainWindow().show(ui::SidebarItem::Notes);
  QWidget* window = p.kit().mainWindow().window();
  QApplication::setActiveWindow(window);
  return dynamic_cast<ui::quicknotes::NotesPane*>(window->findChild<QWidget*>(QStringLiteral("page-notes")));
}

// The page's field for a new note, opened and in focus; none when it does not come.
QLineEdit* focusedComposer(ui::quicknotes::NotesPane& pane) {
  pane.startComposing();
  QLineEdit* composer = pane.composerField();
  if (!composer) return nullptr;
  composer->setFocus();
  return eventually([&] { return QApplication::focusWidget() == composer; }) ? composer : nullptr;
}

DorvuNote quickNote(const std::string& text, int minutesAgo) {
  DorvuNote note;
  note.id = Uuid::random();
  note.text = text;
  note.createdAt = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
  return note;
}

const DorvuNote* findNote(const NotesStore& store, const Uuid& id) {
  for (const DorvuNote& n : store.notes())
    if (n.id == id) return &n;
  return nullptr;
}

ui::quicknotes::NoteRow* rowOf(ui::quicknotes::NotesPane& pane, const Uuid& id) {
  for (auto* row : pane.rows())
    if (row->note().id == id) return row;
  return nullptr;
}

// A change made on the Notes page waits in the Edit menu under its name, and Edit › Undo takes it
// back while the list, not a field with typing of its own, has the focus.
TEST(ProgramWiring, TheEditMenuUndoesTheNotesPagesChangesByName) {
  struct Case {
    const char* change;
    std::function<QAbstractButton*(ui::quicknotes::NoteRow&)> button;
    const char* undoTitle;
    std::function<bool(const NotesStore&, const Uuid&)> changed;
  };
  const auto gone = [](const NotesStore& s, const Uuid& id) { return findNote(s, id) == nullptr; };
  const auto done = [](const NotesStore& s, const Uuid& id) {
    const DorvuNote* n = findNote(s, id);
    return n && n->doneAt.has_value();
  };
  const Case cases[] = {
      {"delete", [](ui::quicknotes::NoteRow& r) { return r.deleteButton(); }, "Undo Delete Note", gone},
      {"complete", [](ui::quicknotes::NoteRow& r) { return r.toggleButton(); }, "Undo Mark as Completed", done},
  };
  Program p;
  NotesStore& notes = *p.delegate->notes();
  ui::quicknotes::NotesPane* pane = showNotesPage(p);
  ASSERT_NE(pane, nullptr);
  QMenu* edit = editMenu(pane->window());
  ASSERT_NE(edit, nullptr) << "the main window has its menu bar";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const DorvuNote note = quickNote("Call the plumber about the sink", 5);
    notes.add(note);
    ASSERT_TRUE(eventually([&] { return rowOf(*pane, note.id) != nullptr; }));
    ui::quicknotes::NoteRow* row = rowOf(*pane, note.id);
    row->setHovering(true);
    QAbstractButton* button = c.button(*row);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(c.changed(notes, note.id));

    QAction* undo = openUndoItem(*edit);
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text().toStdString(), c.undoTitle);
    undo->trigger();
    EXPECT_FALSE(c.changed(notes, note.id)) << "Edit › Undo takes the change back";
    QAction* after = openUndoItem(*edit);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->text().toStdString(), "Undo") << "nothing waits any more";
  }

  // Taken back from the confirmation's Undo, the step leaves the Edit menu too.
  const DorvuNote note = quickNote("Renew the parking permit", 1);
  notes.add(note);
  ASSERT_TRUE(eventually([&] { return rowOf(*pane, note.id) != nullptr; }));
  rowOf(*pane, note.id)->setHovering(true);
  QTest::mouseClick(rowOf(*pane, note.id)->deleteButton(), Qt::LeftButton);
  ASSERT_FALSE(findNote(notes, note.id));
  QTest::mouseClick(pane->confirmationUndo(), Qt::LeftButton);
  ASSERT_TRUE(findNote(notes, note.id));
  QAction* undo = openUndoItem(*edit);
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->text().toStdString(), "Undo");
  const size_t before = notes.notes().size();
  undo->trigger();
  EXPECT_EQ(notes.notes().size(), before) << "Edit › Undo changes nothing after the confirmation's Undo";
  EXPECT_TRUE(findNote(notes, note.id));
}

// A focused field with typing of its own gets Undo first; one with nothing to undo leaves it to
// the page's step.
TEST(ProgramWiring, EditUndoGoesToTheFocusedFieldsTypingBeforeTheNotesPage) {
  Program p;
  NotesStore& notes = *p.delegate->notes();
  const DorvuNote note = quickNote("Book the dentist", 3);
  notes.add(note);
  ui::quicknotes::NotesPane* pane = showNotesPage(p);
  ASSERT_NE(pane, nullptr);
  QMenu* edit = editMenu(pane->window());
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(eventually([&] { return rowOf(*pane, note.id) != nullptr; }));
  rowOf(*pane, note.id)->setHovering(true);
  QTest::mouseClick(rowOf(*pane, note.id)->deleteButton(), Qt::LeftButton);
  ASSERT_FALSE(findNote(notes, note.id));

  QLineEdit* composer = focusedComposer(*pane);
  ASSERT_NE(composer, nullptr) << "the field for a new note opens and takes the focus";
  QTest::keyClicks(composer, "Buy milk");
  QAction* undo = openUndoItem(*edit);
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->text().toStdString(), "Undo") << "the field's typing comes first";
  undo->trigger();
  EXPECT_EQ(composer->text().toStdString(), "") << "the field's own undo ran";
  EXPECT_FALSE(findNote(notes, note.id)) << "the note's deletion still waits";

  // The field has nothing left to undo: the page's step comes next.
  undo = openUndoItem(*edit);
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->text().toStdString(), "Undo Delete Note");
  undo->trigger();
  EXPECT_TRUE(findNote(notes, note.id)) << "the note is back";
}

// An item of the Edit menu as it stands while the menu is open: its title and whether it can be
// chosen.
struct EditItem {
  std::string title;
  bool enabled = false;
  QAction* action = nullptr;
};
std::optional<EditItem> openEditItem(QMenu& edit, const std::string& startsWith) {
  auto* bar = qobject_cast<QMenuBar*>(edit.parentWidget());
  if (!bar) return std::nullopt;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(edit.menuAction()).center());
  if (!edit.isVisible()) return std::nullopt;
  std::optional<EditItem> item;
  for (QAction* a : edit.actions())
    if (a->text().startsWith(QString::fromStdString(startsWith)))
      item = EditItem{a->text().toStdString(), a->isEnabled(), a};
  edit.hide();
  return item;
}

// A note written on the page is the Edit menu's newest step, and nothing on the page is redone:
// Redo is offered only while the field in focus has undone typing to bring back.
TEST(ProgramWiring, EditUndoTakesANewNoteAwayAndRedoIsOfferedOnlyForTyping) {
  Program p;
  NotesStore& notes = *p.delegate->notes();
  const DorvuNote older = quickNote("Book the dentist", 3);
  notes.add(older);
  ui::quicknotes::NotesPane* pane = showNotesPage(p);
  ASSERT_NE(pane, nullptr);
  QMenu* edit = editMenu(pane->window());
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(eventually([&] { return rowOf(*pane, older.id) != nullptr; }));
  rowOf(*pane, older.id)->setHovering(true);
  QTest::mouseClick(rowOf(*pane, older.id)->deleteButton(), Qt::LeftButton);
  ASSERT_FALSE(findNote(notes, older.id));

  QLineEdit* composer = focusedComposer(*pane);
  ASSERT_NE(composer, nullptr);
  QTest::keyClicks(composer, "Buy oat milk");
  // Typing undone in the field can be redone there.
  QTest::keyClick(composer, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(composer->text().toStdString(), "");
  auto redo = openEditItem(*edit, "Redo");
  ASSERT_TRUE(redo);
  EXPECT_TRUE(redo->enabled) << "the field has typing to redo";
  redo->action->trigger();
  EXPECT_EQ(composer->text().toStdString(), "Buy oat milk");
  QTest::keyClick(composer, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return notes.notes().size() == 1 && notes.notes().front().text == "Buy oat milk"; }));
  const Uuid added = notes.notes().front().id;

  auto undo = openEditItem(*edit, "Undo");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->title, "Undo New Note");
  undo->action->trigger();
  EXPECT_FALSE(findNote(notes, added)) << "Edit › Undo takes the new note away";
  EXPECT_FALSE(findNote(notes, older.id)) << "the older change waits";
  redo = openEditItem(*edit, "Redo");
  ASSERT_TRUE(redo);
  EXPECT_FALSE(redo->enabled) << "the page keeps nothing to redo";
  undo = openEditItem(*edit, "Undo");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->title, "Undo Delete Note");
}

// The count beside To-Do follows the notes while the window stays open: one written on the page,
// one said from another application, one completed. The notes store is made at the launch,
// after the interface.
TEST(ProgramWiring, TheSidebarsToDoCountFollowsTheNotesWhileTheWindowIsOpen) {
  Program p;
  NotesStore& notes = *p.delegate->notes();
  notes.add(quickNote("Book the dentist", 3));
  ui::quicknotes::NotesPane* pane = showNotesPage(p);
  ASSERT_NE(pane, nullptr);
  auto count = [&] {
    auto* row = p.kit().mainWindow().window()->findChild<ui::SidebarRow*>(QStringLiteral("sidebarRow-notes"));
    if (!row) return std::string("no row");
    return row->badge() ? row->badge()->toStdString() : std::string("no count");
  };
  EXPECT_EQ(count(), "1");

  QLineEdit* composer = focusedComposer(*pane);
  ASSERT_NE(composer, nullptr);
  QTest::keyClicks(composer, "Buy oat milk");
  QTest::keyClick(composer, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return notes.openCount() == 2; }));
  EXPECT_EQ(count(), "2") << "a note written on the page";
  const DorvuNote said = notes.addSpoken("call the plumber", std::string("Firefox"), std::chrono::system_clock::now());
  EXPECT_EQ(count(), "3") << "a note said in another application";
  notes.setDone({said.id}, true, std::chrono::system_clock::now());
  EXPECT_EQ(count(), "2") << "a note completed";
  std::set<Uuid> all;
  for (const DorvuNote& n : notes.notes()) all.insert(n.id);
  notes.remove(all);
  EXPECT_EQ(count(), "no count") << "no open note left";
}

// A second start shows the window it names even when the user minimised it: the welcome guide
// while it is open, else the main window. On a desktop without a taskbar or a tray nothing else
// brings a minimised window back.
TEST(ProgramWiring, ASecondStartBringsBackAMinimisedGuideOrMainWindow) {
  auto guide = []() -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("app.dorvu.welcome") && w->isVisible()) return w;
    return nullptr;
  };
  for (const bool withGuide : {true, false}) {
    SCOPED_TRACE(withGuide ? "the guide open" : "the main window open");
    Program p;
    QWidget* window = nullptr;
    if (withGuide) {
      ASSERT_TRUE(p.delegate->performMenuAction("showWelcomeGuideFromMenu", "", {}));
      ASSERT_TRUE(eventually([&] { return guide() != nullptr; }));
      window = guide();
    } else {
      // Without the key hook of a desktop the launch opens the guide of the missing permissions:
      // it goes, as at the quit.
      p.parts->interface->shell->closeWelcomeGuide();
      ASSERT_FALSE(p.parts->interface->shell->isWelcomeGuideOpen());
      p.kit().mainWindow().show(ui::SidebarItem::Notes);
      window = p.kit().mainWindow().window();
    }
    ASSERT_NE(window, nullptr);
    QPointer<QWidget> shown(window);
    window->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->isMinimized());
    p.delegate->handleReopen();
    QCoreApplication::processEvents();
    ASSERT_FALSE(shown.isNull()) << "the same window comes back";
    EXPECT_FALSE(shown->isMinimized());
    EXPECT_TRUE(shown->isVisible());
  }
}

// Help's Welcome Guide over the short guide of a missing permission (which a launch without the key
// hook opens) shows the whole guide in its place.
TEST(ProgramWiring, TheFullGuideFromTheMenuTakesThePlaceOfThePermissionsGuide) {
  auto guides = [] {
    std::vector<ui::WelcomeWindow*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* g = dynamic_cast<ui::WelcomeWindow*>(w); g && g->isVisible()) open.push_back(g);
    return open;
  };
  Program p;
  ASSERT_TRUE(eventually([&] { return guides().size() == 1; }));
  QPointer<ui::WelcomeWindow> shortGuide(guides().front());
  ASSERT_EQ(shortGuide->flow().mode, ui::WelcomeFlowMode::PermissionsOnly);

  ASSERT_TRUE(p.delegate->performMenuAction("showWelcomeGuideFromMenu", "", {}));
  ASSERT_TRUE(eventually([&] { return shortGuide.isNull() || !shortGuide->isVisible(); })) << "the short guide goes";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shortGuide.isNull());
  const auto open = guides();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.front()->flow().mode, ui::WelcomeFlowMode::FullOnboarding);
  EXPECT_TRUE(p.parts->interface->shell->isWelcomeGuideOpen());

  // A second start then brings the full guide forward as it stands.
  QPointer<ui::WelcomeWindow> full(open.front());
  p.delegate->handleReopen();
  QCoreApplication::processEvents();
  ASSERT_FALSE(full.isNull());
  EXPECT_TRUE(full->isVisible());
}

// Ctrl+N writes a note right after the page was opened from the sidebar, whose click leaves the
// keys with the window rather than the page.
TEST(ProgramWiring, CtrlNWritesANoteRightAfterTheSidebarOpenedTheNotesPage) {
  Program p;
  p.kit().mainWindow().show(ui::SidebarItem::Home);
  QWidget* window = p.kit().mainWindow().window();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* row = window->findChild<QAbstractButton*>(QStringLiteral("sidebarRow-notes"));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  auto* pane = dynamic_cast<ui::quicknotes::NotesPane*>(window->findChild<QWidget*>(QStringLiteral("page-notes")));
  ASSERT_TRUE(eventually([&] { return pane && pane->isVisible(); }));
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
  ASSERT_FALSE(pane->isAncestorOf(focus)) << "the keys are outside the page";
  QTest::keyClick(focus, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(pane->composing());
  EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == pane->composerField(); }));
}

// The pointer's way onto the menu bar and a press there leave the field being typed in with its
// focus and its selection, so that Edit › Cut cuts what is selected.
TEST(ProgramWiring, EditCutReachesTheSelectionOfTheFieldBeingTypedIn) {
  Program p;
  ui::quicknotes::NotesPane* pane = showNotesPage(p);
  ASSERT_NE(pane, nullptr);
  QMenu* edit = editMenu(pane->window());
  ASSERT_NE(edit, nullptr);
  auto* bar = qobject_cast<QMenuBar*>(edit->parentWidget());
  ASSERT_NE(bar, nullptr);
  QLineEdit* composer = focusedComposer(*pane);
  ASSERT_NE(composer, nullptr) << "the field for a new note opens and takes the focus";
  QTest::keyClicks(composer, "Buy milk and bread");
  composer->selectAll();

  const QPoint at = bar->actionGeometry(edit->menuAction()).center();
  QEnterEvent enter(at, bar->mapTo(bar->window(), at), bar->mapToGlobal(at));
  QApplication::sendEvent(bar, &enter);
  QTest::mouseClick(bar, Qt::LeftButton, {}, at);
  ASSERT_TRUE(edit->isVisible());
  QAction* cut = nullptr;
  for (QAction* a : edit->actions())
    if (a->text() == "Cut") cut = a;
  ASSERT_NE(cut, nullptr);
  edit->hide();
  EXPECT_EQ(QApplication::focusWidget(), composer);
  EXPECT_EQ(composer->selectedText().toStdString(), "Buy milk and bread") << "the press kept the selection";
  cut->trigger();
  EXPECT_EQ(composer->text().toStdString(), "");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Buy milk and bread");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar, &leave);
  EXPECT_TRUE(pane->window()->focusPolicy() & Qt::ClickFocus) << "the window takes click focus again";
}

TEST(ProgramWiring, TheMicrophoneMenuFollowsADevicePluggedInOrOut) {
  Program p;
  p.kit().mainWindow().show(ui::SidebarItem::Recording);
  auto* window = p.kit().mainWindow().window();
  // The pane has no meta-object of its own: it is found as the page of its item.
  auto pane = [&]() -> ui::RecordingPane* {
    return dynamic_cast<ui::RecordingPane*>(window->findChild<QWidget*>(QStringLiteral("page-recording")));
  };
  ASSERT_TRUE(eventually([&] { return pane() != nullptr; }));
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& m : pane()->microphones()) out.push_back(m.id);
    return out;
  };
  // The sound server is asked off the interface thread: the list comes a moment later.
  EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{"usb-headset"}; }))
      << testing::PrintToString(names());
  p.sound->addSource("webcam-mic", 48000, 2);
  EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{"usb-headset", "webcam-mic"}; }));
  p.sound->removeSource("usb-headset");
  EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{"webcam-mic"}; }))
      << testing::PrintToString(names());
}

// ---- the transcription guide ----

TEST(ProgramWiring, TheTranscriptionGuideStandsOverTheWholeWindowAndAClickBesideItClosesIt) {
  Program p;
  p.kit().mainWindow().show(ui::SidebarItem::Transcribe);
  QWidget* window = p.kit().mainWindow().window();
  window->resize(1100, 760);
  ASSERT_TRUE(eventually([&] { return window->findChild<QWidget*>(QStringLiteral("page-transcribe")) != nullptr; }));
  p.nav()->transcribeGuide = ui::TranscribeGuideTab::HowTo;
  p.nav()->changed();
  auto backdrop = [&]() -> ui::ModalBackdrop* {
    for (auto* w : window->findChildren<QWidget*>())
      if (auto* b = dynamic_cast<ui::ModalBackdrop*>(w); b && b->isVisible()) return b;
    return nullptr;
  };
  ASSERT_TRUE(eventually([&] { return backdrop() != nullptr; }));
  EXPECT_EQ(backdrop()->geometry(), window->rect()) << "the sidebar is under the dimming too";
  window->resize(1200, 800);
  EXPECT_TRUE(eventually([&] { return backdrop()->geometry() == window->rect(); })) << "and it follows the window";
  // A click where the sidebar is closes the guide.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 400), backdrop()->mapToGlobal(QPointF(30, 400)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(backdrop(), &press);
  EXPECT_FALSE(p.nav()->transcribeGuide.has_value());
  EXPECT_TRUE(eventually([&] { return backdrop() == nullptr; }));
}

// ---- the voice actions page ----

TEST(ProgramWiring, AnApplicationShowsItsIconOnVoiceActionCardsAndModePages) {
  // An application of this desktop, its entry naming an icon file; the pages read the desktop's
  // entries as they are made.
  test::TempDir data;
  fs::create_directories(data / "applications");
  QPixmap picture(16, 16);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(QString::fromStdString((data / "writer.png").string()), "PNG"));
  std::ofstream(data / "applications" / "org.example.Writer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Writer\nExec=writer\nIcon=" << (data / "writer.png").string() << "\n";
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::string kept = before ? before : "";
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  Program p;
  VoiceAction write;
  write.id = Uuid::random();
  write.phrase = "open the writer";
  write.setTargets({VoiceActionTarget::application("org.example.Writer", "Writer")});
  p.delegate->voiceActions()->add(write);
  p.kit().mainWindow().show(ui::SidebarItem::VoiceActions);
  auto* window = p.kit().mainWindow().window();
  EXPECT_TRUE(eventually([&] {
    const auto cards = window->findChildren<QWidget*>(QStringLiteral("voiceActionCard-open the writer"));
    return !cards.isEmpty() && cards[0]->findChild<QWidget*>(QStringLiteral("cardAppIcon")) != nullptr;
  })) << "the card shows Writer's icon";
  // The same application bound to the Email mode, on that mode's page.
  p.delegate->modes()->bind("org.example.Writer", ModeRef::builtIn(ai::CleanupMode::Email));
  p.kit().mainWindow().show(ui::SidebarItem::Modes);
  p.nav()->showModes(ModesRoute::builtInMode(ai::CleanupMode::Email));
  EXPECT_TRUE(eventually([&] {
    auto* chip = dynamic_cast<ui::modes::ModeAppChip*>(
        window->findChild<QWidget*>(QStringLiteral("modes.app.org.example.Writer")));
    return chip && chip->look().icon.has_value();
  })) << "the mode page's chip shows Writer's icon";
  if (before) ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

// ---- the Dictation menu and the session ----

// A stand-in of the cloud function on 127.0.0.1: each summary task gets the same few words.
class SummaryCloud {
 public:
  SummaryCloud() {
    m_server.Post("/v2", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(m_lock);
        m_bodies.push_back(request.body);
      }
      response.set_content(R"({"content":[{"text":"Two things were agreed."}]})", "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~SummaryCloud() {
    m_server.stop();
    m_thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::vector<std::string> bodies() {
    std::lock_guard lock(m_lock);
    return m_bodies;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_bodies;
};

QMenu* barMenu(QWidget* window, const QString& title) {
  auto* bar = window ? window->findChild<QMenuBar*>() : nullptr;
  if (!bar) return nullptr;
  for (QMenu* menu : bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
    if (menu->title() == title) return menu;
  return nullptr;
}

// Opens a menu of the menu bar with a click, as it is built for that moment, and answers its
// items by title (without the keys after a tab) with whether each is enabled.
std::vector<std::pair<std::string, bool>> openMenuItems(QMenu& menu, std::map<std::string, QAction*>* byTitle) {
  auto* bar = qobject_cast<QMenuBar*>(menu.parentWidget());
  if (!bar) return {};
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu.menuAction()).center());
  std::vector<std::pair<std::string, bool>> items;
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) continue;
    const std::string title = a->text().section(QLatin1Char('\t'), 0, 0).toStdString();
    items.emplace_back(title, a->isEnabled());
    if (byTitle) (*byTitle)[title] = a;
  }
  menu.hide();
  return items;
}

// The file dialog of a save, once it is open; the chosen file is written when it is accepted.
QFileDialog* saveDialog(const QString& title) {
  QFileDialog* found = nullptr;
  eventually([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->windowTitle() == title) found = d;
    return found != nullptr;
  });
  return found;
}

// Types the file's path into the dialog's name field, as the user would (the dialog's own
// selectFile leaves a field that has the focus as it is).
void choose(QFileDialog& dialog, const fs::path& file) {
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(file.string()));
}

// The menu bar's Dictation menu offers what the history and the session hold; a session started
// there is saved and summarised from it, and both keep it collecting. The status panel offers
// neither, nor the dictations before the last: its session door ends the session.
TEST(ProgramWiring, TheDictationMenuSavesAndSummarizesASessionThatGoesOn) {
  SummaryCloud cloud;
  Program p([&](UserDefaults& d) { d.set("cloudEndpoint", cloud.endpoint()); });
  p.kit().mainWindow().show(ui::SidebarItem::Home);
  QWidget* window = p.kit().mainWindow().window();
  QApplication::setActiveWindow(window);
  QMenu* menu = barMenu(window, "Dictation");
  ASSERT_NE(menu, nullptr) << "the main window's menu bar has the Dictation menu";
  std::map<std::string, QAction*> items;
  using Items = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(openMenuItems(*menu, &items), (Items{{"Paste Last Dictation", false},
                                                 {"Copy Last Dictation", false},
                                                 {"Paste Before Cleanup", false},
                                                 {"Copy Before Cleanup", false},
                                                 {"Paste a Recent Dictation", false},
                                                 {"Start Session", true}}));
  items.at("Start Session")->trigger();
  ASSERT_TRUE(eventually([&] { return p.defaults.contains(settings::kActiveSessionID); })) << "a session runs";
  const std::string session = p.defaults.get(settings::kActiveSessionID);
  // Nothing collected yet: nothing to save or summarise, only the end.
  EXPECT_EQ(openMenuItems(*menu, &items), (Items{{"Paste Last Dictation", false},
                                                 {"Copy Last Dictation", false},
                                                 {"Paste Before Cleanup", false},
                                                 {"Copy Before Cleanup", false},
                                                 {"Paste a Recent Dictation", false},
                                                 {"Save Session…", false},
                                                 {"Summarize Session…", false},
                                                 {"End Session…", true}}));
  // Two dictations collected, as the pipeline files them, the second one cleaned up.
  for (const auto& [raw, clean] : {std::pair{"first we ship the beta", "First we ship the beta."},
                                   std::pair{"um then we fix the the login", "Then we fix the login."}}) {
    HistoryEntry e;
    e.id = Uuid::random().str();
    e.timestamp = std::chrono::system_clock::now();
    e.rawText = raw;
    e.cleanText = clean;
    e.sessionID = session;
    p.delegate->history()->append(e);
  }
  EXPECT_EQ(openMenuItems(*menu, &items), (Items{{"Paste Last Dictation", true},
                                                 {"Copy Last Dictation", true},
                                                 {"Paste Before Cleanup", true},
                                                 {"Copy Before Cleanup", true},
                                                 {"Paste a Recent Dictation", true},
                                                 {"Save Session…", true},
                                                 {"Summarize Session…", true},
                                                 {"End Session…", true}}));
  ASSERT_NE(items.at("Paste a Recent Dictation")->menu(), nullptr);
  EXPECT_EQ(items.at("Paste a Recent Dictation")->menu()->actions().size(), 2);
  // The panel has the last dictation's rows and the session's door only.
  {
    const ui::StatusPanelModel panel = p.kit().statusPanelModel();
    for (const auto& r : panel.actions)
      EXPECT_TRUE(r.id != "saveSession" && r.id != "summarizeSession" && r.id.rfind("recent", 0) != 0)
          << r.id << " is the Dictation menu's";
    EXPECT_EQ(panel.doors.front().id, "endSession");
  }

  // Save Session… writes the dictations to the file chosen and the session goes on.
  items.at("Save Session…")->trigger();
  QFileDialog* save = saveDialog("Save Session");
  ASSERT_NE(save, nullptr) << "the save dialog opens";
  const fs::path saved = p.dir / "standup.txt";
  choose(*save, saved);
  QPointer<QFileDialog> closing(save);
  QMetaObject::invokeMethod(save, "accept");
  ASSERT_TRUE(eventually([&] { return fs::exists(saved); }));
  ASSERT_TRUE(eventually([&] { return closing.isNull(); })) << "the dialog goes when it closed";
  const std::string text = slurp(saved);
  EXPECT_NE(text.find("Dorvu session: 2 dictations"), std::string::npos) << text;
  EXPECT_NE(text.find("Then we fix the login."), std::string::npos) << text;
  EXPECT_EQ(p.defaults.get(settings::kActiveSessionID), session) << "saving keeps the session";
  EXPECT_EQ(p.toast(), std::optional<std::string>("Dictations saved"));

  // Summarize Session… summarises without ending: the cloud writes the summary, it is saved too.
  openMenuItems(*menu, &items);
  items.at("Summarize Session…")->trigger();
  EXPECT_EQ(p.toast(), std::optional<std::string>("Summarizing your session…"));
  QFileDialog* summary = saveDialog("Save Session Summary");
  ASSERT_NE(summary, nullptr) << "the cloud's summary comes to be saved";
  const fs::path summarized = p.dir / "standup-summary.txt";
  choose(*summary, summarized);
  QMetaObject::invokeMethod(summary, "accept");
  ASSERT_TRUE(eventually([&] { return fs::exists(summarized); }));
  EXPECT_NE(slurp(summarized).find("Two things were agreed."), std::string::npos) << slurp(summarized);
  ASSERT_EQ(cloud.bodies().size(), 1u);
  const auto asked = nlohmann::json::parse(cloud.bodies().front());
  EXPECT_EQ(asked.value("task", ""), "summary");
  EXPECT_NE(asked.value("text", "").find("First we ship the beta."), std::string::npos);
  EXPECT_EQ(p.defaults.get(settings::kActiveSessionID), session) << "summarising keeps the session";
  EXPECT_EQ(p.toast(), std::optional<std::string>("Summary saved"));

  // End Session… asks first; its buttons read as their titles, no letter of them marked as a key.
  QStringList shown;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    for (QAbstractButton* b : box->buttons()) {
      shown << QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
      EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty()) << b->text().toStdString() << " marks a key";
    }
    box->reject();
  });
  reader.start(10);
  openMenuItems(*menu, &items);
  items.at("End Session…")->trigger();
  reader.stop();
  EXPECT_EQ(shown, (QStringList{"Save & End…", "Summarize & End…", "End Session", "Cancel"}));
  EXPECT_EQ(p.defaults.get(settings::kActiveSessionID), session) << "Cancel keeps the session";
}

// ---- the mode editor's samples ----

// In a Swedish session with no language chosen, the interface shows Swedish, and the mode
// editor names an older sample's day in Swedish with it.
TEST(ProgramWiring, TheModeEditorNamesASamplesDayInTheLanguageTheInterfaceShows) {
  const char* before = std::getenv("LANGUAGE");
  const std::string kept = before ? before : "";
  ::setenv("LANGUAGE", "sv_SE", 1);
  {
    Program p([](UserDefaults& d) { d.set("localModeEnabled", true); });
    ASSERT_EQ(p.delegate->launchLanguage().substr(0, 2), "sv");
    ASSERT_FALSE(p.defaults.contains("interfaceLanguage")) << "the desktop's language, not a choice";
    CustomMode mode;
    mode.id = Uuid::random();
    mode.name = "Standup";
    mode.instruction = "Bullet points, short.";
    p.delegate->modes()->insert(mode, 0);
    HistoryEntry e;
    e.id = Uuid::random().str();
    e.timestamp = std::chrono::system_clock::now() - std::chrono::hours(24 * 3);
    e.rawText = "we shipped the beta and fixed the login";
    e.cleanText = "We shipped the beta and fixed the login.";
    p.delegate->history()->append(e);
    std::tm tm{};
    const std::time_t t = std::chrono::system_clock::to_time_t(e.timestamp);
    localtime_r(&t, &tm);
    static const char* kDays[] = {"sön", "mån", "tis", "ons", "tors", "fre", "lör"};
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
    const QString want = QString::fromUtf8("Last dictation \u00b7 ") + QString::fromUtf8(kDays[tm.tm_wday]) +
                         QLatin1Char(' ') + QLatin1String(clock);
    p.kit().mainWindow().show(ui::SidebarItem::Modes);
    p.nav()->showModes(ModesRoute::detail(mode.id));
    QWidget* window = p.kit().mainWindow().window();
    QString shown;
    EXPECT_TRUE(eventually([&] {
      for (auto* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window) &&
            label->text().startsWith(QStringLiteral("Last dictation"), Qt::CaseInsensitive))
          shown = label->text();
      return shown.compare(want, Qt::CaseInsensitive) == 0;
    })) << shown.toStdString()
        << " instead of " << want.toStdString();
  }
  if (before) ::setenv("LANGUAGE", kept.c_str(), 1);
  else ::unsetenv("LANGUAGE");
}

// ---- the desktop's high contrast ----

TEST(ProgramWiring, TheDesktopsHighContrastReachesEverySurfaceAndItsAbsenceIsLoggedOnce) {
  ASSERT_NE(g_portal, nullptr);
  g_portal->forget("org.freedesktop.appearance", "contrast");
  {
    Program p;
    // The portal knows none of the three settings: the theme keeps its usual borders.
    ASSERT_TRUE(eventually([&] { return p.logText().find("no high-contrast setting") != std::string::npos; }));
    EXPECT_FALSE(ui::Theme::shared().increasedContrast());
    g_portal->set("org.gnome.desktop.interface", "gtk-theme", g_variant_new_string("Adwaita"));
    ASSERT_TRUE(eventually([&] { return p.logText().find("high contrast off") != std::string::npos; }));
    g_portal->set("org.freedesktop.appearance", "contrast", g_variant_new_uint32(1));
    ASSERT_TRUE(eventually([&] { return ui::Theme::shared().increasedContrast(); }));
    const std::string log = p.logText();
    EXPECT_NE(log.find("Appearance: high contrast on, from the desktop portal's contrast setting"), std::string::npos);
    size_t said = 0;
    for (size_t at = log.find("no high-contrast setting"); at != std::string::npos;
         at = log.find("no high-contrast setting", at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << log;
    g_portal->set("org.freedesktop.appearance", "contrast", g_variant_new_uint32(0));
    ASSERT_TRUE(eventually([&] { return !ui::Theme::shared().increasedContrast(); }));
  }
  g_portal->forget("org.freedesktop.appearance", "contrast");
  g_portal->forget("org.gnome.desktop.interface", "gtk-theme");
}

}  // namespace
}  // namespace dorvu::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::unsetenv("DISPLAY");
  // A session bus of the run's own, made before anything asks for one, with the portal on it.
  dorvu::test::PrivateSessionBus bus;
  if (bus.address.empty()) {
    std::fprintf(stderr, "dbus-daemon is needed\n");
    return 1;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  dorvu::test::FakePortal portal(bus.address);
  dorvu::app::g_portal = &portal;
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  dorvu::app::g_portal = nullptr;
  return status;
}
