/*
 * Builds the Home page and the History page as Qt widgets from snapshots that HomeServices
 * supplies through callbacks. HomePane compares a fresh snapshot and the bridge's entries revision
 * with the last ones drawn and, when either differs, tears its column down and builds it again. A
 * timer, the bridge's observer and several card callbacks all lead into that one refresh.
 * HistoryPane holds one tab's view at a time, a list of dictations or the statistics, and swaps it
 * in showTab; the chosen day passes between the two through m_day. Clicks go out through
 * HomeServices or NavigationState, and nearly every callback is optional and tested before use.
 */
#include "ui/home/home_page.h"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "storage/stats_store.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_list.h"
#include "ui/home/history_row.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_widgets.h"
#include "ui/home/language_chip.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/pill/mark.h"
#include "ui/settings/pages_moved_card.h"
#include "ui/stats/activity_view.h"
#include "ui/stats/overview_stats.h"
#include "ui/stats/stats_menu.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Resolves the tint against the current appearance and writes it as upper-case hex. The buffer
// holds exactly "#", six digits and the terminator, so each channel must stay within 0 to 255:
// 255, 128, 0 gives "#FF8000".
std::string hexOf(const Tint& tint) {
  const Rgba c = tint.resolve(Theme::shared().appearance());
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

}  // namespace

// Fills the row's options from the entry and the services, both taken by reference. The callbacks
// outlive this call, so they capture copies of what they need and never `s` or `entry` themselves.
// Home's recent dictations pass their own expanded and hovered state in.
HistoryRow* makeHistoryRow(const HomeServices& s, const HistoryEntry& entry, bool expanded, bool hovered,
                           std::function<void()> onTap, std::function<void(bool)> onHover, QWidget* parent) {
  HistoryRow::Options o;
  o.entry = entry;
  o.expanded = expanded;
  o.hovered = hovered;
  if (s.bridge) {
    auto marks = s.bridge->marks(entry);
    o.vocabulary = std::move(marks.vocabulary);
    o.replacements = std::move(marks.replacements);
  }
  o.modeLabel = s.modeLabel ? s.modeLabel(entry) : std::nullopt;
  // Both fall back when their service is unset: US English for the locale and the system clock for
  // the time that the row's label is measured against.
  const auto locale = s.inputs ? s.inputs().locale : InterfaceLocale::EnglishUS;
  o.timeLabel = historyTimeLabel(entry.timestamp, s.now ? s.now() : std::chrono::system_clock::now(), locale);
  o.onTap = std::move(onTap);
  o.onHover = std::move(onHover);
  // Copied out as a plain pointer so the lambdas need not hold `s`. The row does not own it, so
  // the actions object has to live as long as the rows do; null turns copy and delete into no-ops.
  auto* actions = s.historyActions;
  o.onCopyClean = [actions, text = entry.cleanText] {
    if (actions) actions->copy(text);
  };
  o.onCopyRaw = [actions, text = entry.rawText] {
    if (actions) actions->copy(text);
  };
  // Keeps its own copy of the entry and of the function, since the list the entry came from may
  // have been replaced by the time the button is pressed.
  o.onAddToDictionary = [add = s.addToDictionary, entry] {
    if (add) add(entry);
  };
  o.onDelete = [actions, entry] {
    if (actions) actions->confirmDelete(entry);
  };
  return new HistoryRow(std::move(o), parent);
}

// ---- Home ----

HomePane::HomePane(HomeServices services, NavigationState* nav, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_nav(nav) {
  // The scroll area holds `content`, which holds the centred readable column, whose layout is
  // m_column. Only m_column is emptied and refilled by later rebuilds; the frame around it is
  // built once here. The services were moved into m_services, so the parameter must not be read
  // from here on.
  setObjectName(QStringLiteral("homePage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget;
  auto* column = new QWidget;
  m_column = new QVBoxLayout(column);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(Space::xl);
  auto* centred = readableColumn(column, Size::homeColumn, Space::xxl, true, true, content);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->addWidget(centred);
  // Takes up the spare height, so a short page stays at the top of the window instead of spreading
  // out.
  contentLayout->addStretch(1);
  scroll->setWidget(content);
  makeQuietScrollArea(scroll);
  // Home's cards are the keyboard's stops; its scroll area, with no ring and no name, is none.
  scroll->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll);

  // The observer may be called at a moment when a rebuild would be unwelcome, so it only queues a
  // refresh for the next turn of the event loop. The pointer is tested twice because the pane can
  // be destroyed between the notice and the queued call.
  QPointer<HomePane> self(this);
  if (m_services.bridge)
    m_observer = m_services.bridge->observe([self] {
      if (self)
        QTimer::singleShot(0, self, [self] {
          if (self) self->refresh();
        });
    });
  // Catches changes that come without a notice from the bridge. Most ticks end in refresh's
  // comparison and touch no widget.
  m_poll = new QTimer(this);
  m_poll->setInterval(m_services.pollMs);
  connect(m_poll, &QTimer::timeout, this, [this] { refresh(); });
  m_poll->start();
  // Draws the page before the constructor returns, so the first tick of the timer is not needed
  // for content to appear.
  refresh(true);
}

HomePane::~HomePane() {
  // The bridge must still exist here, as it is called through a plain pointer. A notice already
  // queued is harmless afterwards because its QPointer has become null.
  if (m_services.bridge) m_services.bridge->removeObserver(m_observer);
}

// Takes one snapshot and stops early when it equals the one on screen, which keeps the
// once-a-second look from destroying widgets under the pointer. A value shown on the page
// therefore has to be part of HomePageInputs and its comparison, or of the revision, for a change
// to be drawn. `force` skips the comparison.
void HomePane::refresh(bool force) {
  HomePageInputs inputs = m_services.inputs ? m_services.inputs() : HomePageInputs{};
  const uint64_t revision = m_services.bridge ? m_services.bridge->entriesRevision() : 0;
  // The dictionary's marks count too: the bridge publishes them without a new revision.
  if (!force && m_built && inputs == m_inputs && revision == m_entriesRevision) return;
  // Stored before rebuilding, because rebuild and the builders it calls read m_inputs and not a
  // parameter.
  m_inputs = std::move(inputs);
  m_entriesRevision = revision;
  rebuild();
}

// Returns a section without a parent; rebuild's addWidget gives it one. The headline stands above
// a card whose row holds the mark, two lines of text, the state's own buttons and, when the state
// allows dictating, the round start buttons with a line of chips underneath.
QWidget* HomePane::statusSection(const HomeState& state) {
  const auto& in = m_inputs;
  const HomeStatusContent content = homeStatusContent(state, in.locale);
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("homeStatus"));
  auto* stack = new QVBoxLayout(section);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(Space::xl);
  auto* headline = new HeadingLabel(qs(state.headline(in.firstName)), Swatch::link, Typeface::serif30, section);
  headline->setObjectName(QStringLiteral("homeHeadline"));
  headline->setAccessibleName(headline->text());
  headline->setWordWrap(true);
  stack->addWidget(headline);

  auto* card = new Surface(section);
  card->setObjectName(QStringLiteral("homeStatusCard"));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  cardColumn->setSpacing(Space::xl);
  auto* row = new QHBoxLayout;
  row->setSpacing(Space::xxl);
  MarkView::Options mark;
  mark.state = content.meetingMark ? MarkState::Meeting : MarkState::Rest;
  mark.size = Size::mark;
  // The mark takes its accent as text, so the mode's tint is resolved to a fixed colour at the
  // moment the section is built.
  mark.accent = hexOf(in.mode.tint);
  mark.wakesOnDictation = true;
  mark.holdsStillAtRest = true;
  row->addWidget(new MarkView(mark, card), 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xxs);
  // In the ready state the two lines are today's figures, with colour and type size chosen by
  // todayNumbers. Other states show the title and explanation worked out by homeStatusContent.
  if (state.is<HomeState::Ready>()) {
    const TodayNumbers today = todayNumbers(in.todayWords, in.todaySeconds, in.stats.measuredTypingWPM, in.locale);
    auto* big = new Label(qs(today.headline), today.saved ? Swatch::sage : Swatch::ink,
                          today.large ? Typeface::serif34 : Typeface::serif22, card);
    big->setObjectName(QStringLiteral("homeToday"));
    texts->addWidget(big);
    auto* detail = new Label(qs(today.detail), Swatch::inkSecondary, Typeface::regular13, card);
    detail->setWordWrap(true);
    texts->addWidget(detail);
  } else {
    auto* title = new Label(qs(content.title), Swatch::ink, Typeface::serif20, card);
    title->setObjectName(QStringLiteral("homeStatusTitle"));
    texts->addWidget(title);
    auto* explanation = new Label(qs(content.explanation), Swatch::inkSecondary, Typeface::regular13, card);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
  }
  // The two lines keep together in the middle of the row, however tall the start buttons make it.
  texts->insertStretch(0, 1);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  row->addSpacing(Space::xl);
  for (const auto& b : content.buttons) {
    auto* button =
        new KitButton(qs(b.title), b.primary ? KitButton::Kind::Primary : KitButton::Kind::Secondary, true, card);
    // `b` refers into `content`, which is gone once this function returns, so the click handler
    // keeps the action by value.
    const auto action = b.action;
    connect(button, &QAbstractButton::clicked, this, [this, action] {
      using A = HomeStatusButton::Action;
      switch (action) {
        case A::OpenTranscribe:
          if (m_nav) m_nav->setSelected(SidebarItem::Transcribe);
          break;
        case A::StopMeeting:
          if (m_services.toggleMeeting) m_services.toggleMeeting();
          break;
        case A::OpenSpeechModels:
          if (m_nav) m_nav->select(SidebarItem::Models);
          break;
        case A::OpenPermissions:
          if (m_nav) m_nav->select(SidebarItem::Permissions);
          break;
      }
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  if (content.showsStartButtons) {
    auto* starts = new QHBoxLayout;
    starts->setSpacing(Space::xxl);
    const QString tooltip = qi18nc("Home: the record button's tooltip, its shortcut follows", "Start dictating (%1)",
                                   in.recordShortcutText);
    // Shown as an invitation only while the dictation count is zero; after the first counted
    // dictation the next rebuild passes false.
    auto* record = new RecordInviteButton(in.stats.dictationCount == 0, Size::startButton, tooltip);
    connect(record, &QAbstractButton::clicked, this, [this] {
      if (m_services.toggleRecording) m_services.toggleRecording();
    });
    starts->addWidget(new record::LabeledStartButton(qi18nc("Home: start button label", "Dictate"), record, card), 0,
                      Qt::AlignTop);
    if (in.meetingsAvailable) {
      // Read from the raw state inputs rather than from `state`. The button's look is fixed at
      // build time, and a meeting that starts or stops changes the inputs and so brings a new
      // button.
      const bool recording = in.state.meeting == HomeStateInputs::Meeting::Recording;
      auto* meeting = new record::MeetingRoundButton(recording, Size::startButton, [this] {
        if (m_services.toggleMeeting) m_services.toggleMeeting();
      });
      meeting->setObjectName(QStringLiteral("meetingStart"));
      // As tall as the dictate button with its pulse ring, so the two captions line up.
      auto* place = new QWidget(card);
      // The round meeting button sits centred in a box of the record button's hinted size, so this
      // must come after `record` has been made.
      place->setFixedSize(record->sizeHint());
      auto* centred = new QHBoxLayout(place);
      centred->setContentsMargins(0, 0, 0, 0);
      centred->addWidget(meeting, 0, Qt::AlignCenter);
      starts->addWidget(new record::LabeledStartButton(qi18nc("Home: start button label", "Meeting"), place, card), 0,
                        Qt::AlignTop);
    }
    row->addLayout(starts);
  }
  cardColumn->addLayout(row);

  if (content.showsStartButtons) {
    cardColumn->addWidget(new Divider(card, 0.6));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(Space::m);
    // A mode without a label gets no chip, while the language chip beside it is always placed.
    if (!in.mode.label.empty()) {
      auto* modeChip = new MenuChip(qs(in.mode.label), in.mode.tint, Swatch::inkSecondary, card);
      modeChip->setObjectName(QStringLiteral("homeModeChip"));
      modeChip->setInkTint(in.mode.tint);
      modeChip->setToolTip(qi18nc("Home: the mode chip's tooltip", "Change what Dorvu does with what you say"));
      // The builder reads m_inputs when it runs, so the list and its check mark follow the latest
      // snapshot and not the one from when the chip was made.
      modeChip->setMenuBuilder([this](QMenu& menu) {
        for (const auto& item : homeModeMenu(m_inputs.mode.id, m_inputs.customModes, m_inputs.localMode)) {
          using K = ModeMenuItem::Kind;
          switch (item.kind) {
            case K::Divider: menu.addSeparator(); break;
            case K::Section: menu.addSection(menuItemText(item.title)); break;
            case K::NewMode:
              menu.addAction(menuItemText(item.title), [this] {
                if (m_services.requestNewMode) m_services.requestNewMode();
              });
              break;
            case K::BuiltIn:
            case K::Custom: {
              QAction* a = menu.addAction(menuItemText(item.title));
              a->setCheckable(true);
              a->setChecked(item.checked);
              // Copied because `item` belongs to the temporary list that homeModeMenu returned,
              // which is gone before the action can be triggered. Exactly one of the two setters
              // can run for a choice, as the id means a built-in raw value in one case and a
              // custom mode's id in the other. Nothing is redrawn here: the chip changes when a
              // later refresh sees the new mode.
              const bool custom = item.kind == K::Custom;
              const std::string id = item.id;
              connect(a, &QAction::triggered, this, [this, custom, id] {
                if (custom && m_services.setCustomMode) m_services.setCustomMode(id);
                if (!custom && m_services.setMode) m_services.setMode(id);
              });
              break;
            }
          }
        }
      });
      chips->addWidget(modeChip);
    }
    auto* languageChip = new LanguageChip(
        in.language, in.alsoSpeak,
        [this](const std::string& code) {
          if (m_services.onLanguageChanged) m_services.onLanguageChanged(code);
        },
        [this] {
          if (m_nav) m_nav->select(SidebarItem::Models);
        },
        card);
    chips->addWidget(languageChip);
    // No chip when the count is absent or zero, or when there is no navigation to open the notes
    // with.
    if (m_nav && in.openNotes && *in.openNotes > 0) {
      ChipButton::Look look;
      look.ink = Swatch::highlight;
      look.padX = Space::xs;
      look.padY = 0;
      auto* todos = new ChipButton(qs(openNotesText(*in.openNotes, in.locale)), look, card);
      connect(todos, &QAbstractButton::clicked, this, [this] {
        if (m_nav) m_nav->setSelected(SidebarItem::Notes);
      });
      chips->addWidget(todos);
    }
    chips->addStretch(1);
    cardColumn->addLayout(chips);
  }
  stack->addWidget(card);
  return section;
}

// Builds the one card that chooseHomeAnnouncement picks, or returns null, which the caller must
// test. A chosen card that cannot be made is not replaced by the next in line: with UpdateLine
// chosen and no pending version, the place stays empty even if the phone card's condition holds.
QWidget* HomePane::announcement() {
  const auto& in = m_inputs;
  const auto card = chooseHomeAnnouncement(in.announcements);
  if (!card) return nullptr;
  switch (*card) {
    case HomeAnnouncement::UpdateLine:
      if (!in.pendingVersion) return nullptr;
      // The version is copied into the callback, since the refresh it ends with replaces m_inputs.
      // Dismissing comes first, so that the snapshot taken by the refresh can already reflect it.
      return new UpdateHomeLine(*in.pendingVersion, in.pendingTeaser, m_services.installUpdate,
                                [this, version = *in.pendingVersion] {
                                  if (m_services.dismissUpdate) m_services.dismissUpdate(version);
                                  refresh();
                                });
    case HomeAnnouncement::PhoneApp:
      return new PhoneHomeCard(m_services.phoneStoreURL, m_services.openPhoneStore, [this] {
        if (m_services.dismissPhoneCard) m_services.dismissPhoneCard();
        refresh();
      });
    case HomeAnnouncement::RevovuvavoOffer:
      return m_services.makeRevovuvavoCard ? m_services.makeRevovuvavoCard() : nullptr;
    case HomeAnnouncement::ModesIntro:
      return m_services.makeModesCard ? m_services.makeModesCard([this] { refresh(); }) : nullptr;
    case HomeAnnouncement::SettingsMoved:
      return new SettingsMovedCard(m_nav, [this] {
        if (m_services.dismissSettingsMoved) m_services.dismissSettingsMoved();
        // Rebuilt once the pressed button's click has finished.
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
      });
    case HomeAnnouncement::VoiceCommandsIntro:
      return m_services.makeVoiceCommandsCard ? m_services.makeVoiceCommandsCard([this] { refresh(); }) : nullptr;
  }
  return nullptr;
}

// Replaces everything in the column in a fixed order: status, get-started, announcement, numbers,
// recent dictations, Transcribe card. State that must survive is carried over by hand: the
// expanded and hovered row ids, the fold last shown and the Transcribe card itself.
void HomePane::rebuild() {
  m_built = true;
  if (m_recent) {
    m_expandedID = m_recent->expandedID;
    m_hoveredID = m_recent->hoveredID;
  }
  // Cleared before the old widgets go, so a tap or hover callback arriving from an old row finds
  // null and does nothing.
  m_recent = nullptr;
  // Taken out of the layout before it is cleared, because this card is kept for the pane's life
  // and added again at the end. removeWidget does not delete the widget.
  if (m_transcribeCard) m_column->removeWidget(m_transcribeCard);
  clearLayout(m_column);
  const auto& in = m_inputs;
  m_column->addWidget(statusSection(deriveHomeState(in.state)));
  if (m_nav && in.getStarted.visible()) {
    GetStartedCard::Services s;
    s.run = m_services.runStep;
    s.hide = [this] {
      if (m_services.hideGetStarted) m_services.hideGetStarted();
      refresh();
    };
    m_column->addWidget(new GetStartedCard(in.getStarted, in.recordShortcut, in.holdFnEnabled, in.recordShortcutText,
                                           std::move(s), in.speedTestAvailable, nullptr, in.notePhrases));
  }
  if (m_nav)
    if (QWidget* card = announcement()) m_column->addWidget(card);
  if (in.stats.hasData()) {
    // Receives the fold to show and the fold shown before, which is empty the first time. After a
    // click that folds an open block, the next build gets true with a previous false, so the two
    // differ for that build only; the line after stores the new value.
    m_column->addWidget(new HomeNumbers(
        new OverviewStats(in.stats, in.locale), in.numbersFolded,
        [this](bool folded) {
          if (m_services.setNumbersFolded) m_services.setNumbersFolded(folded);
          refresh();
        },
        m_numbersShownFolded));
    m_numbersShownFolded = in.numbersFolded;
  }
  // Both branches of the conditional yield a temporary vector, whose life the reference extends to
  // the end of this function. The list used here is thus a copy, unaffected if the bridge's
  // entries change.
  const auto& entries = m_services.bridge ? m_services.bridge->entries() : std::vector<HistoryEntry>{};
  if (recentDictationsVisible(entries)) {
    RecentDictationsCard::Services s;
    s.pasteAgain = m_services.pasteLastAgain;
    if (m_nav) s.seeAll = [this] { m_nav->setSelected(SidebarItem::History); };
    s.makeRow = [this](const HistoryEntry& e, bool expanded, bool hovered, QWidget* parent) {
      const std::string id = e.id;
      return makeHistoryRow(
          m_services, e, expanded, hovered,
          [this, id] {
            if (!m_recent) return;
            // At most one row is expanded: tapping the open row closes it, and tapping another
            // moves the expansion there.
            m_recent->expandedID = m_recent->expandedID == id ? std::nullopt : std::optional<std::string>(id);
            QPointer<HomePane> self(this);
            // Put off until the event loop is back, so the rows are not rebuilt while the tapped
            // row is still running its handler. By then the pane or the card may be gone, hence
            // both tests.
            QTimer::singleShot(0, this, [self] {
              if (self && self->m_recent) self->m_recent->rebuild();
            });
          },
          [this, id](bool inside) {
            if (!m_recent) return;
            // A leave only clears the hover if it still belongs to this row. When the pointer goes
            // from A to B and B's enter comes first, the id is already B, so A's late leave
            // changes nothing. Every row is then told its state, which also clears the old one.
            if (inside) m_recent->hoveredID = id;
            else if (m_recent->hoveredID == id) m_recent->hoveredID.reset();
            for (auto* row : m_recent->rows()) row->setHovered(m_recent->hoveredID == row->entry().id);
          },
          parent);
    };
    m_recent = new RecentDictationsCard(entries, std::move(s));
    // The ids must be in place before the card's rebuild, which is what makes the rows from them.
    // This is how an open row stays open when a new dictation redraws the page.
    m_recent->expandedID = m_expandedID;
    m_recent->hoveredID = m_hoveredID;
    m_recent->rebuild();
    m_column->addWidget(m_recent);
  }
  // Asked for again on each rebuild until a card is returned, then reused. It needs a navigation
  // state because the maker takes one by reference.
  if (m_nav && m_services.makeTranscribeCard && !m_transcribeCard)
    m_transcribeCard = m_services.makeTranscribeCard(*m_nav);
  if (m_transcribeCard) m_column->addWidget(m_transcribeCard);
}

// ---- History ----

HistoryPane::HistoryPane(HomeServices services, NavigationState* nav, const std::string& initialTab, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_nav(nav) {
  // The strip, the statistics menu and the content layout must all exist before the first showTab,
  // which uses the last two. showTab is called directly because setTab returns at once when the
  // tab is already the current one.
  setObjectName(QStringLiteral("historyPage"));
  m_tab = initialTab == "activity" ? Tab::Activity : Tab::Dictations;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* pane = new Pane(
      Pane::Options{qi18nc("History: page title", "Everything you've said."), {}, Size::historyColumn, false, false},
      this);
  m_strip = new TabStrip(
      {qi18nc("History: tab", "Dictations"), qi18nc("History: tab", "Statistics")}, m_tab == Tab::Activity ? 1 : 0,
      [this](int index) { setTab(index == 1 ? Tab::Activity : Tab::Dictations); }, pane);
  m_strip->setObjectName(QStringLiteral("historyTabs"));
  pane->setTabStrip(m_strip);
  m_pane = pane;
  // Kept for the page's life: the menu may be the sender of the reset that redraws the tab.
  m_statsMenu = new StatsMoreMenu(
      0, false, [this] { resetStatistics(); }, pane);
  pane->addTrailing(m_statsMenu);
  pane->setTabShortcuts({[this] { setTab(Tab::Dictations); }, [this] { setTab(Tab::Activity); }});
  m_content = new QWidget(pane);
  m_contentLayout = new QVBoxLayout(m_content);
  m_contentLayout->setContentsMargins(0, 0, 0, 0);
  pane->addFillingContent(m_content);
  outer->addWidget(pane);
  showTab();
  auto* poll = new QTimer(this);
  poll->setInterval(m_services.pollMs);
  connect(poll, &QTimer::timeout, this, [this] { refreshStatistics(); });
  poll->start();
}

void HistoryPane::refreshStatistics() {
  // Only the statistics are polled here. The dictations tab is left alone, as a redraw would
  // replace the list the user is reading.
  if (m_tab != Tab::Activity || !m_services.inputs) return;
  // Compares with the figures activity() last drew, so an unchanged snapshot keeps the view and
  // its scroll position.
  if (!(m_services.inputs().stats == m_shownStats)) showTab();
}

// Asks first, passing on whether a measured typing speed is among the figures shown, and stops if
// the answer is no. Without a confirm callback the reset goes ahead unasked. The redraw goes
// through refreshStatistics, so it happens only if the figures really changed.
void HistoryPane::resetStatistics() {
  if (!m_services.resetStatistics) return;
  const bool measured = m_shownStats.measuredTypingWPM.has_value();
  if (m_services.confirmResetStatistics && !m_services.confirmResetStatistics(measured)) return;
  m_services.resetStatistics();
  refreshStatistics();
}

// Entering the statistics forgets the chosen day, so coming back through the tabs shows the full
// list again. m_tab changes before the strip is moved: should the strip report that selection
// back, the early return ends the round trip. The content itself is swapped by showTab, which the
// pane is handed as a callback.
void HistoryPane::setTab(Tab tab) {
  if (tab == m_tab) return;
  m_tab = tab;
  if (tab == Tab::Activity) m_day.reset();
  if (m_nav) m_nav->historyTab = rawValue(tab);
  m_strip->setSelected(tab == Tab::Activity ? 1 : 0);
  m_pane->showTab(tab == Tab::Activity ? 1 : 0, [this] { showTab(); });
}

// On the Dictations tab the day goes straight to the list. From the statistics the tab changes
// first, and the day arrives either way: a list that already exists gets setDay, and one built
// later by showTab takes m_day in its constructor.
void HistoryPane::openDay(TimePoint day) {
  m_day = day;
  if (m_tab == Tab::Dictations) {
    if (m_half) m_half->setDay(m_day);
    return;
  }
  setTab(Tab::Dictations);
  m_day = day;
  if (m_half) m_half->setDay(m_day);
}

// Empties the content and builds the view for m_tab. Both view pointers are reset, so dictations()
// and activityView() return null for the tab that is not shown.
void HistoryPane::showTab() {
  // The view being replaced stays until the event loop is back: the new one's bars start from it.
  ActivityView* previous = m_activity;
  clearLayout(m_contentLayout);
  m_half = nullptr;
  m_activity = nullptr;
  m_statsMenu->setVisible(m_tab == Tab::Activity);
  if (m_tab == Tab::Dictations) {
    HistoryHalf::Services s;
    s.bridge = m_services.bridge;
    s.actions = m_services.historyActions;
    s.locale = m_services.inputs ? m_services.inputs().locale : InterfaceLocale::EnglishUS;
    s.now = m_services.now;
    s.recordShortcut = [this] { return m_services.inputs ? m_services.inputs().recordShortcutText : std::string(); };
    s.modeLabel = m_services.modeLabel;
    s.addToDictionary = m_services.addToDictionary;
    // The pane's copy has to go along with the list's, since m_day is what the next HistoryHalf
    // would be built with.
    s.clearDay = [this] {
      m_day.reset();
      if (m_half) m_half->setDay(std::nullopt);
    };
    m_half = new HistoryHalf(std::move(s), m_day, m_content);
    m_contentLayout->addWidget(m_half);
  } else {
    m_contentLayout->addWidget(activity(previous));
  }
}

// Builds the scrolling statistics view from one snapshot: overview, activity and the list of days.
// `previous` is the view being replaced, or null when the user comes from the other tab.
QWidget* HistoryPane::activity(const ActivityView* previous) {
  const HomePageInputs in = m_services.inputs ? m_services.inputs() : HomePageInputs{};
  // Remembered as the figures on screen; without this, refreshStatistics would see a difference on
  // every poll and draw the tab again each time.
  m_shownStats = in.stats;
  m_statsMenu->setCounts(in.stats.dictationCount, in.stats.measuredTypingWPM.has_value());
  auto* scroll = new QScrollArea(m_content);
  scroll->setObjectName(QStringLiteral("historyActivity"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout;
  column->setSpacing(Space::xxl);
  auto* inner = new QWidget;
  inner->setLayout(column);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new OverviewStats(in.stats, in.locale, inner));
  // The distinct days that have at least one entry, given to the activity view along with the
  // callback that opens a day.
  std::set<std::string> historyDays;
  if (m_services.bridge)
    for (const auto& e : m_services.bridge->entries()) historyDays.insert(StatsStore::dayKey(e.timestamp));
  // The front application is never this program (its tracking leaves it out), so none is excluded.
  ActivityInputs activityIn{in.stats,
                            m_services.customModeList ? m_services.customModeList() : std::vector<CustomMode>{},
                            std::move(historyDays),
                            in.locale,
                            std::nullopt,
                            [this](TimePoint day) { openDay(day); },
                            previous && !Theme::shared().reducesMotion()};
  m_activity = new ActivityView(std::move(activityIn), previous, inner);
  column->addWidget(m_activity);

  // The days the history holds, newest first, each opening the Dictations tab on that day.
  std::vector<std::pair<std::string, std::pair<TimePoint, int64_t>>> days;
  // Counts runs of neighbouring entries with the same day key, which relies on the entries coming
  // newest first. Keys C, C, B give C with 2 and B with 1. Each day keeps the timestamp of its
  // first entry in the run, used for the title and for openDay.
  if (m_services.bridge)
    for (const auto& e : m_services.bridge->entries()) {
      const std::string key = StatsStore::dayKey(e.timestamp);
      if (!days.empty() && days.back().first == key) ++days.back().second.second;
      else if (days.empty() || days.back().first != key) days.push_back({key, {e.timestamp, 1}});
    }
  if (!days.empty()) {
    auto* card = new Surface(inner);
    card->setObjectName(QStringLiteral("historyDays"));
    auto* list = new QVBoxLayout(card);
    list->setContentsMargins(Space::xl, Space::l, Space::xl, Space::l);
    list->setSpacing(Space::xs);
    list->addWidget(eyebrow(qi18nc("History: statistics heading", "Days you dictated"), Swatch::inkSecondary, card));
    // Shows the first 14 days that have entries, not the last 14 calendar days; days without a
    // dictation take no place.
    for (size_t i = 0; i < days.size() && i < 14; ++i) {
      const auto& [key, info] = days[i];
      ChipButton::Look look;
      look.ink = Swatch::ink;
      look.font = Typeface::regular13;
      look.padX = 0;
      look.padY = Space::xxs;
      auto* day = new ChipButton(
          qs(dayTitle(info.first, in.locale) + " · " + dictationCountText(info.second, in.locale)), look, card);
      day->setObjectName(QStringLiteral("historyDay-") + qs(key));
      // A copy for the click handler, because `days` ends with this function.
      const TimePoint when = info.first;
      connect(day, &QAbstractButton::clicked, this, [this, when] { openDay(when); });
      list->addWidget(day, 0, Qt::AlignLeft);
    }
    column->addWidget(card);
  }
  column->addStretch(1);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->addWidget(readableColumn(inner, Size::historyColumn, Space::xxl, true, true, body));
  bodyLayout->addStretch(1);
  scroll->setWidget(body);
  makeQuietScrollArea(scroll);
  return scroll;
}

}  // namespace dorvu::ui
