/*
 * Builds the speech-model page and keeps its language menu, recommendation and model card in step
 * with the stored defaults. The constructor lays the widgets out once with empty texts, and
 * refresh() fills them from what is stored. A pick in the menu goes through pickLanguage(), which
 * stores the code, tells the window's actions and refreshes. Changes to the defaults arrive
 * through an observer that queues refresh(), so the page follows them without being rebuilt.
 */
#include "ui/settings/models_pane.h"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include "engines/model_picker.h"
#include "storage/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/offered_languages.h"
#include "ui/kit/widgets.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/settings/settings_kit.h"

namespace dorvu::ui {

namespace {

// A string_view need not end in a null byte, so the length is passed along.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

constexpr int kLanguageMenuWidth = 200;

}  // namespace

ModelsPane::ModelsPane(ModelsPaneServices services, QWidget* parent) : QWidget(parent), m_s(std::move(services)) {
  setObjectName(QStringLiteral("app.dorvu.settings.models"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pane::Options o;
  o.title = qi18nc("Settings", "Choose how Dorvu listens.");
  o.subtitle = qi18nc("Settings",
                      "Each one runs on this computer and is built for its languages: Revovuvavo and KB for Swedish, "
                      "NB for Norwegian, Parakeet Ultra for English and nine more.");
  o.width = Size::homeColumn;
  auto* pane = new Pane(o, this);
  layout->addWidget(pane);

  auto* trailing = new QWidget(pane);
  auto* th = new QHBoxLayout(trailing);
  th->setContentsMargins(0, 0, 0, 0);
  th->setSpacing(8);
  th->addWidget(new Label(qi18nc("Settings: dictation language", "Language"), Swatch::inkSecondary, Typeface::regular13,
                          trailing));
  m_language = new ChoicePicker([this](const std::string& code) { pickLanguage(code); }, kLanguageMenuWidth, trailing);
  m_language->setAccessibleName(qi18nc("Settings: dictation language", "Language"));
  th->addWidget(m_language);
  pane->addTrailing(trailing);

  m_recommendation = new Label({}, Swatch::ink, Typeface::regular13, pane);
  m_recommendation->setWordWrap(true);
  pane->addContent(m_recommendation);

  m_card = new Surface(pane);
  static_cast<Surface*>(m_card)->setTint(Swatch::highlight);
  auto* ch = new QHBoxLayout(m_card);
  ch->setContentsMargins(12, 12, 12, 12);
  ch->setSpacing(8);
  ch->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::highlight, 14, 18, m_card), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  m_cardTitle = new Label({}, Swatch::ink, Typeface::medium13, m_card);
  texts->addWidget(m_cardTitle);
  m_cardDescription = new Label({}, Swatch::inkTertiary, Typeface::caption11, m_card);
  m_cardDescription->setWordWrap(true);
  texts->addWidget(m_cardDescription);
  ch->addLayout(texts, 1);
  pane->addContent(m_card);

  auto* section = new QWidget(pane);
  auto* sv = new QVBoxLayout(section);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(8);
  sv->addWidget(new SectionHeader(qi18nc("Settings", "SPEECH MODEL"), QString(), nullptr, section));
  // With no factory, or one that gives null, the section holds only its header and modelList()
  // returns null. A list that does come is reparented, so the section then deletes it.
  if (m_s.modelList) m_list = m_s.modelList();
  if (m_list) {
    m_list->setParent(section);
    sv->addWidget(m_list);
  }
  pane->addContent(section);

  if (m_s.defaults) {
    m_shownLanguage = m_s.defaults->get(settings::kWhisperLanguage);
    QPointer<ModelsPane> self(this);
    // The observer may outlive a given moment of the pane, hence the QPointer. Queuing runs
    // refresh() from the event loop on the pane's thread, not inside the observer's callback.
    m_watch = m_s.defaults->observe([self](const std::string&) {
      if (self)
        QMetaObject::invokeMethod(
            self,
            [self] {
              if (self) self->refresh();
            },
            Qt::QueuedConnection);
    });
    // Tells the destructor that m_watch holds a real id and not its initial 0.
    m_watching = true;
  }
  refresh();
}

// The defaults are held by plain pointer and used here, so they must outlive the pane.
ModelsPane::~ModelsPane() {
  if (m_watching && m_s.defaults) m_s.defaults->removeObserver(m_watch);
}

void ModelsPane::pickLanguage(const std::string& code) {
  if (!m_s.defaults) return;
  // Stored before anything else, because refresh() below reads the language back from the
  // defaults.
  m_s.defaults->put(settings::kWhisperLanguage, code);
  // Only a change counts: the language the pane started with, or picked again, calls nothing.
  if (code == m_shownLanguage) return;
  m_shownLanguage = code;
  if (m_s.actions.onLanguageChanged) m_s.actions.onLanguageChanged(code);
  refresh();
}

void ModelsPane::refresh() {
  const std::string language = m_s.defaults ? m_s.defaults->get(settings::kWhisperLanguage) : "sv";
  std::vector<ReadAloudChoice> choices;
  // The tick comes from comparing codes, so a stored code that is not among the offered ones
  // leaves the menu with no choice marked.
  for (const auto& option : offeredLanguages()) choices.push_back({option.code, option.label, option.code == language});
  m_language->setSections({{"", std::move(choices)}});
  m_recommendation->setText(qs(engines::recommendation(language)));
  // A language without a recommendation hides the label, so the layout keeps no gap for it.
  m_recommendation->setVisible(!m_recommendation->text().isEmpty());
  refreshCard();
}

void ModelsPane::refreshCard() {
  const std::string model = m_s.defaults ? m_s.defaults->get(settings::kWhisperModel) : "revovuvavo";
  const auto card = currentModelCard(model);
  m_card->setVisible(card.has_value());
  if (card) {
    m_cardTitle->setText(qs(card->title));
    m_cardDescription->setText(qs(card->description));
    m_cardDescription->setVisible(!card->description.empty());
  }
}

QString ModelsPane::recommendation() const { return m_recommendation->text(); }

QStringList ModelsPane::currentModelTexts() const {
  // isHidden() reports only an explicit hide, so the texts can be read even before the pane itself
  // is on screen; isVisible() would be false then.
  if (m_card->isHidden()) return {};
  return {m_cardTitle->text(), m_cardDescription->text()};
}

}  // namespace dorvu::ui
