#include "app/meeting_tray.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <unistd.h>

#include <thread>

#include <chrono>

#include "app/calendar_lookup.h"
#include "app/setting_keys.h"
#include "app/shell_ports.h"
#include "meeting/setting_keys.h"
#include "meeting/user_calendars.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/interface.h"
#include "ui/kit/theme.h"
#include "ui/meeting/meeting_panel.h"
#include "ui/meeting/meeting_prompt_card.h"
#include "ui/pill/mark.h"
#include "platform/pulse/pulse_client.h"

namespace dorvu::app {

namespace {

// The panel's inputs from the running meeting.
ui::MeetingPanelInputs panelInputs(const meeting::MeetingSession& session) {
  using Kind = meeting::MeetingSession::State::Kind;
  using Phase = ui::MeetingPanelInputs::Phase;
  using P = audio::MeetingProblem::Kind;
  ui::MeetingPanelInputs in;
  const auto& state = session.state();
  in.phase = state.kind == Kind::Recording  ? Phase::Recording
             : state.kind == Kind::Stopping ? Phase::Stopping
             : state.kind == Kind::Starting ? Phase::Starting
                                            : Phase::Idle;
  if (state.kind == Kind::Recording) in.elapsed = Date::now().sinceReference - state.since.sinceReference;
  for (const auto& p : session.problems()) {
    in.youNotHeard = in.youNotHeard || p.kind == P::YouStopped;
    in.othersNotHeard = in.othersNotHeard || p.kind == P::OthersStopped || p.kind == P::OthersNeedPermission ||
                        p.kind == P::NoAudioFromOthers;
  }
  in.youLevel = in.youNotHeard ? 0 : session.level(audio::MeetingTrack::You);
  in.othersLevel = in.othersNotHeard ? 0 : session.level(audio::MeetingTrack::Others);
  return in;
}

// The floating panel of the running meeting and its tenth-of-a-second refresh.
struct PanelHolder {
  std::unique_ptr<ui::MeetingPanelWindow> window;
  std::unique_ptr<QTimer> timer;
  ui::MeterFall fall;
};

}  // namespace

meeting::MeetingController::Hooks qtMeetingHooks(UserDefaults& defaults, std::function<ui::Interface*()> kit,
                                                 std::function<InterfaceShell*()> shell,
                                                 const std::unique_ptr<MeetingServices>& meetings) {
  meeting::MeetingController::Hooks hooks;
  auto panel = std::make_shared<PanelHolder>();
  hooks.showPanel = [panel, &defaults, &meetings, shell] {
    auto session = meetings ? meetings->session() : nullptr;
    if (!session || panel->window) return;
    panel->window = std::make_unique<ui::MeetingPanelWindow>(&defaults);
    auto* window = panel->window.get();
    window->onStop = [&meetings] {
      if (meetings && meetings->controller()) meetings->controller()->stop();
    };
    window->onOpen = [&meetings, shell] {
      if (!meetings || !meetings->session()) return;
      if (auto id = meetings->session()->meetingID(); id && shell()) shell()->showTranscript(*id);
    };
    // Weakly: the timer belongs to the holder.
    auto refresh = [weak = std::weak_ptr<PanelHolder>(panel), session] {
      auto panel = weak.lock();
      if (!panel || !panel->window) return;
      auto in = panelInputs(*session);
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      if (!ui::Theme::shared().reducesMotion()) {
        in.youLevel = panel->fall.shownLevel(0, in.youLevel, now);
        in.othersLevel = panel->fall.shownLevel(1, in.othersLevel, now);
      }
      panel->window->setInputs(in);
    };
    // The running meeting is named and filed from the panel.
    if (auto id = session->meetingID(); id && meetings->store())
      window->setFiling(*id, ui::MeetingFilingContext{meetings->store(), meetings->projects(), &defaults, {}});
    // The mark follows both tracks as they are heard, without the meters' fall.
    window->view().setLiveLevels([session] {
      const auto in = panelInputs(*session);
      return ui::MarkVoices{in.youLevel, in.othersLevel};
    });
    window->open(panelInputs(*session));
    panel->timer = std::make_unique<QTimer>();
    QObject::connect(panel->timer.get(), &QTimer::timeout, refresh);
    panel->timer->start(100);
  };
  // The question card: drawn by the interface kit, its precedence kept by the meeting area. The
  // card object lives as long as these hooks.
  struct Card {
    std::unique_ptr<ui::MeetingPromptCard> window;
    std::unique_ptr<meeting::MeetingPromptPanel> panel;
  };
  auto card = std::make_shared<Card>();
  card->panel = std::make_unique<meeting::MeetingPromptPanel>(meeting::MeetingPromptPanel::Hooks{
      [weak = std::weak_ptr<Card>(card)](const meeting::MeetingPrompt& p, std::function<void()> primary,
                                         std::function<void()> secondary) {
        auto c = weak.lock();
        if (!c) return;
        c->window = std::make_unique<ui::MeetingPromptCard>(
            ui::MeetingPromptCardText{p.symbol, p.title, p.message, p.footnote, p.primary, p.secondary},
            std::move(primary), std::move(secondary));
        c->window->place();
        c->window->show();
      },
      [weak = std::weak_ptr<Card>(card)] {
        // Later: the card may be taking it away from inside one of its own buttons.
        if (auto c = weak.lock(); c && c->window) c->window.release()->deleteLater();
      },
      [](double seconds, std::function<void()> work) {
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [timer, work = std::move(work)] {
          timer->deleteLater();
          work();
        });
        timer->start(int(seconds * 1000));
        return std::function<void()>([guard = QPointer<QTimer>(timer)] {
          if (guard) {
            guard->stop();
            guard->deleteLater();
          }
        });
      }});
  hooks.prompts = card->panel.get();
  hooks.openSoundSettings = [card] {
    // The sound server's own volume control shows which programs play where.
    if (!QProcess::startDetached(QStringLiteral("pavucontrol"), {}))
      QDesktopServices::openUrl(QUrl(QStringLiteral("settings://sound")));
  };
  hooks.scanMicrophone = [](std::function<void(meeting::MicrophoneApps)> done) {
    // The sound server's list is read off the interface thread; the answer comes back on it.
    std::thread([done = std::move(done)]() mutable {
      meeting::MicrophoneApps apps;
      if (auto client = pulse::sharedPulseClient()) apps = meeting::microphoneApps(**client, int(::getpid()));
      QMetaObject::invokeMethod(
          qApp, [done = std::move(done), apps = std::move(apps)] { done(apps); }, Qt::QueuedConnection);
    }).detach();
  };
  // The desktop's calendar service when it runs, else the ".ics" files of "calendarFolders".
  hooks.currentEvent = eventNear(defaults);
  hooks.closePanel = [panel] {
    panel->timer.reset();
    if (panel->window) panel->window.release()->dismiss();
    panel->fall = {};
  };
  hooks.language = [&defaults] {
    // Meetings keep their own language once one was chosen; dictation's until then.
    std::string language = defaults.get(settings::kTranscribeLanguage);
    return language.empty() ? defaults.get(settings::kWhisperLanguage) : language;
  };
  hooks.menuChanged = [kit] {
    auto* k = kit();
    if (k && k->statusPanel().isOpen()) k->statusPanel().refresh(k->statusPanelModel());
  };
  hooks.showTranscript = [shell](const Uuid& id) {
    if (auto* s = shell()) s->showTranscript(id);
  };
  // The meeting's questions often come from a global key pressed in another program: they stay
  // above the other windows and ask for the focus, or they wait unseen behind them.
  auto toFront = [](QMessageBox& box) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QTimer::singleShot(0, &box, [&box] {
      box.raise();
      box.activateWindow();
    });
  };
  hooks.alert = [toFront](const std::string& message, const std::string& informative) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Dorvu"), QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    toFront(box);
    box.exec();
  };
  hooks.ask = [toFront](const std::string& message, const std::string& informative, const std::string& accept,
                        const std::string& cancel) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Dorvu"), QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    QPushButton* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(cancel), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    toFront(box);
    box.exec();
    return box.clickedButton() == yes;
  };
  hooks.statusTitle = [kit](const std::string& title) {
    // A tray icon has no title on this desktop; its tooltip carries the clock.
    auto* k = kit();
    if (k && k->tray()) k->tray()->setToolTip(QStringLiteral("Dorvu") + QString::fromStdString(title));
  };
  hooks.repeat = [](double seconds, std::function<void()> tick) {
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer->start(int(seconds * 1000));
    return std::function<void()>([timer] {
      timer->stop();
      timer->deleteLater();
    });
  };
  return hooks;
}

}  // namespace dorvu::app
