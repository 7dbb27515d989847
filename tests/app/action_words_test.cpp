// Every action word the program's surfaces can send has a route that answers it. The words are
// read off the surfaces themselves: the status panel's rows as its builder makes them over the
// program's own inputs (with the states that bring the other rows), the pill's buttons and its
// mode menu, the command palette's items and the menus, each through the interface's own glue
// into a recorder. Then the running program, made and launched as bin/dorvu is, must answer each
// one: a word no route answers would reach nobody, and only the log would say so.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/menu_bar.h"
#include "app/qt_shell.h"
#include "dictionary/dictionary_store.h"
#include "modes/mode_store.h"
#include "storage/history_store.h"
#include "storage/notes_store.h"
#include "storage/voice_action_store.h"
#include "ui/interface.h"
#include "ui/pill/pill_menus.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "app/program_on_desktop.h"

namespace dorvu::test {
namespace {

using app::test::ProgramDesktop;
using app::test::RunningProgram;
using Inputs = ui::StatusPanelInputs;
using app::AppDelegate;

struct Sent {
  std::string surface;
  std::string word;
  std::string object;  // a menu item's represented object
};

// What the program's stores hold so that every kind of palette item and menu entry is there.
void fillStores(AppDelegate& d) {
  CustomMode mode;
  mode.id = Uuid::random();
  mode.name = "Standup";
  d.modes()->insert(mode, 0);
  DorvuNote note;
  note.id = Uuid::random();
  note.text = "Call the plumber";
  note.createdAt = std::chrono::system_clock::now();
  d.notes()->add(note);
  HistoryEntry entry;
  entry.id = "h-1";
  entry.timestamp = std::chrono::system_clock::now();
  entry.rawText = entry.cleanText = "The numbers are in.";
  d.history()->append(entry);
  DictionaryEntry word;
  word.id = Uuid::random();
  word.term = "Kubernetes";
  d.dictionary()->add(word);
  VoiceAction action;
  action.id = Uuid::random();
  action.phrase = "show my notes";
  action.setTargets({VoiceActionTarget::of(VoiceActionTarget::Kind::DorvuNote)});
  d.voiceActions()->add(action);
}

// The states of the program that bring the status panel's other rows, notices and live line.
const std::vector<std::pair<const char*, std::function<void(Inputs&)>>>& panelStates() {
  using Phase = Inputs::MeetingPhase;
  static const std::vector<std::pair<const char*, std::function<void(Inputs&)>>> states = {
      {"at rest", [](Inputs&) {}},
      {"recording", [](Inputs& in) { in.recording = true; }},
      {"in a meeting", [](Inputs& in) { in.meeting = Phase::Recording; }},
      {"a meeting starting", [](Inputs& in) { in.meeting = Phase::Starting; }},
      {"reading aloud", [](Inputs& in) { in.readingAloud = true; }},
      {"a session",
       [](Inputs& in) {
         in.sessionEntries = 2;
         in.hasLastDictation = true;
         in.undoable = Inputs::Undoable::Dictation;
       }},
      {"an update waiting", [](Inputs& in) { in.pendingUpdate = "9.9"; }},
      {"shortcuts blocked", [](Inputs& in) { in.secureInputActive = true; }},
  };
  return states;
}

// Runs every action of a status panel.
void chooseEverything(const ui::StatusPanelModel& model) {
  auto run = [](const ui::PanelAction& a) {
    if (a) a();
  };
  if (model.notice) run(model.notice->action);
  if (model.live) run(model.live->stop);
  for (const auto* rows : {&model.actions, &model.doors, &model.footer})
    for (const auto& r : *rows) run(r.action);
  for (const auto& c : model.mode.choices) run(c.action);
  for (const auto& c : model.mode.extras) run(c.action);
  run(model.quit);
}

// Clicks each row of the pill's mode menu in turn, opening it from its chip each time.
void chooseEveryPillModeRow(ui::Interface& ui, size_t rows) {
  const QRect chip(40, 40, 60, 20);
  for (size_t i = 0; i < rows; ++i) {
    ui.pill().onModeClicked(chip);
    QWidget* menu = ui.pillMenu().window();
    ASSERT_NE(menu, nullptr) << "the pill's mode menu did not open";
    const int rowHeight = (menu->height() - 12) / int(rows);
    const QPointF at(menu->width() / 2.0, 6 + rowHeight * (double(i) + 0.5));
    QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(menu, &release);
    ui.pillMenu().close();
  }
}

std::string listed(const std::vector<Sent>& words) {
  std::string text;
  for (const auto& s : words) text += "\n  " + s.surface + ": " + s.word + (s.object.empty() ? "" : " " + s.object);
  return text;
}

class ProgramActionWords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_desktop = ProgramDesktop::open({{"onboardingComplete", true}, {"soundsEnabled", false}});
  }
  // The desktop ends after the programs: its servers' children hold the test's output open.
  static void TearDownTestSuite() {
    delete s_desktop;
    s_desktop = nullptr;
  }

  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
    program = std::make_unique<RunningProgram>();
    app::ProgramParts& parts = *program->parts;
    ASSERT_TRUE(parts.interface && parts.meetings && parts.voiceActions);
    // The stores load at the launch, and the meetings answer once theirs is attached.
    ASSERT_TRUE(program->runUntil([&] {
      AppDelegate& d = program->delegate();
      return d.modes() && d.notes() && d.history() && d.dictionary() && d.voiceActions() &&
             parts.meetings->services->controller();
    })) << RunningProgram::log();
    fillStores(program->delegate());
  }

  // Every word the status panel, the pill and the palette send, through an interface of the
  // program's own inputs whose actions go to the recorder instead of the routes.
  std::vector<Sent> interfaceWords() {
    const ui::InterfaceServices& real = program->parts->interface->kit->services();
    std::vector<Sent> sent;
    std::string surface;
    ui::InterfaceServices services;
    services.defaults = real.defaults;
    services.statusPanelInputs = real.statusPanelInputs;
    services.paletteSources = real.paletteSources;
    services.sidebarStatus = real.sidebarStatus;
    services.page = [](ui::SidebarItem, ui::NavigationState&) -> QWidget* { return nullptr; };
    services.run = [&](std::string_view word) { sent.push_back({surface, std::string(word), {}}); };
    services.quit = [&] { sent.push_back({surface, "quit", {}}); };
    ui::Interface recorder(std::move(services));

    for (const auto& [state, put] : panelStates()) {
      surface = std::string("status panel, ") + state;
      Inputs in = recorder.statusPanelInputs();
      put(in);
      // Rows name their word through `run`; the interface would answer some itself.
      in.run = [&](std::string_view word) { sent.push_back({surface, std::string(word), {}}); };
      chooseEverything(ui::buildStatusPanelModel(in));
    }

    surface = "pill";
    recorder.pill().onClick();
    recorder.pill().onStop();
    recorder.pill().onReadingPause();
    recorder.pill().onReadingStop();
    surface = "pill's mode menu";
    chooseEveryPillModeRow(recorder, ui::pillModeMenuItems(recorder.statusPanelInputs(), false, {}, {}).size());

    surface = "command palette";
    recorder.showCommandPalette();
    const std::vector<ui::PaletteItem> items = recorder.commandPalette().items();
    recorder.commandPalette().close();
    for (const auto& item : items) recorder.commandPalette().perform(item);
    recorder.mainWindow().close();
    // The closed windows go while the recorder they call back is still there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return sent;
  }

  // Every item of the menu bar and of the menu of modes, as the shell's menus report a choice.
  std::vector<Sent> menuWords() {
    std::vector<Sent> sent;
    std::vector<app::Menu> menus = app::mainMenuBar();
    menus.push_back(program->parts->interface->shell->modeMenu());
    for (const auto& menu : menus) {
      QMenu list;
      app::fillQtMenu(&list, menu, [&](const std::string& action, const std::string& object) {
        sent.push_back({"menu " + (menu.title.empty() ? std::string("Dorvu") : menu.title), action, object});
      });
      for (QAction* a : list.actions()) a->trigger();
    }
    return sent;
  }

  // Ends before the desktop.
  void TearDown() override { program.reset(); }

  static ProgramDesktop* s_desktop;
  std::unique_ptr<RunningProgram> program;
};

ProgramDesktop* ProgramActionWords::s_desktop = nullptr;

TEST_F(ProgramActionWords, EveryWordTheSurfacesSendHasARoute) {
  const ui::Interface& kit = *program->parts->interface->kit;
  const app::QtInterfaceShell& shell = *program->parts->interface->shell;
  const std::vector<Sent> sent = interfaceWords();
  const std::vector<Sent> menus = menuWords();

  // Each surface sent something, so a surface gone silent cannot pass for one that is answered.
  for (const char* surface :
       {"status panel, at rest", "pill", "pill's mode menu", "command palette", "menu Edit", "menu Mode"}) {
    bool any = false;
    for (const auto* list : {&sent, &menus})
      for (const auto& s : *list) any = any || s.surface == surface;
    EXPECT_TRUE(any) << surface << " sent no word";
  }
  std::vector<Sent> unanswered;
  for (const auto& s : sent)
    if (!kit.answers(s.word)) unanswered.push_back(s);
  for (const auto& s : menus)
    if (!shell.answersMenuAction(s.word, s.object)) unanswered.push_back(s);
  EXPECT_TRUE(unanswered.empty()) << "words no route of the program answers:" << listed(unanswered);
}

// A route taken away leaves its words unanswered, and the check says so.
TEST_F(ProgramActionWords, AWordWhoseRouteIsGoneIsUnanswered) {
  const ui::Interface& kit = *program->parts->interface->kit;
  std::string voiceWord;
  for (const auto& s : interfaceWords())
    if (s.word.starts_with("voiceAction:")) voiceWord = s.word;
  ASSERT_FALSE(voiceWord.empty()) << "the palette sent no voice action";
  EXPECT_TRUE(kit.answers(voiceWord));
  program->parts->voiceActions->route.reset();
  EXPECT_FALSE(kit.answers(voiceWord));
  EXPECT_TRUE(kit.answers("toggleRecording")) << "the other routes stay";
}

}  // namespace
}  // namespace dorvu::test
