// The speech-model download with its panel, against a file server of ours on 127.0.0.1.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "engines/speech_model.h"
#include "ui/engines/model_download_panel.h"
#include "ui/engines/model_offer_row.h"
#include "ui/kit/theme.h"
#include "eventually.h"

namespace dorvu::ui {
namespace {

namespace fs = std::filesystem;

// Runs a model download end to end against a local HTTP server, then checks the offer row, the
// panel's layout and the status text without any network. The job tests share a fixture whose
// server sends the first half of the body below at once and the rest when a flag is cleared, so a
// test can look at the panel in mid-transfer. Progress and completion arrive while eventually()
// turns the event loop, so checks made straight after a call see the state before any later event.
// The row test replaces the transfer with a stub that it finishes by hand.
const std::string kModel(1'200'000, 'w');

// Writes a picture of the widget only when the environment variable names a folder; otherwise it
// does nothing. The ASSERT_TRUE returns from this helper alone, so after a failed save the calling
// test is marked failed but runs on.
void save(QWidget* view, const QString& name) {
  const QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
  if (dir.isEmpty()) return;
  // Twice the size with a pixel ratio of 2 gives a sharp picture at the same logical size: a 420
  // by 150 panel becomes 840 by 300 pixels.
  QImage image(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  // DrawChildren alone leaves out the widget's own background, so the canvas colour has to be
  // filled in first.
  image.fill(Theme::shared().color(Swatch::canvas));
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_TRUE(image.save(QString::fromUtf8(dir) + "/" + name + ".png"));
}

// A test's job is a local of its body, so it is destroyed before TearDown stops the server it
// talks to.
class DownloadJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.Get("/models/kb-whisper-medium.bin", [this](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again with the new offset until the announced length has been
      // written. Here that makes two calls: offset 0 sends 600,000 bytes, and offset 600,000 sends
      // the other 600,000.
      res.set_content_provider(kModel.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(kModel.data(), kModel.size() / 2);
                                 // Holds the second half back until the test lets it go.
                                 for (int i = 0; i < 300 && hold; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return sink.write(kModel.data() + offset, kModel.size() - offset);
                               });
    });
    // Binding comes before the thread starts, so the port the system picked is already known when
    // options() builds the URL.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // Cleared first, so a provider still in its waiting loop ends promptly; otherwise the join
    // could last as long as the loop, up to 300 × 10 ms = 3 s.
    hold = false;
    m_server.stop();
    // A std::thread destroyed while still joinable ends the program, so the join has to come
    // before the fixture goes.
    m_thread.join();
  }
  // Points the downloader at the local server and the temporary folder. Free space is a fixed
  // answer, 1 TiB by default, so the real disk plays no part, and the load test accepts anything
  // because the body is no real model.
  engines::ModelDownloader::Options options(std::int64_t freeBytes = 1LL << 40) {
    engines::ModelDownloader::Options o;
    o.locations = engines::ModelLocations{dir / "models", {}};
    o.baseURL = "http://127.0.0.1:" + std::to_string(m_port) + "/models/";
    o.freeBytes = [freeBytes](const fs::path&) { return std::optional<std::int64_t>(freeBytes); };
    o.loadTest = [](const fs::path&) -> Result<void> { return {}; };
    o.log = [](LogLevel, const std::string&) {};
    return o;
  }
  // What the status line says (its parts keep their spaces unbroken).
  QString status(ModelDownloadJob& job) {
    // The first label found in the panel is taken as the status line. Without a panel the answer
    // is an empty string, so a wait on the text simply goes on until the panel appears.
    auto* label = job.panel() ? job.panel()->findChild<QLabel*>() : nullptr;
    return label ? label->text().replace(QChar(0x00A0), QLatin1Char(' ')) : QString();
  }

  test::TempDir dir;
  // Atomic because the test's thread writes it while the server's thread reads it.
  std::atomic<bool> hold{false};
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

TEST_F(DownloadJobTest, PanelFollowsTheTransferAndCloses) {
  hold = true;
  ModelDownloadJob job(options());
  // A list rather than one flag, so that a completion called twice would fail the comparison with
  // {true}.
  std::vector<bool> outcomes;
  job.download("kb-medium", false, [&](bool ok) { outcomes.push_back(ok); });
  ASSERT_TRUE(job.panel());
  EXPECT_TRUE(job.panel()->isVisible());
  EXPECT_EQ(job.panel()->windowTitle(), "Dorvu");
  EXPECT_EQ(job.panel()->size(), QSize(420, 150));
  ASSERT_TRUE(eventually([&] { return status(job).startsWith("Downloading model…"); }, 3000));
  save(job.panel(), "model-download-panel");
  hold = false;
  ASSERT_TRUE(eventually([&] { return status(job) == QString("Download complete!"); }, 5000)) << "status(job)";
  EXPECT_TRUE(outcomes.empty());  // the completion waits for the panel's half second
  ASSERT_TRUE(eventually([&] { return outcomes == std::vector<bool>{true}; }, 3000)) << "outcomes";
  EXPECT_FALSE(job.panel()->isVisible());
  std::ifstream in(dir / "models" / "kb-whisper-medium.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kModel);
}

TEST_F(DownloadJobTest, CancelShowsCancellingThenCancelled) {
  hold = true;
  ModelDownloadJob job(options());
  std::vector<bool> outcomes;
  job.download("kb-medium", false, [&](bool ok) { outcomes.push_back(ok); });
  ASSERT_TRUE(eventually([&] { return status(job).startsWith("Downloading model…"); }, 3000));
  // The click runs its handlers before it returns, and the next check comes before the event loop
  // turns again, so the short-lived text can be seen.
  for (auto* b : job.panel()->findChildren<QAbstractButton*>())
    if (b->text() == "Cancel download") b->click();
  EXPECT_EQ(status(job), "Cancelling…");
  ASSERT_TRUE(eventually([&] { return status(job) == QString("Download cancelled."); }, 5000)) << "status(job)";
  ASSERT_TRUE(eventually([&] { return outcomes == std::vector<bool>{false}; }, 3000)) << "outcomes";
  EXPECT_FALSE(fs::exists(dir / "models" / "kb-whisper-medium.bin"));
}

// A stop from outside the panel (another model chosen, a hand-over) never says "Cancelling…":
// the line keeps the progress until the transfer ends as cancelled.
TEST_F(DownloadJobTest, OutsideStopSkipsCancelling) {
  hold = true;
  ModelDownloadJob job(options());
  std::vector<bool> outcomes;
  job.download("kb-medium", false, [&](bool ok) { outcomes.push_back(ok); });
  ASSERT_TRUE(eventually([&] { return status(job).startsWith("Downloading model…"); }, 3000));
  // The transfer is still held at half here, so it cannot finish first and turn the cancel into a
  // success.
  job.cancel();
  EXPECT_TRUE(status(job).startsWith("Downloading model…")) << status(job).toStdString();
  ASSERT_TRUE(eventually([&] { return status(job) == QString("Download cancelled."); }, 5000)) << "status(job)";
  ASSERT_TRUE(eventually([&] { return outcomes == std::vector<bool>{false}; }, 3000)) << "outcomes";
  EXPECT_FALSE(fs::exists(dir / "models" / "kb-whisper-medium.bin"));
}

TEST_F(DownloadJobTest, RefusalAlertsOnlyWhenVisible) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "visible");
    // 1,000 free bytes are too few for the model, so the download is refused in both passes. Each
    // pass has its own job and lists, so nothing carries over.
    ModelDownloadJob job(options(1000));
    std::vector<std::string> alerts;
    job.alert = [&](const std::string& title, const std::string& message) { alerts.push_back(title + ": " + message); };
    std::vector<bool> outcomes;
    job.download("kb-medium", silent, [&](bool ok) { outcomes.push_back(ok); });
    EXPECT_FALSE(job.panel()) << "the panel came up before the disk was found full";
    ASSERT_TRUE(eventually([&] { return outcomes == std::vector<bool>{false}; }, 3000)) << "outcomes";
    EXPECT_FALSE(job.panel()) << "the panel came up before the disk was found full";
    EXPECT_EQ(alerts.size(), silent ? 0u : 1u);
    if (!alerts.empty()) {
      // rfind with position 0 tests for a prefix; the sizes that follow in the message are left
      // open.
      EXPECT_EQ(alerts[0].rfind("Not enough space: Not enough free space: the model needs", 0), 0u);
    }
    EXPECT_TRUE(!job.panel() || !job.panel()->isVisible());
  }
}

TEST_F(DownloadJobTest, SilentUntilAskedAgain) {
  hold = true;
  ModelDownloadJob job(options());
  std::vector<bool> outcomes;
  job.download("kb-medium", true, [&](bool ok) { outcomes.push_back(ok); });
  // Turns the event loop for a while, so a panel that was wrongly queued would have the chance to
  // appear.
  QTest::qWait(100);
  EXPECT_FALSE(job.panel());
  job.showPanelIfSilent();
  ASSERT_TRUE(job.panel());
  EXPECT_TRUE(job.panel()->isVisible());
  hold = false;
  ASSERT_TRUE(eventually([&] { return outcomes == std::vector<bool>{true}; }, 5000)) << "outcomes";
  // Installed now: a second download answers at once, without a panel or a request.
  ModelDownloadJob again(options());
  again.download("kb-medium", false, [&](bool ok) { outcomes.push_back(ok); });
  EXPECT_FALSE(again.panel());
  ASSERT_TRUE(eventually([&] { return outcomes == std::vector<bool>{true, true}; }, 3000)) << "outcomes";
}

// Keeps the completion instead of transferring anything, so the test decides when the download
// ends and how.
struct StubDownload : engines::ModelFetcher::Download {
  void start(const std::string&, bool, std::function<void(bool)> d) override { done = std::move(d); }
  void showPanelIfSilent() override {}
  void stop() override {}
  bool transferDone() const override { return false; }
  std::function<void(bool)> done;
};

TEST(ModelOfferRowTest, OffersTheModelAndFollowsItsDownload) {
  // A plain pointer to an object handed over to the fetcher; it stays null until makeDownload has
  // been called, which the check after the click relies on.
  StubDownload* running = nullptr;
  engines::ModelFetcher::Services services;
  services.makeDownload = [&](const std::string& hint) {
    EXPECT_EQ(hint, ModelOfferRow::kHint.str());
    auto d = std::make_unique<StubDownload>();
    running = d.get();
    return d;
  };
  std::set<std::string> installed;
  services.isInstalled = [&](std::string_view id) { return installed.count(std::string(id)) > 0; };
  engines::ModelFetcher fetcher(services);

  // Declared after the fetcher and so destroyed before it, together with the rows that refer to
  // that fetcher.
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* row = new ModelOfferRow(
      "sv", fetcher, [] { return std::string("revovuvavo"); }, services.isInstalled, {}, &page);
  layout->addWidget(row);
  // A second row for the same language, as the Transcribe and the Speech Models pages show one
  // each: both follow the download without being told to.
  auto* other = new ModelOfferRow(
      "sv", fetcher, [] { return std::string("revovuvavo"); }, services.isInstalled, {}, &page);
  layout->addWidget(other);
  page.resize(520, 60);
  page.show();
  QApplication::processEvents();
  const std::string name = engines::WhisperModel::find("revovuvavo")->shortName();
  EXPECT_TRUE(row->isVisible());
  EXPECT_EQ(row->content().text, "Svenska needs its own speech model.");
  QAbstractButton* download = nullptr;
  for (auto* b : row->findChildren<QAbstractButton*>()) download = b;
  ASSERT_TRUE(download);
  EXPECT_EQ(download->text().toStdString(), "Download " + name + " (619 MB)");
  save(&page, "model-offer-row");

  download->click();
  ASSERT_TRUE(running);
  EXPECT_EQ(fetcher.downloading(), std::set<std::string>{"revovuvavo"});
  EXPECT_EQ(row->content().text, "Downloading " + name + " for Svenska…");
  EXPECT_TRUE(row->findChildren<QAbstractButton*>().empty());
  EXPECT_EQ(other->content().text, row->content().text);
  QApplication::processEvents();  // the pressed button goes once its press is over
  delete other;                   // a row that went is told nothing more

  // The set changes before the completion runs, so a row that asks isInstalled in answer to it
  // already gets true.
  installed.insert("revovuvavo");
  running->done(true);
  EXPECT_FALSE(row->isVisible());  // served now: nothing to offer
}

// Every line of the panel shows whole, the longest a download writes among them: the largest
// model of the catalogue at a crawl, with hundreds of minutes left.
TEST(DownloadPanelTest, TheLongestStatusLineShowsWhole) {
  std::int64_t largest = 0;
  std::string name;
  for (const auto& m : engines::WhisperModel::catalogue())
    if (m.downloadBytes() > largest) largest = m.downloadBytes(), name = m.label;
  ASSERT_GT(largest, 1'000'000'000);
  DownloadPanelModel model(name, DownloadPanelModel::kDefaultHint.str());
  ModelDownloadPanel panel({});
  // A tenth written at 100,000 bytes a second. For a model of 3,000,000,000 bytes that is
  // 300,000,000 in 3,000 s, with 27,000 s or 450 minutes to go.
  const std::int64_t written = largest / 10;
  // 0.1 MB/s
  model.progress(written, largest, static_cast<double>(written) / 100'000);
  const std::string line = model.content().status;
  // Makes sure the time left is part of the line; without it the measurement below would pass on a
  // shorter text.
  ASSERT_NE(line.find("m left"), std::string::npos) << line;
  panel.show(model.content());
  for (auto* label : panel.findChildren<QLabel*>()) {
    SCOPED_TRACE(label->text().toStdString());
    const QRect room = label->contentsRect();
    // Lays the text out in the label's own room: with word wrap a text that is too long grows in
    // height, without it in width, so both are compared.
    const QRect needed = label->fontMetrics().boundingRect(
        room, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
  }
  EXPECT_EQ(panel.findChild<QLabel*>()->text().replace(QChar(0x00A0), QLatin1Char(' ')).toStdString(), line);
  save(&panel, "model-download-panel-long");
}

TEST(DownloadPanelModelTest, StatusThroughOneDownload) {
  DownloadPanelModel m("KB medium: more accurate on dialects", DownloadPanelModel::kDefaultHint.str());
  EXPECT_EQ(m.content().status, "Downloading KB medium: more accurate on dialects...");
  EXPECT_EQ(m.content().hint, "Tip: Raw mode works while this finishes. No model needed.");
  // Megabytes are counted in millions here: 300,000,000 of 600,000,000 bytes reads as 300 / 600 MB
  // and gives the fraction 0.5.
  m.progress(300'000'000, 600'000'000, 0.5);
  EXPECT_DOUBLE_EQ(m.content().fraction, 0.5);
  EXPECT_EQ(m.content().status, "Downloading model… 300 / 600 MB");
  m.preparing();
  EXPECT_TRUE(m.content().indeterminate);
  EXPECT_EQ(m.content().status, "Preparing the model for this computer…");
  EXPECT_EQ(m.failed("The installer stopped."), 2.0);
  EXPECT_EQ(m.content().status, "Download failed: The installer stopped.");
  EXPECT_FALSE(m.content().cancellable);
  m.progress(1, 2, 3);  // a late callback changes nothing once it ended
  EXPECT_EQ(m.content().status, "Download failed: The installer stopped.");
  // Needs a new model, since the one above has already ended as failed and ignores later calls
  // such as progress.
  DownloadPanelModel c("x", "");
  EXPECT_EQ(c.cancelled(), 0.3);
  EXPECT_EQ(DownloadPanelModel("x", "").done(), 0.5);
}

}  // namespace
}  // namespace dorvu::ui
