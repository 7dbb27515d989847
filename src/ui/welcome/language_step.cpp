// The language step: the main language (three cards, ten chips), the languages also spoken, and
// which speech models are fetched in which order. Every choice is stored at once; choosing the
// main language tells the program, which moves to that language's model and fetches it.
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "dictation/setting_keys.h"
#include "engines/hand_placed_models.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/theme.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/language_step_model.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

GuideCard::Look chosenLook(bool selected, double radius) {
  return {selected ? Swatch::well : Swatch::raised, 1, selected ? Swatch::highlight : Swatch::hairline, 1, radius};
}

// The choices as they were before a change of the main language, laid over the new ones and
// fading out (its opacity effect), so the selection moves over instead of jumping. It takes no
// clicks and no keys.
class FadingPicture : public QWidget {
 public:
  FadingPicture(QPixmap picture, QWidget* parent) : QWidget(parent), m_picture(std::move(picture)) {
    setObjectName(QStringLiteral("languageBlockBefore"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(m_picture.deviceIndependentSize().toSize());
    m_fade = new QGraphicsOpacityEffect(this);
    m_fade->setOpacity(1);
    setGraphicsEffect(m_fade);
  }
  void setOpacity(double opacity) { m_fade->setOpacity(opacity); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, m_picture); }

 private:
  QPixmap m_picture;
  QGraphicsOpacityEffect* m_fade = nullptr;
};

inline constexpr int kLanguageChangeMs = 250;  // ease-in-out: the choices following a new main language

class LanguagePage : public QWidget {
 public:
  explicit LanguagePage(StepContext& c) : m_c(c) {
    if (m_c.preview()) m_spoken = m_c.preview()->language.value_or("");
    else if (UserDefaults* d = m_c.defaults()) m_spoken = d->get(settings::kDictationAlsoSpeak);
    QVBoxLayout* column = pageColumn(this, 0, 24);
    column->addWidget(new GuideStepHeader(qi18n(LanguageStepTexts::title), qi18n(LanguageStepTexts::subtitle), this));
    m_block = new QWidget(this);
    m_blockLayout = new QVBoxLayout(m_block);
    m_blockLayout->setContentsMargins(48, 0, 48, 0);
    m_blockLayout->setSpacing(8);
    column->addWidget(m_block);
    m_footer = wrapped({}, Swatch::inkSecondary, Typeface::caption11, Qt::AlignHCenter, this);
    m_footer->setObjectName(QStringLiteral("downloadOrder"));
    m_footer->setContentsMargins(48, 0, 48, 0);
    column->addWidget(m_footer);
    column->addStretch(1);
    rebuild();
  }

 private:
  std::optional<std::string> main() const { return m_c.flow.dictationLanguage; }

  // The model in use, put in place by hand, when it serves the main language: the footer names it
  // rather than a download the choice does not start.
  std::optional<std::string> keptModel() const {
    UserDefaults* d = m_c.preview() ? nullptr : m_c.defaults();
    if (!d || !main()) return std::nullopt;
    return handPlacedModelKept(*main(), d->get(settings::kWhisperModel), engines::usableHandPlacedIDs());
  }

  void chooseMain(const std::string& code) {
    const bool first = !main().has_value();
    const bool animate = !m_c.preview() && !Theme::shared().reducesMotion();
    endMotion();
    QPixmap before;
    if (animate && m_block->isVisible()) before = m_block->grab();
    m_spoken = spokenAfterChoosingMain(main(), code, m_spoken);
    m_c.flow.dictationLanguage = code;
    if (UserDefaults* d = m_c.defaults()) {
      d->put(settings::kDictationAlsoSpeak, m_spoken);
      d->put(settings::kWhisperLanguage, code);
      if (m_c.services.languageChosen) m_c.services.languageChosen();
    }
    if (m_c.flowChanged) m_c.flowChanged();
    rebuild();
    if (!before.isNull()) startMotion(std::move(before), first);
  }

  // The old choices fade out over the new ones; on the first choice the also-spoken section,
  // new to the step, fades in with them.
  void startMotion(QPixmap before, bool fadeInAlso) {
    m_before = new FadingPicture(std::move(before), m_block);
    m_before->show();
    m_before->raise();
    if (fadeInAlso && m_also) {
      m_alsoFade = new QGraphicsOpacityEffect(m_also);
      m_alsoFade->setOpacity(0);
      m_also->setGraphicsEffect(m_alsoFade);
    }
    if (!m_motion) {
      m_motion = new QVariantAnimation(this);
      m_motion->setObjectName(QStringLiteral("languageBlockMotion"));
      m_motion->setDuration(kLanguageChangeMs);
      m_motion->setEasingCurve(QEasingCurve::InOutQuad);
      m_motion->setStartValue(0.0);
      m_motion->setEndValue(1.0);
      connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double share = v.toDouble();
        if (m_before) m_before->setOpacity(1 - share);
        if (m_alsoFade) m_alsoFade->setOpacity(share);
      });
      connect(m_motion, &QVariantAnimation::finished, this, [this] { endMotion(); });
    }
    m_motion->start();
  }

  void endMotion() {
    if (m_motion) m_motion->stop();
    delete m_before.data();
    if (m_alsoFade && m_also) m_also->setGraphicsEffect(nullptr);  // deletes the effect
    m_alsoFade = nullptr;
  }

  void toggle(const std::string& code) {
    const auto next = spokenAfterToggling(main(), code, m_spoken);
    if (!next) return;
    m_spoken = *next;
    if (UserDefaults* d = m_c.defaults()) d->put(settings::kDictationAlsoSpeak, m_spoken);
    rebuild();
  }

  QWidget* card(const LanguageCard& l) {
    auto* card = new GuideCard(chosenLook(l.selected, 12), true, m_block);
    card->setObjectName(qs("language-" + l.code));
    card->setAccessibleName(qs(l.accessibleName()));
    card->setCheckable(true);
    card->setChecked(l.selected);
    // The three cards share the row's width equally, whatever their texts.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new Label(qs(l.name), Swatch::ink, Typeface::medium16, card));
    top->addStretch(1);
    top->addWidget(new SymbolLabel(l.selected ? "checkmark.circle.fill" : "circle",
                                   l.selected ? Swatch::highlight : Swatch::inkTertiary, 14, 18, card));
    card->column()->addLayout(top);
    // The cards share the row, so a longer language name wraps instead of being cut.
    auto* trained = new Label(qs(l.trainedOn), Swatch::inkSecondary, Typeface::regular13, card);
    trained->setWordWrap(true);
    card->column()->addWidget(trained);
    if (l.modelLine)
      card->column()->addWidget(new Label(qs(*l.modelLine), Swatch::inkTertiary, Typeface::digits11, card));
    card->column()->addStretch(1);
    QObject::connect(card, &QAbstractButton::clicked, this,
                     [this, code = l.code] { later([this, code] { chooseMain(code); }); });
    return card;
  }

  QWidget* chips(const std::vector<LanguageStepChip>& list, bool marked) {
    auto* grid = new QWidget(m_block);
    auto* g = new QGridLayout(grid);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(6);
    for (int col = 0; col < 6; ++col) g->setColumnStretch(col, 1);
    int i = 0;
    for (const auto& chip : list) {
      auto* b = new GuideCard(chosenLook(chip.selected, 4), true, grid);
      b->setObjectName(qs((marked ? "also-" : "language-") + chip.code));
      b->setAccessibleName(qs(chip.text));
      b->setCheckable(true);
      b->setChecked(chip.selected);
      b->column()->setContentsMargins(2, 6, 2, 6);
      auto* text =
          new Label(qs(chip.text), chip.selected ? Swatch::highlight : Swatch::inkSecondary, Typeface::digits11, b);
      text->setAlignment(Qt::AlignCenter);
      b->column()->addWidget(text);
      const std::string code = chip.code;
      QObject::connect(b, &QAbstractButton::clicked, this, [this, code, marked] {
        later([this, code, marked] { marked ? toggle(code) : chooseMain(code); });
      });
      g->addWidget(b, i / 6, i % 6);
      ++i;
    }
    return grid;
  }

  // The tap's button is rebuilt by it, so the work waits until the click has finished.
  void later(std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); }

  void rebuild() {
    // The keys stay on the card or chip they chose with.
    const KeepFocusOverRebuild keys(m_block);
    endMotion();
    clearLayout(m_blockLayout);
    const LanguageStepContent content = languageStepContent(main(), m_spoken, keptModel());
    m_blockLayout->addWidget(eyebrow(qi18n(LanguageStepTexts::mainLanguage), Swatch::inkSecondary, m_block));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(8);
    for (const auto& l : content.cards) cards->addWidget(card(l), 1);  // one height for the row, the tallest card's
    m_blockLayout->addLayout(cards);
    m_blockLayout->addSpacing(4);
    m_blockLayout->addWidget(
        new Label(qi18n(LanguageStepTexts::otherLanguages), Swatch::inkSecondary, Typeface::regular13, m_block));
    m_blockLayout->addWidget(chips(content.otherChips, false));
    m_also = nullptr;
    if (content.alsoChips) {
      m_blockLayout->addSpacing(16);
      m_also = new QWidget(m_block);
      m_also->setObjectName(QStringLiteral("alsoSpeak"));
      auto* also = new QVBoxLayout(m_also);
      also->setContentsMargins(0, 0, 0, 0);
      also->setSpacing(8);
      also->addWidget(eyebrow(qi18n(LanguageStepTexts::alsoSpeak), Swatch::inkSecondary, m_also));
      also->addWidget(chips(*content.alsoChips, true));
      m_blockLayout->addWidget(m_also);
    }
    m_footer->setText(qs(content.footer));
    m_footer->setColor(content.footerAsksToPick ? Swatch::inkTertiary : Swatch::inkSecondary);
  }

  StepContext& m_c;
  std::string m_spoken;
  QWidget* m_block = nullptr;
  QVBoxLayout* m_blockLayout = nullptr;
  Label* m_footer = nullptr;
  QWidget* m_also = nullptr;  // the also-spoken section, while a main language is set
  QVariantAnimation* m_motion = nullptr;
  QPointer<FadingPicture> m_before;
  QGraphicsOpacityEffect* m_alsoFade = nullptr;
};

}  // namespace

QWidget* makeLanguageStep(StepContext& c) { return new LanguagePage(c); }

}  // namespace dorvu::ui
