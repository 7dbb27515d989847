/*
 * Lays out the Help page and carries out what its cards and links ask for. The page is built once
 * in the constructor from the help texts and a set of optional callbacks: header buttons and some
 * cards appear only when their callback is set. A click on a card ends in run, which calls a
 * callback, moves the navigation or opens the diagnostics sheet. That sheet is modal and gets its
 * report as finished text, so it gathers nothing itself.
 */
#include "ui/help/help_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/help/help_model.h"
#include "ui/home/home_widgets.h"
#include "ui/interface.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/links.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Used both when the button is made and when its "Copied" label is taken back, so the two wordings
// cannot drift apart.
QString copyText() { return qi18nc("Diagnostics sheet: button", "Copy to Clipboard"); }

// One help card: a symbol tile and a title with its text; the whole card is the button.
class HelpCardButton : public QAbstractButton {
 public:
  HelpCardButton(const HelpCard& card, QWidget* parent) : QAbstractButton(parent) {
    // The title is already translated, so this object name changes with the interface language. A
    // lookup by name has to use the translated title too.
    setObjectName(qs("helpCard-" + card.title));
    setAccessibleName(qs(card.title));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Space::l, Space::ml, Space::l, Space::ml);
    row->setSpacing(Space::m);
    // SymbolTile is declared further down in the class; that works because member function bodies
    // are compiled as if the whole class were already known.
    auto* tile = new SymbolTile(card.symbol, this);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Space::hair);
    texts->addWidget(new Label(qs(card.title), Swatch::ink, Typeface::medium16, this));
    auto* text = new Label(qs(card.text), Swatch::inkSecondary, Typeface::regular13, this);
    text->setWordWrap(true);
    texts->addWidget(text);
    // Takes up spare height, so that title and text stay together at the top when the card is made
    // taller than they need.
    texts->addStretch(1);
    row->addLayout(texts, 1);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  // The text wraps, so a narrower card needs more height. The answer comes from the layout, which
  // counts the margins and the wrapped lines.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }

 protected:
  // QAbstractButton draws nothing of its own, so the whole look is made here. The focus mark is
  // painted after the surface, which would otherwise cover it.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSurface(painter, rect(), false, std::nullopt);
    paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::surface);
  }

 private:
  class SymbolTile : public QWidget {
   public:
    SymbolTile(std::string symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
      setFixedSize(Size::iconButton, Size::iconButton);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Theme::shared().color(Swatch::highlight, 0.12));
      painter.drawRoundedRect(QRectF(rect()), Radius::button, Radius::button);
      // Text is drawn with the pen, which was switched off above to leave the tile without an
      // outline. Without this line the glyph would not appear.
      painter.setPen(Theme::shared().color(Swatch::highlight));
      painter.setFont(Theme::shared().font(Typeface::regular13));
      painter.drawText(rect(), Qt::AlignCenter, symbolGlyph(m_symbol));
    }

   private:
    std::string m_symbol;
  };
};

}  // namespace

// Both callbacks may be empty; each is tested at the click. The report text is fixed for the
// sheet's lifetime, and the copy button passes on this string rather than reading it back from the
// text field.
DiagnosticsSheet::DiagnosticsSheet(const std::string& text, std::function<void(const std::string&)> copy,
                                   std::function<void()> revealLogs, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("diagnosticsSheet"));
  setPalette(Theme::shared().palette());
  setAutoFillBackground(true);
  // Set before the heading is made, because the heading's label reads windowTitle() back.
  setWindowTitle(qi18nc("Diagnostics sheet: title", "Diagnostics"));
  setModal(true);
  setFixedSize(560, 460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  column->setSpacing(Space::l);
  // Title and the note share one row, the note at the trailing edge.
  auto* heading = new QHBoxLayout;
  heading->addWidget(new Label(windowTitle(), Swatch::ink, Typeface::serif18, this));
  heading->addStretch(1);
  // The note wraps rather than being cut where the row is too narrow for it.
  auto* note =
      new Label(qi18nc("Diagnostics sheet", "Paste this into a support email. No transcripts or keys are included."),
                Swatch::inkSecondary, Typeface::regular13, this);
  note->setWordWrap(true);
  heading->addWidget(note, 1);
  column->addLayout(heading);
  auto* report = new QPlainTextEdit(qs(text), this);
  report->setObjectName(QStringLiteral("diagnosticsReport"));
  report->setReadOnly(true);
  report->setFont(Theme::shared().font(FontToken{11, FontWeight::Regular, FontDesign::Monospaced}));
  report->document()->setDocumentMargin(Space::xl);
  const auto& theme = Theme::shared();
  // The colours are written into the string as hex values, so they are those of the moment the
  // sheet is built. The first arg call fills %1 to %3 together, which leaves %4 for the corner
  // radius in the second.
  report->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                     "border-radius: %4px; }")
          .arg(theme.color(Swatch::well).name(), theme.color(Swatch::ink).name(), theme.color(Swatch::hairline).name())
          .arg(Radius::surface));
  column->addWidget(report, 1);
  auto* buttons = new QHBoxLayout;
  // The kit's buttons: copying is the main one; Close is the sheet's cancel action (Escape), not
  // a default that Return would press. Their compact form: at the regular one's size the three
  // do not fit the sheet's width beside "File Manager", a longer name than the Mac's.
  m_copy = new KitButton(copyText(), KitButton::Kind::Primary, true, this);
  m_copy->setObjectName(QStringLiteral("diagnosticsCopy"));
  auto* reveal = new KitButton(qi18nc("Diagnostics sheet: button", "Reveal Logs in File Manager"),
                               KitButton::Kind::Secondary, true, this);
  reveal->setObjectName(QStringLiteral("diagnosticsReveal"));
  auto* close = new KitButton(qi18nc("Diagnostics sheet: button", "Close"), KitButton::Kind::Secondary, true, this);
  close->setObjectName(QStringLiteral("diagnosticsClose"));
  buttons->addWidget(m_copy);
  buttons->addWidget(reveal);
  buttons->addStretch(1);
  buttons->addWidget(close);
  column->addLayout(buttons);
  connect(m_copy, &QAbstractButton::clicked, this, [this, copy, text] {
    if (copy) copy(text);
    m_copy->setText(qi18nc("Diagnostics sheet: the copy button once it has copied", "Copied \u2713"));
    // The new label has another width; this tells the button row to lay itself out again. The same
    // is needed when the old label returns.
    m_copy->updateGeometry();
    // The sheet is the timer's context object, so if it is closed and destroyed within the 1.5
    // seconds the callback is dropped and never touches a deleted button.
    QTimer::singleShot(1500, this, [this] {
      m_copy->setText(copyText());
      m_copy->updateGeometry();
    });
  });
  connect(reveal, &QAbstractButton::clicked, this, [revealLogs] {
    if (revealLogs) revealLogs();
  });
  // Ends exec() in HelpPane::run, the same way Escape does.
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
}

// The services are moved into the member first, so the body has to read m_services and not the
// emptied parameter. nav may be null; run tests it before use.
HelpPane::HelpPane(HelpServices services, NavigationState* nav, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_nav(nav) {
  setObjectName(QStringLiteral("helpPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* pane = new Pane(
      Pane::Options{qi18n(HelpContent::kTitle), qi18n(HelpContent::kSubtitle), Size::homeColumn, true, true}, this);
  outer->addWidget(pane);

  auto* header = new QWidget(pane);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(Space::xs);
  auto headerButton = [header](const QString& title, std::string_view symbol) {
    return new PaneActionButton(title, symbol, header);
  };
  // The button exists only when its callback is set, which is why the click handler can call it
  // without a test. The same holds for the roadmap button.
  if (m_services.sendFeedback) {
    auto* feedback = headerButton(qi18nc("Help page: header button", "Send Feedback"), "envelope");
    connect(feedback, &QAbstractButton::clicked, this, [this] { m_services.sendFeedback(); });
    headerRow->addWidget(feedback);
  }
  if (m_services.openRoadmap) {
    auto* roadmap = headerButton(qi18nc("Help page: header button", "What's Coming"), "map");
    roadmap->setToolTip(qs(HelpContent::kRoadmapTooltip));
    connect(roadmap, &QAbstractButton::clicked, this, [this] { m_services.openRoadmap(); });
    headerRow->addWidget(roadmap);
  }
  pane->addTrailing(header);

  // The cards, two columns at the page's width and one when it is too narrow for two.
  auto* grid = new CardGrid(CardDensity::Word);
  grid->setObjectName(QStringLiteral("helpCards"));
  for (const auto& card : HelpContent::cards()) {
    // A card that could do nothing is left out. With none of these three callbacks set, four of
    // the seven cards remain; those four are shown whatever the services hold.
    if (card.action == HelpCard::Action::WelcomeGuide && !m_services.showWelcomeGuide) continue;
    if (card.action == HelpCard::Action::Testimonial && !m_services.shareTestimonial) continue;
    if (card.action == HelpCard::Action::Diagnostics && !m_services.gatherDiagnostics) continue;
    auto* button = new HelpCardButton(card, grid);
    // run takes a plain int and casts it back to the enum, so only values of HelpCard::Action may
    // be passed.
    const int action = static_cast<int>(card.action);
    connect(button, &QAbstractButton::clicked, this, [this, action] { run(action); });
    grid->addCard(button);
  }
  pane->addContent(grid);

  // Asked once, while the page is built: the line shows the setting and shortcut as they were
  // then. A missing callback counts as no value, which gives the default sentences.
  const auto after = m_services.afterDictating ? m_services.afterDictating() : std::nullopt;
  const auto paste = m_services.pasteAgainShortcut ? m_services.pasteAgainShortcut() : std::nullopt;
  auto* clipboard = new Label(qs(HelpContent::clipboardLine(after, paste)), Swatch::inkSecondary, Typeface::regular13);
  clipboard->setObjectName(QStringLiteral("helpClipboardLine"));
  clipboard->setWordWrap(true);
  pane->addContent(clipboard);
  auto* password = new Label(qs(HelpContent::passwordFieldNote()), Swatch::inkSecondary, Typeface::regular13);
  password->setWordWrap(true);
  pane->addContent(password);
  pane->addContent(new Divider);

  auto* about = new QWidget;
  about->setObjectName(QStringLiteral("helpAbout"));
  auto* aboutColumn = new QVBoxLayout(about);
  aboutColumn->setContentsMargins(0, 0, 0, 0);
  aboutColumn->setSpacing(Space::m);
  const QPixmap icon = markPixmap(Size::appIcon);
  // Without a usable icon the block simply starts with the name, leaving no gap.
  if (!icon.isNull()) {
    auto* image = new QLabel(about);
    markAsDecoration(image);
    image->setPixmap(icon);
    aboutColumn->addWidget(image, 0, Qt::AlignHCenter);
  }
  auto* name = new Label(QStringLiteral("Dorvu"), Swatch::ink, Typeface::serif20, about);
  aboutColumn->addWidget(name, 0, Qt::AlignHCenter);
  auto* version = new Label(qs(HelpContent::versionLine(m_services.shortVersion, m_services.build)),
                            Swatch::inkTertiary, Typeface::digits11, about);
  version->setObjectName(QStringLiteral("helpVersion"));
  aboutColumn->addWidget(version, 0, Qt::AlignHCenter);
  auto* tagline = new Label(qs(HelpContent::tagline()), Swatch::inkSecondary, Typeface::regular13, about);
  // This centres the two lines of the tagline within the label, while the alignment given to
  // addWidget centres the label in the column. Both are needed, as the lines differ in length.
  tagline->setAlignment(Qt::AlignHCenter);
  aboutColumn->addWidget(tagline, 0, Qt::AlignHCenter);
  auto* thanks = new Label(qs(HelpContent::acknowledgements()), Swatch::inkTertiary, Typeface::digits11, about);
  thanks->setWordWrap(true);
  thanks->setAlignment(Qt::AlignHCenter);
  thanks->setContentsMargins(Space::xl, Space::xs, Space::xl, 0);
  // Added without an alignment, unlike the labels above, so that it gets the column's full width
  // to wrap in; its own alignment centres the lines.
  aboutColumn->addWidget(thanks);
  auto* links = new QHBoxLayout;
  links->setSpacing(Space::xs);
  // This stretch and the one after the last link share the spare width, which keeps the row
  // centred.
  links->addStretch(1);
  // The address is taken by value and copied into the click handler, which runs long after this
  // constructor has returned. Without padding the chips look like plain text links.
  auto link = [this, about, links](const QString& title, std::string url) {
    ChipButton::Look look;
    look.font = Typeface::digits11;
    look.ink = Swatch::link;
    look.padX = 0;
    look.padY = 0;
    auto* button = new ChipButton(title, look, about);
    connect(button, &QAbstractButton::clicked, this, [this, url] {
      if (m_services.openURL) m_services.openURL(url);
    });
    links->addWidget(button);
  };
  auto dot = [about, links] {
    links->addWidget(new Label(QStringLiteral("·"), Swatch::inkTertiary, Typeface::digits11, about));
  };
  link(qi18nc("Help page: link", "Privacy"), Links::privacy);
  dot();
  link(qi18nc("Help page: link", "Terms"), Links::terms);
  dot();
  link(qi18nc("Help page: link", "Acknowledgements"), Links::acknowledgements);
  links->addStretch(1);
  aboutColumn->addLayout(links);
  pane->addContent(about);
}

// Each callback is tested again here, since the cards for the phone app and the AI guide are shown
// even when openURL is empty; a click then does nothing.
void HelpPane::run(int action) {
  switch (static_cast<HelpCard::Action>(action)) {
    case HelpCard::Action::WelcomeGuide:
      if (m_services.showWelcomeGuide) m_services.showWelcomeGuide();
      break;
    case HelpCard::Action::TranscribeGuide:
      if (m_nav) {
        m_nav->select(SidebarItem::Transcribe);
        m_nav->transcribeGuide = TranscribeGuideTab::HowTo;
        // Called last, once both the page and its guide tab are set, so whoever reacts to it finds
        // the two in agreement.
        m_nav->changed();
      }
      break;
    case HelpCard::Action::OwnAI:
      if (m_services.openURL) m_services.openURL(Links::filesGuide);
      break;
    case HelpCard::Action::PhoneApp:
      if (m_services.openURL) m_services.openURL(Links::phoneApp);
      break;
    case HelpCard::Action::Testimonial:
      if (m_services.shareTestimonial) m_services.shareTestimonial();
      break;
    case HelpCard::Action::Diagnostics: {
      // Gathered afresh each time the sheet opens.
      const std::string report = m_services.gatherDiagnostics ? m_services.gatherDiagnostics() : std::string();
      DiagnosticsSheet sheet(report, m_services.copyText, m_services.revealLogs, this);
      // The sheet is a local object and exec() blocks until it closes, so m_sheet is valid only
      // during that call and has to be cleared before the sheet goes out of scope.
      m_sheet = &sheet;
      sheet.exec();
      m_sheet = nullptr;
      break;
    }
    case HelpCard::Action::GetStarted:
      // The list is revealed before the move to Home. The two steps are independent: without a
      // callback the click still leads to Home, and without navigation the list is still revealed.
      if (m_services.revealGetStarted) m_services.revealGetStarted();
      if (m_nav) m_nav->select(SidebarItem::Home);
      break;
  }
}

}  // namespace dorvu::ui
