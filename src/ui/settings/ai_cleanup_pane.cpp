/*
 * Builds the AI settings page: a tab strip over the cloud key, the choice of where cleanup runs,
 * and the notes model on this computer. The page creates the widgets of its tabs once, and its
 * refresh shows those of the chosen tab and fills in their texts from the stored settings. Changes
 * to settings, the key and availability come back through observers and lead to a new refresh or
 * key fetch. The notes section follows the model store by itself, with a timer that runs while it
 * is on screen. Work that redraws a clicked control is queued until the click has finished.
 */
#include "ui/settings/ai_cleanup_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QMouseEvent>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <variant>

#include "engines/model_offer.h"
#include "engines/notes_model.h"
#include "meeting/setting_keys.h"
#include "ai/setting_keys.h"
#include "modes/modes_page_text.h"
#include "platform/setting_keys.h"
#include "storage/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_kit.h"

namespace dorvu::ui {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

// The Minimum policy makes the height hint a lower bound, so a layout can't squeeze wrapped lines
// away. The label is returned so the call can wrap a new one in place.
Label* wrapping(Label* label) {
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return label;
}

// The callback wins over the stored setting, and "sv" is used only when there is neither a
// callback nor defaults.
std::string language(const AiSettingsServices& s) {
  if (s.dictationLanguage) return s.dictationLanguage();
  return s.defaults ? s.defaults->get(settings::kWhisperLanguage) : std::string("sv");
}

// Without a callback the computer counts as unsupported, so no local engine is promised on a
// guess.
ai::LocalCleanupAvailability availability(const AiSettingsServices& s) {
  return s.availability ? s.availability(language(s)) : ai::LocalCleanupAvailability::UnsupportedOS;
}

// A sentence that is one link as a whole: a click anywhere on it runs the action.
class LinkSentence : public Label {
 public:
  // The text starts empty and is set as rich text later, when the page refreshes on the Cleanup
  // tab.
  LinkSentence(std::function<void()> action, QWidget* parent)
      : Label({}, Swatch::inkTertiary, Typeface::caption11, parent), m_action(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::RichText);
  }
  void open() const {
    if (m_action) m_action();
  }
  // Runs the markup through a document, so a screen reader hears the words and not the tags.
  QString plainText() const {
    QTextDocument document;
    document.setHtml(text());
    return document.toPlainText();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release and only inside the label, so a press can be taken back by dragging off it,
    // as on a button.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) open();
  }

 private:
  std::function<void()> m_action;
};

// The sentence is one link to a screen reader: read as it is written, pressed as it is clicked.
class LinkSentenceAccessible final : public QAccessibleWidget {
 public:
  explicit LinkSentenceAccessible(LinkSentence* sentence) : QAccessibleWidget(sentence, QAccessible::Link) {}
  QString text(QAccessible::Text t) const override {
    // Only the name is replaced; the other texts, such as the description, keep Qt's own answers.
    if (t == QAccessible::Name) return static_cast<LinkSentence*>(widget())->plainText();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // Goes through the same open() as a mouse click, so both ways lead to the same action.
  void doAction(const QString& name) override {
    if (name == pressAction()) static_cast<LinkSentence*>(widget())->open();
  }
};

// Qt asks the factory about objects of many kinds. LinkSentence declares no meta-object of its
// own, so it is told apart by a cast and not by class name; a null answer leaves the object to
// Qt's other factories.
QAccessibleInterface* linkSentenceFactory(const QString&, QObject* object) {
  auto* sentence = object && object->isWidgetType() ? dynamic_cast<LinkSentence*>(object) : nullptr;
  return sentence ? new LinkSentenceAccessible(sentence) : nullptr;
}

}  // namespace

// ---- engine row ----

CleanupEngineRow::CleanupEngineRow(const AiSettingsServices& services, QWidget* parent)
    : QWidget(parent), m_s(services) {
  setObjectName(QStringLiteral("cleanup-engine-row"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(new Label(qi18nc("Settings", "Cleanup runs"), Swatch::ink, Typeface::regular13, this));
  // Starts with nothing selected, and refresh() sets the choice. The titles must stand in the same
  // order as kCleanupEngineOptions, since the clicked index looks up the engine there.
  m_segments = new TabStrip({qs(cleanupEngineTitle("claude")), qs(cleanupEngineTitle("local"))}, -1, [this](int index) {
    if (index < 0 || index > 1) return;
    // Chosen from the click's own handler; the row is redrawn after it.
    const std::string_view engine = kCleanupEngineOptions[index];
    // With the row as context, Qt drops the queued call if the row is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, engine] { choose(engine); }, Qt::QueuedConnection);
  });
  m_segments->setAccessibleName(qi18nc("Settings", "Cleanup runs"));
  v->addWidget(m_segments, 0, Qt::AlignLeft);
  // Takes the place of the two segments when the content isn't segmented; refresh() shows exactly
  // one of the two.
  m_useCloud = new KitButton(qi18nc("Settings", "Use Cloud AI for Cleanup"), KitButton::Kind::Secondary, false, this);
  connect(m_useCloud, &QAbstractButton::clicked, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { choose("claude"); }, Qt::QueuedConnection);
  });
  v->addWidget(m_useCloud, 0, Qt::AlignLeft);
  m_notChosen = wrapping(new Label(
      qi18nc("Settings", "Not chosen yet. Auto-mode keeps your words on this computer until you choose Cloud AI."),
      Swatch::inkSecondary, Typeface::caption11, this));
  v->addWidget(m_notChosen);
  auto* status = new QHBoxLayout;
  status->setSpacing(4);
  m_statusMark = new SymbolLabel("info.circle", Swatch::inkTertiary, 10, 12, this);
  status->addWidget(m_statusMark, 0, Qt::AlignTop);
  m_status = wrapping(new Label({}, Swatch::inkSecondary, Typeface::caption11, this));
  status->addWidget(m_status, 1);
  v->addLayout(status);
  m_footnote = wrapping(new Label({}, Swatch::inkTertiary, Typeface::caption11, this));
  v->addWidget(m_footnote);
  refresh();
}

// Works out the whole row anew from the defaults, the availability and the language, so it can be
// called at any time. Without defaults the row stays as it was built.
void CleanupEngineRow::refresh() {
  if (!m_s.defaults) return;
  CleanupEngineInputs in = cleanupEngineInputs(*m_s.defaults, availability(m_s), m_s.osMajorVersion);
  in.languageName = engines::languageName(language(m_s));
  m_content = cleanupEngineRowContent(in);
  m_segments->setVisible(m_content.segmented);
  // No stored choice gives -1, which leaves both segments unselected.
  m_segments->setSelected(m_content.selected.value_or(-1));
  m_segments->setEnabled(m_content.segmentedEnabled);
  m_useCloud->setVisible(!m_content.segmented);
  m_notChosen->setVisible(m_content.notChosenLine);
  m_statusMark->setSymbol(m_content.statusAvailable ? "checkmark.circle.fill" : "info.circle");
  m_statusMark->setColor(m_content.statusAvailable ? Swatch::sage : Swatch::inkTertiary);
  m_status->setText(qs(m_content.status));
  m_footnote->setVisible(m_content.footnote.has_value());
  m_footnote->setText(qs(m_content.footnote.value_or("")));
}

// The choice is stored before anyone is told, so the callbacks read the new engine. The Auto-mode
// callback runs only when chooseCleanupEngine returns true. The now callback must be set wherever
// defaults are, as it is called without a check.
void CleanupEngineRow::choose(std::string_view engine) {
  if (!m_s.defaults) return;
  const bool widened = chooseCleanupEngine(*m_s.defaults, engine, m_s.now());
  if (m_s.modesChanged) m_s.modesChanged();
  if (widened && m_s.autoModeWidened) m_s.autoModeWidened();
  refresh();
}

// ---- notes section ----

namespace {
// Set once a notes section has left the screen: later showings show the scan whole.
bool& scanShown() {
  // One flag for the whole process, returned by reference so that hideEvent can set it and build
  // can read it.
  static bool shown = false;
  return shown;
}
}  // namespace

// With a preview the section is built at once and never measures the computer. Without one it
// stays empty until first shown, when the scan is taken.
LocalNotesSection::LocalNotesSection(const AiSettingsServices& services, std::optional<engines::HardwareScan> preview,
                                     QWidget* parent)
    : QWidget(parent), m_s(services), m_preview(std::move(preview)) {
  setObjectName(QStringLiteral("local-notes-section"));
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(16);
  if (m_preview) build(*m_preview);
  // The store changes from its download thread with no signal; the section looks while shown.
  m_timer = new QTimer(this);
  // A tick costs little: the block is rebuilt only when the id of the ready model has changed.
  m_timer->setInterval(300);
  connect(m_timer, &QTimer::timeout, this, [this] { refresh(); });
}

LocalNotesSection::~LocalNotesSection() = default;

void LocalNotesSection::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Measured each time it comes on screen, unless a preview stands in for this computer.
  if (!m_preview && m_s.scan) {
    engines::HardwareScan scan = m_s.scan();
    // An equal scan keeps the widgets already there, so going back to the tab doesn't build
    // everything again.
    if (!m_scan || !(*m_scan == scan)) {
      m_scan = scan;
      build(scan);
    }
  }
  m_timer->start();
}

void LocalNotesSection::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // The store is not polled while hidden; showEvent starts the timer again.
  m_timer->stop();
  scanShown() = true;
}

// Starts over from an empty layout. The pointers to the old block and its switches are dropped
// along with it, so that rebuildBlock doesn't try to retire a block that was already cleared away.
void LocalNotesSection::build(const engines::HardwareScan& scan) {
  clearLayout(m_layout);
  m_block = nullptr;
  m_blockModel.reset();
  m_toggles.clear();
  auto* thisComputer = new SettingSectionBox(qi18nc("Settings", "This computer"), this);
  // The second argument asks for the finished scan, for a preview or once a section has been
  // hidden before.
  auto* scanView = new HardwareScanView(scan, m_preview.has_value() || scanShown(), thisComputer);
  scanView->setContentsMargins(0, 8, 0, 8);
  thisComputer->addRow(scanView);
  m_layout->addWidget(thisComputer);
  if (m_s.notesStore) {
    auto* model = new QWidget(this);
    auto* v = new QVBoxLayout(model);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(new Label(qi18nc("Settings", "Notes model"), Swatch::inkSecondary, Typeface::emphasis13, model));
    NotesModelActions actions;
    actions.serverFound = m_s.notesServerFound;
    // Left empty when nothing can reveal a file. The handler checks again, since it runs later.
    if (m_s.reveal)
      actions.showInFiles = [this](const engines::LocalModel& m) {
        if (m_s.notesStore && m_s.reveal) m_s.reveal(m_s.notesStore->modelFile(m).string());
      };
    v->addWidget(new NotesModelCard(scan, *m_s.notesStore, nullptr, false, std::move(actions), model));
    m_layout->addWidget(model);
  }
  // Forced, because the remembered model was just reset and would otherwise equal "no model" and
  // skip the work.
  rebuildBlock(true);
}

// Holds still during a removal, so the timer doesn't rebuild the block while the notes work is
// being stopped.
void LocalNotesSection::refresh() {
  if (!m_removing) rebuildBlock(false);
}

// Looks rows up by the title property that rebuildBlock sets. Titles are translated, so the caller
// must pass the translated text; a row that isn't shown now gives null.
SettingToggleRow* LocalNotesSection::toggle(const QString& title) const {
  for (auto* t : m_toggles)
    if (t->property("title").toString() == title) return t;
  return nullptr;
}

// Replaces the model block when the ready model differs from the one last drawn, or when forced.
// With the same id on two ticks the second returns early. When the model goes away the id becomes
// empty, the old block is retired and no new one is built. Nothing happens before there is a scan
// or a preview.
void LocalNotesSection::rebuildBlock(bool force) {
  if (!m_scan && !m_preview) return;
  std::optional<engines::LocalModel> model;
  if (m_s.notesStore) {
    const auto state = m_s.notesStore->state();
    // The state is held in a local, so the pointer into it stays valid for the lookup. An id that
    // find doesn't know counts as no model.
    if (auto* r = std::get_if<engines::LocalModelStore::Ready>(&state)) model = engines::LocalModel::find(r->id);
  }
  const std::optional<std::string> id = model ? std::optional(model->id) : std::nullopt;
  if (!force && id == m_blockModel) return;
  if (m_block) {
    retire(m_block);
    m_block = nullptr;
  }
  m_toggles.clear();
  // Noted before the early return below, so that later ticks without a model see no change.
  m_blockModel = id;
  if (!model || !m_s.defaults) return;
  UserDefaults& d = *m_s.defaults;
  auto* block = new SettingSectionBox(qi18nc("Settings", "Model on this computer"), this);
  block->setObjectName(QStringLiteral("notes-model-block"));
  const std::string folder = m_s.notesStore->modelFile(*model).parent_path().string();
  // getenv gives null when HOME is unset, hence the fallback where it is used.
  const char* home = std::getenv("HOME");
  auto* show = new KitButton(qi18n("Show in Files"), KitButton::Kind::Secondary, true);
  const std::string file = m_s.notesStore->modelFile(*model).string();
  connect(show, &QAbstractButton::clicked, this, [this, file] {
    if (m_s.reveal) m_s.reveal(file);
  });
  // Copied out because the remove handler runs long after the local model is gone.
  const double sizeGB = model->build.sizeGB;
  block->addRow(new SettingRowWidget(qi18nc("Settings", "Where it is"),
                                     qs(storedLocationText(homeRelative(folder, home ? home : ""), sizeGB)), show));
  const bool notesOnThisComputer = d.get(settings::kNotesOnThisComputer);
  const bool localMode = d.get(settings::kLocalModeEnabled);
  // Decides which of the two dependent switches are shown, from the two settings above them. This
  // is why a flipped switch has to rebuild the block.
  const auto rows = notesModelRows(notesOnThisComputer, d.get(settings::kAutoNotesEnabled));
  using Control = SettingToggleRow::Control;
  // The key is kept by reference for the switch's whole life, so pass only settings at namespace
  // scope, never a temporary. With review set, the automatic notes are looked over again after the
  // new value is stored, so the review reads that value.
  auto addToggle = [&](const QString& title, std::optional<std::string> subtitle, const Setting<bool>& key, bool review,
                       Control control) {
    block->addDivider();
    auto* row = new SettingToggleRow(
        title, std::move(subtitle), d.get(key), d.isManaged(key),
        [this, &key, review](bool on) {
          if (!m_s.defaults) return;
          m_s.defaults->put(key, on);
          if (review && m_s.reviewAutoNotes) m_s.reviewAutoNotes();
          // The rows under a switch follow it; rebuilt after the click has finished.
          QMetaObject::invokeMethod(
              this, [this] { rebuildBlock(true); }, Qt::QueuedConnection);
        },
        control);
    // The title is kept as a property for toggle() to find the row by.
    row->setProperty("title", title);
    block->addRow(row);
    m_toggles.push_back(row);
  };
  addToggle(qi18nc("Settings", "Write notes on this computer"),
            notesOnThisComputerSubtitle(notesOnThisComputer, localMode), settings::kNotesOnThisComputer, false,
            Control::Switch);
  if (rows.autoNotes)
    addToggle(qi18nc("Settings", "Write notes when a meeting ends"),
              i18nc("Settings", "Notes are ready when you come back. Nothing is shared until you share it."),
              settings::kAutoNotesEnabled, true, Control::Switch);
  if (rows.onlyPluggedIn)
    addToggle(qi18nc("Settings", "Only when plugged in"),
              i18nc("Settings",
                    "With this on, notes on battery wait for the charger. Below 20 % they wait anyway, unless you "
                    "click Write Now in the meeting."),
              settings::kAutoNotesOnlyPluggedIn, true, Control::Checkbox);
  block->addDivider();
  auto* remove = new KitButton(qi18nc("Settings", "Remove"), KitButton::Kind::Secondary, true);
  remove->setObjectName(QStringLiteral("remove-notes-model"));
  // The name and size are captured by value, since the model is local to this call.
  connect(remove, &QAbstractButton::clicked, this, [this, name = model->name, sizeGB] {
    // Without a confirm callback the removal goes ahead with no question.
    const bool sure = !m_s.confirmRemove || m_s.confirmRemove(notesRemoveTitle(name), notesRemovalNote(sizeGB));
    if (sure) removeModel();
  });
  block->addRow(new SettingRowWidget(qs(notesRemoveRowTitle(model->name)), qs(notesRemovalNote(sizeGB)), remove));
  m_layout->addWidget(block);
  m_block = block;
}

// The flag is set until the file has been dealt with, so a second click meanwhile does nothing and
// refresh() waits.
void LocalNotesSection::removeModel() {
  if (!m_s.notesStore || m_removing) return;
  m_removing = true;
  // The stop callback may run after the section is gone, so it holds a guarded pointer.
  QPointer<LocalNotesSection> self(this);
  auto remove = [self] {
    if (!self) return;
    self->m_removing = false;
    if (self->m_s.notesStore) self->m_s.notesStore->remove();
    // Not forced: the block goes if the store no longer reports that model as ready.
    self->rebuildBlock(false);
  };
  // The server lets go of the file, and a start in progress gives up, before the file goes.
  if (m_s.stopNotesWork) m_s.stopNotesWork(remove);
  else remove();
}

// ---- the page ----

std::optional<AiTab>& AiCleanupPane::requestedTab() {
  // One slot for the whole process, where a tab can be asked for before the page exists. The
  // constructor reads it, and showing the page empties it.
  static std::optional<AiTab> requested;
  return requested;
}

// Creates the widgets of the tabs up front; refresh() at the end hides those that don't belong to
// the starting tab.
AiCleanupPane::AiCleanupPane(AiSettingsServices services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_tab(requestedTab().value_or(AiTab::Cleanup)) {
  setObjectName(QStringLiteral("app.dorvu.settings.ai"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pane::Options o;
  o.width = Size::homeColumn;
  m_pane = new Pane(o, this);
  layout->addWidget(m_pane);

  auto* head = new QWidget(m_pane);
  auto* hv = new QVBoxLayout(head);
  hv->setContentsMargins(0, 0, 0, 0);
  hv->setSpacing(4);
  m_title = wrapping(new HeadingLabel({}, Swatch::link, Typeface::title26, head));
  hv->addWidget(m_title);
  m_subtitle = wrapping(new Label({}, Swatch::inkSecondary, Typeface::regular13, head));
  hv->addWidget(m_subtitle);
  m_pane->addContent(head);

  QStringList titles;
  for (AiTab t : allAiTabs()) titles << qs(aiTabTitle(t));
  // The strip's index is used both as the enum's value and as a place in allAiTabs(), so the list
  // must keep the order of the enum.
  m_tabs = new TabStrip(titles, int(m_tab), [this](int index) {
    if (index >= 0 && index < int(allAiTabs().size())) setTab(allAiTabs()[size_t(index)]);
  });
  m_pane->addContent(m_tabs);
  std::vector<std::function<void()>> keys;
  // One shortcut for each tab in strip order, with the tab captured by value.
  for (AiTab t : allAiTabs()) keys.emplace_back([this, t] { setTab(t); });
  m_pane->setTabShortcuts(keys, m_tabs);

  // What the tabs show, under the strip: it slides in from the side of the chosen tab, while the
  // title above changes in place.
  m_tabBody = new QWidget(m_pane);
  m_tabBody->setObjectName(QStringLiteral("ai-tab-body"));
  auto* body = new QVBoxLayout(m_tabBody);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(Space::xxl);
  m_pane->addContent(m_tabBody);
  // Given the starting tab now, as setTab hands this same object to changeTab for later changes.
  m_tabCourse.update(int(m_tab));

  m_noticeBox = new Surface(m_tabBody);
  static_cast<Surface*>(m_noticeBox)->setTint(Swatch::clay);
  auto* nh = new QHBoxLayout(m_noticeBox);
  nh->setContentsMargins(12, 12, 12, 12);
  nh->setSpacing(4);
  nh->addWidget(new SymbolLabel("hand.raised.fill", Swatch::clay, 11, 14, m_noticeBox), 0, Qt::AlignTop);
  m_notice = wrapping(new Label({}, Swatch::inkSecondary, Typeface::regular13, m_noticeBox));
  nh->addWidget(m_notice, 1);
  body->addWidget(m_noticeBox);

  // Cloud AI: the key row and its note.
  m_keyRow = new QWidget(m_tabBody);
  auto* kv = new QVBoxLayout(m_keyRow);
  kv->setContentsMargins(0, 0, 0, 0);
  kv->setSpacing(6);
  auto* keyContent = new QWidget(m_keyRow);
  auto* kh = new QHBoxLayout(keyContent);
  kh->setContentsMargins(0, 0, 0, 0);
  kh->setSpacing(8);
  m_key = new Label(qi18nc("Settings: the API key", "Not set"), Swatch::inkTertiary, Typeface::mono12, keyContent);
  m_key->setObjectName(QStringLiteral("api-key-display"));
  kh->addWidget(m_key);
  auto* change = new KitButton(qi18n("Change"), KitButton::Kind::Secondary, true, keyContent);
  change->setObjectName(QStringLiteral("api-key-change"));
  connect(change, &QAbstractButton::clicked, this, [this] {
    // The key is set first, so that the fetch after it can read the new one. A change made
    // elsewhere arrives through the key notification below.
    if (m_s.actions.setAPIKey) m_s.actions.setAPIKey();
    fetchKey();
    if (m_s.prewarm) m_s.prewarm();
  });
  kh->addWidget(change);
  kh->addStretch(1);
  kv->addWidget(new SettingsLabelRow(qi18nc("Settings", "Anthropic API Key"), keyContent, m_keyRow));
  m_keyNote = wrapping(new Label(qi18n("Optional. Used only for AI texts, never for Raw mode."), Swatch::inkTertiary,
                                 Typeface::caption11, m_keyRow));
  kv->addWidget(m_keyNote);
  body->addWidget(m_keyRow);

  // Cleanup: the engine row and the pointer to the Modes page.
  m_engine = new CleanupEngineRow(m_s, m_tabBody);
  body->addWidget(m_engine);
  m_modesLine = new QWidget(m_tabBody);
  auto* mh = new QHBoxLayout(m_modesLine);
  mh->setContentsMargins(0, 0, 0, 0);
  mh->setSpacing(4);
  mh->addWidget(new SymbolLabel("wand.and.stars", Swatch::inkTertiary, 11, 14, m_modesLine), 0, Qt::AlignTop);
  m_modesText = wrapping(new LinkSentence(
      [this] {
        if (m_s.actions.selectSettingsCategory) m_s.actions.selectSettingsCategory(SidebarItem::Modes);
      },
      m_modesLine));
  // A static initializer runs once, so the factory is installed a single time however many pages
  // are made.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(linkSentenceFactory);
    return true;
  }();
  (void)factoryInstalled;
  mh->addWidget(m_modesText, 1);
  body->addWidget(m_modesLine);

  // No preview is passed, so this section measures the real computer when it is shown.
  m_notes = new LocalNotesSection(m_s, std::nullopt, m_tabBody);
  body->addWidget(m_notes);

  if (m_s.notifications) {
    QPointer<AiCleanupPane> self(this);
    // The work is queued on the application object, so it runs in the main event loop after the
    // poster is done. The page may be gone by then, so the guarded pointer is checked there and
    // not in the handler.
    m_openNotes = ObserverToken(*m_s.notifications,
                                m_s.notifications->addObserver(dorvuOpenNotesTab, [self](const Notification&) {
                                  QMetaObject::invokeMethod(
                                      qApp,
                                      [self] {
                                        if (!self) return;
                                        self->setTab(AiTab::Notes);
                                        // The open page has already turned to Notes, so a request
                                        // left in the slot must not steer the next page.
                                        requestedTab().reset();
                                      },
                                      Qt::QueuedConnection);
                                }));
    m_keyChanged = ObserverToken(
        *m_s.notifications, m_s.notifications->addObserver(dorvuAnthropicKeyDidChange, [self](const Notification&) {
          QMetaObject::invokeMethod(
              qApp,
              [self] {
                if (self) self->fetchKey();
              },
              Qt::QueuedConnection);
        }));
  }
  // What this computer can run is read in the background: the answer that comes after the page
  // was drawn is shown when it comes.
  if (m_s.watchAvailability) {
    QPointer<AiCleanupPane> self(this);
    m_availabilityWatch = m_s.watchAvailability([self] {
      if (self) self->refresh();
    });
  }
  if (m_s.defaults) {
    QPointer<AiCleanupPane> self(this);
    // A change to any setting refreshes the page, as the name of the key is ignored. The refresh
    // is queued, so it doesn't run inside the code that is writing the setting.
    m_watch = m_s.defaults->observe([self](const std::string&) {
      if (self)
        QMetaObject::invokeMethod(
            self,
            [self] {
              if (self) self->refresh();
            },
            Qt::QueuedConnection);
    });
    // Tells the destructor that m_watch holds a real token.
    m_watching = true;
  }
  refresh();
}

AiCleanupPane::~AiCleanupPane() {
  // The defaults are used here, so they must outlive the page.
  if (m_watching && m_s.defaults) m_s.defaults->removeObserver(m_watch);
}

// Clicks, shortcuts and the notes notification all end up here. After a click the strip already
// stands on the tab, so it is moved only when it differs. The refresh is handed to changeTab,
// which runs the change of content as part of the slide.
void AiCleanupPane::setTab(AiTab tab) {
  m_tab = tab;
  if (m_tabs->selected() != int(tab)) m_tabs->setSelected(int(tab));
  changeTab(m_tabBody, m_tabCourse, int(tab), [this] { refresh(); });
}

QString AiCleanupPane::keyDisplay() const { return m_key->text(); }

// Brings the texts and the visible parts in line with the chosen tab and the settings. The key is
// left out, as it is fetched on its own path.
void AiCleanupPane::refresh() {
  const AiTabHeader header = aiTabHeader(m_tab);
  m_title->setText(qs(header.title));
  m_subtitle->setText(qs(header.subtitle));
  const bool localMode = m_s.defaults && m_s.defaults->get(settings::kLocalModeEnabled);
  m_noticeBox->setVisible(localMode);
  m_notice->setText(qs(ui::localModeNotice(m_tab, availability(m_s))));
  m_keyRow->setVisible(m_tab == AiTab::Cloud);
  m_engine->setVisible(m_tab == AiTab::Cleanup);
  m_modesLine->setVisible(m_tab == AiTab::Cleanup);
  // Showing or hiding the section also triggers its own show and hide events, which take the scan
  // and start or stop its timer.
  m_notes->setVisible(m_tab == AiTab::Notes);
  if (m_tab == AiTab::Cleanup) {
    m_engine->refresh();
    // Without defaults the hint is made from two fixed flags instead of the stored settings.
    const std::string hint =
        m_s.defaults ? ModesPageText::switchHint(*m_s.defaults) : ModesPageText::switchHint(true, true);
    // The color is written into the markup, so a new theme color reaches the link only at the next
    // refresh.
    const QString ink = Theme::shared().color(Swatch::highlight).name();
    const QString link = QStringLiteral("<a style=\"color:%1\"><u>%2</u></a>").arg(ink, qi18n("Modes").toHtmlEscaped());
    // The sentence is one text; the link and the hint go in after it is escaped for the rich text.
    // TRANSLATORS: %1 is the link to the Modes page ("Modes"), %2 the sentence on how to switch modes.
    QString sentence = qi18n("Modes, your own and the six built in, and Auto-mode are in %1. %2",
                             QStringLiteral("\x01"), QStringLiteral("\x02"))
                           .toHtmlEscaped();
    // The two control characters pass through escaping unchanged. "are in \x01. \x02" first gets
    // the link at 1 and then the hint at 2. The hint is escaped by itself, while the link must
    // keep its tags.
    m_modesText->setText(sentence.replace(QChar(1), link).replace(QChar(2), qs(hint).toHtmlEscaped()));
  }
}

// The answer may come after the page has closed, so the label is reached through a guarded
// pointer. No key gives "Not set", and only the masked form is ever shown.
void AiCleanupPane::fetchKey() {
  if (!m_s.actions.apiKeyMasked) return;
  QPointer<AiCleanupPane> self(this);
  m_s.actions.apiKeyMasked([self](std::optional<std::string> masked) {
    if (self) self->m_key->setText(masked ? qs(*masked) : qi18nc("Settings: the API key", "Not set"));
  });
}

// The key is fetched at each showing, since it may have changed while the page was hidden. The
// requested tab was read by the constructor and is cleared here, so it counts for one opening
// only.
void AiCleanupPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  fetchKey();
  if (m_s.prewarm) m_s.prewarm();
  requestedTab().reset();
  refresh();
}

}  // namespace dorvu::ui
