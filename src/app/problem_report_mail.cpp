// The problem-report mail about one transcript, asked for by "dorvuReportTranscription".
#include <any>

#include "app/app_delegate.h"
#include "app/feedback.h"
#include "app/main_loop.h"
#include "platform/interface_text.h"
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
  std::optional<fs::path> recorded;
  if (transcript->source.file) recorded = fs::path(transcript->source.file->path);
  // The file is looked into away from the interface thread: its folder may be a slow mount, and
  // its container is read. The mail is composed back on the main loop.
  Scheduler& main = m_context.main;
  std::weak_ptr<bool> alive = m_alive;
  auto describe = [this, &main, alive, t = *transcript, recorded] {
    // The file the transcript was made from, where it still is; its name never enters the mail.
    std::optional<fs::path> source;
    std::error_code ec;
    if (recorded && fs::is_regular_file(*recorded, ec)) source = recorded;
    auto lines = transcripts::ProblemReport::describeSource(source);
    main.post([this, alive, t, source, lines = std::move(lines)] {
      if (!alive.lock()) return;
      MailRequest mail;
      mail.subject = transcripts::ProblemReport::subject(m_context.version, t.failureCode);
      mail.body = transcripts::ProblemReport::body(t, lines, diagnosticsText(), source);
      mail.title = i18nc("Alert title: choosing how to send a mail", "Report a problem");
      mail.kind = "reportTranscription";
      composeMail(mail);
      m_reporting.erase(t.id);
    });
  };
  if (m_ports.background) m_ports.background(std::move(describe));
  else describe();
}

}  // namespace dorvu::app
