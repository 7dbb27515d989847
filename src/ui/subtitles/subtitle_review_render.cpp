#include "ui/subtitles/subtitle_review_render.h"

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/crypto/aes_gcm.h"
#include "platform/json_depth.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_flow_model.h"
#include "ui/kit/theme.h"
#include "ui/render/render_snapshot.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/subtitle_flow_steps.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page.h"
#include "ui/subtitles/uncertain_rows.h"

#ifndef DORVU_SUBTITLE_FIXTURES
#define DORVU_SUBTITLE_FIXTURES ""
#endif

namespace dorvu::ui::subtitles {

namespace fs = std::filesystem;
using namespace dorvu::subtitles;

namespace {

// A queue that never works: the pictures show stored transcripts only.
class IdleWork final : public TranscriptionWork {
 public:
  std::optional<Uuid> current() const override { return std::nullopt; }
  QueueStage stage() const override { return {}; }
  std::optional<std::string> pausedReason() const override { return std::nullopt; }
  bool waitingForRecording() const override { return false; }
  void cancel(const Uuid&) override {}
  std::optional<std::string> modelID(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> modelName(const std::string&) const override { return std::nullopt; }
  Intake add(const fs::path&, const std::string&, const std::vector<std::string>&) override { return {}; }
  int addObserver(std::function<void()>) override { return 0; }
  void removeObserver(int) override {}
};

// A translator that translates nothing.
class NoTranslator final : public SubtitleTranslator {
 public:
  std::map<Uuid, Progress> running() const override { return {}; }
  std::optional<std::vector<size_t>> flagged(const std::string&) const override { return std::nullopt; }
  std::string key(const Transcript& t, const std::vector<SubtitleBuilder::Cue>&, const std::string& l) const override {
    return t.id.str() + "|" + l;
  }
  std::optional<std::vector<SubtitleBuilder::Cue>> finished(const Transcript&, const std::string&) const override {
    return std::nullopt;
  }
  int parts(const std::vector<SubtitleBuilder::Cue>&) const override { return 0; }
  void translate(const Transcript&, const std::string&, const std::string&, Completion) override {}
  void stop(const Uuid&) override {}
  int addObserver(std::function<void()>) override { return 0; }
  void removeObserver(int) override {}
};

// A still of a film for the player box: an evening sky over a runway.
QImage still() {
  QImage image(1280, 720, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, 720);
  sky.setColorAt(0, QColor(0x24, 0x3B, 0x55));
  sky.setColorAt(0.62, QColor(0xD9, 0x8C, 0x5F));
  sky.setColorAt(0.63, QColor(0x3A, 0x3A, 0x40));
  sky.setColorAt(1, QColor(0x22, 0x22, 0x26));
  p.fillRect(image.rect(), sky);
  p.setPen(QPen(QColor(0xF0, 0xE6, 0xC8), 6, Qt::DashLine));
  p.drawLine(640, 460, 640, 720);
  return image;
}

void write(QWidget* view, const QSize& size, const fs::path& file) {
  view->resize(size);
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  view->resize(size);
  QApplication::processEvents();
  QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Theme::shared().color(FlowColor::pageBackground));
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.end();
  image.save(QString::fromStdString(file.string()));  // a failed write is left as it is
  view->hide();
}

// The review step of one sample, as the wizard shows it once the film is written out.
void drawReview(const Transcript& sample, TranscriptStore& store, Executor& main, Executor& background,
                const QSize& size, const fs::path& file) {
  IdleWork work;
  NoTranslator translator;
  SubtitleFlowModel::Services services{main, background, store, work, translator};
  SubtitleFlowModel model(services, sample.language);
  model.choices.file = fs::path(sample.source.file ? sample.source.file->path : std::string());
  model.transcriptID = sample.id;
  model.step = SubtitleFlow::Step::Review;
  SubtitleFlowReviewStep::Options options;
  options.still = still();
  // A moment with a subtitle on screen, and the first place opened.
  const auto cues = model.cues(sample.language);
  options.startAt = cues.size() > 1 ? cues[1].start + 0.5 : 0;
  if (!model.reviewPlaces().empty()) options.place = 0;
  SubtitleFlowReviewStep step(model, options);
  write(&step, size, file);
}

}  // namespace

fs::path subtitleFixtureFolder() { return fs::path(DORVU_SUBTITLE_FIXTURES).lexically_normal(); }

std::optional<Transcript> loadSubtitleFixture(const std::string& language, TimingQuality timing,
                                              const std::string& model, const fs::path& from, TranscriptStore& store) {
  std::ifstream in(from / (language + ".words.json"), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto json = parseUntrustedJson(text.str());
  if (!json.is_array()) return std::nullopt;
  Transcript t;
  t.title = "Kundfilm Nordvik Logistik (" + language + ").mov";
  t.createdAt = Date::now();
  t.source.file = TranscriptSource::File{"/tmp/Kundfilm.mov", std::nullopt, true};
  t.duration = 77;
  t.language = language;
  t.modelID = model;
  t.timing = timing;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  t.titleSource = TitleSource::Automatic;
  for (const auto& paragraph : json) {
    if (!paragraph.is_array()) return std::nullopt;
    std::vector<TimedWord> words;
    for (const auto& w : paragraph) {
      auto word = timedWordFromJson(w);
      if (!word) return std::nullopt;
      words.push_back(std::move(*word));
    }
    t.paragraphs.push_back(Transcript::Paragraph::fromWords(std::move(words), std::nullopt));
  }
  store.save(t);
  return t;
}

int renderSubtitleReview(const fs::path& requested, std::ostream& err, const fs::path& fixtures) {
  DorvuLogger::isQuiet = true;
  const std::unique_ptr<QApplication> app = render::offscreenApplication();
  Theme::shared().loadFonts();
  std::error_code ec;
  const fs::path folder = fs::absolute(requested, ec).lexically_normal();
  fs::create_directories(folder, ec);
  const fs::path samples = fixtures.empty() ? subtitleFixtureFolder() : fixtures;

  auto key = crypto::makeRandomKey();
  const crypto::SymmetricKey runKey = key ? *key : crypto::SymmetricKey{};
  const fs::path temporary = fs::temp_directory_path(ec) / ("dorvu-render-" + Uuid::random().str());
  ManualQueue main;
  ManualQueue background;
  {
    TranscriptStore store(
        TranscriptStore::Deps{main, temporary, [runKey] { return std::optional(runKey); }, DorvuLogger::shared()},
        true);
    const auto sv = loadSubtitleFixture("sv", TimingQuality::Exact, "revovuvavo", samples, store);
    const auto no = loadSubtitleFixture("no", TimingQuality::Approximate, "nb-small", samples, store);
    main.drain();
    const Appearance before = Theme::shared().appearance();
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      Theme::shared().setAppearance(appearance);
      const std::string look = appearance == Appearance::Light ? "light" : "dark";
      if (sv) {
        drawReview(*sv, store, main, background, {820, 640}, folder / ("review-sv-" + look + ".png"));
        // A copy whose first paragraph is kept; it is stored under an id of its own, so the
        // sample itself keeps no choice.
        Transcript kept = *sv;
        kept.id = Uuid::random();
        if (!kept.paragraphs.empty())
          TranscriptEdits::setSubtitleChoice(kept, SubtitleChoice::Keep, kept.paragraphs.front().id);
        store.save(kept);
        drawReview(kept, store, main, background, {820, 420}, folder / ("review-sv-kept-" + look + ".png"));
        store.remove(kept.id);
      }
      if (no) drawReview(*no, store, main, background, {820, 520}, folder / ("review-no-" + look + ".png"));
      {
        QWidget card;
        auto* layout = new QVBoxLayout(&card);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* fix = new UncertainWordFix("Nordvik Logistik", true, true, {}, {}, {}, &card);
        fix->prepare();  // as it is when it comes on screen
        layout->addWidget(fix);
        card.setAutoFillBackground(true);
        QPalette palette = card.palette();
        palette.setColor(QPalette::Window, Theme::shared().color(FlowColor::cardBackground));
        card.setPalette(palette);
        write(&card, card.sizeHint(), folder / ("word-fix-" + look + ".png"));
      }
      {
        QWidget margin;
        auto* layout = new QVBoxLayout(&margin);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* row = new UncertainPassageRow(true, {}, {}, {}, &margin);
        row->setFixedWidth(680);
        layout->addWidget(row);
        write(&margin, margin.sizeHint(), folder / ("passage-" + look + ".png"));
      }
      main.drain();
    }
    Theme::shared().setAppearance(before);
    main.drain();
    store.drained().wait();
  }
  main.drain();
  err << "rendered to " << folder.string() << "\n";
  return 0;
}

}  // namespace dorvu::ui::subtitles
