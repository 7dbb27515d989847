/*
 * Shows the picker for the folder that gets a copy of every transcript, and a status line under it
 * for the pass that brings the copies up to date. A choice in the picker goes through
 * folderChosen, which stores the folder and then starts the sync; its two callbacks feed the
 * status line. The sync can outlast the widget, so both check the alive token before they touch
 * it. Changes made elsewhere reach the picker through refresh.
 */
#include "ui/settings/every_transcript_setting.h"

#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"
#include "ui/projects/project_sheet.h"

namespace dorvu::ui {

std::string EveryTranscriptSyncLine::progress(size_t done, size_t total) {
  // TRANSLATORS: %1 copies of %2 are written so far.
  return i18nc("Settings", "Bringing the copies up to date\u2026 %1 of %2", done, total);
}

std::optional<std::string> EveryTranscriptSyncLine::outcome(const ProjectExporter::SyncReport& report) {
  // Tested before the failures, so a missing folder gets its own sentence whatever else the report
  // lists.
  if (report.everyFolderMissing) return i18nc("Settings", "The folder isn't there, so no copies were written.");
  if (report.failures.empty()) return std::nullopt;
  // The count that picks singular or plural is the planned total, not the failed one: 1 failure
  // among 3 reads "1 of 3 copies". A first failure exists, since an empty list has returned above.
  const size_t failed = report.failures.size();
  // TRANSLATORS: %1 of %2 copies failed; %3 is the first failure's reason.
  return i18ncp("Settings", "Couldn't write %1 of %2 copy: %3", "Couldn't write %1 of %2 copies: %3",
                int64_t(report.planned), failed, report.planned, report.failures.front());
}

EveryTranscriptSetting::EveryTranscriptSetting(Services services, std::optional<transcripts::CloudDestination> picked,
                                               QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
  setObjectName(QStringLiteral("everyTranscriptSetting"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new Label(qi18n(kHeading), Swatch::ink, Typeface::medium13, this));
  auto* explanation = new Label(qi18n(kExplanation), Swatch::inkSecondary, Typeface::digits12, this);
  explanation->setWordWrap(true);
  texts->addWidget(explanation);
  column->addLayout(texts);

  DestinationPickerModel::Host host;
  host.folder = m_s.folder ? m_s.folder() : std::nullopt;
  host.picked = std::move(picked);
  // m_missing has to match what the picker was last given, because refresh compares against it.
  host.missing = m_missing = m_s.missing && m_s.missing();
  // Only the folder is passed on; the cloud destination that comes with it is not used.
  m_picker = new DestinationPicker(
      DestinationPickerModel(host, m_s.clouds, m_s.openPanel, m_s.canWrite, m_s.home),
      [this](const std::optional<std::string>& folder, const std::optional<transcripts::CloudDestination>&) {
        folderChosen(folder);
      },
      this);
  column->addWidget(m_picker);
  m_status = new Label({}, Swatch::inkSecondary, Typeface::digits12, this);
  m_status->setObjectName(QStringLiteral("everyTranscriptStatus"));
  m_status->setWordWrap(true);
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_status->hide();
  column->addWidget(m_status);
}

// Ended first, so a sync callback that arrives later returns without using the widget.
EveryTranscriptSetting::~EveryTranscriptSetting() { m_alive.end(); }

void EveryTranscriptSetting::refresh() {
  auto& model = m_picker->model();
  const auto folder = m_s.folder ? m_s.folder() : std::nullopt;
  const bool missing = m_s.missing && m_s.missing();
  // With folder and state unchanged the picker is left as it stands instead of being rebuilt.
  if (folder == model.folder() && missing == m_missing) return;
  model.setFolder(folder);
  model.setMissing(missing);
  m_missing = missing;
  m_picker->rebuild();
}

void EveryTranscriptSetting::applyTheme() { m_picker->rebuild(); }

void EveryTranscriptSetting::folderChosen(const std::optional<std::string>& folder) {
  // Read before setFolder, or the comparison would see the new value. No folder means off, so
  // choosing off twice also stops here.
  const auto before = m_s.folder ? m_s.folder() : std::nullopt;
  if (folder == before) return;  // the same folder again: nothing to bring up to date
  if (m_s.setFolder) m_s.setFolder(folder);
  if (!m_s.sync) return;
  std::weak_ptr<bool> alive = m_alive;
  // Both callbacks change widgets, so the sync has to call them on the UI thread.
  m_s.sync(
      [this, alive](size_t done, size_t total) {
        auto still = alive.lock();
        if (!still || !*still) return;
        // A pass with nothing to copy hides the line instead of showing "0 of 0".
        if (total == 0) showStatus(std::nullopt, false);
        else showStatus(EveryTranscriptSyncLine::progress(done, total), false);
      },
      [this, alive](const ProjectExporter::SyncReport& report) {
        auto still = alive.lock();
        if (!still || !*still) return;
        // With no failure the outcome is empty, which takes the last progress text off the screen.
        showStatus(EveryTranscriptSyncLine::outcome(report), true);
        refresh();
      });
}

void EveryTranscriptSetting::showStatus(const std::optional<std::string>& text, bool alert) {
  m_status->setVisible(text.has_value());
  if (!text) return;
  m_status->setText(QString::fromStdString(*text));
  m_status->setColor(alert ? Swatch::danger : Swatch::inkSecondary);
}

}  // namespace dorvu::ui
