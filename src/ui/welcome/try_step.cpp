// The try-it step: how the record key is used (the style cards), the mark that wakes while a
// dictation records, and the field the first dictation lands in, with what became of it.
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "platform/unicode_text.h"
#include "ui/kit/interface_text.h"
#include "ui/home/globe_key_hint.h"
#include "ui/kit/key_caps.h"
#include "ui/kit/layout_clearing.h"
#include "ui/pill/mark.h"
#include "ui/settings/setting_keys.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/try_field.h"
#include "ui/welcome/try_step_model.h"
#include "ui/welcome/try_step_texts.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

// The page shows the model and also drives it. Edits in the field and the show and hide events go
// into tryModel, and the observer registered in the constructor calls refresh(), which redraws
// from a new inputs() value. The style cards are apart from that loop: they are rebuilt only by
// the constructor and choose(). The StepContext is held by reference, so it has to outlive the
// page.
class TryPage : public QWidget {
 public:
  explicit TryPage(StepContext& c) : m_c(c) {
    QVBoxLayout* column = pageColumn(this, 48, 16);
    column->addWidget(new GuideStepHeader(qi18n(TryStepTexts::title), qi18n(TryStepTexts::subtitle), this));
    m_picker = new QVBoxLayout;
    m_picker->setSpacing(4);
    column->addLayout(m_picker);
    MarkView::Options mark;
    mark.size = 104;
    // A preview draws a still mark: a fixed one for the recording phase, the preview's own for
    // other phases.
    if (const auto& p = m_c.preview())
      mark.still = p->tryPhase.kind == TryPhase::Kind::Recording ? MarkStill{1.25, {0.6, 0}} : p->mark;
    mark.state = m_c.tryModel.phase().kind == TryPhase::Kind::Recording ? MarkState::Dictation : MarkState::Rest;
    m_mark = new MarkView(mark, this);
    column->addWidget(m_mark, 0, Qt::AlignHCenter);
    m_hint = new QVBoxLayout;
    column->addLayout(m_hint);
    m_box = new GuideCard({Swatch::raised, 1, Swatch::hairline, 1, 12}, false, this);
    m_box->setFixedHeight(84);
    m_box->column()->setContentsMargins(4, 2, 4, 2);
    m_field = new TryField(m_box);
    // Filled before textChanged is connected, so restoring the stored text does not echo back into
    // the model.
    m_field->showText(qs(m_c.tryModel.fieldText()));
    if (m_c.preview()) m_field->setReadOnly(true);
    // An edit travels from the field to setFieldText(), from there through the observer to
    // refresh(), and back to showText(). The circle ends there because both setFieldText() and
    // showText() ignore a text equal to the one they hold. Without those checks an edit would keep
    // triggering itself.
    connect(m_field, &QPlainTextEdit::textChanged, this,
            [this] { m_c.tryModel.setFieldText(m_field->toPlainText().toStdString()); });
    m_box->column()->addWidget(m_field);
    column->addWidget(m_box);
    m_status = new QVBoxLayout;
    m_status->setSpacing(8);
    auto* statusHost = new QWidget(this);
    statusHost->setMinimumHeight(34);
    statusHost->setLayout(m_status);
    // Has to come after m_status exists and before the refresh() below, which uses the three
    // widgets made here without checking them for null.
    buildStatus();
    column->addWidget(statusHost);
    column->addStretch(1);
    column->addSpacing(16);
    // observe() does not call the observer on registration, so the constructor fills the page
    // itself with rebuildPicker() and refresh().
    m_observer = m_c.tryModel.observe([this] { refresh(); });
    rebuildPicker();
    refresh();
  }
  // The observer captures this page, and the model belongs to the context, so it must be gone
  // before the page is.
  ~TryPage() override { m_c.tryModel.removeObserver(m_observer); }

 protected:
  // The model polls and deliveries are heard only while the page is on screen. start() refreshes
  // the model state at once, so a page shown again does not wait for the first timer. A preview
  // starts neither.
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    if (m_c.preview()) return;
    m_c.tryModel.start();
    if (NotificationCenter* n = m_c.services.notifications) {
      m_delivered = ObserverToken(*n, n->addObserver("DorvuTranscriptionCompleted", [this](const Notification& note) {
        std::string text;
        // A notification without "text", or with a value that is not a std::string, leaves the
        // text empty, and transcriptionArrived() ignores it.
        if (auto it = note.userInfo.find("text"); it != note.userInfo.end())
          if (const auto* s = std::any_cast<std::string>(&it->second)) text = *s;
        m_c.tryModel.transcriptionArrived(text);
      }));
    }
  }
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    m_c.tryModel.stop();
    m_delivered.reset();
  }

 private:
  // Takes one snapshot, so the hint, its key caps, the status line and the box outline of one
  // refresh() describe the same moment.
  TryStepTextInputs inputs() const {
    TryStepTextInputs in;
    in.style = m_c.flow.style;
    in.modelReady = m_c.tryModel.modelReady();
    in.phase = m_c.tryModel.phase();
    in.keysGranted = m_c.flow.accGranted;
    in.downloadLine = m_c.tryModel.downloadLine();
    in.recordKey = m_c.recordKeyText();
    in.standInKey = m_c.standInKey();
    return in;
  }

  // Stores the choice where there are defaults to store it in, then updates the flow and the page
  // in either case. Without defaults the chosen card still becomes selected, but no setting or
  // shortcut is written.
  void choose(ActivationStyleChoice choice) {
    if (UserDefaults* d = m_c.defaults()) {
      const ActivationStyleWrite w =
          applyActivationStyle(choice, m_c.recordShortcut(), m_c.toggleShortcut(), m_c.standInKey());
      auto storeShortcut = [&] {
        if (w.record && m_c.services.storeRecordShortcut) m_c.services.storeRecordShortcut(*w.record);
      };
      // applyActivationStyle() decides whether the shortcut is stored before or after the hold
      // setting. Just one of the two calls runs, and it does nothing when there is no new record
      // shortcut. shortcutsChanged follows both writes, so a listener that reads the settings
      // again finds the pair complete.
      if (w.shortcutFirst) storeShortcut();
      d->put(settings::kHoldFnEnabled, w.holdFnEnabled);
      if (!w.shortcutFirst) storeShortcut();
      m_wasReset = w.recordWasReset;
      if (m_c.services.shortcutsChanged) m_c.services.shortcutsChanged();
    }
    m_c.flow.style = choice;
    if (m_c.flowChanged) m_c.flowChanged();
    // refresh() does not touch the cards, so the new selection, the globe key hint and the reset
    // note need their own rebuild.
    rebuildPicker();
    refresh();
  }

  QWidget* styleCard(const StyleCardText& text, bool selected) {
    auto* card = new GuideCard({selected ? Swatch::highlight : Swatch::raised, selected ? 0.08 : 1,
                                selected ? Swatch::highlight : Swatch::hairline, selected ? 0.4 : 1, 12},
                               true, this);
    card->setObjectName(qs(std::string("style-") + (text.choice == ActivationStyleChoice::FnKey    ? "fn"
                                                    : text.choice == ActivationStyleChoice::Toggle ? "toggle"
                                                                                                   : "hold")));
    card->setAccessibleName(qs(text.title));
    card->setCheckable(true);
    card->setChecked(selected);
    card->column()->setContentsMargins(12, 8, 12, 8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new SymbolLabel(selected ? "largecircle.fill.circle" : "circle",
                                   selected ? Swatch::highlight : Swatch::inkTertiary, 14, 18, card));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(new Label(qs(text.title), Swatch::ink, Typeface::regular13, card));
    lines->addWidget(new Label(qs(text.detail), Swatch::inkTertiary, Typeface::caption11, card));
    row->addLayout(lines, 1);
    card->column()->addLayout(row);
    // Copied because text refers to an element of a temporary list in rebuildPicker(), which is
    // gone by the time of a click.
    const ActivationStyleChoice choice = text.choice;
    // choose() clears the picker, including the card that is still emitting this signal. Queuing
    // the call lets the click finish first. The page is the receiver, so a call still waiting is
    // dropped if the page is destroyed.
    connect(card, &QAbstractButton::clicked, this, [this, choice] {
      QMetaObject::invokeMethod(
          this, [this, choice] { choose(choice); }, Qt::QueuedConnection);
    });
    return card;
  }

  // The hint, centred, with the record key drawn as key caps where the sentence names it; the
  // plain sentence when the caps do not fit on one line.
  QWidget* hintSentence(const std::string& hint, const std::optional<std::string>& keys) {
    std::optional<QString> shortcut;
    if (keys) shortcut = qs(*keys);
    auto* w = new ShortcutSentence(qs(hint), shortcut, Swatch::ink, Typeface::emphasis13, KeyCaps::Size::Small,
                                   Qt::AlignHCenter, this);
    w->setObjectName(QStringLiteral("tryHint"));
    return w;
  }

  void rebuildPicker() {
    clearLayout(m_picker);
    for (const auto& card : styleCards(m_c.offersHoldFn, m_c.recordKeyText(), m_c.standInKey()))
      m_picker->addWidget(styleCard(card, m_c.flow.style == card.choice));
    if (m_c.flow.style == ActivationStyleChoice::FnKey)
      m_picker->addWidget(new GlobeKeyHint(readGlobeKeyAction(), this));
    if (m_wasReset)
      m_picker->addWidget(wrapped(qs(resetNote(m_c.standInKey(), m_c.toggleShortcut())), Swatch::inkTertiary,
                                  Typeface::caption11, Qt::AlignLeft, this));
  }

  void refresh() {
    const TryStepTextInputs in = inputs();
    m_mark->setState(in.phase.kind == TryPhase::Kind::Recording ? MarkState::Dictation : MarkState::Rest);
    const std::string hint = tryHintText(in);
    const auto keys = tryKeyText(in);
    // refresh() runs on every edit and every model update, so the sentence widget is replaced only
    // when its words or keys differ from those shown.
    if (hint != m_shownHint || keys != m_shownKeys) {
      m_shownHint = hint;
      m_shownKeys = keys;
      clearLayout(m_hint);
      m_hint->addWidget(hintSentence(hint, keys));
    }
    m_field->showText(qs(m_c.tryModel.fieldText()));
    switch (tryBoxStroke(in.phase)) {
      case TryBoxStroke::Landed: m_box->setLook({Swatch::raised, 1, Swatch::success, 0.6, 12}); break;
      case TryBoxStroke::Listening: m_box->setLook({Swatch::raised, 1, Swatch::highlight, 0.6, 12}); break;
      case TryBoxStroke::Hairline: m_box->setLook({Swatch::raised, 1, Swatch::hairline, 1, 12}); break;
    }
    m_arrived->setVisible(in.phase.kind == TryPhase::Kind::Landed);
    m_statusLabel->setText(qs(tryStatusText(in)));
    m_statusLabel->setColor(tryStatusIsAlert(in.phase) ? Swatch::danger : Swatch::inkSecondary);
    // Offered only when a paste missed, the keys are not granted and there is a callback to run.
    // With keys granted, a missed paste shows the advice to click in the box and no button.
    m_openPermissions->setVisible(in.phase.kind == TryPhase::Kind::NotLanded && !in.keysGranted &&
                                  m_c.services.openPermissions);
  }

  // Builds the status widgets once. Afterwards refresh() only shows, hides, recolours or rewords
  // them.
  void buildStatus() {
    m_arrived = new QWidget(this);
    m_arrived->setObjectName(QStringLiteral("textArrived"));
    auto* row = new QHBoxLayout(m_arrived);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch(1);
    row->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::success, 13, 16, m_arrived));
    row->addWidget(new Label(qi18n(TryStepTexts::textArrived), Swatch::success, Typeface::medium13, m_arrived));
    row->addStretch(1);
    m_status->addWidget(m_arrived);
    m_statusLabel = wrapped({}, Swatch::inkSecondary, Typeface::regular13, Qt::AlignHCenter, this);
    m_statusLabel->setObjectName(QStringLiteral("tryStatus"));
    m_status->addWidget(m_statusLabel);
    m_openPermissions =
        new KitButton(qi18nc("Welcome guide: button", "Open Permissions…"), KitButton::Kind::Secondary, true, this);
    connect(m_openPermissions, &QAbstractButton::clicked, this, [this] {
      if (m_c.services.openPermissions) m_c.services.openPermissions();
    });
    m_status->addWidget(m_openPermissions, 0, Qt::AlignHCenter);
  }

  StepContext& m_c;
  // The model numbers its observers from 1, so 0 stands for none.
  int m_observer = 0;
  QVBoxLayout* m_picker = nullptr;
  QVBoxLayout* m_hint = nullptr;
  QVBoxLayout* m_status = nullptr;
  QWidget* m_arrived = nullptr;
  Label* m_statusLabel = nullptr;
  KitButton* m_openPermissions = nullptr;
  MarkView* m_mark = nullptr;
  GuideCard* m_box = nullptr;
  TryField* m_field = nullptr;
  std::string m_shownHint;
  // Starts as a control character instead of empty, so the first refresh() finds a difference even
  // when tryKeyText() answers nullopt, and builds the hint.
  std::optional<std::string> m_shownKeys{std::string("\x01")};
  bool m_wasReset = false;
  ObserverToken m_delivered;
};

}  // namespace

// The page is created without a parent, so the caller must place it in a parent widget or delete
// it.
QWidget* makeTryStep(StepContext& c) { return new TryPage(c); }

}  // namespace dorvu::ui
