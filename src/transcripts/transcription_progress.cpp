/*
 * Turns the queue's state into a bar fraction and translated sentences. progressOf takes a
 * snapshot on which both text functions work, so they ask the queue nothing themselves. The order
 * of their tests is the rule for what the user reads: for the current job a pause hides the wait
 * for a recording, and either hides the stage.
 */
#include "transcripts/transcription_progress.h"

#include <algorithm>

#include "engines/model_offer.h"
#include "engines/speech_model.h"
#include "platform/interface_text.h"
#include "storage/transcript_exporter.h"

namespace dorvu::transcripts {

using Kind = TranscriptionQueue::Stage::Kind;

double TranscriptionProgressRow::fraction(const TranscriptionQueue::Stage& stage) {
  switch (stage.kind) {
    case Kind::Extracting: return std::clamp(stage.progress, 0.0, 1.0) * 0.1;
    case Kind::Transcribing:
      // Without a piece count there is nothing to divide by, so the bar rests where reading left
      // it.
      if (stage.of <= 0) return 0.1;
      // With 3 of 12 pieces done this gives 0.1 + 0.9 * 0.25 = 0.325. The clamp keeps a count
      // beyond the total from passing 1.
      return 0.1 + 0.9 * std::clamp(double(stage.done) / double(stage.of), 0.0, 1.0);
    case Kind::Idle: return 0;
    case Kind::FindingSpeakers:
    case Kind::Finishing: return 1;
  }
  return 0;
}

std::string TranscriptionProgressRow::statusText(const QueueProgress& queue, const std::string& title) {
  if (queue.pausedReason) return *queue.pausedReason;
  if (queue.waitingForRecording) return i18nc("Transcription progress", "Waits until you stop recording.");
  const auto& s = queue.stage;
  switch (s.kind) {
    case Kind::Extracting: return i18nc("Transcription progress", "Reading %1…", title);
    case Kind::Transcribing:
      // Never "part 13 of 12": the last piece stays the last while the text is finished.
      return i18nc("Transcription progress", "Transcribing %1, part %2 of %3", title, std::min(s.done + 1, s.of), s.of);
    case Kind::Idle: return "";
    case Kind::FindingSpeakers: return i18nc("Transcription progress", "Finding who spoke in %1…", title);
    case Kind::Finishing: return i18nc("Transcription progress", "Finishing %1…", title);
  }
  return "";
}

QueueProgress progressOf(const TranscriptionQueue& queue) {
  // Filled by position: the values must stay in the order of QueueProgress's fields.
  return {queue.current(), queue.stage(), queue.pausedReason(), queue.waitingForRecording(), queue.awaitedModels()};
}

ProgressTexts transcriptionProgressTexts(const Transcript& t, const QueueProgress& queue) {
  ProgressTexts out;
  const std::string language = languageNameInSentence(t.language);
  out.title = t.previous ? i18nc("Progress title: %1 is a language", "Transcribing again in %1", language)
                         : i18nc("Progress title: %1 is a language", "Transcribing in %1", language);
  // An id the lookup doesn't know still gives a readable sentence, through a general phrase in
  // place of the name.
  const auto model = engines::WhisperModel::find(t.modelID);
  const std::string modelName = model ? model->shortName() : i18nc("Transcription progress", "the speech model");
  // An empty `current` also differs from the id, so with no job running every transcript is
  // handled as a waiting one.
  if (queue.current != t.id) {
    // The download is tested first, so a transcript held for its model says so even while the
    // queue is paused. The pause reason is given only when no job is current.
    if (queue.awaitedModels.count(t.modelID))
      out.text = i18nc("Transcription progress", "Waits for %1 to finish downloading.", modelName);
    else if (!queue.current && queue.pausedReason) out.text = *queue.pausedReason;
    else out.text = i18nc("Transcription progress", "Waiting for the file before it.");
    return out;
  }
  if (queue.pausedReason) {
    out.text = *queue.pausedReason;
    return out;
  }
  if (queue.waitingForRecording) {
    out.text = i18nc("Transcription progress", "Waits until you stop recording.");
    return out;
  }
  const auto& stage = queue.stage;
  switch (stage.kind) {
    case Kind::Extracting:
    // The queue names its current job before that job sets a stage, so Idle can still stand here
    // and reads as the start of reading.
    case Kind::Idle: out.text = i18nc("Transcription progress", "Reading the file…"); break;
    case Kind::Transcribing:
      // `done` counts finished pieces, so the one under way is done + 1: 4 of 12 done reads "Part
      // 5 of 12", and 12 of 12 stays at 12. The notice about a slow start shows only while no
      // piece is done; a job resumed after some pieces skips it.
      if (stage.done > 0)
        out.text = i18nc("Transcription progress", "Part %1 of %2, with %3.", std::min(stage.done + 1, stage.of),
                         stage.of, modelName);
      else
        out.text = i18nc("Transcription progress",
                         "Starting %1. The first time since Dorvu started can take up to a minute. Part 1 of %2.",
                         modelName, stage.of);
      break;
    case Kind::FindingSpeakers: out.text = i18nc("Transcription progress", "Telling the others apart by voice…"); break;
    case Kind::Finishing: out.text = i18nc("Transcription progress", "Finishing…"); break;
  }
  return out;
}

}  // namespace dorvu::transcripts
