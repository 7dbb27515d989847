/*
 * Builds the editor page for one mode and keeps it in step with a shared ModeEditorModel. The
 * description, name and rules sections are made once in the constructor and updated in place, so
 * their text fields keep cursor and focus; the others sit in slots that are rebuilt when a key
 * string made from their inputs changes. Controls write to the model, and notices from the model
 * and the bridge lead to refresh(), which brings the widgets back in line. A store change goes to
 * the model first, through syncBindings(). The destructor takes the observers off, because the
 * model can outlive the page.
 */
#include "ui/modes/mode_editor_page.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "modes/mode_names.h"
#include "modes/mode_presets.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/modes_page_text.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/page_shortcut.h"
#include "ui/modes/mode_editor_view.h"
#include "ui/modes/mode_widgets.h"

namespace dorvu::ui::modes {

namespace {

using Phase = ModeEditorModel::Phase;

// The privacy note: a text that opens Privacy wherever it is clicked, and a link that a screen
// reader can press.
class PrivacyLink final : public QLabel {
 public:
  PrivacyLink(std::function<void()> open, QWidget* parent) : QLabel(parent), m_open(std::move(open)) {}
  // The mouse handler and the accessible press action both come through here, so they run the same
  // callback. An empty callback makes it do nothing.
  void open() const {
    if (m_open) m_open();
  }

 protected:
  // Does not pass the event on to QLabel, so the anchor in the rich text is not followed by its
  // href. A release over the plain words therefore counts the same as one over the link.
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    open();
  }

 private:
  std::function<void()> m_open;
};

// Gives the label the Link role and a press action, so assistive tools can run PrivacyLink::open()
// without a mouse. Without it the label would be exposed as static text.
class PrivacyLinkAccessible final : public QAccessibleWidget {
 public:
  explicit PrivacyLinkAccessible(PrivacyLink* link) : QAccessibleWidget(link, QAccessible::Link) {}
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // The constructor accepts only a PrivacyLink, so the static cast of widget() holds. Other
    // action names are ignored.
    if (name == pressAction()) static_cast<PrivacyLink*>(widget())->open();
  }
};

// Qt asks the installed factories in turn, and null means "not mine", which leaves the object to
// the next factory or to Qt's default. The type is found with dynamic_cast because PrivacyLink has
// no Q_OBJECT macro: the class name Qt passes is that of its base and would fit other labels too.
QAccessibleInterface* privacyLinkFactory(const QString&, QObject* object) {
  auto* link = object && object->isWidgetType() ? dynamic_cast<PrivacyLink*>(object) : nullptr;
  return link ? new PrivacyLinkAccessible(link) : nullptr;
}

constexpr FontToken kTitle{24, FontWeight::Bold, FontDesign::Serif};
// Shared by the dictated sample and the rewritten text in sampleBoxes(), so the two can be
// compared at one size.
constexpr FontToken kSample{14, FontWeight::Regular};

// Giving w to the layout's constructor installs it as w's layout, so w must not have one yet. The
// margins are zeroed because the style would otherwise add its own; callers that want some set
// them afterwards.
QVBoxLayout* vcolumn(QWidget* w, int spacing) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

// Makes a Label but returns it as a QLabel. Code that needs Label's own setters casts it back, as
// sampleBoxes() and updateStatus() do.
QLabel* textLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent, bool wrap = true) {
  auto* l = new Label(text, color, font, parent);
  l->setWordWrap(wrap);
  return l;
}

// A plain text editor whose background lets its box show through.
void quietEditor(QPlainTextEdit* e, FontToken font) {
  e->setFrameShape(QFrame::NoFrame);
  e->setFont(Theme::shared().font(font));
  // The viewport fills its own background in front of the parent, so both this and the transparent
  // style sheet are needed for the rounded box behind to show.
  e->viewport()->setAutoFillBackground(false);
  e->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                       .arg(Theme::shared().color(Swatch::ink).name()));
  e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Replaces the text without reporting it as an edit. Equal text returns early, which matters while
// the user types: setPlainText() would reset the cursor and the undo history at each refresh. When
// the text does differ, the cursor ends up behind the last character.
void setEditorText(QPlainTextEdit* e, const std::string& text) {
  const QString q = qs(text);
  if (e->toPlainText() == q) return;
  // The earlier state is kept and put back instead of a plain false, so a block set by the caller
  // stays in force.
  const bool block = e->blockSignals(true);
  e->setPlainText(q);
  QTextCursor c = e->textCursor();
  c.movePosition(QTextCursor::End);
  e->setTextCursor(c);
  e->blockSignals(block);
}

// A rounded background for child widgets. With increased contrast it gets a full ink outline
// whatever border was passed, even none; otherwise an outline is drawn only when a border was
// given.
class ShapedBox : public QWidget {
 public:
  ShapedBox(AdaptiveColor fill, double fillOpacity, std::optional<Tint> border, double borderOpacity, QWidget* parent)
      : QWidget(parent), m_fill(fill), m_fillOpacity(fillOpacity), m_border(border), m_borderOpacity(borderOpacity) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a unit in on each side, so that a pen of width 1, centred on the path, stays inside the
    // widget. In a box 100 wide the outline runs at 0.5 and 99.5 and covers 0 to 1 and 99 to 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, Theme::shared().color(m_fill, m_fillOpacity));
    if (increasedContrast()) p.strokePath(shape, QPen(Theme::shared().color(Swatch::ink), 1));
    else if (m_border) p.strokePath(shape, QPen(Theme::shared().color(*m_border, m_borderOpacity), 1));
  }

 private:
  AdaptiveColor m_fill;
  double m_fillOpacity;
  std::optional<Tint> m_border;
  double m_borderOpacity;
};

// The stepper's arrow: a 26-point square on the card colour, the chevron in the secondary colour.
class StepperArrow final : public QAbstractButton {
 public:
  StepperArrow(std::string symbol, QWidget* parent) : QAbstractButton(parent), m_symbol(std::move(symbol)) {
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, Theme::shared().color(Swatch::raised));
    p.strokePath(shape, QPen(Theme::shared().color(Swatch::hairline), 1));
    paintSymbol(p, QRectF(rect()), m_symbol, Theme::shared().color(Swatch::inkSecondary, isDown() ? 0.6 : 1), 10);
    // A QAbstractButton that paints itself gets no focus ring from the style, so the ring has to
    // be drawn here for keyboard users.
    paintKeyboardFocus(p, *this, QRectF(rect()), 6);
  }

 private:
  std::string m_symbol;
};

}  // namespace

// ---- consent card ----

ModeAppsConsentCard::ModeAppsConsentCard(const std::vector<QString>& apps, std::function<void()> onNotNow,
                                         std::function<void()> onOK, QWidget* parent)
    : QWidget(parent) {
  // The card only asks. What an answer does lies in the two callbacks, which appsSection() ties to
  // declineApps() and consentToApps(). The card does not remove itself either: it goes when
  // refresh() finds the list of waiting apps changed and rebuilds the section.
  setObjectName(QStringLiteral("modeEditor.appsConsent"));
  auto* l = vcolumn(this, Gap::row);
  l->setContentsMargins(Gap::card, Gap::card, Gap::card, Gap::card);
  auto* top = new QHBoxLayout;
  top->setSpacing(Gap::row);
  top->addWidget(new SymbolLabel("cloud", Swatch::highlight, 12, 16, this), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.toStdString());
  text->addWidget(textLabel(qs(ModesPageText::appsPrivacyText(names)), Swatch::ink, Typeface::medium13, this));
  text->addWidget(textLabel(qs(ModesPageText::privacyConsent), Swatch::inkSecondary, Typeface::regular13, this));
  top->addLayout(text, 1);
  l->addLayout(top);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(Gap::row);
  buttons->addStretch(1);
  auto* notNow = new ModeButton(qi18nc("Button", "Not now"), ModeButton::Style::Small, this);
  notNow->setObjectName(QStringLiteral("modeEditor.appsConsentNotNow"));
  // The callback is captured by value, so it lives as long as the connection and not just as long
  // as the constructor's argument.
  connect(notNow, &QAbstractButton::clicked, this, [onNotNow] {
    if (onNotNow) onNotNow();
  });
  buttons->addWidget(notNow);
  auto* ok = new ModeButton(qi18nc("Button", "OK"), ModeButton::Style::Primary, this);
  ok->setObjectName(QStringLiteral("modeEditor.appsConsentOK"));
  connect(ok, &QAbstractButton::clicked, this, [onOK] {
    if (onOK) onOK();
  });
  buttons->addWidget(ok);
  l->addLayout(buttons);
}

void ModeAppsConsentCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintSurface(p, QRectF(rect()), false, Theme::shared().color(Swatch::highlight));
}

// ---- description box ----

DescriptionBox::DescriptionBox(bool offersDictation, QWidget* parent) : QWidget(parent), m_offers(offersDictation) {
  // The height is fixed, so a long description scrolls inside the editor and does not push the
  // rest of the page down.
  setFixedHeight(84);
  m_editor = new QPlainTextEdit(this);
  m_editor->setObjectName(QStringLiteral("modeEditor.description"));
  m_editor->setAccessibleName(qi18nc("Mode editor", "Describe the mode"));
  quietEditor(m_editor, Typeface::regular13);
  m_placeholder = new QLabel(qi18nc("Mode editor: description placeholder",
                                    "How should it sound, and where? For example: Short Slack replies to colleagues. "
                                    "No greetings, keep my emojis."),
                             this);
  m_placeholder->setWordWrap(true);
  // The label is created after the editor and lies on top of it, so clicks have to pass through
  // for the editor to take the cursor.
  m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_placeholder->setFont(Theme::shared().font(Typeface::regular13));
  m_placeholder->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::shared().color(Swatch::inkTertiary).name()));
  m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // m_sayIt stays null in a box without dictation. The other methods test it before use, and code
  // that calls sayIt() must know the box was made with true.
  if (m_offers) {
    m_sayIt = new ModeButton(qi18nc("Mode editor", "Say it"), ModeButton::Style::Small, this);
    m_sayIt->setObjectName(QStringLiteral("modeEditor.sayIt"));
    m_sayIt->setSymbol("mic");
    m_sayIt->setTextColor(Swatch::highlight);
    m_sayIt->setToolTip(qi18nc("Mode editor", "Dictate the description. It's typed exactly as you say it."));
    m_sayIt->setAccessibleName(
        qi18nc("Mode editor", "Say it. Dictate the description. It's typed exactly as you say it."));
  }
  connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
    m_placeholder->setVisible(m_editor->toPlainText().isEmpty());
    // m_setting marks text that comes from setText(). Only changes made in the box itself go to
    // onEdited, so the model does not get its own text back as an edit.
    if (!m_setting && onEdited) onEdited(m_editor->toPlainText().toStdString());
  });
}

void DescriptionBox::setEditable(bool editable) {
  m_editable = editable;
  m_editor->setReadOnly(!editable);
  m_editor->setEnabled(editable);
  if (m_sayIt) m_sayIt->setVisible(editable);
  // paintEvent() picks the fill by m_editable, so the box has to be repainted when that changes.
  update();
}

void DescriptionBox::setText(const std::string& text) {
  m_setting = true;
  setEditorText(m_editor, text);
  m_setting = false;
  // setEditorText() blocks the editor's signals, so the textChanged handler that otherwise drives
  // the placeholder does not run and the placeholder is set here.
  m_placeholder->setVisible(text.empty());
}

// Changes only the look and spoken name of the button. Whether a click starts or stops a capture
// is decided by the handler in buildDescribe(), which asks the bridge at that moment. In a box
// without the button this does nothing.
void DescriptionBox::setRecording(bool recording) {
  if (!m_sayIt) return;
  m_sayIt->setText(recording ? qi18nc("Mode editor", "Listening\u2026") : qi18nc("Mode editor", "Say it"));
  m_sayIt->setSymbol(recording ? "stop.fill" : "mic");
  m_sayIt->setAccessibleName(
      recording ? qi18nc("Mode editor", "Stop listening")
                : qi18nc("Mode editor", "Say it. Dictate the description. It's typed exactly as you say it."));
  m_sayIt->adjustSize();
  // The layout is run by hand, since neither a new button text nor setEditable() resizes the box.
  // The argument is unused, so null is fine. refresh() calls setEditable() before setRecording(),
  // which lets this pass also take up the new m_editable.
  resizeEvent(nullptr);
}

// Places the children without a layout. While the button is shown, 90 is kept free on the right:
// in a box 600 wide the editor starts at 7 and is 600 - 14 - 90 = 496 wide, so it ends at 503,
// while the button ends at 592. Without the button the editor runs on to 593.
void DescriptionBox::resizeEvent(QResizeEvent*) {
  const int right = m_offers && m_editable ? 90 : 0;
  m_editor->setGeometry(7, 8, width() - 14 - right, height() - 16);
  m_placeholder->setGeometry(12, 8, width() - 24 - right, height() - 16);
  if (m_sayIt) {
    const QSize s = m_sayIt->sizeHint();
    m_sayIt->setGeometry(width() - 8 - s.width(), 8, s.width(), s.height());
  }
}

void DescriptionBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  // The editor on top is transparent, so the dimmer fill of a locked box is seen behind the text
  // as well.
  p.fillPath(shape, m_editable ? Theme::shared().color(Swatch::raised) : Theme::shared().color(Swatch::well, 0.5));
  p.strokePath(shape, QPen(Theme::shared().color(increasedContrast() ? Swatch::ink : Swatch::hairline), 1));
}

// ---- the page ----

ModeEditorPage::ModeEditorPage(std::shared_ptr<ModeEditorModel> model, const ModesPageServices& services,
                               NavigationState& nav, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_s(services), m_nav(nav) {
  setObjectName(QStringLiteral("modeEditor"));
  auto* outer = vcolumn(this, 0);
  auto* header = new QWidget(this);
  auto* hrow = hbox(header, Gap::row);
  hrow->setContentsMargins(Gap::page, Gap::page, Gap::page, Gap::row);
  m_back = new ModeButton(qi18n("Modes"), ModeButton::Style::Plain, header);
  m_back->setObjectName(QStringLiteral("modeEditor.back"));
  m_back->setSymbol("chevron.left");
  m_back->setAccessibleName(qi18n("Back to Modes"));
  connect(m_back, &QAbstractButton::clicked, this, [this] { leaveEditor(); });
  hrow->addWidget(m_back);
  m_headerName = textLabel(QString(), Swatch::inkSecondary, Typeface::medium13, header, false);
  hrow->addWidget(m_headerName);
  hrow->addStretch(1);
  outer->addWidget(header);
  outer->addWidget(new Divider(this));

  auto* scroll = new QScrollArea(this);
  // The body follows the width of the viewport, so wrapped labels reflow when the window narrows
  // and do not need sideways scrolling.
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  auto* col = vcolumn(body, Gap::page);
  col->setContentsMargins(Gap::page, Gap::page, Gap::page, Gap::page);
  col->setAlignment(Qt::AlignTop);
  // The order of the calls from here on is the order of the sections on screen. The build
  // functions and slot() make widgets that stay for the life of the page; col is installed on
  // body, so addWidget() also gives body the ownership of parentless ones.
  m_describe = buildDescribe();
  col->addWidget(m_describe);
  m_progress = slot(body);
  col->addWidget(m_progress.holder);
  m_summary = slot(body);
  col->addWidget(m_summary.holder);
  m_name = buildName();
  col->addWidget(m_name);
  m_own = buildOwnDescription();
  col->addWidget(m_own);
  m_notice = slot(body);
  col->addWidget(m_notice.holder);
  m_samples = slot(body);
  col->addWidget(m_samples.holder);
  m_tests = slot(body);
  col->addWidget(m_tests.holder);
  m_rules = buildRules();
  col->addWidget(m_rules);
  m_apps = slot(body);
  col->addWidget(m_apps.holder);
  scroll->setWidget(body);
  makeQuietScrollArea(scroll);
  // The page holds controls: its scroll area is no stop of the Tab key, where the focus stood
  // with no ring and no name.
  scroll->setFocusPolicy(Qt::NoFocus);
  // Only the middle stretches and scrolls; the header and the bottom row stay in view.
  outer->addWidget(scroll, 1);
  outer->addWidget(new Divider(this));
  m_bottom = slot(this);
  m_bottom.holder->layout()->setContentsMargins(Gap::page, 10, Gap::page, 10);
  outer->addWidget(m_bottom.holder);

  addPageShortcut(this, QKeySequence(Qt::Key_Escape), [this] { escape(); });
  // Qt treats Return on the main keyboard and Enter on the keypad as different keys, so both
  // sequences are registered.
  addPageShortcut(this, QKeySequence(QStringLiteral("Ctrl+Return")), [this] { commandReturn(); });
  addPageShortcut(this, QKeySequence(QStringLiteral("Ctrl+Enter")), [this] { commandReturn(); });

  // The callbacks below hold only a weak reference to the page's token. The destructor ends the
  // token before it takes the observers off, so a callback that arrives after that cannot lock it
  // and leaves the page alone.
  std::weak_ptr<bool> alive = m_alive;
  m_modelToken = m_model->observe([this, alive] {
    if (alive.lock()) refresh();
  });
  if (m_s.store)
    m_storeToken = m_s.store->observe([this, alive] {
      // Not inside the store's own change.
      QTimer::singleShot(0, this, [this, alive] {
        // The page may have gone between the store's change and this queued step, so the token is
        // tested again here.
        if (alive.lock()) m_model->syncBindings();
      });
    });
  if (m_s.bridge) {
    // Starts from the capture that is already running, so that a test under way when the page
    // opens is not reported as a new one at the bridge's next notice.
    m_lastCapture = m_s.bridge->captureKind();
    m_bridgeToken = m_s.bridge->observe([this, alive] {
      if (!alive.lock()) return;
      const auto kind = m_s.bridge->captureKind();
      // No capture means that listening is over, whatever kind it was. A test is reported when the
      // kind differs from the last one seen: from none, the notices test, test, none, test report
      // a start at the first and the fourth.
      if (!kind) m_model->setListening(false);
      else if (kind->type == ModeCaptureKind::Type::Test && m_lastCapture != kind) m_model->testListeningStarted();
      m_lastCapture = kind;
      refresh();
    });
  }
  // The observers tell only of later changes, so the first state has to be filled in by hand,
  // after the widgets and slots that refresh() touches exist.
  refresh();
}

namespace {

// What the editor script reads and presses on a page, as the page's own controls do.
class PageScriptTarget final : public ModeEditorScriptTarget {
 public:
  PageScriptTarget(ModeEditorPage& page, std::shared_ptr<ModeEditorModel> model)
      : m_page(page), m_model(std::move(model)) {}
  bool isNew() const override { return m_model->isNew(); }
  // Translates the model's phase by name, so nothing depends on the numeric values of an enum. The
  // return after the switch is reached only for a value outside the three cases.
  Phase phase() const override {
    switch (m_model->phase()) {
      case ModeEditorModel::Phase::Describe: return Phase::Describe;
      case ModeEditorModel::Phase::Writing: return Phase::Writing;
      case ModeEditorModel::Phase::Result: return Phase::Result;
    }
    return Phase::Describe;
  }
  std::string descriptionText() const override { return m_model->descriptionText(); }
  std::optional<std::string> flowError() const override { return m_model->flowError(); }
  const CustomMode& mode() const override { return m_model->mode(); }
  std::optional<std::string> testText() const override {
    return m_model->test() ? std::optional<std::string>(m_model->test()->text) : std::nullopt;
  }
  bool canCreate() const override {
    return m_model->phase() == ModeEditorModel::Phase::Describe && m_model->canWrite();
  }
  std::optional<std::vector<std::string>> saveBlocker() const override { return m_model->appsAwaitingConsent(); }
  // Gives nothing both when there is no test and when no preview is recorded under the test's id
  // yet.
  std::optional<Preview> testPreview() const override {
    if (!m_model->test()) return std::nullopt;
    const auto it = m_model->previews().find(m_model->test()->id);
    if (it == m_model->previews().end()) return std::nullopt;
    using K = PreviewState::Kind;
    // A kind other than Text and Failed counts as Loading, so a script keeps waiting on it.
    const auto state = it->second.kind == K::Text     ? Preview::State::Text
                       : it->second.kind == K::Failed ? Preview::State::Failed
                                                      : Preview::State::Loading;
    return Preview{state, it->second.text};
  }
  void setDescription(const std::string& text) override { m_model->setDescription(text); }
  void startDescriptionCapture() override { m_model->dictateDescription(); }
  void createMode() override { m_model->write(); }
  // Goes through the page, unlike the description capture, because the page holds the bridge that
  // has to start the test.
  void startTestCapture() override { m_page.dictateTest(); }
  void toggleApp(const std::string& app) override { m_model->toggleApp(app); }

 private:
  ModeEditorPage& m_page;
  std::shared_ptr<ModeEditorModel> m_model;
};

}  // namespace

// Made at the first call and then handed out again, so callers share one target. The target refers
// to the page by plain reference and must not be used once the page is gone, so a script should
// hold it weakly.
std::shared_ptr<ModeEditorScriptTarget> ModeEditorPage::scriptTarget() {
  if (!m_scriptTarget) m_scriptTarget = std::make_shared<PageScriptTarget>(*this, m_model);
  return m_scriptTarget;
}

std::optional<CustomMode> ModeEditorPage::saveForScript() {
  // The callback holds the navigation and not the page, because showing the saved mode can take
  // this page away. The navigation has to outlive the page.
  NavigationState* nav = &m_nav;
  return m_model->createAndAnnounce([nav](const Uuid& id, const std::string& title, const std::string& text) {
    nav->showSavedMode(id.str(), title, text);
  });
}

ModeEditorPage::~ModeEditorPage() {
  // A script that still holds the page's target finds it gone.
  m_scriptTarget.reset();
  // Comes before the observers are removed, so a notice that arrives during the steps below
  // returns at once. Removing them is still needed: other owners can keep the model alive, and it
  // would go on calling into a dead page.
  m_alive.end();
  m_model->removeObserver(m_modelToken);
  if (m_s.store) m_s.store->removeObserver(m_storeToken);
  if (m_s.bridge) m_s.bridge->removeObserver(m_bridgeToken);
  // The counterpart of pageShown(). A page that was built but never shown did not call that, so it
  // does not report its removal.
  if (m_shown) m_model->pageRemoved();
}

void ModeEditorPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Qt sends a show event each time the page becomes visible again; the part below runs only for
  // the first.
  if (m_shown) return;
  m_shown = true;
  // Worked out before pageShown(), so whatever that call does to the model cannot change the
  // answer. The cursor goes to the description only for a new mode that is still being described
  // and did not start from a preset.
  const bool focusDescription = m_model->isNew() && m_model->phase() == Phase::Describe && !m_model->preset();
  m_model->pageShown();
  if (focusDescription && m_newBox) m_newBox->editor()->setFocus();
}

// Without a settings object Local Mode counts as off.
bool ModeEditorPage::localMode() const { return m_s.defaults && m_s.defaults->get(settings::kLocalModeEnabled); }

// Without a lookup function the app's identifier itself is shown.
std::string ModeEditorPage::appName(const std::string& app) const { return m_s.appName ? m_s.appName(app) : app; }

// The holder keeps the section's place in the page while fill() swaps the child inside it. It
// starts with no child and an empty key.
ModeEditorPage::Slot ModeEditorPage::slot(QWidget* parent) {
  Slot s;
  s.holder = new QWidget(parent);
  vcolumn(s.holder, 0);
  return s;
}

// Rebuilds a slot only when its key changes. The key must carry what make() shows, or the section
// goes stale: "writing:" followed by "writing:" keeps the card with its running animation, while
// "writing:slow" replaces it. An empty key means that the section is absent; the holder is hidden
// and make() is not called, so callers may pass an empty function then.
void ModeEditorPage::fill(Slot& s, const std::string& key, const std::function<QWidget*()>& make) {
  if (s.child && s.key == key) return;
  s.key = key;
  if (s.child) {
    // Out of the page at once (a button of it may still be in its own click), gone soon after.
    s.holder->layout()->removeWidget(s.child);
    m_retired.retire(s.child);
    s.child = nullptr;
  }
  if (key.empty()) {
    s.holder->hide();
    return;
  }
  s.child = make();
  s.child->setParent(s.holder);
  s.holder->layout()->addWidget(s.child);
  // setParent() leaves a widget hidden, and a child added to a parent that is already visible does
  // not appear by itself, so it is shown explicitly.
  s.child->show();
  s.holder->show();
}

// ---- the fixed sections ----

QWidget* ModeEditorPage::buildDescribe() {
  auto* w = new QWidget;
  auto* l = vcolumn(w, Gap::page);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(Gap::tight);
  heading->addWidget(textLabel(qi18nc("Mode editor", "New mode"), Swatch::ink, kTitle, w, false));
  m_describeSubtitle = textLabel(qi18nc("Mode editor", "Say how it should sound, and where. Dorvu writes the rules."),
                                 Swatch::inkSecondary, Typeface::regular13, w);
  heading->addWidget(m_describeSubtitle);
  l->addLayout(heading);
  auto* section = new QVBoxLayout;
  section->setSpacing(Gap::row);
  section->addWidget(new SectionHeader(qi18nc("Section header", "DESCRIBE IT"), QString(), nullptr, w));
  // Passing true creates the button, which the connection below relies on.
  m_newBox = new DescriptionBox(true, w);
  // The edit goes to the model, and the refresh that follows brings the same text back through
  // setText(), where it is dropped as equal. Typing therefore does not move the cursor.
  m_newBox->onEdited = [this](const std::string& text) { m_model->setDescription(text); };
  connect(m_newBox->sayIt(), &QAbstractButton::clicked, this, [this] {
    // One button both starts and stops. A running description capture is stopped; in other cases,
    // also when a test capture is running, the model decides what dictateDescription() does.
    const auto kind = m_s.bridge ? m_s.bridge->captureKind() : std::nullopt;
    if (kind && kind->type == ModeCaptureKind::Type::Description) m_s.bridge->stopCapture();
    else m_model->dictateDescription();
  });
  section->addWidget(m_newBox);
  auto* status = new QHBoxLayout;
  status->setSpacing(Gap::row);
  m_newStatus = textLabel(QString(), Swatch::danger, Typeface::regular13, w);
  m_newStatus->setObjectName(QStringLiteral("modeEditor.status"));
  status->addWidget(m_newStatus, 1);
  m_newRetry = new ModeButton(qi18nc("Button", "Try again"), ModeButton::Style::Link, w);
  // For a new mode a retry writes the whole mode again; buildOwnDescription() ties its retry to
  // rewriteRules(), which is for a mode that already exists.
  connect(m_newRetry, &QAbstractButton::clicked, this, [this] { m_model->write(); });
  status->addWidget(m_newRetry, 0, Qt::AlignTop);
  section->addLayout(status);
  m_newCounter = textLabel(QString(), Swatch::inkTertiary, Typeface::caption11, w, false);
  section->addWidget(m_newCounter);
  l->addLayout(section);
  // The header and the chips share one parent, so refresh() can hide them together with one call.
  m_presets = new QWidget(w);
  auto* p = vcolumn(m_presets, Gap::row);
  p->addWidget(
      new SectionHeader(qi18nc("Section header", "OR START FROM"),
                        qi18nc("Mode editor", "Presets are written in your dictation language and open ready to use."),
                        nullptr, m_presets));
  m_presetChips = presetChips(m_presets);
  p->addWidget(m_presetChips);
  l->addWidget(m_presets);
  return w;
}

// refresh() finds these chips through findChildren() by their type to enable or disable them, so
// they must stay ModePresetChip objects below the returned widget.
QWidget* ModeEditorPage::presetChips(QWidget* parent) {
  auto* chips = new QWidget(parent);
  auto* flow = new FlowLayout(Gap::row, chips);
  for (auto preset : ModePresets::all()) {
    const auto hint = ModePresets::hint(preset);
    auto* chip =
        new ModePresetChip(qs(ModePresets::title(preset)), hint ? std::optional<QString>(qs(*hint)) : std::nullopt,
                           true, ModePresets::symbol(preset), ModePresets::accent(preset), chips);
    chip->setObjectName(QStringLiteral("modeEditor.preset.") + qs(ModePresets::rawValue(preset)));
    connect(chip, &QAbstractButton::clicked, this, [this, preset] { m_model->choosePreset(preset); });
    flow->addWidget(chip);
  }
  return chips;
}

QWidget* ModeEditorPage::buildName() {
  auto* w = new QWidget;
  auto* l = vcolumn(w, Gap::tight);
  auto* row = new QHBoxLayout;
  row->setSpacing(Gap::section);
  // The symbol and accent passed here are only starting values. refresh() keeps both controls up
  // to date through setLook() and setSelection(), also when the change came from elsewhere.
  m_symbol = new ModeSymbolButton(
      m_model->mode().symbol, m_model->mode().accent, [this](const std::string& s) { m_model->setSymbol(s); }, w);
  m_symbol->setObjectName(QStringLiteral("modeEditor.symbol"));
  row->addWidget(m_symbol);
  m_nameField = new QLineEdit(w);
  m_nameField->setObjectName(QStringLiteral("modeEditor.name"));
  m_nameField->setAccessibleName(qi18nc("Mode editor", "Mode name"));
  m_nameField->setPlaceholderText(qi18nc("Mode editor: placeholder of the mode's name", "Name"));
  m_nameField->setFrame(false);
  m_nameField->setFont(Theme::shared().font(kTitle));
  m_nameField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                 .arg(Theme::shared().color(Swatch::ink).name()));
  // textEdited is sent for the user's typing and not for setText(), so writing the model's version
  // back below cannot start the handler again.
  connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_model->setNameDraft(text.toStdString());
    // The model may keep something other than what was typed, and the field then takes the model's
    // version. The comparison matters because setText() moves the cursor to the end even when the
    // text is the same.
    if (m_nameField->text() != qs(m_model->nameDraft())) m_nameField->setText(qs(m_model->nameDraft()));
  });
  // Return and leaving the field both apply the name: it is stored, made unique, or snaps back.
  connect(m_nameField, &QLineEdit::editingFinished, this, [this] {
    const std::string applied = m_model->applyName(m_model->nameDraft());
    // The applied name can differ from the draft, so the draft and the field are both set to it.
    // Otherwise the next refresh() would find them apart and bring the old draft back into the
    // field.
    m_model->setNameDraft(applied);
    m_nameField->setText(qs(applied));
  });
  row->addWidget(m_nameField, 1);
  m_accents = new ModeAccentDots(
      m_model->mode().accent, [this](ModeAccent a) { m_model->setAccent(a); }, w);
  m_accents->setObjectName(QStringLiteral("modeEditor.accents"));
  row->addWidget(m_accents);
  l->addLayout(row);
  m_nameError = textLabel(QString(), Swatch::danger, Typeface::regular13, w);
  l->addWidget(m_nameError);
  return w;
}

QWidget* ModeEditorPage::buildOwnDescription() {
  auto* w = new QWidget;
  auto* l = vcolumn(w, Gap::row);
  l->addWidget(new SectionHeader(
      qi18nc("Section header", "DESCRIPTION"),
      qi18nc("Mode editor", "Your words. Change them and Dorvu offers to rewrite the rules."), nullptr, w));
  // Made without the dictation button, so the editor uses the full width and setRecording() has no
  // effect on it.
  m_ownBox = new DescriptionBox(false, w);
  m_ownBox->onEdited = [this](const std::string& text) { m_model->setDescription(text); };
  l->addWidget(m_ownBox);
  auto* status = new QHBoxLayout;
  m_ownStatus = textLabel(QString(), Swatch::danger, Typeface::regular13, w);
  status->addWidget(m_ownStatus, 1);
  m_ownRetry = new ModeButton(qi18nc("Button", "Try again"), ModeButton::Style::Link, w);
  connect(m_ownRetry, &QAbstractButton::clicked, this, [this] { m_model->rewriteRules(); });
  status->addWidget(m_ownRetry, 0, Qt::AlignTop);
  l->addLayout(status);
  m_ownCounter = textLabel(QString(), Swatch::inkTertiary, Typeface::caption11, w, false);
  l->addWidget(m_ownCounter);
  // This slot lies inside the section, so it is hidden with it when the mode is new. It still has
  // its own key and is filled separately in refresh().
  m_rewrite = slot(w);
  l->addWidget(m_rewrite.holder);
  return w;
}

QWidget* ModeEditorPage::buildRules() {
  auto* w = new QWidget;
  auto* l = vcolumn(w, Gap::row);
  auto* toggleRow = new QHBoxLayout;
  toggleRow->setSpacing(Gap::tight);
  m_rulesToggle = new ModeButton(qi18nc("Mode editor", "Show how Dorvu read it"), ModeButton::Style::Plain, w);
  m_rulesToggle->setObjectName(QStringLiteral("modeEditor.rulesToggle"));
  m_rulesToggle->setTextFont(Typeface::medium13);
  connect(m_rulesToggle, &QAbstractButton::clicked, this,
          [this] { m_model->setRulesExpanded(!m_model->rulesExpanded()); });
  toggleRow->addWidget(m_rulesToggle);
  m_rulesBadge = new QLabel(qi18nc("Mode editor", "Edited by you"), w);
  m_rulesBadge->setFont(Theme::shared().font(Typeface::semibold10));
  // The plain name() drops the alpha, so HexArgb is needed for the badge's fill to keep its
  // opacity of 0.12 in the style sheet.
  m_rulesBadge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 1px 6px;")
                                  .arg(Theme::shared().color(Swatch::highlight).name(),
                                       Theme::shared().color(Swatch::highlight, 0.12).name(QColor::HexArgb)));
  toggleRow->addWidget(m_rulesBadge);
  toggleRow->addStretch(1);
  l->addLayout(toggleRow);
  m_rulesNotice = textLabel(QString(), Swatch::danger, Typeface::regular13, w);
  l->addWidget(m_rulesNotice);
  m_rulesBody = new QWidget(w);
  auto* b = vcolumn(m_rulesBody, Gap::row);
  // Draws the background and outline of the rules, as the editor inside it is made transparent by
  // quietEditor().
  auto* box = new ShapedBox(Swatch::raised, 1, Tint::of(Swatch::hairline), 1, m_rulesBody);
  box->setMinimumHeight(180);
  auto* boxLayout = vcolumn(box, 0);
  boxLayout->setContentsMargins(8, 8, 8, 8);
  m_rulesEditor = new QPlainTextEdit(box);
  m_rulesEditor->setObjectName(QStringLiteral("modeEditor.rules"));
  m_rulesEditor->setAccessibleName(qi18nc("Mode editor", "The mode's rules"));
  quietEditor(m_rulesEditor, Typeface::regular13);
  connect(m_rulesEditor, &QPlainTextEdit::textChanged, this, [this] {
    // The model takes the text first, and the editor is then compared with what the model kept.
    // Equal text leaves the cursor alone; shortened text replaces the editor's and puts the cursor
    // at the end. setEditorText() blocks the signals meanwhile, so this handler does not run
    // inside itself.
    m_model->setInstruction(m_rulesEditor->toPlainText().toStdString());
    // Past 3000 characters the text is cut.
    setEditorText(m_rulesEditor, m_model->mode().instruction);
  });
  boxLayout->addWidget(m_rulesEditor);
  b->addWidget(box);
  auto* counterRow = new QHBoxLayout;
  m_rulesCounter = textLabel(QString(), Swatch::inkTertiary, Typeface::caption11, m_rulesBody, false);
  counterRow->addWidget(m_rulesCounter);
  counterRow->addStretch(1);
  m_restore = new ModeButton(qi18nc("Mode editor", "Restore Dorvu's version"), ModeButton::Style::Link, m_rulesBody);
  m_restore->setObjectName(QStringLiteral("modeEditor.restoreRules"));
  connect(m_restore, &QAbstractButton::clicked, this, [this] { m_model->restoreAuthoredRules(); });
  counterRow->addWidget(m_restore);
  b->addLayout(counterRow);
  l->addWidget(m_rulesBody);
  return w;
}

// ---- the rebuilt sections ----

QWidget* ModeEditorPage::progress() {
  // The slow state is part of the slot's key, so the card is built anew when the writing drags on.
  // The sentence then changes and Cancel turns from a link into a more visible button.
  auto* w = new QWidget;
  auto* l = vcolumn(w, Gap::section);
  auto* card = new ModeCard;
  auto* row = hbox(card, Gap::section, Gap::section);
  row->addWidget(new ThinkingWaveform(m_model->mode().accent, m_s.reduceMotion, card));
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(textLabel(qi18nc("Mode editor", "Writing your mode\u2026"), Swatch::ink, Typeface::medium13, card));
  text->addWidget(textLabel(m_model->slow() ? qi18nc("Mode editor", "Taking a little longer than usual.")
                                            : qi18nc("Mode editor",
                                                     "Turning your sentence into rules and trying them on your last "
                                                     "dictation."),
                            Swatch::inkSecondary, Typeface::regular13, card));
  row->addLayout(text, 1);
  auto* cancel =
      new ModeButton(qi18n("Cancel"), m_model->slow() ? ModeButton::Style::Small : ModeButton::Style::Link, card);
  cancel->setObjectName(QStringLiteral("modeEditor.cancelWriting"));
  if (m_model->slow()) cancel->setTextColor(Swatch::ink);
  connect(cancel, &QAbstractButton::clicked, this, [this] { m_model->cancelWriting(); });
  row->addWidget(cancel);
  l->addWidget(card);
  // A grey outline of the result that is coming.
  auto* skeleton = new QWidget(w);
  auto* s = vcolumn(skeleton, Gap::row);
  auto* first = new QHBoxLayout;
  first->setSpacing(Gap::row);
  auto* tile = new FilledShape(Swatch::well, 1, 12, skeleton);
  tile->setFixedSize(40, 40);
  first->addWidget(tile);
  auto* bar = new FilledShape(Swatch::well, 1, 4, skeleton);
  bar->setFixedSize(220, 18);
  first->addWidget(bar);
  first->addStretch(1);
  s->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setSpacing(Gap::row);
  for (int i = 0; i < 2; ++i) {
    auto* box = new FilledShape(Swatch::well, 0.7, 12, skeleton);
    // The same 150 as the minimum height of the two boxes in sampleBoxes(), so the page shifts
    // less when the result replaces the outline.
    box->setFixedHeight(150);
    second->addWidget(box, 1);
  }
  s->addLayout(second);
  l->addWidget(skeleton);
  return w;
}

QWidget* ModeEditorPage::summary() {
  auto* w = new QWidget;
  auto* row = hbox(w, Gap::section);
  row->addWidget(
      textLabel(qi18nc("Section header", "DESCRIPTION"), Swatch::inkSecondary, Typeface::caption11, w, false), 0,
      Qt::AlignTop);
  // The text is fixed when the row is built. refresh() puts the whole description into the slot's
  // key, so a different text makes a new row.
  row->addWidget(textLabel(qs(m_model->descriptionText()), Swatch::ink, Typeface::regular13, w), 1);
  auto* change = new ModeButton(qi18nc("Mode editor", "Change"), ModeButton::Style::Link, w);
  change->setObjectName(QStringLiteral("modeEditor.change"));
  connect(change, &QAbstractButton::clicked, this, [this] { m_model->startOver(); });
  row->addWidget(change, 0, Qt::AlignTop);
  return w;
}

QWidget* ModeEditorPage::rewritePrompt() {
  // One slot serves two states: a waiting line while the rules are being rewritten, and the
  // question once the description differs from what the rules were made from. refresh() leaves the
  // slot empty when neither holds.
  if (m_model->rewriting()) {
    auto* w = new QWidget;
    auto* row = hbox(w, Gap::row);
    row->addWidget(new ThinkingWaveform(m_model->mode().accent, m_s.reduceMotion, w));
    row->addWidget(
        textLabel(qi18nc("Mode editor", "Writing your mode\u2026"), Swatch::inkSecondary, Typeface::regular13, w), 1);
    return w;
  }
  auto* card = new ModeCard(Tint::of(Swatch::highlight));
  auto* row = hbox(card, Gap::row, Gap::card);
  row->addWidget(textLabel(qi18nc("Mode editor", "Your description changed. Rewrite the rules?"), Swatch::ink,
                           Typeface::regular13, card),
                 1);
  auto* keep = new ModeButton(qi18nc("Mode editor", "Keep current rules"), ModeButton::Style::Small, card);
  keep->setObjectName(QStringLiteral("modeEditor.keepRules"));
  keep->setTextColor(Swatch::ink);
  connect(keep, &QAbstractButton::clicked, this, [this] { m_model->keepDescription(); });
  row->addWidget(keep);
  auto* rewrite = new ModeButton(qi18nc("Mode editor", "Rewrite"), ModeButton::Style::Primary, card);
  rewrite->setObjectName(QStringLiteral("modeEditor.rewrite"));
  // Set once, when the card is built. The same condition is part of the slot's key in refresh(),
  // and the two must stay alike, or the button would keep an outdated state as the user types.
  rewrite->setEnabled(isDescriptionLongEnough(m_model->descriptionText()) && !localMode());
  connect(rewrite, &QAbstractButton::clicked, this, [this] { m_model->rewriteRules(); });
  row->addWidget(rewrite);
  return card;
}

QWidget* ModeEditorPage::sampleBoxes() {
  const EditorViewInputs in{*m_model, m_s.bridge ? m_s.bridge->captureKind() : std::nullopt, localMode()};
  const Tint accent = accentTint(m_model->mode().accent);
  auto* w = new QWidget;
  auto* row = hbox(w, Gap::row);
  auto* left = new ShapedBox(Swatch::well, 0.7, std::nullopt, 1, w);
  left->setObjectName(QStringLiteral("modeEditor.said"));
  left->setMinimumHeight(150);
  auto* ll = vcolumn(left, Gap::row);
  ll->setContentsMargins(Gap::section, Gap::section, Gap::section, Gap::section);
  auto* label = textLabel(qs(EditorView::dictatedLabel(in)), Swatch::inkSecondary, Typeface::semibold11, left, false);
  // textLabel() creates a Label, so the cast back holds.
  static_cast<Label*>(label)->setTracking(0.8);
  ll->addWidget(label);
  const auto lb = EditorView::leftBox(in, m_s.appName);
  // The wording for each state comes ready from EditorView::leftBox(); here only the look is
  // chosen. Only a real sample can be selected with the mouse, as the other kinds are messages.
  if (lb.kind == EditorView::LeftBox::Kind::Listening) {
    auto* listening = new QHBoxLayout;
    listening->setSpacing(Gap::row);
    listening->addWidget(new ThinkingWaveform(m_model->mode().accent, m_s.reduceMotion, left), 0, Qt::AlignTop);
    listening->addWidget(textLabel(qs(lb.text), Swatch::ink, Typeface::regular13, left), 1);
    ll->addLayout(listening);
  } else if (lb.kind == EditorView::LeftBox::Kind::Sample) {
    QFont italic = Theme::shared().font(kSample);
    italic.setItalic(true);
    auto* said = textLabel(qs(lb.text), Swatch::inkSecondary, kSample, left);
    said->setFont(italic);
    said->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ll->addWidget(said);
  } else {
    ll->addWidget(textLabel(qs(lb.text), Swatch::inkTertiary, Typeface::regular13, left));
  }
  ll->addStretch(1);
  ll->addWidget(textLabel(qs(lb.caption), Swatch::inkTertiary, Typeface::caption11, left));
  // A screen reader gets the box as one item: the name says what the box is and the description
  // what it holds now.
  left->setAccessibleName(qs(EditorView::dictatedSpokenLabel(in)));
  left->setAccessibleDescription(qs(lb.spokenValue));
  row->addWidget(left, 1);

  auto* right = new ShapedBox(Swatch::raised, 1, accent, 0.55, w);
  right->setObjectName(QStringLiteral("modeEditor.written"));
  right->setMinimumHeight(150);
  auto* rl = vcolumn(right, Gap::row);
  rl->setContentsMargins(Gap::section, Gap::section, Gap::section, Gap::section);
  auto* rlabel = new Label(qs(EditorView::rewrittenLabel(*m_model)), Swatch::ink, Typeface::semibold11, right);
  // The accent takes over from the ink colour passed above, which ties this heading to the border
  // of its box.
  rlabel->setTint(accent);
  rlabel->setTracking(0.8);
  rl->addWidget(rlabel);
  const auto rb = EditorView::rightBox(in);
  switch (rb.kind) {
    // Waiting for speech and having nothing to show look alike, a dim sentence; only the text from
    // EditorView::rightBox() tells them apart.
    case EditorView::RightBox::Kind::Listening:
    case EditorView::RightBox::Kind::Absent:
      rl->addWidget(textLabel(qs(rb.text), Swatch::inkTertiary, Typeface::regular13, right));
      break;
    case EditorView::RightBox::Kind::Text: {
      auto* text = textLabel(qs(rb.text), Swatch::ink, kSample, right);
      text->setObjectName(QStringLiteral("modeEditor.preview"));
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      rl->addWidget(text);
      break;
    }
    case EditorView::RightBox::Kind::Failed:
      rl->addWidget(textLabel(qs(rb.text), Swatch::danger, Typeface::regular13, right));
      break;
    case EditorView::RightBox::Kind::Loading: {
      auto* loading = new QHBoxLayout;
      loading->setSpacing(Gap::row);
      loading->addWidget(new ThinkingWaveform(m_model->mode().accent, m_s.reduceMotion, right));
      loading->addWidget(textLabel(qs(rb.text), Swatch::inkSecondary, Typeface::regular13, right), 1);
      rl->addLayout(loading);
      break;
    }
  }
  rl->addStretch(1);
  // TRANSLATORS: read by a screen reader over the rewritten sample; %1 is the mode's name.
  right->setAccessibleName(qi18nc("Mode editor", "As %1", m_model->displayName()));
  right->setAccessibleDescription(qs(rb.text));
  row->addWidget(right, 1);
  return w;
}

QWidget* ModeEditorPage::testControls() {
  const EditorViewInputs in{*m_model, m_s.bridge ? m_s.bridge->captureKind() : std::nullopt, localMode()};
  auto* w = new QWidget;
  auto* row = hbox(w, Gap::row);
  // Without past dictations there is nothing to step through, so the arrows and the position are
  // left out together.
  if (!m_model->samples().empty()) {
    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(2);
    auto* prev = new StepperArrow("chevron.left", w);
    prev->setObjectName(QStringLiteral("modeEditor.previous"));
    prev->setAccessibleName(qi18nc("Mode editor", "Previous dictation"));
    // The arrows pass only a direction and are not disabled at either end, so stepSample() has to
    // deal with the first and the last sample.
    connect(prev, &QAbstractButton::clicked, this, [this] { m_model->stepSample(-1); });
    stepper->addWidget(prev);
    auto* position = new ModeButton(qs(EditorView::stepperText(*m_model)), ModeButton::Style::Plain, w);
    position->setObjectName(QStringLiteral("modeEditor.position"));
    position->setTextColor(Swatch::inkSecondary);
    position->setTextFont(Typeface::caption11);
    // A minimum width keeps the right arrow in place while the position text changes length, so
    // repeated clicks hit the same spot.
    position->setMinimumWidth(48);
    connect(position, &QAbstractButton::clicked, this, [this] { m_model->showRecentDictations(); });
    stepper->addWidget(position);
    auto* next = new StepperArrow("chevron.right", w);
    next->setObjectName(QStringLiteral("modeEditor.next"));
    next->setAccessibleName(qi18nc("Mode editor", "Next dictation"));
    connect(next, &QAbstractButton::clicked, this, [this] { m_model->stepSample(1); });
    stepper->addWidget(next);
    stepper->setContentsMargins(0, 0, Gap::row, 0);
    row->addLayout(stepper);
  }
  // The start and stop buttons take turns in one place. The state is taken when the row is built,
  // and the slot's key carries it as "R", so a start or end of the recording swaps them.
  if (EditorView::testRecording(in)) {
    auto* stop = new ModeButton(qi18nc("Mode editor", "Stop test"), ModeButton::Style::Small, w);
    stop->setObjectName(QStringLiteral("modeEditor.stopTest"));
    stop->setSymbol("stop.fill");
    stop->setTextColor(Swatch::ink);
    connect(stop, &QAbstractButton::clicked, this, [this] {
      if (m_s.bridge) m_s.bridge->stopCapture();
    });
    row->addWidget(stop);
  } else {
    auto* test = new ModeButton(qi18nc("Mode editor", "Dictate a test"), ModeButton::Style::Small, w);
    test->setObjectName(QStringLiteral("modeEditor.dictateTest"));
    test->setSymbol("mic");
    test->setTextColor(Swatch::ink);
    test->setEnabled(EditorView::dictateTestEnabled(in));
    if (localMode()) test->setToolTip(qi18nc("Mode editor", "Local Mode is on, so nothing is sent."));
    connect(test, &QAbstractButton::clicked, this, [this] { dictateTest(); });
    row->addWidget(test);
  }
  if (!m_model->mode().examples.empty()) {
    auto* example = new ModeButton(qi18nc("Mode editor", "Use an example"), ModeButton::Style::Small, w);
    example->setObjectName(QStringLiteral("modeEditor.example"));
    example->setTextColor(Swatch::ink);
    connect(example, &QAbstractButton::clicked, this, [this] { m_model->nextExample(); });
    row->addWidget(example);
  }
  if (EditorView::tryAgainShown(*m_model)) {
    auto* again = new ModeButton(qi18nc("Button", "Try again"), ModeButton::Style::Small, w);
    again->setObjectName(QStringLiteral("modeEditor.tryAgain"));
    again->setTextColor(Swatch::ink);
    // Being shown and being enabled are separate questions, which is why the slot's key has a
    // letter for each, "A" and "E".
    again->setEnabled(EditorView::tryAgainEnabled(in));
    connect(again, &QAbstractButton::clicked, this, [this] { m_model->retryPreview(); });
    row->addWidget(again);
  }
  row->addStretch(1);
  return w;
}

QWidget* ModeEditorPage::appsSection() {
  const CustomMode& mode = m_model->mode();
  const auto counts = m_s.appCounts ? m_s.appCounts() : std::map<std::string, int64_t>{};
  // Empty values for a page without a store. They are named locals so that the references below
  // have something to bind to that lives to the end of the function.
  const std::vector<CustomMode> none;
  const BuiltInBindings noBindings;
  const auto& modes = m_s.store ? m_s.store->modes() : none;
  const auto& builtIn = m_s.store ? m_s.store->builtInBindings() : noBindings;
  auto* w = new QWidget;
  auto* l = vcolumn(w, Gap::row);
  l->addWidget(new SectionHeader(qi18nc("Section header", "USE IT IN"),
                                 qi18nc("Mode editor", "Your most-dictated apps. Pick any."), nullptr, w));
  // The question takes the place of the general note on the cloud: while an app waits for consent
  // only the card is shown. The note appears otherwise, if Local Mode is off and the mode has at
  // least one app.
  if (const auto awaiting = m_model->appsAwaitingConsent()) {
    std::vector<QString> names;
    for (const auto& app : *awaiting) names.push_back(qs(appName(app)));
    l->addWidget(new ModeAppsConsentCard(
        names, [this] { m_model->declineApps(); }, [this] { m_model->consentToApps(); }, w));
  } else if (!localMode() && !mode.appBindings.empty()) {
    auto* note = new QWidget(w);
    auto* row = hbox(note, Gap::tight);
    row->addWidget(new SymbolLabel("cloud", Swatch::inkTertiary, 10, 14, note), 0, Qt::AlignTop);
    row->addWidget(textLabel(qs(ModesPageText::privacyApps), Swatch::inkSecondary, Typeface::footnote12, note), 1);
    l->addWidget(note);
  }
  if (const auto& c = m_model->conflict()) {
    auto* card = new ModeCard(Tint::of(Swatch::highlight), w);
    card->setObjectName(QStringLiteral("modeEditor.conflict"));
    auto* row = hbox(card, Gap::row, Gap::card);
    row->addWidget(new SymbolLabel("arrow.right.arrow.left", Swatch::highlight, 10, 14, card));
    row->addWidget(
        // TRANSLATORS: %1 is an app's name, %2 the mode it used until now.
        textLabel(qi18nc("Mode editor", "%1 moves here from %2.", c->appName, c->fromName), Swatch::ink,
                  Typeface::regular13, card),
        1);
    auto* undo = new ModeButton(qi18nc("Button", "Undo"), ModeButton::Style::Link, card);
    undo->setObjectName(QStringLiteral("modeEditor.undoConflict"));
    connect(undo, &QAbstractButton::clicked, this, [this] { m_model->undoConflict(); });
    row->addWidget(undo);
    l->addWidget(card);
  }
  auto* grid = new QGridLayout;
  grid->setSpacing(Gap::row);
  // Equal stretch gives three columns of the same width. Without it each would follow its widest
  // chip, and the grid would shift with the names.
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  const auto offered = EditorView::offeredApps(counts, m_s.ownApp, mode.appBindings);
  for (size_t i = 0; i < offered.size(); ++i) {
    const std::string app = offered[i];
    // Without a lookup function the app counts as installed, so its chip does not look unavailable
    // for lack of an answer.
    const bool installed = !m_s.isInstalled || m_s.isInstalled(app);
    EditorView::ChipInputs in{app,
                              installed,
                              mode.id,
                              modes,
                              builtIn,
                              m_s.bridge ? m_s.bridge->overrideRunning(app) : std::nullopt,
                              m_s.bridge && m_s.bridge->autoModeEnabled(),
                              m_s.bridge ? m_s.bridge->autoModeGuess(app) : std::nullopt,
                              counts};
    ModeAppChip::Look look;
    look.app = app;
    look.name = qs(appName(app));
    // Decides whether the chip is drawn as chosen. The click below calls toggleApp() in both
    // cases, so one handler adds and removes.
    look.bound = std::find(mode.appBindings.begin(), mode.appBindings.end(), app) != mode.appBindings.end();
    look.installed = installed;
    look.subtitle = qs(EditorView::chipSubtitle(in));
    look.accent = accentTint(mode.accent);
    if (m_s.appIcon) look.icon = m_s.appIcon(app);
    auto* chip = new ModeAppChip(look, w);
    chip->setObjectName(QStringLiteral("modeEditor.app.") + qs(app));
    connect(chip, &QAbstractButton::clicked, this, [this, app] { m_model->toggleApp(app); });
    // Fills the grid row by row. The fifth app has i = 4 and goes to row 4 / 3 = 1, column 4 % 3 =
    // 1, the middle of the second row.
    grid->addWidget(chip, int(i / 3), int(i % 3));
  }
  l->addLayout(grid);
  auto* choices = new QHBoxLayout;
  choices->setSpacing(Gap::row);
  auto* other = new ModeButton(qi18nc("Mode editor", "Other app\u2026"), ModeButton::Style::Small, w);
  other->setObjectName(QStringLiteral("modeEditor.otherApp"));
  other->setSymbol("plus");
  other->setTextColor(Swatch::ink);
  connect(other, &QAbstractButton::clicked, this, [this] { m_model->pickOtherApp(); });
  choices->addWidget(other);
  const bool noApp = mode.appBindings.empty();
  auto* none2 = new ModeButton(qi18nc("Mode editor", "No app. I'll switch by hand."), ModeButton::Style::Plain, w);
  none2->setObjectName(QStringLiteral("modeEditor.noApp"));
  none2->setSymbol(noApp ? "largecircle.fill.circle" : "circle");
  // Chosen while the mode has no app, for a screen reader as on screen.
  none2->setCheckable(true);
  none2->setChecked(noApp);
  none2->setTextColor(Swatch::ink);
  none2->setTextFont(Typeface::regular13);
  connect(none2, &QAbstractButton::clicked, this, [this] { m_model->useInNoApp(); });
  choices->addWidget(none2);
  choices->addStretch(1);
  l->addLayout(choices);
  return w;
}

QWidget* ModeEditorPage::privacyNote(QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = hbox(w, Gap::tight);
  row->addWidget(new SymbolLabel("shield", Swatch::inkTertiary, 10, 14, w), 0, Qt::AlignTop);
  // A static local runs its initializer once per process, so the factory is installed with the
  // first note and not again for each rebuilt bottom row.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(privacyLinkFactory);
    return true;
  }();
  (void)factoryInstalled;
  // The pointer is copied so that the callback depends on the bridge and not on the page.
  ModesBridge* bridge = m_s.bridge;
  auto* text = new PrivacyLink(
      [bridge] {
        if (bridge) bridge->openPrivacy();
      },
      w);
  text->setObjectName(QStringLiteral("modeEditor.privacy"));
  text->setWordWrap(true);
  text->setFont(Theme::shared().font(Typeface::footnote12));
  text->setTextFormat(Qt::RichText);
  const QString linkText = qi18nc("Mode editor", "What leaves this computer");
  // The anchor supplies only the look of a link; PrivacyLink handles the click. The note is
  // escaped because the label reads its text as HTML. The four values go into one arg() call,
  // which fills the places in a single pass, so a percent sign in a translation cannot be taken
  // for another place.
  text->setText(QStringLiteral("<span style='color:%1'>%2 </span><a href='privacy' style='color:%3'>%4</a>")
                    .arg(Theme::shared().color(Swatch::inkSecondary).name(),
                         qs(ModesPageText::privacyWriting).toHtmlEscaped(),
                         Theme::shared().color(Swatch::highlight).name(), linkText));
  text->setCursor(Qt::PointingHandCursor);
  // Given again as plain text, because the label's own text contains markup.
  text->setAccessibleName(qs(ModesPageText::privacyWriting) + QLatin1Char(' ') + linkText);
  text->setAccessibleDescription(qi18nc("Mode editor", "Opens Privacy"));
  row->addWidget(text, 1);
  return w;
}

QWidget* ModeEditorPage::bottomRow() {
  auto* w = new QWidget;
  // Exactly one of four rows is built. The choice comes from EditorView, from the model and the
  // page's own m_confirmingDelete, and refresh() makes the same call for the slot's key, so the
  // row follows each change of either.
  const auto kind = EditorView::bottomRow(*m_model, m_confirmingDelete);
  auto* row = hbox(w, kind == EditorView::BottomRow::Create ? Gap::section : Gap::row);
  switch (kind) {
    case EditorView::BottomRow::Create: {
      row->addWidget(privacyNote(w), 1);
      auto* create = new ModeButton(qi18nc("Mode editor", "Create mode"), ModeButton::Style::Primary, w);
      create->setObjectName(QStringLiteral("modeEditor.createMode"));
      // TRANSLATORS: the keys that create the mode, as a Swedish keyboard names them ("Ctrl + Retur").
      if (m_model->phase() == Phase::Describe) create->setHint(qi18nc("Keyboard shortcut", "Ctrl + Return"));
      // Taken when the row is built; "C" in the slot's key rebuilds the row when the answer
      // changes. In Local Mode the tooltip explains why the button cannot be used.
      create->setEnabled(EditorView::createEnabled(*m_model, localMode()));
      if (localMode()) create->setToolTip(qi18n("Creating a mode uses the cloud. Turn off Local Mode in Privacy."));
      connect(create, &QAbstractButton::clicked, this, [this] { m_model->write(); });
      row->addWidget(create, 0, Qt::AlignVCenter);
      break;
    }
    case EditorView::BottomRow::Save: {
      auto* over = new ModeButton(qi18nc("Mode editor", "Start over"), ModeButton::Style::Small, w);
      over->setObjectName(QStringLiteral("modeEditor.startOver"));
      over->setTextColor(Swatch::ink);
      connect(over, &QAbstractButton::clicked, this, [this] { m_model->startOver(); });
      row->addWidget(over);
      row->addStretch(1);
      row->addWidget(textLabel(qs(m_model->whereUsedSummary()), Swatch::inkTertiary, Typeface::regular13, w, false));
      auto* save = new ModeButton(qi18nc("Mode editor", "Save mode"), ModeButton::Style::Primary, w);
      save->setObjectName(QStringLiteral("modeEditor.saveMode"));
      save->setEnabled(EditorView::saveEnabled(*m_model));
      save->setToolTip(qs(EditorView::saveHelp(*m_model)));
      NavigationState* nav = &m_nav;
      // The inner callback holds only nav, because showing the saved mode can remove the page, and
      // this button with it, while the model is still finishing.
      connect(save, &QAbstractButton::clicked, this, [this, nav] {
        m_model->createAndAnnounce([nav](const Uuid& id, const std::string& title, const std::string& text) {
          nav->showSavedMode(id.str(), title, text);
        });
      });
      row->addWidget(save);
      break;
    }
    case EditorView::BottomRow::Actions: {
      auto* duplicate = new ModeButton(qi18nc("Mode editor", "Duplicate"), ModeButton::Style::Small, w);
      duplicate->setObjectName(QStringLiteral("modeEditor.duplicate"));
      duplicate->setSymbol("doc.on.doc");
      duplicate->setTextColor(Swatch::ink);
      NavigationState* nav = &m_nav;
      // The copy is opened in the editor by its new id. As with saving, the inner callback must
      // not touch the page, which that navigation can replace.
      connect(duplicate, &QAbstractButton::clicked, this, [this, nav] {
        m_model->duplicateMode([nav](const Uuid& id) { nav->showModes(ModesRoute::detail(id)); });
      });
      row->addWidget(duplicate);
      row->addStretch(1);
      auto* del = new ModeButton(qi18nc("Mode editor", "Delete mode"), ModeButton::Style::Plain, w);
      del->setObjectName(QStringLiteral("modeEditor.delete"));
      del->setSymbol("trash");
      del->setTextColor(Swatch::danger);
      // Nothing is deleted here. The flag makes EditorView choose the row that asks, and the
      // refresh() call is needed because the flag belongs to the page, so no notice from the model
      // would follow.
      connect(del, &QAbstractButton::clicked, this, [this] {
        m_confirmingDelete = true;
        refresh();
      });
      row->addWidget(del);
      break;
    }
    case EditorView::BottomRow::ConfirmDelete: {
      // The wording of the question depends on whether automatic choice is on; without a bridge it
      // counts as off.
      const bool autoMode = m_s.bridge && m_s.bridge->autoModeEnabled();
      row->addWidget(
          textLabel(qs(ModesPageText::deleteQuestion(m_model->displayName(), m_model->boundAppNames(), autoMode)),
                    Swatch::ink, Typeface::regular13, w),
          1);
      auto* cancel = new ModeButton(qi18n("Cancel"), ModeButton::Style::Small, w);
      cancel->setObjectName(QStringLiteral("modeEditor.cancelDelete"));
      cancel->setTextColor(Swatch::ink);
      connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_confirmingDelete = false;
        refresh();
      });
      row->addWidget(cancel);
      auto* del = new ModeButton(qi18n("Delete"), ModeButton::Style::Danger, w);
      del->setObjectName(QStringLiteral("modeEditor.confirmDelete"));
      NavigationState* nav = &m_nav;
      // The page goes with the navigation: the model is kept alive to the end of the step.
      auto model = m_model;
      connect(del, &QAbstractButton::clicked, this,
              [model, nav] { model->deleteMode([nav] { nav->showModes(ModesRoute::list()); }); });
      row->addWidget(del);
      break;
    }
  }
  return w;
}

// ---- refreshing ----

void ModeEditorPage::updateStatus(QLabel* status, ModeButton* retry, QLabel* counter) {
  // Shared by the description boxes of a new and of a saved mode. Each passes its own three
  // widgets, while the line and the counter are read from the one model.
  const auto line = EditorView::statusLine(*m_model);
  status->setVisible(line.kind != EditorView::StatusLine::Kind::None);
  status->setText(qs(line.text));
  // Both status labels were made by textLabel() as Label objects, so the cast holds. It is needed
  // because the colour depends on the kind of line.
  auto* l = static_cast<Label*>(status);
  l->setColor(line.kind == EditorView::StatusLine::Kind::Error     ? Swatch::danger
              : line.kind == EditorView::StatusLine::Kind::Trimmed ? Swatch::clay
                                                                   : Swatch::inkSecondary);
  retry->setVisible(line.offersTryAgain);
  // An empty result means that the counter has nothing to say, and the label is then hidden.
  const auto count = ModesPageText::characterCounter(m_model->descriptionText());
  counter->setVisible(count.has_value());
  counter->setText(count ? qs(*count) : QString());
}

void ModeEditorPage::refresh() {
  // Changing widgets can send signals that reach the model and bring its notice back here. Hiding
  // the name field while it has the focus, for instance, can make it report the end of editing,
  // which applies the name. Such a nested call is dropped, not queued.
  if (m_refreshing) return;
  m_refreshing = true;
  // A section rebuilt under the keyboard (the writing's Cancel once the writing stops) takes the
  // focus with it; the page keeps it, so that its Escape and Ctrl + Return still answer.
  const QWidget* focusedBefore = QApplication::focusWidget();
  // Focus outside the page is left alone later on; only focus that was inside may be moved.
  const bool focusWasHere = focusedBefore && isAncestorOf(focusedBefore);
  const ModeEditorModel& m = *m_model;
  const bool isNew = m.isNew();
  const Phase phase = m.phase();
  const bool local = localMode();
  const auto capture = m_s.bridge ? m_s.bridge->captureKind() : std::nullopt;
  const EditorViewInputs in{m, capture, local};

  m_back->setTextColor(phase == Phase::Writing ? Swatch::inkTertiary : Swatch::highlight);
  m_headerName->setVisible(!isNew);
  m_headerName->setText(qs(m.displayName()));

  // True for a new mode while it is described or written. A new mode with its result, and a saved
  // mode in whatever phase, take the other branch. The sections below are split by this one value,
  // so the description step and the result are not shown together.
  const bool describing = isNew && phase != Phase::Result;
  m_describe->setVisible(describing);
  if (describing) {
    m_describeSubtitle->setVisible(phase == Phase::Describe);
    m_newBox->setText(m.descriptionText());
    m_newBox->setEditable(phase == Phase::Describe);
    m_newBox->setRecording(capture && capture->type == ModeCaptureKind::Type::Description);
    updateStatus(m_newStatus, m_newRetry, m_newCounter);
    m_presets->setVisible(phase == Phase::Describe);
    for (auto* chip : m_presetChips->findChildren<ModePresetChip*>()) chip->setEnabled(!local);
  }
  fill(m_progress, describing && phase == Phase::Writing ? std::string("writing:") + (m.slow() ? "slow" : "") : "",
       [this] { return progress(); });
  fill(m_summary, isNew && phase == Phase::Result ? "summary:" + m.descriptionText() : "",
       [this] { return summary(); });

  const bool result = !describing;
  m_name->setVisible(result);
  m_own->setVisible(result && !isNew);
  m_rules->setVisible(result);
  if (result) {
    m_symbol->setLook(m.mode().symbol, m.mode().accent);
    m_accents->setSelection(m.mode().accent);
    // While the user is in the field it is not overwritten, as that would move the cursor. The
    // handlers in buildName() keep it in line during typing and when it is left.
    if (!m_nameField->hasFocus() && m_nameField->text() != qs(m.nameDraft())) m_nameField->setText(qs(m.nameDraft()));
    m_nameError->setVisible(m.nameError().has_value());
    m_nameError->setText(m.nameError() ? qs(*m.nameError()) : QString());
    if (!isNew) {
      m_ownBox->setText(m.descriptionText());
      m_ownBox->setEditable(!m.rewriting());
      updateStatus(m_ownStatus, m_ownRetry, m_ownCounter);
      // Has to follow updateStatus(), which can show this link. For a saved mode the button for
      // rewriting is in rewritePrompt().
      m_ownRetry->setVisible(false);
    }
    const bool expanded = m.rulesExpanded();
    m_rulesToggle->setText(expanded ? qi18nc("Mode editor: folds the rules", "Hide")
                                    : qi18nc("Mode editor", "Show how Dorvu read it"));
    m_rulesToggle->setSymbol(expanded ? "chevron.down" : "chevron.right");
    m_rulesToggle->setAccessibleName(expanded ? qi18nc("Mode editor", "Hide the rules")
                                              : qi18nc("Mode editor", "Show how Dorvu read it"));
    m_rulesToggle->adjustSize();
    m_rulesBadge->setVisible(m.rulesEdited());
    m_rulesNotice->setVisible(m.hasNoRules());
    m_rulesNotice->setText(qs(m.needsRulesNotice()));
    m_rulesBody->setVisible(expanded);
    // Done also while the rules are folded, so that the right text is there at once when they are
    // opened.
    setEditorText(m_rulesEditor, m.mode().instruction);
    m_rulesCounter->setText(qs(EditorView::rulesCounter(m)));
    m_restore->setVisible(m.rulesEdited());
  }
  // Two digits follow the name: whether a rewrite is running, and whether the button may be
  // pressed. "rewrite:01" is the question with the button enabled; when the description becomes
  // too short it turns into "rewrite:00" and the card is rebuilt.
  fill(m_rewrite,
       result && !isNew && (m.rewriting() || m.descriptionChanged())
           ? std::string("rewrite:") + (m.rewriting() ? "1" : "0") +
                 (isDescriptionLongEnough(m.descriptionText()) && !local ? "1" : "0")
           : "",
       [this] { return rewritePrompt(); });
  // The function reads the notice without a test. That holds because fill() calls it only for a
  // key that is not empty, and such a key requires a notice here.
  fill(m_notice, result && m.authorNotice() ? "notice:" + *m.authorNotice() : "",
       [this] { return new ModeNoticeBox("info.circle", qs(*m_model->authorNotice()), Tint::of(Swatch::highlight)); });
  if (result) {
    const auto lb = EditorView::leftBox(in, m_s.appName);
    const auto rb = EditorView::rightBox(in);
    // The key joins the texts shown in the two boxes with the accent. The bars keep neighbouring
    // texts apart, so "ab" next to "c" does not give the same key as "a" next to "bc".
    // sampleBoxes() works the texts out again from the same model when the key has changed.
    fill(m_samples,
         "samples:" + EditorView::dictatedLabel(in) + "|" + lb.text + "|" + lb.caption + "|" +
             std::to_string(int(rb.kind)) + "|" + rb.text + "|" + EditorView::rewrittenLabel(m) + "|" +
             std::to_string(int(m.mode().accent)),
         [this] { return sampleBoxes(); });
    // Besides the counts and the position text, each letter stands for something in the row: "R" a
    // test being recorded, "T" the test button enabled, "A" the retry shown, "E" the retry
    // enabled. A new condition in testControls() needs its own entry here.
    fill(m_tests,
         "tests:" + std::to_string(m.samples().size()) + EditorView::stepperText(m) +
             (EditorView::testRecording(in) ? "R" : "") + (EditorView::dictateTestEnabled(in) ? "T" : "") +
             std::to_string(m.mode().examples.size()) + (EditorView::tryAgainShown(m) ? "A" : "") +
             (EditorView::tryAgainEnabled(in) ? "E" : ""),
         [this] { return testControls(); });
    // Covers this mode's apps, a conflict, apps waiting for consent and the apps of the store's
    // modes, since a chip's subtitle is worked out from those too. The dictation counts are not
    // part of it, so they are read afresh at the next rebuild and a new dictation alone does not
    // rearrange the chips.
    std::string appsKey = "apps:" + std::string(local ? "L" : "") + std::to_string(int(m.mode().accent));
    for (const auto& a : m.mode().appBindings) appsKey += "|" + a;
    if (const auto& c = m.conflict()) appsKey += "|c" + c->app + c->fromName;
    if (const auto w = m.appsAwaitingConsent())
      for (const auto& a : *w) appsKey += "|w" + a;
    if (m_s.store)
      for (const auto& other : m_s.store->modes())
        for (const auto& a : other.appBindings) appsKey += "|s" + other.name + a;
    fill(m_apps, appsKey, [this] { return appsSection(); });
  } else {
    // An empty key clears the slot before the function would be called, so an empty function is
    // enough.
    fill(m_samples, "", {});
    fill(m_tests, "", {});
    fill(m_apps, "", {});
  }
  const auto kind = EditorView::bottomRow(m, m_confirmingDelete);
  // The phase is included beside the kind of row, because the Create row shows its key hint only
  // while describing. The name and summary are there because the Save and delete rows print them.
  fill(m_bottom,
       "bottom:" + std::to_string(int(kind)) + std::to_string(int(phase)) +
           (EditorView::createEnabled(m, local) ? "C" : "") + (EditorView::saveEnabled(m) ? "S" : "") +
           EditorView::saveHelp(m) + m.whereUsedSummary() + m.displayName() + (local ? "L" : ""),
       [this] { return bottomRow(); });
  const QWidget* focusedNow = QApplication::focusWidget();
  // Moves the focus only if it was on the page before and has now left it. It goes to the
  // description while that can be edited, and otherwise to the back button, which refresh() does
  // not hide or disable. During writing the description box is locked and could not take it.
  if (focusWasHere && !(focusedNow && isAncestorOf(focusedNow))) {
    if (describing && phase == Phase::Describe) {
      m_newBox->editor()->setFocus(Qt::OtherFocusReason);
    } else {
      m_back->setFocus(Qt::OtherFocusReason);
    }
  }
  m_refreshing = false;
}

// ---- actions ----

bool ModeEditorPage::leaveEditor() {
  // A name that cannot be committed keeps the user on the page: refresh() shows the error and
  // false tells the caller that the page stays. Nothing has been cancelled or stopped at that
  // point.
  if (!m_model->commitName()) {
    refresh();
    return false;
  }
  if (m_model->phase() == Phase::Writing) m_model->cancelWriting();
  // Stops a running capture of either kind, so that nothing goes on listening for a page that is
  // being left.
  if (m_s.bridge && m_s.bridge->captureKind()) m_s.bridge->stopCapture();
  m_model->keepDraft();
  // Comes last, because the navigation can remove this page; no member is used after it.
  m_nav.showModes(ModesRoute::list());
  return true;
}

void ModeEditorPage::escape() {
  // While the mode is being written, the first Escape only cancels the writing and a second one
  // leaves the page.
  if (m_model->phase() == Phase::Writing) return m_model->cancelWriting();
  leaveEditor();
}

void ModeEditorPage::commandReturn() {
  // The shortcut presses whichever main button a new mode has: Create while describing, Save on
  // the result. During writing, and in a saved mode, it does nothing.
  if (!m_model->isNew()) return;
  if (m_model->phase() == Phase::Describe) return m_model->write();
  if (m_model->phase() == Phase::Result) {
    NavigationState* nav = &m_nav;
    m_model->createAndAnnounce([nav](const Uuid& id, const std::string& title, const std::string& text) {
      nav->showSavedMode(id.str(), title, text);
    });
  }
}

void ModeEditorPage::dictateTest() {
  auto capture = m_model->testCapture();
  // No capture from the model, or no bridge, ends this quietly; the notice that something else is
  // busy is kept for a start that the bridge refused.
  if (!capture || !m_s.bridge) return;
  // The capture is moved into the bridge and must not be used afterwards. The bridge observer set
  // up in the constructor also calls testListeningStarted() when it sees a new test, so the model
  // can get that call twice for one capture.
  if (m_s.bridge->startCapture(std::move(*capture))) m_model->testListeningStarted();
  else m_model->showBusyToast();
}

}  // namespace dorvu::ui::modes
