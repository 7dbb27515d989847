/*
 * Runs a model download on a detached thread and shows its state in a small floating panel. The
 * thread never touches the job directly: it posts progress, refusal and result steps to the
 * interface thread, where the job updates its display model and hands the content to the panel.
 * Because of that, the display model, the panel and the job's flags need no locks. A job that is
 * still alive when the result arrives goes through finish(), which keeps the last line up for the
 * time that ending asked for, then hides the panel and calls the completion.
 */
#include "ui/engines/model_download_panel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <thread>

#include "engines/model_download_address.h"
#include "engines/speech_model.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- What the panel shows ----

DownloadPanelModel::DownloadPanelModel(const std::string& modelLabel, std::string hint) {
  // TRANSLATORS: %1 is the speech model's name.
  m_content.status = i18nc("Download panel", "Downloading %1...", modelLabel);
  m_content.hint = std::move(hint);
}

// A total below 1 counts as unknown and gives an empty bar instead of a division by zero. With 250
// of 1000 bytes the fraction is 0.25; more bytes than expected are held at 1.
void DownloadPanelModel::progress(std::int64_t written, std::int64_t expected, double secondsSinceFirstBytes) {
  if (m_ended) return;
  m_content.fraction =
      expected >= 1 ? std::clamp(static_cast<double>(written) / static_cast<double>(expected), 0.0, 1.0) : 0.0;
  m_content.status = engines::downloadStatusLine(written, expected, secondsSinceFirstBytes);
}

void DownloadPanelModel::preparing() {
  // Steps queued behind an ending must not overwrite its closing line, so the non-ending updates
  // all check m_ended first.
  if (m_ended) return;
  m_content.status = i18nc("Download panel", "Preparing the model for this computer…");
  // Stays set until one of the endings clears it; a later progress call changes the fraction but
  // not the busy bar.
  m_content.indeterminate = true;
}

void DownloadPanelModel::cancelling() {
  if (m_ended) return;
  m_content.status = i18nc("Download panel", "Cancelling…");
  m_content.cancellable = false;
}

double DownloadPanelModel::done() {
  m_ended = true;
  m_content.status = i18nc("Download panel", "Download complete!");
  m_content.fraction = 1;
  m_content.indeterminate = false;
  m_content.cancellable = false;
  return 0.5;
}

// The fraction is left alone, so the bar stands where the transfer broke off while the reason is
// read for two seconds.
double DownloadPanelModel::failed(const std::string& reason) {
  m_ended = true;
  // TRANSLATORS: %1 is why the download failed.
  m_content.status = i18nc("Download panel", "Download failed: %1", reason);
  m_content.indeterminate = false;
  m_content.cancellable = false;
  return 2.0;
}

double DownloadPanelModel::cancelled() {
  m_ended = true;
  m_content.status = i18nc("Download panel", "Download cancelled.");
  m_content.indeterminate = false;
  m_content.cancellable = false;
  return 0.3;
}

// ---- The panel ----

ModelDownloadPanel::ModelDownloadPanel(std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_onCancel(std::move(onCancel)) {
  setWindowTitle("Dorvu");
  setFixedSize(420, 150);
  setObjectName("app.dorvu.model-download");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::shared().color(Swatch::raised));
  setPalette(pal);
  // Two lines of room, the text standing on the bar: a slow download's line ("… MB/s  ·  ~307m
  // left") is longer than the panel is wide.
  m_status = new Label({}, Swatch::ink, Typeface::medium13, this);
  m_status->setGeometry(20, 8, 380, 38);
  m_status->setWordWrap(true);
  m_status->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  m_bar = new QProgressBar(this);
  m_bar->setGeometry(20, 50, 380, 20);
  m_bar->setTextVisible(false);
  m_bar->setRange(0, 1000);
  QPalette barPalette = m_bar->palette();
  barPalette.setColor(QPalette::Highlight, Theme::shared().color(Swatch::accent));
  m_bar->setPalette(barPalette);
  m_hint = new Label({}, Swatch::inkSecondary, FontToken{11, FontWeight::Regular}, this);
  m_hint->setGeometry(20, 78, 380, 30);
  m_hint->setWordWrap(true);
  m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* cancel = new KitButton(qi18nc("Download panel", "Cancel download"), KitButton::Kind::Secondary, true, this);
  cancel->setFixedSize(140, 24);
  cancel->move(260, 116);
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (m_onCancel) m_onCancel();
  });
  m_cancel = cancel;
}

// Hides QWidget::show() on purpose: every update comes through here, and the first one also opens
// the window.
void ModelDownloadPanel::show(const DownloadPanelModel::Content& c) {
  // A line of parts wraps only between them, so that "1081 MB" or "~307m left" stays whole.
  const QString separator = QStringLiteral("  \u00B7  ");
  // "1081 MB  ·  ~307m left" splits into two parts whose inner spaces become non-breaking, so the
  // line can only wrap at the separator. A status without a separator is one part and keeps its
  // ordinary spaces, so a long failure reason still wraps between words.
  QStringList parts = qs(c.status).split(separator);
  if (parts.size() > 1)
    for (QString& part : parts) part.replace(QLatin1Char(' '), QChar(0x00A0));
  m_status->setText(parts.join(separator));
  m_hint->setText(qs(c.hint));
  if (c.indeterminate) {
    m_bar->setRange(0, 0);  // Qt's busy bar
  } else {
    // The range has to come back from 0..0 before the value is set, or the bar would stay busy. A
    // fraction of 0.25 then stands at 250.
    m_bar->setRange(0, 1000);
    m_bar->setValue(static_cast<int>(c.fraction * 1000));
  }
  m_cancel->setEnabled(c.cancellable);
  // Placed and raised only when it appears, so later progress neither moves a panel the user has
  // dragged nor takes the focus again.
  if (!isVisible()) {
    // Centred on the screen, in front, like any question the program asks.
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QWidget::show();
    raise();
    activateWindow();
  }
}

// ---- One download ----

ModelDownloadJob::ModelDownloadJob(engines::ModelDownloader::Options options, std::string hint, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_hint(std::move(hint)) {}

ModelDownloadJob::~ModelDownloadJob() {
  // The transfer stops soon after; its results find no job and are dropped.
  if (m_downloader) m_downloader->cancel();
  // The panel has no parent and its button calls back into this job, so it must go with the job.
  if (m_panel) delete m_panel;
}

void ModelDownloadJob::download(const std::string& modelId, bool silent, std::function<void(bool)> completion) {
  // m_model is never reset, so it also marks a finished job as used; a second call returns without
  // calling its completion.
  if (m_model) return;  // one download per job
  m_modelId = modelId;
  m_silent = silent;
  m_completion = std::move(completion);
  m_running = true;
  const auto model = engines::WhisperModel::find(modelId);
  m_model = std::make_unique<DownloadPanelModel>(model ? model->label : modelId, m_hint);

  // The queued step runs on the application object's thread and looks at the pointer only there. A
  // job destroyed in the meantime leaves it null, and the step does nothing.
  QPointer<ModelDownloadJob> self(this);
  auto post = [self](std::function<void(ModelDownloadJob&)> step) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, step = std::move(step)] {
          if (self) step(*self);
        },
        Qt::QueuedConnection);
  };
  // The callbacks go on a copy; m_options stays whole and is still read below after this copy has
  // been set up.
  auto options = m_options;
  options.onProgress = [post](std::int64_t w, std::int64_t e) {
    post([w, e](ModelDownloadJob& j) { j.onProgress(w, e); });
  };
  options.onAccepted = [post] { post([](ModelDownloadJob& j) { j.m_transferDone = true; }); };
  options.onPreparing = [post] {
    post([](ModelDownloadJob& j) {
      j.m_model->preparing();
      j.refresh();
    });
  };
  // Shared with the thread, which reads it once download() has returned, to tell a refusal from an
  // ordinary failure.
  auto refused = std::make_shared<std::atomic<bool>>(false);
  options.onRefused = [post, refused](const std::string& reason) {
    *refused = true;
    post([reason](ModelDownloadJob& j) {
      // Refused before any transfer: no panel stays, and only a visible download alerts.
      if (j.m_panel) j.m_panel->hide();
      if (j.m_silent) return;
      const std::string title = i18nc("Alert title", "Not enough space");
      if (j.alert) j.alert(title, reason);
      else QMessageBox::warning(nullptr, qs(title), qs(reason));
    });
  };

  // Present already, or without an address: answered at once, without a panel; a disk without
  // room for it is told in the alert alone, with no panel shown first.
  const bool present = m_options.locations.isInstalled(modelId);
  const bool addressed = engines::modelDownloadURL(modelId, m_options.baseURL).has_value();
  m_downloader = std::make_shared<engines::ModelDownloader>(std::move(options));
  // Shown before the thread starts, so the panel is up while the connection is still being made.
  if (!m_silent && !present && addressed && !m_downloader->spaceRefusal(modelId)) refresh();

  // The thread holds its own share of the downloader, so a job destroyed during the transfer does
  // not take the downloader away under it.
  std::thread([downloader = m_downloader, id = modelId, post, refused, quick = present || !addressed] {
    auto result = downloader->download(id);
    const bool wasRefused = *refused;
    post([result = std::move(result), wasRefused, quick](ModelDownloadJob& j) {
      // done(), cancelled() and failed() run before finish() is entered, so its refresh already
      // draws the closing line. Quick and refused endings skip them and close without a delay.
      if (result) return j.finish(true, quick ? 0 : j.m_model->done());
      if (quick || wasRefused) return j.finish(false, 0);
      if (result.error().is(engines::DownloadError::Cancelled)) return j.finish(false, j.m_model->cancelled());
      j.finish(false, j.m_model->failed(result.error().message));
    });
  }).detach();
}

void ModelDownloadJob::onProgress(std::int64_t written, std::int64_t expected) {
  const auto now = std::chrono::steady_clock::now();
  // The clock starts at the first report, which therefore passes 0 seconds; time spent connecting
  // does not lower the measured speed.
  if (!m_firstBytes) m_firstBytes = now;
  m_model->progress(written, expected, std::chrono::duration<double>(now - *m_firstBytes).count());
  refresh();
}

void ModelDownloadJob::refresh() {
  if (m_silent || !m_model) return;
  if (!m_panel) m_panel = new ModelDownloadPanel([this] { cancelTapped(); });
  m_panel->show(m_model->content());
}

// The model was kept up to date while silent, so the panel opens at the current progress. Clearing
// m_silent also lets a later refusal alert.
void ModelDownloadJob::showPanelIfSilent() {
  if (!m_silent || !m_running || m_panel) return;
  m_silent = false;
  refresh();
}

// Returns true only for the call that really asked for the stop. m_running stays true until the
// thread reports back through finish().
bool ModelDownloadJob::stop() {
  if (!m_running || m_cancelled) return false;
  m_cancelled = true;
  m_downloader->cancel();
  return true;
}

// Only the user's own press says "Cancelling…"; a stop from elsewhere leaves the line as it was
// until the transfer reports its end.
void ModelDownloadJob::cancelTapped() {
  if (!stop()) return;
  m_model->cancelling();
  refresh();
}

void ModelDownloadJob::cancel() { stop(); }

void ModelDownloadJob::finish(bool ok, double closeAfter) {
  m_running = false;
  // Refreshing a hidden panel would open it again, for instance after a refusal has just hidden
  // it.
  if (m_panel && m_panel->isVisible()) refresh();
  // 0.5 becomes 500 ms, and 0 still waits for the next turn of the event loop. The completion is
  // taken out of the member before it is called, so it cannot run twice; if the job is destroyed
  // first, the timer is dropped with it.
  QTimer::singleShot(static_cast<int>(closeAfter * 1000), this, [this, ok] {
    if (m_panel) m_panel->hide();
    if (auto completion = std::exchange(m_completion, nullptr)) completion(ok);
  });
}

}  // namespace dorvu::ui
