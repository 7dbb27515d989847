#pragma once

#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <chrono>
#include <optional>
#include <string>

#include "engines/frozen_words.h"
#include "ui/kit/tokens.h"
#include "ui/pill/dot_waveform_model.h"
#include "ui/pill/pill_model.h"

class QPropertyAnimation;
class QTimer;
class QVariantAnimation;

namespace dorvu {
class UserDefaults;
}

// The recording pill: a small always-on-top capsule that never takes the focus, with one face
// per state. Without a notch it floats; the user can drag it anywhere and it remembers where.
class QLabel;

namespace dorvu::ui {

class LiveWordsPanel;
class PillChip;
class PillToast;

struct PillToastAction {
  std::string title;
  bool isPrimary = false;
  std::function<void()> handler;
};

struct PillToastOptions {
  std::string title;
  std::string message;
  std::optional<double> duration;  // none: stays until dismissed
  bool showsSymbol = true;         // the leading mark in the tint
  std::string symbol;              // the leading mark's symbol; empty: the check mark
  std::optional<Tint> tint;        // none: the toast green
  std::vector<PillToastAction> actions;
  double belowGap = 0;
  double titleSize = 11;
  // A notice that stands in for a desktop notification: toasts shown while it is up wait their
  // turn rather than replace it.
  bool holds = false;
  // A toast under a tag takes the place of the one of that tag, on screen or waiting: a notice
  // that grew is read as it stands now, once, not in each of its older forms after it.
  std::string tag;
};

// The card's size from its parts: 320 wide with buttons or as a notice, otherwise 280, or up to
// 360 for a title of `titleAdvance` that needs it; the title on one line (a notice's wraps to as
// many lines as it takes), the message (at most six line heights, sixteen for a notice) and a
// 34-point button row.
struct PillToastLayout {
  int width, height, textX, titleWidth, messageWidth, titleHeight, messageHeight, buttonRow;
};
PillToastLayout pillToastLayout(const PillToastOptions& options, int messageFittedHeight, int lineHeight,
                                int titleFittedHeight = 0, int titleAdvance = 0);
// The mark before the title: the symbol's image (11-point semibold) in a 16-point square, or,
// for no symbol or one the kit lacks, a check in 12-point semibold in a 14 by 15 box; both stand
// at the foot of the title's first line. None when the toast shows no symbol.
struct PillToastMark {
  enum class Kind { None, Symbol, Check };
  Kind kind = Kind::None;
  std::string symbol;  // the Symbol's name
  QRect box;
};
PillToastMark pillToastMark(const PillToastOptions& options);
int pillToastWidth(const PillToastOptions& options, int titleAdvance = 0);
// How wide the title may run: from its start to the close button; and its font.
int pillToastTitleWidth(const PillToastOptions& options, int titleAdvance = 0);
QFont pillToastTitleFont(const PillToastOptions& options);
QFont pillToastMessageFont();
// The message as drawn at `width`: at most `mostLines` lines, the last one cut at its end when
// the text goes on.
QStringList pillToastMessageLines(const QString& message, const QFont& font, int width, int mostLines);
// The lines a toast's message shows at most: four, sixteen for a notice.
int pillToastMessageMostLines(const PillToastOptions& options);

class PillWindow : public QWidget {
 public:
  static constexpr double kLiveWordsSettleSeconds = 0.12;
  explicit PillWindow(UserDefaults* defaults = nullptr, QWidget* parent = nullptr);
  ~PillWindow() override;

  std::function<void()> onClick;
  std::function<void()> onStop;
  std::function<void(QRect anchor)> onModeClicked;
  std::function<void(QRect anchor)> onLanguageClicked;
  std::function<void()> onReadingPause;
  std::function<void()> onReadingStop;
  std::function<void(QRect anchor)> onReadingLanguage;
  // The record shortcut as key caps (long and short forms) for the hover hint.
  std::function<std::string()> recordShortcutText;
  std::function<std::string()> recordShortcutCompactText;

  void present();  // places and shows the pill in its resting face
  // In front of every window, shown again where it was hidden, with the face it has now.
  void bringForward();
  // A full-screen window in front stands above every window the window manager stacks: while
  // one does, the pill is kept out of the manager's stacking to stay in sight over it.
  void setAboveFullScreen(bool above);
  bool aboveFullScreen() const { return windowFlags().testFlag(Qt::X11BypassWindowManagerHint); }
  // Placed anew at the top centre when the screen it stands on moved or changed size (a floating
  // pill stays where the user put it while a screen shows it); true when it was, and the owner
  // then gives it the dictation's face again, the recording clock going on.
  bool placeAgainForScreens();
  // No screen here has a notch: asking for the notch presentation keeps the floating capsule but
  // places it at the top centre of the screen, where the notch pill would sit, and keeps it there
  // (it cannot be dragged).
  void setPresentation(PillPresentation presentation) { m_wantsNotch = presentation == PillPresentation::Notch; }
  // The top-centre stand-in counts as the notch presentation.
  PillPresentation presentation() const { return m_wantsNotch ? PillPresentation::Notch : PillPresentation::Floating; }
  PillState state() const { return m_state; }
  void setState(PillState state);
  void setLevel(double level);
  void setMode(const std::string& label, const std::string& tooltip);
  // The mode's name as the hover chip and the recording face show it.
  const std::string& modeLabel() const { return m_modeLabel; }
  void setModeAccent(std::optional<Tint> accent);
  void setLanguage(const std::string& code);
  void setSessionCount(std::optional<int> count);
  std::optional<int> sessionCount() const { return m_sessionCount; }
  // The processing line. With a tint the step runs in the cloud AI: the line begins with the
  // cloud mark, and at the top centre the mark takes the application's place in that tint;
  // without, the step runs here and the application's icon is back.
  void setProcessingLabel(const std::string& text, std::optional<Tint> tint = std::nullopt);
  // The processing dots' colour; nothing: white.
  void setProcessingWaveformColor(std::optional<Tint> color);
  // The application the dictation is for (its desktop id, or its id as the mode bindings know it).
  // At the top centre its icon shows in the recording and processing faces; none without an icon.
  void setRecordingApp(const std::optional<std::string>& app);
  const std::optional<std::string>& recordingApp() const { return m_recordingApp; }
  // Whether the face shows the cloud mark now, and whether an application's icon.
  bool showsCloudMark() const;
  bool showsAppIcon() const;
  // The icon of an application by its id; the desktop entry's by default (tests give their own).
  std::function<std::optional<QIcon>(const std::string& app)> appIconFor;
  void setReadingPaused(bool paused);
  // The language the text is read in: its code on the language button ("DE"), or the globe for
  // each text's own language (nothing); `label` ("Read in German") is the reading face's tooltip.
  void setReadingLanguage(const std::optional<std::string>& code, const std::string& label);
  const std::string& readingLanguageLabel() const { return m_readingLanguageLabel; }
  void setRecordingStart(std::chrono::steady_clock::time_point start);
  // The microphone the recording hears; the recording face carries it as its tooltip, and the
  // clock turns amber when it is not the chosen one.
  void setMicrophone(const std::string& name, bool mismatch);
  void flash(const std::string& message, const std::optional<std::string>& detail, double seconds);
  // The check mark of a paste for `seconds`, and beside it, when no toast shows, the undo key
  // ("Undo: Ctrl + Alt + Z") for 2 s.
  void showUndoHint(const std::string& shortcut, double seconds);
  void showToast(const std::string& title, const std::string& message, double seconds);
  // While a question waits for its answer, or a notice (`holds`) is up, nothing replaces it: a
  // toast waits and comes when it goes (true: it will be shown). False for what cannot wait: a
  // question with a time of its own behind another question, any question behind a notice, and
  // a line of work under way ("Translating…") behind a question, which would be old news by then.
  // A plain toast tells of its moment (a dictation's paste): one still waiting when its own time
  // would have run out is dropped, never shown late. Notices and questions wait as long as it takes.
  bool showToast(PillToastOptions options);
  // The clock of the toasts' waits; the steady clock by default (tests give their own).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Ends the toast on screen; toasts waiting behind a notice or a question then come in turn.
  void dismissToast();
  // Ends the toast of that title, on screen or waiting; another on screen stays.
  void dismissToast(const std::string& title);
  size_t waitingToasts() const { return m_waiting.size(); }
  PillToast* toast() const { return m_toast; }
  bool toastAwaitsAnswer() const { return m_toast && m_toastAwaitsAnswer; }

  // The live words of a recording, in a strip of their own beside the capsule; they go when the
  // recording ends. Hiding them also ends the wait for them.
  void showLiveText(const engines::LiveText& text);
  void hideLiveText();
  // Live words are on their way for this recording. Until they show, a toast under the pill at
  // the top centre stands lower by `kLiveTextRoom`, where they will come.
  void awaitLiveText() { m_liveTextAwaited = true; }
  bool liveTextAwaited() const { return m_liveTextAwaited; }
  static constexpr double kLiveTextRoom = 24;
  LiveWordsPanel* liveWords() const { return m_liveWords; }
  // The pill with its live words while they show: what a toast keeps clear of.
  QRect occupiedGeometry() const;

  // The texts the current face shows, for tests and accessibility.
  QStringList visibleTexts() const;
  // The face as it is drawn now: its scale while it springs in, its opacity while it fades in.
  double faceScale() const { return m_faceScale; }
  double faceOpacity() const { return m_faceOpacity; }
  // The tooltip for a point of the face: the drag handle's over it, else the face's own.
  QString toolTipAt(QPointF at) const;
  // Advances the live dots by one step without waiting for the timer (benchmarks, tests).
  void stepAnimation();
  void handleClick();

 protected:
  bool event(QEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;

 private:
  bool m_hintsAfterExpose = false;
  void keepOnEveryWorkspace(int delayMs, int tries);
  // Shows a hidden pill, marked for every workspace before it is mapped.
  void showOnEveryWorkspace();
  QRect targetGeometry(PillState state) const;
  PillSize faceSize(PillState state) const;
  bool iconSlot() const;  // the top centre's place for the application or the cloud mark
  int recordingRowX() const;
  int recordingRowTop() const;
  QRectF iconSlotRect() const;
  void paintIconSlot(QPainter&);
  void faceChanged();
  void animateTo(QRect target, PillTransition timing);
  // The new face's own entrance: its spring, and at the top centre its deferred fade.
  void enterFace(PillState old, PillState state);
  void tick();
  void present(PillToastOptions options);
  void showNextWaiting();
  void dismissCurrentToast();
  QString shortcutHint() const;
  QRect modeChipRect() const;
  QRect languageChipRect() const;
  QRectF dragHandleRect() const;
  bool isOverGrip(QPointF at) const;
  QRect stopButtonRect() const;
  QRect readingButtonRect(int which) const;  // 0 language, 1 pause, 2 stop
  void paintIdle(QPainter&);
  void paintHover(QPainter&);
  void paintRecording(QPainter&);
  void paintProcessing(QPainter&);
  void paintReading(QPainter&);

  UserDefaults* m_defaults;
  PillState m_state = PillState::Idle;
  DotWaveformModel m_recordingDots{12};
  DotWaveformModel m_processingDots{12};
  DotWaveformModel m_readingDots{8};
  QTimer* m_frameTimer = nullptr;
  QTimer* m_clockTimer = nullptr;
  QPointer<QVariantAnimation> m_animation;
  QPointer<QVariantAnimation> m_enterSpring;
  QPointer<QVariantAnimation> m_faceFade;
  double m_faceScale = 1;
  double m_faceOpacity = 1;
  int m_transitionGeneration = 0;  // a newer face cancels the delayed steps of the one before
  std::optional<std::chrono::steady_clock::time_point> m_recordingStart;
  std::string m_modeLabel;
  std::string m_modeTooltip;
  std::string m_microphoneTooltip;
  bool m_microphoneMismatch = false;
  std::optional<Tint> m_modeAccent;
  std::string m_language = "auto";
  std::optional<int> m_sessionCount;
  std::string m_processingLabel;
  std::optional<Tint> m_processingTint;  // the cloud AI's step
  std::optional<Tint> m_processingDotsColor;
  bool m_cloudInSlot = false;
  std::optional<std::string> m_recordingApp;
  std::optional<QIcon> m_appIcon;
  std::optional<QRect> m_placedOn;   // the screen area the top-centre pill was placed on
  std::optional<QPoint> m_remadeAt;  // where the window made anew stood, until it stands there again
  std::chrono::steady_clock::time_point m_remadeSince;
  bool m_readingPaused = false;
  std::optional<std::string> m_readingLanguage;
  std::string m_readingLanguageLabel;
  int m_flashGeneration = 0;
  PillToast* m_toast = nullptr;
  LiveWordsPanel* m_liveWords = nullptr;
  bool m_liveTextAwaited = false;
  bool m_toastAwaitsAnswer = false;
  bool m_toastHolds = false;
  std::string m_toastTag;  // the tag of the toast on screen
  // A toast waiting behind a notice or a question, and for a plain one the moment past which it
  // no longer belongs with what it tells of.
  struct Waiting {
    PillToastOptions options;
    std::optional<std::chrono::steady_clock::time_point> showBy;
  };
  std::deque<Waiting> m_waiting;  // oldest first
  void dropStaleWaiting();
  bool m_wantsNotch = false;
  QPoint m_pressGlobal;
  QPoint m_pressOrigin;
  bool m_dragging = false;
  bool m_pressed = false;
  bool m_pressOnGrip = false;  // the press began on the hover face's drag handle
  // The hover row's mode and language chips, over the rectangles the face paints them in.
  // The pointer is over the hover face's drag handle.
  bool m_gripHovered = false;
  PillChip* m_modeChip = nullptr;
  PillChip* m_languageChip = nullptr;
  // The face's drawn controls as buttons: the recording stop; the reading language, pause, stop.
  PillChip* m_stopButton = nullptr;
  PillChip* m_readingButtons[3] = {};
  // What the faces draw, for a screen reader: the hint, the level dots, the clock, the mode's
  // name and the processing line.
  void placeFaceTexts();
  QLabel* m_hintText = nullptr;
  QLabel* m_audioLevel = nullptr;
  QLabel* m_clockText = nullptr;
  QLabel* m_recordingModeText = nullptr;
  QLabel* m_processingText = nullptr;
  QLabel* m_voiceLevel = nullptr;
  void placeFaceButtons();
  void placeChips();
};

// A small dark card beside the pill for a few seconds: a bold title, an optional message,
// optional buttons and a close button. It sits above the pill, or below it when there is no room
// above.
class PillToast : public QWidget {
 public:
  PillToast(PillToastOptions options, QWidget* pill);
  void present();
  // Beside the pill as it stands now: above it, or below where there is no room above.
  void place();
  QString title() const { return QString::fromStdString(m_options.title); }
  QString message() const { return QString::fromStdString(m_options.message); }
  // How long it stays, in seconds; none while it waits to be dismissed.
  std::optional<double> duration() const { return m_options.duration; }
  // What is drawn before the title, and its colour (none: green).
  PillToastMark mark() const { return pillToastMark(m_options); }
  const std::optional<Tint>& tint() const { return m_options.tint; }
  const PillToastLayout& layout() const { return m_layout; }
  // The title as drawn: one line cut at its end (a notice's title wraps whole).
  QString shownTitle() const;
  QStringList shownMessage() const;
  // The fade of the window: in over 0.18 s when shown, out over 0.3 s when dismissed, then
  // closed; none under reduced motion, where the toast comes and goes at once.
  QPropertyAnimation* fade() const { return m_fade; }
  // The close mark in the card's top right corner.
  QWidget* closeButton() const { return m_close; }
  std::function<void()> onDismiss;
  void dismiss();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  QRect buttonRect(size_t index) const;
  QRect closeRect() const { return QRect(width() - 24, 6, 18, 18); }
  PillToastOptions m_options;
  PillToastLayout m_layout;
  QPointer<QWidget> m_pill;
  QPropertyAnimation* m_fade = nullptr;
  QWidget* m_close = nullptr;
  std::vector<QWidget*> m_actionButtons;
  bool m_dismissed = false;
};

}  // namespace dorvu::ui
