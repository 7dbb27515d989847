// The meetings step: what recording a meeting looks like, without recording anything. The mark
// in its meeting state and the meeting panel move to the levels of a made-up meeting we
// recorded, played from the file the program ships, looped.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/meeting/meeting_panel.h"
#include "ui/pill/mark.h"
#include "ui/setting_keys.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/meeting_demo_levels.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

// The panel shows a meeting that has been running for 12 minutes 34 seconds.
constexpr double kDemoElapsedSeconds = 754;

// Builds the whole page in the constructor and then animates it from one clock. The mark pulls its
// levels by calling voices(), while updatePanel pushes the same voices into the panel at each tick
// of m_frames, so both follow the same recording. In a preview the voices and the elapsed time are
// fixed and the timer is never started.
class MeetingsPage : public QWidget {
 public:
  explicit MeetingsPage(StepContext& c) : m_c(c) {
    // An elapsed timer has no meaningful reading before it is started, and updatePanel at the end
    // of this constructor already reads it, before showEvent restarts it.
    m_clock.start();
    QVBoxLayout* column = pageColumn(this, 48, 16);
    column->addWidget(new GuideStepHeader(
        qi18nc("Welcome guide", "Meetings, you and the others apart"),
        qi18nc(
            "Welcome guide",
            "Any call, in any app, with no meeting bot. Your microphone is you, the computer's sound is the others."),
        this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(24);
    row->addStretch(1);
    MarkView::Options mark;
    mark.state = MarkState::Meeting;
    mark.size = 190;
    mark.enveloped = true;
    if (m_c.preview()) mark.still = m_c.preview()->meetingMark;
    // The mark is handed a function rather than values, so it can ask for the levels of the
    // moment. The function captures the page, which is also the mark's parent.
    mark.levels = [this] { return voices(); };
    row->addWidget(new MarkView(mark, this), 0, Qt::AlignVCenter);
    auto* side = new QVBoxLayout;
    side->setSpacing(8);
    side->addStretch(1);
    m_panel = new MeetingPanelView(this);
    m_panel->setObjectName(QStringLiteral("demoMeetingPanel"));
    // The demonstration takes no clicks: none of the panel's buttons acts here.
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    side->addWidget(m_panel);
    side->addWidget(legend(QStringLiteral("#5B7B94"), qi18nc("Welcome guide", "Inner ring: you")));
    side->addWidget(legend(QStringLiteral("#A65D45"), qi18nc("Welcome guide", "Middle ring: the others")));
    side->addStretch(1);
    row->addLayout(side);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(
        wrapped(qi18nc("Welcome guide", "From a real recording of a made-up meeting. The voices are AI-generated."),
                Swatch::inkTertiary, Typeface::footnote12, Qt::AlignHCenter, this));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    // Both cards are added with the same stretch factor, so neither is favoured when the row has
    // width to spare.
    cards->addWidget(card("person.2.wave.2", qi18nc("Welcome guide", "In the room or on a call"),
                          qi18nc("Welcome guide", "Record Meeting… in the tray's panel or on Home.")),
                     1);
    cards->addWidget(card("phone", qi18nc("Welcome guide", "When a call begins"),
                          qi18nc("Welcome guide", "Dorvu asks first. Nothing is recorded until you say yes.")),
                     1);
    column->addLayout(cards);
    column->addWidget(wrapped(
        qi18nc("Welcome guide", "The others are recorded from the computer's sound, through PulseAudio or PipeWire."),
        Swatch::inkTertiary, Typeface::footnote12, Qt::AlignHCenter, this));
    column->addStretch(1);
    m_frames = new QTimer(this);
    // 33 ms is about 30 ticks a second, in line with the default 30 fps of the levels. The frame
    // is taken from the clock and not from counting ticks, so a late tick skips frames instead of
    // slowing the playback.
    m_frames->setInterval(33);
    connect(m_frames, &QTimer::timeout, this, [this] { updatePanel(); });
    // Gives the panel its content and size before the first showing. It needs m_panel and a
    // running m_clock, so it stays after both.
    updatePanel();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    m_clock.restart();  // each showing plays from the first frame
    if (!m_c.preview()) m_frames->start();
    // Shows the first frame at once; otherwise the panel would keep its old levels until the first
    // tick.
    updatePanel();
  }
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    // Hidden pages need no ticks. The clock runs on, which does no harm to the playback because
    // showEvent restarts it.
    m_frames->stop();
  }

 private:
  double playbackSeconds() const { return double(m_clock.elapsed()) / 1000.0; }

  MarkVoices voices() const {
    // A preview takes its voices from the preview settings, so the level file is not read for it.
    if (m_c.preview()) return m_c.preview()->meetingMark.voices;
    const auto [you, others] = MeetingDemoLevels::shared().levels(playbackSeconds());
    return {you, others};
  }

  void updatePanel() {
    const MarkVoices v = voices();
    MeetingPanelInputs in;
    in.phase = MeetingPanelInputs::Phase::Recording;
    // The shown time starts at 754 s and grows with the playback: after 6 s it is 760, or 12:40.
    // It does not jump back when the levels loop, only when the page is shown again.
    in.elapsed = kDemoElapsedSeconds + (m_c.preview() ? 0 : playbackSeconds());
    in.youLevel = float(v.you);
    in.othersLevel = float(v.others);
    UserDefaults* d = m_c.services.settings.defaults;
    // Read at each update, so a change of the setting reaches a visible page with the next tick.
    // Without a settings store the panel is not compact.
    in.compact = d && d->get(settings::kMeetingPanelCompact);
    m_panel->setInputs(in);
    // Comes after setInputs so that the size hint is asked for with the new inputs in place, the
    // compact choice among them.
    m_panel->setFixedSize(m_panel->sizeHint());
  }

  QWidget* legend(const QString& color, const QString& text) {
    auto* w = new QWidget(this);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* dot = new QWidget(w);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(color));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addWidget(new Label(text, Swatch::inkSecondary, Typeface::caption11, w));
    row->addStretch(1);
    return w;
  }

  // Returns the card parented to the page but not yet in a layout; the caller places it.
  QWidget* card(const char* symbol, const QString& title, const QString& text) {
    auto* card = new GuideCard({Swatch::surface, 1, Swatch::hairline, 1, 12}, false, this);
    card->column()->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(new SymbolLabel(symbol, Swatch::ink, 13, 18, card));
    head->addWidget(new Label(title, Swatch::ink, Typeface::medium13, card), 1);
    card->column()->addLayout(head);
    card->column()->addWidget(wrapped(text, Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, card));
    // Takes up spare height below the text, so the content stays at the top when the neighbouring
    // card is taller.
    card->column()->addStretch(1);
    return card;
  }

  // Held by reference, so the context has to outlive the page.
  StepContext& m_c;
  QElapsedTimer m_clock;
  MeetingPanelView* m_panel = nullptr;
  QTimer* m_frames = nullptr;
};

}  // namespace

QWidget* makeMeetingsStep(StepContext& c) { return new MeetingsPage(c); }

}  // namespace dorvu::ui
