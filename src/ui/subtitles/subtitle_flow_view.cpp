#include "ui/subtitles/subtitle_flow_view.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/kit/widgets.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/subtitle_flow_steps.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

namespace {

// The bar's background reaches past the bar's own padding; its top edge is a hairline.
class Bar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.fillRect(rect(), theme.color(FlowColor::barBackground));
    p.fillRect(QRect(0, 0, width(), 1), theme.color(FlowColor::hairline));
  }
};

}  // namespace

SubtitleFlowView::SubtitleFlowView(SubtitleFlowModel& model, Options options, QWidget* parent)
    : QWidget(parent), m_model(model), m_options(std::move(options)) {
  setObjectName(QStringLiteral("subtitle-flow"));
  setAcceptDrops(true);
  // Released with the destroyed signal, which comes after the steps (children) are deleted.
  if (m_options.keep) connect(this, &QObject::destroyed, [keep = std::move(m_options.keep)] {});
  // Escape and Return reach the frame also when the step that had the focus has gone.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  m_header = header;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(24, 16, 24, 16);
  headerRow->setSpacing(24);
  // The page shows no title of its own while the wizard runs: this one is the heading a screen
  // reader finds it by.
  auto* title = new HeadingLabel(qi18n("Subtitle a video"), FlowColor::titleText, FlowFont::header22, header);
  title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  m_title = title;
  headerRow->addWidget(title);
  headerRow->addStretch(1);
  headerRow->addSpacing(16);
  auto* marks = new QHBoxLayout;
  marks->setSpacing(8);
  const auto shown = shownSteps();
  for (size_t i = 0; i < shown.size(); ++i) {
    auto* mark = new QWidget(header);
    auto* markRow = new QHBoxLayout(mark);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(6);
    auto* circle = new StepCircle(mark);
    auto* name = new Label(qs(SubtitleFlow::title(shown[i])), FlowColor::secondaryText, FlowFont::bodyRegular, mark);
    // The mark's own label says the step, its number and its state; its title is not read again.
    markAsDecoration(name);
    markRow->addWidget(circle);
    markRow->addWidget(name);
    m_marks.push_back(mark);
    m_circles.push_back(circle);
    m_markTitles.push_back(name);
    marks->addWidget(mark);
    if (i + 1 < shown.size()) {
      auto* connector = new FilledShape(FlowColor::hairline, 1, 0, header);
      connector->setFixedSize(18, 1);
      marks->addWidget(connector, 0, Qt::AlignVCenter);
    }
  }
  headerRow->addLayout(marks);
  column->addWidget(header);
  column->addWidget(new Divider(this));

  auto* body = new QWidget(this);
  m_body = new QVBoxLayout(body);
  m_body->setContentsMargins(0, 0, 0, 0);
  m_body->setSpacing(0);
  column->addWidget(body, 1);

  m_barWidget = new Bar(this);
  m_barWidget->setObjectName(QStringLiteral("flow-bar"));
  m_bar = new QHBoxLayout(m_barWidget);
  m_bar->setContentsMargins(24, 16, 24, 16);
  m_bar->setSpacing(16);
  m_line = wrapping({}, FlowColor::secondaryText, FlowFont::bodyRegular, m_barWidget);
  m_line->setObjectName(QStringLiteral("flow-line"));
  m_bar->addWidget(m_line, 1);
  column->addWidget(m_barWidget);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (m_leftContent && m_leftContent->escape && m_leftContent->enabled) run(m_leftContent->action);
  });

  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (m_rebuilding || m_activating || !now || now->window() != window() || !window()->isActiveWindow()) return;
    m_holdsKeys = now == this || isAncestorOf(now);
  });
  m_modelObserver = m_model.addObserver([this] { refresh(); });
  m_queueObserver = m_model.queue().addObserver([this] {
    if (m_step) m_step->refresh();
  });
  refresh();
}

SubtitleFlowView::~SubtitleFlowView() {
  // The focus moves as the steps go with the widget below: by then this view is only a widget.
  disconnect(m_focusWatch);
  m_model.removeObserver(m_modelObserver);
  m_model.queue().removeObserver(m_queueObserver);
}

KitButton* SubtitleFlowView::makeButton(const BarButton& b, QWidget* parent) {
  const QString title = b.symbol.empty() ? qs(b.title) : symbolGlyph(b.symbol) + QStringLiteral(" ") + qs(b.title);
  auto* button = new KitButton(
      title, b.look == BarButton::Look::Primary ? KitButton::Kind::Primary : KitButton::Kind::Secondary, true, parent);
  button->setAccessibleName(qs(b.title));
  button->setEnabled(b.enabled);
  button->setToolTip(qs(b.tooltip));
  connect(button, &QAbstractButton::clicked, this, [this, action = b.action] { run(action); });
  return button;
}

void SubtitleFlowView::run(BarButton::Action action) {
  switch (action) {
    case BarButton::Action::Close:
      // Closing ends the wizard and this view with it; it runs after the click has been handled.
      QTimer::singleShot(0, this, [close = m_options.close] {
        if (close) close();
      });
      return;
    case BarButton::Action::Back: m_model.back(); return;
    case BarButton::Action::Advance: m_model.advance(); return;
    case BarButton::Action::Stop: m_model.stop(); return;
    case BarButton::Action::None: return;
  }
}

void SubtitleFlowView::showStep() {
  if (m_shownStep == m_model.step && m_step) return;
  if (m_step) {
    m_step->hide();
    m_step->deleteLater();
  }
  m_shownStep = m_model.step;
  QWidget* host = m_body->parentWidget();
  FlowStep* step = nullptr;
  switch (m_model.step) {
    case SubtitleFlow::Step::File: step = new SubtitleFlowFileStep(m_model, host); break;
    case SubtitleFlow::Step::What: step = new SubtitleFlowWhatStep(m_model, host); break;
    case SubtitleFlow::Step::Working: step = new SubtitleFlowWorkingStep(m_model, host); break;
    case SubtitleFlow::Step::Review:
      step = new SubtitleFlowReviewStep(
          m_model,
          {m_options.still, m_options.startAt, m_options.reviewLanguage, m_options.reviewPlace, m_options.player},
          host);
      break;
    case SubtitleFlow::Step::Share: step = new SubtitleFlowShareStep(m_model, host); break;
  }
  m_step = step;
  m_body->addWidget(step);
  step->show();
}

void SubtitleFlowView::takeFocus() {
  QWidget* to = nullptr;
  if (m_step)
    for (QWidget* w = m_step->nextInFocusChain(); w && w != m_step && m_step->isAncestorOf(w);
         w = w->nextInFocusChain())
      if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
        to = w;
        break;
      }
  if (!to && m_main && m_main->isEnabled()) to = m_main;
  if (!to && m_left && m_left->isEnabled()) to = m_left;
  (to ? to : this)->setFocus(Qt::OtherFocusReason);
}

void SubtitleFlowView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitMarks();
}

void SubtitleFlowView::fitMarks() {
  // The header's margins and gaps, the title, and each mark with its title and connector.
  int wanted = 24 + 24 + m_title->sizeHint().width() + 24 + 16;
  for (size_t i = 0; i < m_marks.size(); ++i) {
    wanted += m_circles[i]->sizeHint().width() + 6 + m_markTitles[i]->sizeHint().width();
    if (i + 1 < m_marks.size()) wanted += 8 + 18 + 8;
  }
  // The header spans the wizard; its own width is not laid out yet while the wizard resizes.
  const bool roomy = wanted <= width();
  for (Label* title : m_markTitles) title->setVisible(roomy || title->property("current").toBool());
}

void SubtitleFlowView::refresh() {
  // The keyboard stays in the wizard while its pieces are made again: on a new step it goes to
  // the step, from a button made again to the one in its place.
  QWidget* had = QApplication::focusWidget();
  const bool ours = !had || had == this || isAncestorOf(had);
  m_rebuilding = true;
  const auto rebuilt = qScopeGuard([this] { m_rebuilding = false; });
  KitButton* const oldLeft = m_left;
  KitButton* const oldMain = m_main;
  const bool newStep = m_shownStep != m_model.step || !m_step;
  const FrameContent c = frameContent(m_model);
  for (size_t i = 0; i < c.marks.size() && i < m_circles.size(); ++i) {
    const StepMark& mark = c.marks[i];
    const bool current = mark.state == StepMark::State::Current;
    m_circles[i]->set(mark.number, current, mark.state == StepMark::State::Done);
    m_markTitles[i]->setColor(current ? FlowColor::primaryText : FlowColor::secondaryText);
    m_markTitles[i]->setFontToken(current ? FlowFont::bodyMedium : FlowFont::bodyRegular);
    m_marks[i]->setAccessibleName(qs(mark.accessibleLabel));
    m_markTitles[i]->setProperty("current", current);
  }
  fitMarks();
  m_line->setText(qs(c.line));
  m_line->setAccessibleName(qs(c.line));
  m_line->setColor(c.lineIsReason ? FlowColor::primaryText : FlowColor::secondaryText);
  // Buttons whose look changed are made again; the old one may be the sender of this change.
  auto place = [this](KitButton*& button, std::optional<BarButton>& shown, const std::optional<BarButton>& wanted,
                      int index) {
    if (shown == wanted && (button != nullptr) == wanted.has_value()) return;
    if (button) {
      button->hide();
      button->deleteLater();
      button = nullptr;
    }
    shown = wanted;
    if (!wanted) return;
    button = makeButton(*wanted, m_barWidget);
    button->setObjectName(index == 0 ? QStringLiteral("flow-left") : QStringLiteral("flow-main"));
    m_bar->insertWidget(index == 0 ? 0 : m_bar->count(), button, 0, Qt::AlignVCenter);
  };
  place(m_left, m_leftContent, c.left, 0);
  place(m_main, m_mainContent, c.main, 1);
  showStep();
  if (m_step) m_step->refresh();
  if (!ours) return;
  if (newStep) return takeFocus();
  for (auto [old, made] : {std::pair{oldLeft, m_left}, std::pair{oldMain, m_main}})
    if (had && had == old && made != old) {
      if (made && made->isEnabled()) made->setFocus(Qt::OtherFocusReason);
      else takeFocus();
      return;
    }
  // The step keeps its own keys over its rebuilds: on a control made again, which takes them as
  // it comes into sight, on the next turn. Keys that fell out of the wizard come back then.
  QTimer::singleShot(0, this, [this] {
    QWidget* now = QApplication::focusWidget();
    if (!now || now == this || !isAncestorOf(now)) takeFocus();
  });
}

namespace {
bool isOpenKey(const QKeyEvent& key) { return key.key() == Qt::Key_O && key.modifiers() == Qt::ControlModifier; }
}  // namespace

// On the first step Ctrl+O is "Choose Film…": the wizard takes it from the window's File menu
// (whose Transcribe a File… has the same key) wherever the focus is inside the wizard.
bool SubtitleFlowView::event(QEvent* e) {
  // The window comes to the front again (after a dialog the wizard opened): the keys go back into
  // the wizard when they were in it, wherever the window would put them.
  if (e->type() == QEvent::WindowActivate && !m_activating) {
    m_activating = true;
    QTimer::singleShot(0, this, [this] {
      m_activating = false;
      QWidget* now = QApplication::focusWidget();
      if (m_holdsKeys && isVisible() && (!now || (now != this && !isAncestorOf(now)))) takeFocus();
    });
  }
  if (e->type() == QEvent::ShortcutOverride && m_model.step == SubtitleFlow::Step::File &&
      isOpenKey(*static_cast<QKeyEvent*>(e))) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

void SubtitleFlowView::keyPressEvent(QKeyEvent* e) {
  if (isOpenKey(*e) && m_model.step == SubtitleFlow::Step::File) {
    m_model.chooseFilm();
    return e->accept();
  }
  if (e->key() == Qt::Key_Escape && m_leftContent && m_leftContent->escape && m_leftContent->enabled) {
    run(m_leftContent->action);
    return e->accept();
  }
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_mainContent && m_mainContent->returnKey &&
      m_mainContent->enabled) {
    run(m_mainContent->action);
    return e->accept();
  }
  QWidget::keyPressEvent(e);
}

void SubtitleFlowView::dragEnterEvent(QDragEnterEvent* e) {
  if (m_model.step != SubtitleFlow::Step::File || droppedFiles(e->mimeData()).empty()) return e->ignore();
  e->acceptProposedAction();
}

void SubtitleFlowView::dropEvent(QDropEvent* e) {
  const auto files = droppedFiles(e->mimeData());
  if (m_model.step != SubtitleFlow::Step::File || files.empty()) return e->ignore();
  e->acceptProposedAction();
  m_model.useFilm(files.front());
}

void SubtitleFlowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(FlowColor::pageBackground));
}

}  // namespace dorvu::ui::subtitles
