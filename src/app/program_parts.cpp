#include "app/program_parts.h"

#include <cstdlib>

#include <QApplication>
#include <QScreen>

#include "app/app_dictation.h"
#include "app/app_read_aloud.h"
#include "app/app_shortcuts.h"
#include "app/app_voice_actions.h"
#include "app/handed_files.h"
#include "app/meeting_services.h"
#include "app/modes_page.h"
#include "app/qt_shell.h"
#include "app/read_aloud_page.h"
#include "app/speech_models.h"
#include "app/subtitles_page.h"
#include "app/transcribe_page.h"
#include "app/transcript_screens.h"
#include "app/transcript_window_hook.h"
#include "app/translation_services.h"
#include "platform/interface_text.h"
#include "platform/x11/keyboard_layout.h"
#include "storage/dorvu_logger.h"
#include "storage/voice_action_store.h"
#include "subtitles/cloud_subtitle_translator.h"
#include "ui/interface.h"
#include "ui/main/page_registry.h"
#include "ui/main/shortcut.h"

namespace dorvu::app {

namespace {

// The pages of the main window: one wiring function per page, each adding its registry entry.
// A page's factory runs only once the loop runs, when every part exists.
void registerPages(InterfaceParts& ui, DictationParts& dictation, ReadAloudParts& readAloud, const PageContext& context,
                   RunLoop& loop) {
  ui::PageRegistry& pages = ui.pages;
  registerReadAloudPage(pages, readAloud.app);
  registerHomePage(pages, context);
  registerHistoryPage(pages, context);
  registerHelpPage(pages, context);
  registerDictionaryPage(pages, context);
  registerTranscribePage(pages, context);
  if (AppDelegate* delegate = context.delegate ? context.delegate() : nullptr)
    delegate->transcribeChosenFiles = transcribeFromMenu(context);
  registerNotesPage(pages, context);
  registerVoiceActionsPage(pages, context);
  registerSubtitlesPage(
      pages, context.main, context.defaults, [d = context.delegate] { return d() ? d()->transcripts() : nullptr; },
      [m = context.meetings] { return m() ? m()->queue() : nullptr; },
      [m = context.meetings]() -> subtitles::SubtitleTranslator* {
        TranslationServices* translation = m() ? m()->translation() : nullptr;
        return translation ? &translation->subtitles() : nullptr;
      },
      context.screens, context.speechModels);
  registerSettingsPages(pages, context, ui.loginItem);
  registerWelcomeGuide(*ui.shell, context, ui.loginItem);
  registerModesPage(pages, *context.delegate(), ui, *dictation.app, loop);
}

// The command palette and the slots' keys that are not the dictation's (the record, mode and undo
// keys are).
std::unique_ptr<DesktopShortcuts> openDesktopShortcuts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log,
                                                       InterfaceParts& ui, DictationParts& dictation,
                                                       ReadAloudParts& readAloud, MeetingParts& meetings,
                                                       const PageContext& context) {
  auto quickAdd = dictionaryQuickAdd(context);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  // Keys are named by what they type on the layout in use. The reader lives as long as the
  // process: key names are asked for until its end.
  static auto* layout = new x11::XkbKeyboardLayout;
  ui::setLayoutCharacter([](int evdevCode) { return layout->character(evdevCode); });
  return DesktopShortcuts::open(
      loop, defaults, NotificationCenter::defaultCenter(),
      [&ui, d = dictation.app.get(), r = readAloud.app.get(), &meetings, quickAdd](const AppShortcuts::Action& a) {
        using Kind = AppShortcuts::Kind;
        switch (a.kind) {
          case Kind::CommandPalette: ui.kit->showCommandPalette(); break;
          case Kind::Home: ui.shell->openMainWindow("home"); break;
          case Kind::Meeting:
            if (meetings.services) meetings.services->perform("toggleMeeting");
            break;
          case Kind::ReadAloud: r->readSelectionAloud(); break;
          case Kind::StopReading:
            if (r->readingOrTranslating()) r->stopFromEscape();
            break;
          case Kind::Dictionary: d->captureForDictionary(quickAdd); break;
          case Kind::PasteLast: d->perform("pasteLastDictation"); break;
          case Kind::Rewrite: d->toggleRewrite(); break;
          case Kind::Session: d->sessions().toggleSession(); break;
        }
      },
      [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
      [shell = ui.shell.get()] { return shell && shell->isShortcutRecorderOpen(); });
}

// Every kind of screen change comes to the delegate, which lets a burst settle first. The
// connections end with `watcher`, before the delegate does.
void watchScreens(QObject& watcher, AppDelegate& delegate) {
  auto screensChanged = [&delegate] { delegate.screenParametersChanged(); };
  auto watch = [&watcher, screensChanged](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, &watcher, screensChanged);
    QObject::connect(screen, &QScreen::availableGeometryChanged, &watcher, screensChanged);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  QObject::connect(qApp, &QGuiApplication::screenAdded, &watcher, [watch, screensChanged](QScreen* screen) {
    watch(screen);
    screensChanged();
  });
  QObject::connect(qApp, &QGuiApplication::screenRemoved, &watcher, screensChanged);
  QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, &watcher, screensChanged);
}

}  // namespace

ProgramParts::ProgramParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                           const std::filesystem::path& program, bool withDisplay)
    : desktop(loop, defaults, log, program) {
  ShellPorts ports;
  desktop.fillPorts(ports);
  // The examples name the applications found on this desktop at the first launch, in the
  // dictation's and the interface's phrases.
  ports.seedVoiceActions = [&delegate](const std::string& language, bool newUser) {
    if (auto* store = delegate.voiceActions())
      store->seedExamplesIfNeeded(
          language, newUser, [](const std::string& bundleID) { return DesktopWorkspace().hasApplication(bundleID); },
          std::chrono::system_clock::now(), delegate.launchLanguage());
  };
  ports.applicationInstalled = [](const std::string& bundleID) { return DesktopWorkspace().hasApplication(bundleID); };
  desktop.updates.observe([&delegate] { delegate.refreshStatusPanel(); });

  if (withDisplay) {
    interface.emplace(loop, defaults, log, delegate, desktop);
    dictation.emplace(loop, defaults, log, delegate, desktop, *interface);
    speechModels.emplace(loop, defaults, log, *interface, *dictation);
    readAloud.emplace(loop, defaults, log, delegate, *interface, *dictation);
    interface->fillPorts(ports);
    dictation->fillPorts(ports);
  }
  meetings.emplace(loop, defaults, log, delegate, interface ? &*interface : nullptr, dictation ? &*dictation : nullptr,
                   speechModels ? &*speechModels : nullptr, readAloud ? &*readAloud : nullptr);
  meetings->fillPorts(ports, desktop.meetings);
  if (interface) {
    voiceActions.emplace(loop, defaults, log, delegate, *interface, *dictation, *meetings);
    transcripts.emplace(loop, defaults, delegate, *interface, *speechModels, *meetings);
  }

  if (interface) {
    pageContext.emplace(
        PageContext{loop, defaults, log, desktop.updates, [&delegate] { return &delegate; },
                    [d = dictation->app.get()] { return d; }, [m = speechModels->models.get()] { return m; },
                    [m = meetings->services.get()] { return m; }, [k = interface->kit.get()] { return k; },
                    [s = transcripts->screens.get()] { return s; }, [v = voiceActions->app.get()] { return v; }});
    registerPages(*interface, *dictation, *readAloud, *pageContext, loop);
  }

  launchWiring.emplace(loop, dictation ? dictation->app.get() : nullptr,
                       [&delegate] { return delegate.voiceActions(); });
  ports.wiring = &*launchWiring;
  delegate.connect(std::move(ports));
  wireFileImport(delegate, meetings->services, defaults, loop,
                 [m = speechModels ? speechModels->models.get() : nullptr] { return m; });
  if (transcripts)
    DebugTranscriptWindow::open(defaults, [s = transcripts->screens.get()](const Uuid& id) { s->show(id); });

  if (interface)
    desktopShortcuts =
        openDesktopShortcuts(loop, defaults, log, *interface, *dictation, *readAloud, *meetings, *pageContext);
  if (desktopShortcuts)
    readAloud->app->onBusyChanged = [s = desktopShortcuts.get()](bool busy) { s->setReading(busy); };
  if (withDisplay) watchScreens(m_screenWatch, delegate);
  m_sleepWatch.emplace(
      [&loop, &delegate](bool goingToSleep) {
        if (goingToSleep) loop.post([&delegate] { delegate.handleSystemWillSleep(); });
        else loop.post([&delegate] { delegate.handleSystemDidWake(); });
      },
      std::string(),
      // A power-off or restart ends the session: nobody is left to answer a question.
      [&loop, &delegate] {
        loop.post([&loop, &delegate] {
          delegate.shouldTerminate([&loop] { loop.quit(0); }, app::AppDelegate::QuitCause::SessionEnds);
        });
      });
  // A dictation waiting on the clipboard for the user's own paste gives the clipboard back before
  // the computer sleeps: logind waits for that while the watch holds its delay lock.
  if (dictation)
    dictation->app->clipboardWaits = [watch = &*m_sleepWatch](bool waiting) {
      // TRANSLATORS: why the computer waits a moment before it sleeps, as the desktop lists it.
      watch->holdSleep(waiting, i18nc("Why the computer waits before sleeping", "Giving your clipboard back"));
    };
}

ProgramParts::~ProgramParts() {
  if (dictation) dictation->app->clipboardWaits = nullptr;
}

void ProgramParts::end() {
  if (interface) interface->closeWindows();
  if (pageContext) pageContext->end();
  if (readAloud) readAloud->app->onBusyChanged = nullptr;
}

}  // namespace dorvu::app
