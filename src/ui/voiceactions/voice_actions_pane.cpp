#include "ui/voiceactions/voice_actions_pane.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

VoiceActionsPane::VoiceActionsPane(VoiceActionsServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
  setObjectName(QStringLiteral("voiceActionsPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  refresh();
}

VoiceActionsPane::~VoiceActionsPane() { m_alive.reset(); }

void VoiceActionsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Apps come and go while the page is away: what is missing is looked at again.
  refresh();
}

void VoiceActionsPane::later(std::function<void(VoiceActionsPane&)> work) {
  // Cards are rebuilt by what they start; the work runs once the card's own event is over.
  QPointer<VoiceActionsPane> self(this);
  QTimer::singleShot(0, this, [self, work] {
    if (self) work(*self);
  });
}

void VoiceActionsPane::refresh() {
  m_actions = m_services.actions ? m_services.actions() : std::vector<VoiceAction>{};
  m_problems = m_services.problems ? m_services.problems(m_actions) : VoiceActionsPage::Problems{};
  // The field goes from twelve actions down, and takes its query with it.
  if (m_actions.size() < VoiceActionsPage::kSearchFrom) m_search.clear();
  build();
}

void VoiceActionsPane::setSearch(const std::string& text) {
  m_search = text;
  build();
}

void VoiceActionsPane::build() {
  const bool searchFocused = m_field && m_field->edit()->hasFocus();
  m_field = nullptr;
  clearLayout(layout());
  const auto content = VoiceActionsPage::content(m_actions, m_search, m_problems);

  auto* pane = new Pane(Pane::Options{QStringLiteral("Say a phrase, and it happens."), {}, Size::historyColumn, true, true},
                        this);
  layout()->addWidget(pane);

  if (content.anyActionUsed) {
    pane->addContent(new Label(QStringLiteral("Press the record shortcut and say one of these on its own."),
                               DorvuPalette::textSecondary, Typeface::regular13, pane));
  } else {
    auto* intro = new Surface(pane);
    auto* v = new QVBoxLayout(intro);
    v->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    v->setSpacing(Space::xs);
    v->addWidget(new Label(QStringLiteral("Press the record shortcut and say the phrase."), DorvuPalette::textPrimary,
                           Typeface::serif18, intro));
    auto* text = new Label(QStringLiteral("Say it on its own and Dorvu does what you picked. A phrase ending in \u2026 "
                                          "takes the words you say after it: \"anteckna köp mjölk\". Say anything "
                                          "else and it types as usual."),
                           DorvuPalette::textSecondary, Typeface::regular13, intro);
    text->setWordWrap(true);
    v->addWidget(text);
    pane->addContent(intro);
  }

  if (content.empty) {
    pane->addContent(new PaneEmptyState("bolt", QStringLiteral("No voice actions yet"),
                                        QStringLiteral("Say \"öppna kalendern\" and Dorvu opens Calendar. One phrase "
                                                       "can open several things at once."),
                                        {}, {}, pane));
  } else {
    if (content.showsSearch) {
      m_field = new SearchField(QStringLiteral("Search phrases"), 0, DorvuPalette::surface, true, pane);
      m_field->setObjectName(QStringLiteral("voiceActionsSearch"));
      m_field->edit()->setText(qs(m_search));
      connect(m_field->edit(), &QLineEdit::textEdited, this,
              [this](const QString& t) { later([t](VoiceActionsPane& p) { p.setSearch(t.toStdString()); }); });
      pane->addContent(m_field);
      if (searchFocused) m_field->edit()->setFocus();
    }
    for (const auto& section : content.sections) {
      auto* box = new QWidget(pane);
      auto* v = new QVBoxLayout(box);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(Space::m);
      QWidget* count = section.count ? new Label(QString::number(*section.count), DorvuPalette::textTertiary,
                                                 Typeface::digits11, box)
                                     : nullptr;
      v->addWidget(new SectionHeader(qs(section.title), qs(section.note), count, box));
      auto* grid = new CardGrid(CardDensity::Phrase, box);
      grid->setObjectName(qs("voiceActionSection-" + section.title));
      for (const auto& c : section.cards) {
        const auto it = std::find_if(m_actions.begin(), m_actions.end(), [&c](const VoiceAction& a) { return a.id == c.id; });
        if (it != m_actions.end()) grid->addCard(card(c, *it));
      }
      v->addWidget(grid);
      if (section.hint) {
        auto* hint = new Label(qs(*section.hint), DorvuPalette::textSecondary, Typeface::regular13, box);
        hint->setWordWrap(true);
        v->addWidget(hint);
      }
      pane->addContent(box);
    }
    if (content.noMatches) {
      pane->addContent(new PaneEmptyState("magnifyingglass", QStringLiteral("No matches"),
                                          qs("Nothing here matches \"" + content.activeQuery + "\"."), {}, {}, pane));
    }
  }
  pane->addContent(new Label(QStringLiteral("Matched on this computer \u00B7 no network, no AI. Works in Local Mode."),
                             DorvuPalette::textTertiary, Typeface::caption11, pane));
}

QWidget* VoiceActionsPane::card(const VoiceActionsPage::Card& c, const VoiceAction& action) {
  DorvuCard::Options o;
  o.title = qs(c.title);
  o.subtitle = qs(c.subtitle);
  o.compact = true;
  o.subtitleIsProblem = c.subtitleIsProblem;
  o.dimmed = c.dimmed;
  o.help = qs(c.help);
  const Uuid id = c.id;
  const std::string question = VoiceActionsPage::deleteQuestion(action);
  auto toggle = [this, id] {
    later([id](VoiceActionsPane& p) {
      if (p.m_services.toggle) p.m_services.toggle(id);
      p.refresh();
    });
  };
  auto remove = [this, id, question] {
    later([id, question](VoiceActionsPane& p) {
      const std::string detail = "Built-in commands don't come back once deleted. This can't be undone.";
      const bool yes = p.m_services.confirm ? p.m_services.confirm(question, detail)
                                            : confirmDeletion(qs(question), qs(detail), &p);
      if (!yes) return;
      if (p.m_services.remove) p.m_services.remove(id);
      p.refresh();
    });
  };
  o.onDelete = remove;
  auto* icon = new SymbolLabel(c.symbol, c.dimmed ? DorvuPalette::textTertiary : DorvuPalette::accentBlue,
                               Typeface::regular16.size, Size::iconButton);
  auto* pill = new StatePill(qs(c.toggleLabel), QStringLiteral("On"), QStringLiteral("Off"), c.enabled,
                             [toggle](bool) { toggle(); });
  auto* view = new DorvuCard(o, icon, pill);
  view->setObjectName(qs("voiceActionCard-" + action.phrase));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  const QString toggleTitle = qs(c.toggleMenuTitle);
  connect(view, &QWidget::customContextMenuRequested, this, [this, view, toggle, remove, toggleTitle](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(toggleTitle, toggle);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"), remove);
    menu.exec(view->mapToGlobal(at));
  });
  return view;
}

}  // namespace dorvu::ui
