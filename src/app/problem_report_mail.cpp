// The problem-report mail about one transcript, asked for by "dorvuReportTranscription".
#include <any>

#include "app/app_delegate.h"
#include "app/feedback.h"
#include "app/main_loop.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "transcripts/problem_report.h"

namespace dorvu::app {

namespace fs = std::filesystem;

void AppDelegate::observeReportRequests() {
  std::weak_ptr<bool> alive = m_alive;
  m_reportRequests = ObserverToken(m_context.notifications,
                                   m_context.notifications.addObserver(
                                       notifications::dorvuReportTranscription, [this, alive](const Notification& n) {
                                         const Uuid* id = std::any_cast<Uuid>(&n.object);
                                         if (!id) return;  // anything but a transcript id asks for nothing
                                         m_context.main.post([this, alive, id = *id] {
                                           if (alive.lock()) reportProblem(id);
                                         });
                                       }));
}

void AppDelegate::reportProblem(const Uuid& transcriptID) {
  if (m_reporting.count(transcriptID) || !m_transcripts) return;
  const auto transcript = m_transcripts->transcript(transcriptID);
  if (!transcript) return;
  m_reporting.insert(transcriptID);
  // The file the transcript was made from, where it still is; its name never enters the mail.
  std::optional<fs::path> source;
  if (transcript->source.file) {
    std::error_code ec;
    const fs::path recorded = transcript->source.file->path;
    if (fs::is_regular_file(recorded, ec)) source = recorded;
  }
  MailRequest mail;
  mail.subject = transcripts::ProblemReport::subject(m_context.version, transcript->failureCode);
  mail.body = transcripts::ProblemReport::body(*transcript, transcripts::ProblemReport::describeSource(source),
                                               diagnosticsText(), source);
  mail.title = "Report a problem";
  mail.kind = "reportTranscription";
  composeMail(mail);
  m_reporting.erase(transcriptID);
}

}  // namespace dorvu::app
