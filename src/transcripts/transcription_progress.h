#pragma once

#include <optional>
#include <string>

#include "storage/transcript.h"
#include "transcripts/transcription_queue.h"

// The words and the bar of the queue's progress, read from the queue's published state and never
// changing it: the page's progress row, and the title and text of one queued or running
// transcript that other screens show.
namespace dorvu::transcripts {

// What the queue publishes that the progress is made of.
struct QueueProgress {
  std::optional<Uuid> current;
  TranscriptionQueue::Stage stage;
  std::optional<std::string> pausedReason;
  bool waitingForRecording = false;
};

struct TranscriptionProgressRow {
  // Reading the file fills the first tenth of the bar, the pieces the remaining nine tenths.
  static double fraction(const TranscriptionQueue::Stage& stage);
  // `title` is the current transcript's title as the store has it ("" when unknown).
  static std::string statusText(const QueueProgress& queue, const std::string& title);
};

struct ProgressTexts {
  std::string title;
  std::string text;
  bool operator==(const ProgressTexts&) const = default;
};

// `isCurrent`: the transcript is the queue's current job.
ProgressTexts transcriptionProgressTexts(const Transcript& t, const TranscriptionQueue::Stage& stage, bool isCurrent,
                                         const std::optional<std::string>& pausedReason, bool waitingForRecording);

}  // namespace dorvu::transcripts
