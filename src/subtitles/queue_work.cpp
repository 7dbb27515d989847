#include "subtitles/queue_work.h"

#include <system_error>

#include "engines/hand_placed_models.h"
#include "platform/interface_text.h"
#include "storage/transcript_store.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

QueueWork::QueueWork(transcripts::TranscriptionQueue& queue, TranscriptStore& store,
                     std::function<std::string()> selectedModel,
                     std::function<transcripts::TranscribeIntake::Ports()> intake)
    : m_queue(queue),
      m_queueLifetime(queue.lifetime()),
      m_store(store),
      m_selected(std::move(selectedModel)),
      m_intake(std::move(intake)) {
  // The queue has one change callback; whoever set it before keeps being called.
  m_before = m_queue.onChange;
  m_queue.onChange = [this] {
    if (m_before) m_before();
    const auto observers = m_observers;
    for (const auto& [token, observer] : observers) observer();
  };
}

QueueWork::~QueueWork() {
  if (isAlive(m_queueLifetime)) m_queue.onChange = m_before;
}

std::optional<Uuid> QueueWork::current() const { return m_queue.current(); }

QueueStage QueueWork::stage() const {
  using K = transcripts::TranscriptionQueue::Stage::Kind;
  const auto s = m_queue.stage();
  QueueStage out;
  switch (s.kind) {
    case K::Extracting: out.kind = QueueStage::Kind::Extracting; break;
    case K::Transcribing: out.kind = QueueStage::Kind::Transcribing; break;
    case K::Idle: out.kind = QueueStage::Kind::Idle; break;
    case K::FindingSpeakers: out.kind = QueueStage::Kind::FindingSpeakers; break;
    case K::Finishing: out.kind = QueueStage::Kind::Finishing; break;
  }
  out.progress = s.progress;
  out.done = s.done;
  out.of = s.of;
  return out;
}

std::optional<std::string> QueueWork::pausedReason() const { return m_queue.pausedReason(); }

bool QueueWork::waitingForRecording() const { return m_queue.waitingForRecording(); }

void QueueWork::cancel(const Uuid& id) { m_queue.cancel(id); }

std::optional<std::string> QueueWork::modelID(const std::string& language) const {
  return m_queue.modelID(language, m_selected ? m_selected() : std::string());
}

std::optional<std::string> QueueWork::modelName(const std::string& id) const {
  // A whisper.cpp file put in place by hand goes by its file's name.
  const auto model = engines::namedModel(id);
  return model ? std::optional(model->shortName()) : std::nullopt;
}

TranscriptionWork::Intake QueueWork::add(const fs::path& film, const std::string& language,
                                         const std::vector<std::string>& names) {
  // A film moved since it was chosen is told as such, not as a file of the wrong kind.
  std::error_code ec;
  if (!fs::is_regular_file(film, ec))
    return {{},
            i18nc("Subtitle flow: problem", "%1 can't be found. Put it back where it was and try again.",
                  film.filename().string())};
  transcripts::TranscribeIntake::Ports ports;
  if (m_intake) {
    ports = m_intake();
  } else {
    ports.modelFor = [this](const std::string& l) { return modelID(l); };
    ports.enqueue = [this](const std::vector<fs::path>& files, const std::string& l, const std::string& model,
                           const std::vector<std::string>& n) { return m_queue.enqueue(files, l, model, n); };
  }
  // The wizard has found no record of this film in its language and with these names: a new one
  // is made, as intake makes one for every file it is given.
  // The queue stamps the record with the film's size and time, so that a changed film is
  // written out anew.
  const auto report = transcripts::TranscribeIntake::submit({film}, language, names, ports, {});
  return {report.ids, report.problem};
}

int QueueWork::addObserver(std::function<void()> changed) {
  m_observers.emplace_back(++m_next, std::move(changed));
  return m_next;
}

void QueueWork::removeObserver(int token) {
  std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
}

}  // namespace dorvu::subtitles
