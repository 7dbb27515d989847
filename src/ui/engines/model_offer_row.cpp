/*
 * Offers a language's speech model in a row of text with an optional button, and adapts download
 * jobs to the interface the model fetcher uses. A press on the button starts a fetch; the
 * fetcher's change notice then brings the row back to refresh(), which works out the content anew
 * from the language, the installed models and the running downloads.
 */
#include "ui/engines/model_offer_row.h"

#include <QHBoxLayout>
#include <QPointer>

#include "ui/engines/model_download_panel.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

// Forwards the fetcher's calls to a job it owns, so destroying this object destroys the job and
// cancels its transfer.
class JobDownload : public engines::ModelFetcher::Download {
 public:
  JobDownload(engines::ModelDownloader::Options options, const std::string& hint) : m_job(std::move(options), hint) {}
  void start(const std::string& id, bool silent, std::function<void(bool)> done) override {
    m_job.download(id, silent, std::move(done));
  }
  void showPanelIfSilent() override { m_job.showPanelIfSilent(); }
  void stop() override { m_job.cancel(); }
  bool transferDone() const override { return m_job.transferDone(); }

 private:
  ModelDownloadJob m_job;
};

}  // namespace

std::function<std::unique_ptr<engines::ModelFetcher::Download>(const std::string&)> jobDownloads(
    std::function<engines::ModelDownloader::Options()> options) {
  // The options function is asked again for each download, so each job starts with the values that
  // hold at that moment.
  return [options = std::move(options)](const std::string& hint) {
    return std::make_unique<JobDownload>(options(), hint);
  };
}

ModelOfferRow::ModelOfferRow(std::string language, engines::ModelFetcher& fetcher,
                             std::function<std::string()> preferredModel,
                             std::function<bool(std::string_view)> isInstalled,
                             std::function<std::optional<std::string>()> dictationDownload, QWidget* parent)
    : QWidget(parent),
      m_language(std::move(language)),
      m_fetcher(fetcher),
      m_preferred(std::move(preferredModel)),
      m_isInstalled(std::move(isInstalled)),
      m_dictationDownload(std::move(dictationDownload)) {
  m_layout = new QHBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(8);
  m_text = new Label({}, Swatch::inkSecondary, Typeface::regular13, this);
  m_text->setWordWrap(true);
  m_layout->addWidget(m_text, 1);
  // The fetcher is held by reference and must outlive the row. The guard covers the other
  // direction, a notice that comes after the row is gone.
  QPointer<ModelOfferRow> self(this);
  m_downloadsWatch = m_fetcher.observeDownloading([self] {
    if (self) self->refresh();
  });
  refresh();
}

void ModelOfferRow::refresh() {
  const auto offer = engines::ModelOffer::forLanguage(m_language, m_preferred(), m_isInstalled);
  const auto* download = std::get_if<engines::ModelOffer::Download>(&offer);
  // Dictation may be downloading the same model outside the fetcher, and that counts as busy too.
  // A download of another model does not.
  const bool busy = download && (m_fetcher.downloading().count(download->modelId) ||
                                 (m_dictationDownload && m_dictationDownload() == download->modelId));
  auto content = engines::offerRowContent(m_language, m_preferred(), m_isInstalled, busy);
  // Unchanged content keeps its widgets, unless a button is wanted and none has been built yet.
  if (content == m_content && (m_button || !content.button)) return;
  m_content = std::move(content);
  // Without a parent, show() would open the row as a window of its own.
  if (!m_content.shown) hide();
  else if (parentWidget()) show();
  m_text->setText(QString::fromStdString(m_content.text));
  // The button may be the one whose press started the download being told of now.
  if (m_button) {
    // Leaves the row at once, while the deletion waits for the event loop, because its clicked
    // signal may still be running.
    m_button->hide();
    m_button->setParent(nullptr);
    m_button->deleteLater();
  }
  m_button = nullptr;
  if (m_content.button) {
    auto* b = new KitButton(QString::fromStdString(*m_content.button), KitButton::Kind::Secondary, true, this);
    // Copied, since a refresh during the fetch can replace m_content.
    const std::string id = m_content.modelId;
    // The completion is empty because the fetcher's notice already redraws the row.
    connect(b, &QAbstractButton::clicked, this, [this, id] { m_fetcher.fetch(id, kHint.str(), false, [](bool) {}); });
    m_layout->addWidget(b);
    m_button = b;
  }
}

}  // namespace dorvu::ui
