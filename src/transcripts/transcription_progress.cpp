#include "transcripts/transcription_progress.h"

#include <algorithm>

#include "engines/model_offer.h"
#include "engines/speech_model.h"

namespace dorvu::transcripts {

using Kind = TranscriptionQueue::Stage::Kind;

double TranscriptionProgressRow::fraction(const TranscriptionQueue::Stage& stage) {
  switch (stage.kind) {
    case Kind::Extracting: return std::clamp(stage.progress, 0.0, 1.0) * 0.1;
    case Kind::Transcribing:
      if (stage.of <= 0) return 0.1;
      return 0.1 + 0.9 * std::clamp(double(stage.done) / double(stage.of), 0.0, 1.0);
    case Kind::Idle: return 0;
    case Kind::FindingSpeakers:
    case Kind::Finishing: return 1;
  }
  return 0;
}

std::string TranscriptionProgressRow::statusText(const QueueProgress& queue, const std::string& title) {
  if (queue.pausedReason) return *queue.pausedReason;
  if (queue.waitingForRecording) return "Waits until you stop recording.";
  const auto& s = queue.stage;
  switch (s.kind) {
    case Kind::Extracting: return "Reading " + title + "…";
    case Kind::Transcribing:
      // Never "part 13 of 12": the last piece stays the last while the text is finished.
      return "Transcribing " + title + ", part " + std::to_string(std::min(s.done + 1, s.of)) + " of " +
             std::to_string(s.of);
    case Kind::Idle: return "";
    case Kind::FindingSpeakers: return "Finding who spoke in " + title + "…";
    case Kind::Finishing: return "Finishing " + title + "…";
  }
  return "";
}

QueueProgress progressOf(const TranscriptionQueue& queue) {
  return {queue.current(), queue.stage(), queue.pausedReason(), queue.waitingForRecording(), queue.awaitedModels()};
}

ProgressTexts transcriptionProgressTexts(const Transcript& t, const QueueProgress& queue) {
  ProgressTexts out;
  const std::string language = engines::languageName(t.language);
  out.title = (t.previous ? "Transcribing again in " : "Transcribing in ") + language;
  const auto model = engines::WhisperModel::find(t.modelID);
  const std::string modelName = model ? model->shortName() : "the speech model";
  if (queue.current != t.id) {
    if (queue.awaitedModels.count(t.modelID)) out.text = "Waits for " + modelName + " to finish downloading.";
    else if (!queue.current && queue.pausedReason) out.text = *queue.pausedReason;
    else out.text = "Waiting for the file before it.";
    return out;
  }
  if (queue.pausedReason) {
    out.text = *queue.pausedReason;
    return out;
  }
  if (queue.waitingForRecording) {
    out.text = "Waits until you stop recording.";
    return out;
  }
  const auto& stage = queue.stage;
  switch (stage.kind) {
    case Kind::Extracting:
    case Kind::Idle: out.text = "Reading the file…"; break;
    case Kind::Transcribing:
      if (stage.done > 0)
        out.text = "Part " + std::to_string(std::min(stage.done + 1, stage.of)) + " of " + std::to_string(stage.of) +
                   ", with " + modelName + ".";
      else
        out.text = "Starting " + modelName +
                   ". The first time since Dorvu started can take up to a minute. Part 1 of " +
                   std::to_string(stage.of) + ".";
      break;
    case Kind::FindingSpeakers: out.text = "Telling the others apart by voice…"; break;
    case Kind::Finishing: out.text = "Finishing…"; break;
  }
  return out;
}

}  // namespace dorvu::transcripts
