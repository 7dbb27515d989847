/*
 * Draws the guide's card and turns its clicks into calls on the functions it was given. The header
 * and the scroll area are built once; refresh() clears the content and rebuilds the shown tab from
 * the tab callback, the store and the defaults. Tab clicks, a picked language or destination, a
 * save, a theme change and a store change end there. What has to outlive a rebuild, such as the
 * destination, the saved file and the steps already ticked, is therefore kept in the panel and not
 * in the widgets.
 */
#include "ui/transcribe/transcribe_guide_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"
#include "ui/kit/offered_languages.h"
#include "ui/modes/mode_widgets.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr FontToken kTitleFont{19, FontWeight::Bold, FontDesign::Serif};

// Forcing plain text makes a title with angle brackets show as typed instead of being taken for
// markup.
Label* text(const std::string& s, AdaptiveColor c, FontToken f, QWidget* parent, bool wrap = true) {
  auto* l = new Label(qs(s), c, f, parent);
  l->setWordWrap(wrap);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The kit's small bordered button, with its symbol before the title when it has one.
modes::ModeButton* smallButton(const QString& title, std::string symbol, QWidget* parent) {
  auto* b = new modes::ModeButton(title, modes::ModeButton::Style::Small, parent);
  if (!symbol.empty()) b->setSymbol(std::move(symbol));
  return b;
}

// Where a spring with a response of 0.35 s and a damping fraction of 0.6 stands at time t of
// its course, from 0 at the start towards 1, overshooting on the way.
qreal tickSpring(qreal t) {
  // The formula only nears 1: at the end of the 600 ms it is still up to about 0.002 away.
  // Returning 1 here makes the course end exactly on its target.
  if (t >= 1) return 1;
  const double seconds = t * TranscribeGuidePanel::kTickMs / 1000.0;
  const double omega = 2 * std::numbers::pi / 0.35, zeta = 0.6;
  const double damped = omega * std::sqrt(1 - zeta * zeta);
  // With these constants the damped frequency is about 14.4 rad/s, so the peak comes after about
  // 0.22 s, at t = 0.36, where the result is about 1.095. The check thus grows almost a tenth too
  // large before it settles.
  return 1 - std::exp(-zeta * omega * seconds) *
                 (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

// The round mark of a step: its number, or a check once done.
class StepMark final : public QWidget {
 public:
  StepMark(int number, bool done, QWidget* parent) : QWidget(parent), m_number(number), m_done(done) {
    setFixedSize(24, 24);
  }
  // A step just done ticks off: the check springs in as the circle takes the done colour; with
  // reduced motion the colour changes at once and the check only fades in.
  void tick(bool reducedMotion) {
    m_springs = !reducedMotion;
    // A mark starts with m_shown at 1, so one that never ticks is painted finished. Only a tick
    // sets it back to 0 and lets the animation bring it up again.
    m_shown = 0;
    auto* a = new QVariantAnimation(this);
    a->setObjectName(QStringLiteral("stepTick"));
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    if (m_springs) {
      a->setDuration(TranscribeGuidePanel::kTickMs);
      QEasingCurve spring(QEasingCurve::Custom);
      spring.setCustomType(tickSpring);
      a->setEasingCurve(spring);
    } else {
      a->setDuration(DorvuMotion::quickMs);
      a->setEasingCurve(QEasingCurve::OutQuad);
    }
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      m_shown = v.toDouble();
      update();
    });
    connect(a, &QAbstractAnimation::finished, this, [this] {
      m_shown = 1;
      update();
    });
    // The animation deletes itself when it ends. As a child of the mark it also goes with the
    // mark, should a rebuild remove that halfway, so its handlers never reach a mark that is gone.
    a->start(QAbstractAnimation::DeleteWhenStopped);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Colour and opacity need a share between 0 and 1, while the spring runs past 1. At 1.095 the
    // circle is fully in the done colour and the check fully opaque; only the scale below uses the
    // raw value.
    const double shown = std::clamp(m_shown, 0.0, 1.0);
    QColor fill = Theme::shared().color(m_done ? Swatch::sage : Swatch::accent);
    // The circle blends from the accent colour only during a springing tick. With reduced motion
    // m_springs is false, which leaves the done colour in place from the first frame.
    if (m_done && m_springs && shown < 1) {
      const QColor from = Theme::shared().color(Swatch::accent);
      fill = QColor::fromRgbF(float(from.redF() + (fill.redF() - from.redF()) * shown),
                              float(from.greenF() + (fill.greenF() - from.greenF()) * shown),
                              float(from.blueF() + (fill.blueF() - from.blueF()) * shown));
    }
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()));
    p.setPen(Theme::shared().color(Swatch::canvas));
    p.setFont(Theme::shared().font(m_done ? FontToken{11, FontWeight::Bold} : FontToken{12, FontWeight::Semibold}));
    if (!m_done) {
      p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
      return;
    }
    p.setOpacity(shown);
    if (m_springs) {
      // Moving the origin to the middle of the mark, scaling and moving back makes the check grow
      // from the centre, (12, 12) in a 24 by 24 mark. Scaling alone would make it grow out of the
      // top left corner.
      p.translate(width() / 2.0, height() / 2.0);
      p.scale(std::max(0.0, m_shown), std::max(0.0, m_shown));
      p.translate(-width() / 2.0, -height() / 2.0);
    }
    p.drawText(rect(), Qt::AlignCenter, symbolGlyph("checkmark"));
  }

 private:
  int m_number;
  bool m_done;
  bool m_springs = false;
  double m_shown = 1;  // how far a tick has come; past 1 while the spring overshoots
};

// The plate of the guide's cards.
class Card final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintSurface(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), false, std::nullopt);
  }
};

}  // namespace

// The panel keeps references to the store and the defaults, so both must outlive it; the
// destructor still calls the store.
TranscribeGuidePanel::TranscribeGuidePanel(Deps deps, QWidget* parent) : QWidget(parent), m_d(std::move(deps)) {
  setFixedSize(kWidth, kHeight);
  setObjectName(QStringLiteral("transcribeGuide"));
  // The mark is set as soon as a panel is built, before it is visible, so building one without
  // showing it counts as opened too.
  m_d.defaults.put(settings::kTranscribeGuideOpened, true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(16);
  row->addWidget(new Label(qi18n("Meetings and files"), Swatch::ink, kTitleFont, header));
  QStringList titles;
  for (auto tab : TranscribeGuide::tabs()) titles << qs(TranscribeGuide::title(tab));
  // Position 1 stands for the subtitles tab here and in refresh(), while the click handler looks
  // the position up in tabs(). The three agree only as long as tabs() lists the subtitles tab
  // second.
  m_tabs = new TabStrip(
      titles, m_d.tab && m_d.tab() == TranscribeGuideTab::Subtitles ? 1 : 0,
      [this](int i) {
        // The new tab has to be stored first, because refresh() takes no argument and asks the tab
        // callback what to show.
        if (m_d.setTab) m_d.setTab(TranscribeGuide::tabs()[size_t(i)]);
        refresh();
      },
      header);
  m_tabs->setAccessibleName(qi18n("Guide section"));
  m_tabs->setKeyedTabs(int(TranscribeGuide::tabs().size()));
  row->addWidget(m_tabs);
  row->addStretch();
  auto* close =
      FlatButton::symbol("xmark", Swatch::inkSecondary, FontToken{11, FontWeight::Semibold}, qi18n("Close"), header);
  close->setAccessibleName(qi18n("Close"));
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (m_d.onClose) m_d.onClose();
  });
  row->addWidget(close);
  column->addWidget(header);
  column->addWidget(new Divider(this));

  auto* scroll = new QScrollArea(this);
  makeQuietScrollArea(scroll);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_content = new QWidget(scroll);
  m_contentLayout = new QVBoxLayout(m_content);
  m_contentLayout->setContentsMargins(24, 24, 24, 24);
  scroll->setWidget(m_content);
  makeQuietScrollArea(scroll);
  column->addWidget(scroll, 1);

  // The tabs by their position; the strip's tooltips name the keys.
  for (size_t i = 0; i < TranscribeGuide::tabs().size(); ++i)
    addTabShortcut(this, int(i) + 1, [this, i] {
      if (m_d.setTab) m_d.setTab(TranscribeGuide::tabs()[i]);
      refresh();
    });
  // Queued refreshes test this weak pointer before they touch the panel, and the destructor ends
  // the token it comes from.
  std::weak_ptr<bool> alive = m_alive;
  m_storeToken = m_d.store.addObserver([this, alive] {
    // The store tells before it changes: the panel reads it once the event loop turns.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
          if (alive.lock()) refresh();
        },
        Qt::QueuedConnection);
  });
  // Comes last because it fills m_contentLayout and sets m_tabs, which both have to exist by now.
  refresh();
}

TranscribeGuidePanel::~TranscribeGuidePanel() {
  // The token ends before the observer is removed, so a refresh queued by an earlier store change
  // is already cut off while the rest is taken down.
  m_alive.end();
  m_d.store.removeObserver(m_storeToken);
}

void TranscribeGuidePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(rect()), Radius::surface, Radius::surface);
  p.fillPath(plate, Theme::shared().color(Swatch::canvas));
}

std::string TranscribeGuidePanel::language() const {
  // The guide's own setting wins if it is not empty. Otherwise the Whisper setting counts, but
  // only when it holds a string: a stored number, for example, is passed over and the answer is
  // "sv".
  const std::string stored = m_d.defaults.get(settings::kTranscribeLanguage);
  if (!stored.empty()) return stored;
  const auto whisper = m_d.defaults.value(settings::kWhisperLanguage);
  return whisper && whisper->is_string() ? whisper->get<std::string>() : "sv";
}

// Rebuilds the shown tab from nothing, so no pointer to a widget inside it may be kept across a
// call. Handlers on the tab's own widgets call this as their last step, since the widget that was
// clicked belongs to the content being cleared. Without a tab callback the how-to tab is shown.
void TranscribeGuidePanel::refresh() {
  const bool subtitles = m_d.tab && m_d.tab() == TranscribeGuideTab::Subtitles;
  m_tabs->setSelected(subtitles ? 1 : 0);
  clearLayout(m_contentLayout);
  m_contentLayout->addWidget(subtitles ? subtitlesTab() : howToTab());
  m_contentLayout->addStretch();
}

QWidget* TranscribeGuidePanel::howToTab() {
  auto* tab = new QWidget(m_content);
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  column->addWidget(
      text(i18n("Four steps from a recording to text you can use. Each one ticks off when you have done it."),
           Swatch::inkSecondary, Typeface::regular13, tab));
  // A reference into the store, used only while the tab is being built; click handlers take copies
  // of what they need instead.
  const auto& transcripts = m_d.store.transcripts();
  auto* steps = new QWidget(tab);
  steps->setObjectName(QStringLiteral("steps"));
  auto* stepColumn = new QVBoxLayout(steps);
  stepColumn->setContentsMargins(0, 0, 0, 0);
  stepColumn->setSpacing(16);
  for (const auto& step : TranscribeGuide::steps()) {
    const bool done = TranscribeGuide::isDone(step.number, transcripts, m_d.defaults);
    auto* row = new QWidget(steps);
    row->setObjectName(QStringLiteral("step%1").arg(step.number));
    // TRANSLATORS: read by a screen reader: %1 is the step's number, %2 its title, %3 what it says.
    row->setAccessibleName(done ? qi18n("Step %1 of 4, %2, done. %3", step.number, step.title, step.detail)
                                // TRANSLATORS: read by a screen reader: %1 is the step's number, %2 its title,
                                // %3 what it says.
                                : qi18n("Step %1 of 4, %2. %3", step.number, step.title, step.detail));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* mark = new StepMark(step.number, done, row);
    // A step done since the steps were last shown ticks off before the user's eyes.
    if (done && m_stepsShown && !m_doneSteps.count(step.number)) mark->tick(Theme::shared().reducesMotion());
    // Must follow the test above: with the step already in the set, it would never tick. Steps are
    // never taken out again, so each one ticks at most once in the life of a panel.
    if (done) m_doneSteps.insert(step.number);
    line->addWidget(mark, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    titleRow->addWidget(new SymbolLabel(step.symbol, Swatch::highlight, 11, 16, row));
    titleRow->addWidget(text(step.title, done ? Swatch::inkSecondary : Swatch::ink, Typeface::medium13, row, false));
    titleRow->addStretch();
    words->addLayout(titleRow);
    words->addWidget(text(step.detail, Swatch::inkSecondary, Typeface::regular13, row));
    line->addLayout(words, 1);
    if (step.number == 1 && !done) {
      auto* open = smallButton(qi18n("Transcribe a File…"), "doc.badge.plus", row);
      open->setObjectName(QStringLiteral("guideTranscribeFile"));
      connect(open, &QAbstractButton::clicked, this, [this] {
        if (m_d.onOpenFile) m_d.onOpenFile();
      });
      line->addWidget(open, 0, Qt::AlignTop);
    }
    // Unlike the button of step 1, this one does not depend on the step being undone. It stays for
    // as long as there is a finished transcript to show.
    if (step.number == 2)
      if (auto newest = TranscribeGuide::newestFinished(transcripts)) {
        auto* show = smallButton(qi18n("Show it"), {}, row);
        show->setObjectName(QStringLiteral("guideShowIt"));
        // The handler holds the id and not a reference, as the local optional is gone by the time
        // of the click. It therefore opens the transcript that was newest when the row was built.
        const Uuid id = *newest;
        connect(show, &QAbstractButton::clicked, this, [this, id] {
          if (m_d.onShow) m_d.onShow(id);
        });
        line->addWidget(show, 0, Qt::AlignTop);
      }
    stepColumn->addWidget(row);
  }
  // Set only after the first pass, so steps done before the guide opened do not tick. If steps 1
  // and 2 are done at first, they are just recorded; when step 3 is done later, the next pass
  // finds it missing from the set and ticks it alone. A step finished while the subtitles tab is
  // open ticks on the return to this one.
  m_stepsShown = true;
  column->addWidget(steps);

  // The spoken language, with the model that writes it and a tip.
  auto* card = new Card(tab);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(24, 24, 24, 24);
  cardColumn->setSpacing(4);
  auto* languageRow = new QHBoxLayout;
  languageRow->setSpacing(8);
  languageRow->addWidget(text(i18n("Spoken language"), Swatch::ink, Typeface::medium13, card, false));
  auto* menu = new MenuButton(
      qs(languageLabel(language())), Swatch::ink, Typeface::medium13,
      [this] {
        std::vector<MenuEntry> items;
        for (const auto& l : offeredLanguages()) {
          std::string code = l.code;
          items.push_back(MenuEntry::item(
              l.label,
              [this, code] {
                // From here on language() finds this setting first and no longer falls back to the
                // Whisper one. The refresh then renews the menu's label and the model name beside
                // it, both read through language().
                m_d.defaults.put(settings::kTranscribeLanguage, code);
                refresh();
              },
              code == language()));
        }
        return items;
      },
      card);
  menu->setChevron(true);
  languageRow->addWidget(menu);
  // Without the callback, or without a model for the language, the row simply ends after the menu.
  if (auto name = m_d.modelName ? m_d.modelName(language()) : std::nullopt)
    // TRANSLATORS: %1 is the speech model's name.
    languageRow->addWidget(text(i18n("uses %1", *name), Swatch::inkTertiary, Typeface::digits11, card, false));
  languageRow->addStretch();
  cardColumn->addLayout(languageRow);
  cardColumn->addWidget(
      text(i18n("Picked the wrong language? Change it while the meeting records, and the final text follows. "
                "Afterwards, Transcribe Again in the ⋯ menu does it. Translate, above the text, shows it "
                "in another language too, translated on this computer."),
           Swatch::inkSecondary, Typeface::regular13, card));
  column->addWidget(card);

  auto* uses = new QWidget(tab);
  auto* usesColumn = new QVBoxLayout(uses);
  usesColumn->setContentsMargins(0, 0, 0, 0);
  usesColumn->setSpacing(8);
  usesColumn->addWidget(
      new SectionHeader(qi18nc("Section title in capitals", "WHAT YOU GET"), QString(), nullptr, uses));
  for (const auto& use : TranscribeIntro::uses()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new SymbolLabel(use.symbol, Swatch::highlight, 13, 18, uses), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(text(use.title, Swatch::ink, Typeface::medium13, uses, false));
    words->addWidget(text(use.detail, Swatch::inkSecondary, Typeface::regular13, uses));
    row->addLayout(words, 1);
    usesColumn->addLayout(row);
  }
  column->addWidget(uses);
  column->addWidget(text(i18n("Everything happens on your computer. No sound leaves it."), Swatch::inkSecondary,
                         Typeface::regular13, tab));
  return tab;
}

QWidget* TranscribeGuidePanel::subtitlesTab() {
  auto* tab = new QWidget(m_content);
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  column->addWidget(text(TranscribeGuide::subtitlesExplainer(), Swatch::ink, Typeface::regular16, tab));

  auto* card = new Card(tab);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(24, 24, 24, 24);
  cardColumn->setSpacing(8);
  // A copy that serves this build of the tab only. The save button does not carry it along:
  // saveSubtitles() looks the video up again when clicked.
  const auto video = subtitlesVideo();
  if (!video) {
    cardColumn->addWidget(text(i18n("Transcribe a video first, then come back here to save its subtitles."),
                               Swatch::inkSecondary, Typeface::regular13, card));
    auto* open = smallButton(qi18n("Transcribe a File…"), "doc.badge.plus", card);
    open->setObjectName(QStringLiteral("guideTranscribeVideo"));
    connect(open, &QAbstractButton::clicked, this, [this] {
      if (m_d.onOpenFile) m_d.onOpenFile();
    });
    cardColumn->addWidget(open, 0, Qt::AlignLeft);
  } else {
    cardColumn->addWidget(text(i18n("Make them now"), Swatch::ink, Typeface::medium13, card));
    // TRANSLATORS: %1 is the video's title.
    auto* save = smallButton(qi18n("Save subtitles for \u201C%1\u201D", video->title), "captions.bubble", card);
    save->setObjectName(QStringLiteral("saveSubtitles"));
    connect(save, &QAbstractButton::clicked, this, [this] { saveSubtitles(); });
    cardColumn->addWidget(save, 0, Qt::AlignLeft);
    std::error_code ec;
    // The file is tested before its path is read, and the error_code overload keeps exists() from
    // throwing. A path that cannot be checked counts as missing, which hides the confirmation and
    // the player buttons.
    const bool videoThere = video->source.file && fs::exists(video->source.file->path, ec);
    if (m_saved && videoThere) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      row->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::sage, 13, 18, card));
      // Without a playerInstalled callback no player counts as installed, so the text that
      // suggests getting one is shown and no buttons follow.
      std::vector<TranscribeGuide::Player> installed;
      for (const auto& player : TranscribeGuide::players())
        if (m_d.playerInstalled && m_d.playerInstalled(player.desktopId)) installed.push_back(player);
      row->addWidget(text(installed.empty()
                              ? i18n("Saved next to the video. Get VLC or mpv, both free, to watch it with them.")
                              : i18n("Saved next to the video."),
                          Swatch::inkSecondary, Typeface::regular13, card));
      for (const auto& player : installed) {
        // TRANSLATORS: %1 is a video player ("VLC").
        auto* open = smallButton(qi18n("Open in %1", player.name), {}, card);
        // Both values are copied into the handler, because the list of players and the video end
        // with this method while the button lives on.
        const std::string id = player.desktopId;
        const fs::path path = video->source.file->path;
        connect(open, &QAbstractButton::clicked, this, [this, id, path] {
          if (m_d.openWith) m_d.openWith(id, path);
        });
        row->addWidget(open);
      }
      row->addStretch();
      cardColumn->addLayout(row);
    }
  }
  column->addWidget(card);

  auto* where = new QWidget(tab);
  auto* whereColumn = new QVBoxLayout(where);
  whereColumn->setContentsMargins(0, 0, 0, 0);
  whereColumn->setSpacing(16);
  whereColumn->addWidget(
      new SectionHeader(qi18nc("Section title in capitals", "WHERE DO YOU WANT THEM?"), QString(), nullptr, where));
  QStringList titles;
  // The picker falls back to the first title, but the loop below draws steps only for an id equal
  // to m_destination. That member therefore has to hold one of the ids in destinations().
  int selected = 0;
  const auto& destinations = TranscribeGuide::destinations();
  for (size_t i = 0; i < destinations.size(); ++i) {
    titles << qs(destinations[i].title);
    if (destinations[i].id == m_destination) selected = int(i);
  }
  // Titles were added in the order of destinations(), so the picked position can be used directly
  // as an index into it.
  auto* picker = new TabStrip(
      titles, selected, [this](int i) { chooseDestination(TranscribeGuide::destinations()[size_t(i)].id); }, where);
  picker->setAccessibleName(qi18n("Where the subtitles go"));
  whereColumn->addWidget(picker, 0, Qt::AlignLeft);
  for (const auto& d : destinations) {
    if (d.id != m_destination) continue;
    auto* steps = new QVBoxLayout;
    steps->setSpacing(8);
    for (size_t i = 0; i < d.steps.size(); ++i) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      auto* number = text(std::to_string(i + 1), Swatch::highlight, Typeface::digits11, where, false);
      // One fixed width for all numbers, aligned right, lets the step texts start at the same
      // place in every row.
      number->setFixedWidth(14);
      number->setAlignment(Qt::AlignRight | Qt::AlignTop);
      row->addWidget(number, 0, Qt::AlignTop);
      row->addWidget(text(d.steps[i], Swatch::ink, Typeface::regular13, where), 1);
      steps->addLayout(row);
    }
    whereColumn->addLayout(steps);
    auto* link = new FlatButton(qs(d.helpTitle + " ") + symbolGlyph("arrow.up.right.square"), Swatch::highlight,
                                Typeface::regular13, where);
    // Read as its words: the arrow after them only shows that it opens the browser.
    link->setAccessibleName(qs(d.helpTitle));
    const std::string url = d.helpURL;
    connect(link, &QAbstractButton::clicked, this, [this, url] {
      if (m_d.openLink) m_d.openLink(url);
    });
    whereColumn->addWidget(link, 0, Qt::AlignLeft);
  }
  column->addWidget(where);
  return tab;
}

// The id is kept in the panel, so the choice survives the rebuild as well as a switch to the other
// tab and back. It is stored unchecked.
void TranscribeGuidePanel::chooseDestination(const std::string& id) {
  m_destination = id;
  refresh();
}

// With `about` set, that transcript goes alone through the same test as the full list, so it
// counts only if it is a finished video. If it is not, or is no longer in the store, the answer is
// nothing and no other video takes its place.
std::optional<Transcript> TranscribeGuidePanel::subtitlesVideo() const {
  if (!m_d.about) return TranscribeGuide::latestFinishedVideo(m_d.store.transcripts());
  const auto shown = m_d.store.transcript(*m_d.about);
  return shown ? TranscribeGuide::latestFinishedVideo({*shown}) : std::nullopt;
}

// With no video to save, an earlier confirmation and the counter stay as they are.
void TranscribeGuidePanel::saveSubtitles() {
  const auto video = subtitlesVideo();
  if (!video) return;
  // A cancelled or failed save takes an earlier confirmation away.
  m_saved = m_d.saveSubtitles ? m_d.saveSubtitles(*video) : std::nullopt;
  // Goes up on each attempt that found a video, also a cancelled one, so it does not count saved
  // files.
  ++m_progressTick;
  // Needed for the confirmation row to appear or vanish, since subtitlesTab() reads m_saved only
  // while it builds.
  refresh();
}

}  // namespace dorvu::ui
