#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>

#include "platform/alive_token.h"
#include "platform/uuid.h"
#include "ui/detail/detail_services.h"
#include "ui/detail/transcript_detail.h"
#include "ui/main/navigation.h"
#include "ui/transcribe/transcript_detail_seam.h"

class QWidget;

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu
namespace dorvu::ui {
class MailTargets;
class NavigationState;
}  // namespace dorvu::ui
namespace dorvu::ui::detail {
class TranscriptDetailView;
}

namespace dorvu::app {

class AppDelegate;
class MeetingServices;
class NotesServices;
class RunLoop;
class TranslationServices;
}  // namespace dorvu::app
namespace dorvu::transcripts {
class SpeakerRunner;
class TranscriptionQueue;
}  // namespace dorvu::transcripts
namespace dorvu::app {
class SpeechModels;

// Where a transcript is read: its detail screen, in a window of its own until the Transcribe
// page shows it beside its list. A transcript chosen anywhere in the program (a link, the tray, a
// finished import, a meeting started from the tray) opens here; a transcript already open is
// brought forward. Main thread only.
class TranscriptScreens {
 public:
  struct Services {
    RunLoop& loop;
    UserDefaults& defaults;
    AppDelegate& delegate;
    std::function<MeetingServices*()> meetings;
    std::function<SpeechModels*()> models;
    // Opens the main window on a page by its raw name ("aiCleanup" for the notes settings).
    std::function<void(const std::string&)> openPage;
    // Translation on this computer for the Translate menu; nothing: the menu says it can't.
    std::function<ui::detail::TranslationPort()> translation;
  };

  explicit TranscriptScreens(Services services);
  ~TranscriptScreens();
  TranscriptScreens(const TranscriptScreens&) = delete;
  TranscriptScreens& operator=(const TranscriptScreens&) = delete;

  // Opens the transcript's screen once the store has loaded; an id the store lacks opens nothing.
  // With a jump the screen shows that place (also when it was open already).
  void show(const Uuid& id, std::optional<ui::detail::SearchJump> jump = std::nullopt);
  // A page asked the main window for the Transcribe page to show a transcript (a meeting's
  // commitment, Home's meeting card). While no Transcribe page is registered, the request opens
  // the detail screen instead: the pending transcript with its jump, else the meeting being
  // recorded. Answers whether a transcript was asked for; the pending fields are taken either way.
  bool takeTranscribeRequest(ui::NavigationState& nav);
  // A screen for a page that shows it in place; `parent` owns it and hosts its dialogs.
  std::unique_ptr<ui::detail::TranscriptDetailView> makeView(ui::detail::TranscriptDetail::Inputs inputs,
                                                             QWidget* parent);
  // The screen a page shows beside its list for the transcript it asks for; no widget while the
  // store is not there.
  ui::DetailView pageView(const ui::DetailRequest& request, QWidget* parent);
  // The Transcribe guide on a tab over the window `over` stands in, for a screen whose page (or
  // window) shows no guide of its own: its "Transcribe a File…" is the File menu's, its "Show it"
  // the main window's Transcribe page on that transcript.
  // `about`: the transcript the guide was asked for from; its subtitles tab is about that one.
  void showGuide(QWidget* over, ui::TranscribeGuideTab tab, std::optional<Uuid> about);
  // What a screen reaches through, over the application's services.
  ui::detail::DetailServices services(TranscriptStore& store, QWidget* dialogParent);

  QWidget* window(const Uuid& id) const;

  // The transcript list's search hit as the screen's jump to the paragraph it names.
  static ui::detail::SearchJump detailJump(const ui::SearchJump& jump, const Uuid& transcript);

 private:
  void open(const Uuid& id, std::optional<ui::detail::SearchJump> jump, int attempt);
  void wireNotes(ui::detail::DetailServices& s, NotesServices& notes, QWidget* dialogParent);
  void watchNotes(NotesServices& notes);
  void watchTranslation(TranslationServices& translation);
  // A service the screens follow changed.
  void changed();

  Services m_s;
  struct Shown {
    std::unique_ptr<QWidget> window;
    ui::detail::TranscriptDetailView* view = nullptr;  // inside the window
  };
  std::map<Uuid, Shown> m_windows;
  // Every screen made, in a window or on a page: each follows the services' changes.
  std::vector<QPointer<ui::detail::TranscriptDetailView>> m_views;
  NotesServices* m_watched = nullptr;
  TranslationServices* m_watchedTranslation = nullptr;
  transcripts::TranscriptionQueue* m_watchedQueue = nullptr;
  transcripts::SpeakerRunner* m_watchedSpeakers = nullptr;
  // The network's observer token: Write Notes follows the network going and coming back.
  std::optional<int> m_networkObserver;
  // Where the calendar's threads hand back their answers: the loop while the screens live.
  struct Answers;
  std::shared_ptr<Answers> m_answers;
  // The follow-up mail's programs, shared by every screen.
  std::unique_ptr<ui::MailTargets> m_mailTargets;
  AliveToken m_alive;
};

}  // namespace dorvu::app
