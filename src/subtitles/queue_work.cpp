#include "subtitles/queue_work.h"

#include <system_error>

#include "engines/speech_model.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_translation.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

QueueWork::QueueWork(transcripts::TranscriptionQueue& queue, TranscriptStore& store,
                     std::function<std::string()> selectedModel)
    : m_queue(queue), m_queueLifetime(queue.lifetime()), m_store(store), m_selected(std::move(selectedModel)) {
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
  const auto model = engines::WhisperModel::find(id);
  return model ? std::optional(model->shortName()) : std::nullopt;
}

TranscriptionWork::Intake QueueWork::add(const fs::path& film, const std::string& language,
                                         const std::vector<std::string>& names) {
  std::error_code ec;
  if (!fs::is_regular_file(film, ec))
    return {{}, film.filename().string() + " can't be found. Put it back where it was and try again."};
  const auto model = modelID(language);
  if (!model)
    return {{},
            "No speech model for " + SubtitleTranslation::englishLanguageName(language) +
                " is downloaded. Download one under Speech Models."};
  auto ids = m_queue.enqueue({film}, language, *model, names);
  // The record remembers the film's size and time, so that a changed film is written out anew.
  for (const auto& id : ids)
    if (auto t = m_store.transcript(id)) {
      t->sourceStamp = SourceStamp::ofFile(film);
      m_store.save(*t);
    }
  return {ids, std::nullopt};
}

int QueueWork::addObserver(std::function<void()> changed) {
  m_observers.emplace_back(++m_next, std::move(changed));
  return m_next;
}

void QueueWork::removeObserver(int token) {
  std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
}

}  // namespace dorvu::subtitles
