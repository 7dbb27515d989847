#pragma once

#include <optional>
#include <set>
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
  // The models waiting jobs are held for while they download (TranscriptionQueue::awaitedModels).
  std::set<std::string> awaitedModels;
};

// The queue's published state as the texts read it.
QueueProgress progressOf(const TranscriptionQueue& queue);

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

// The queue's current job tells its stage. A waiting one says what it waits for: its model's
// download, the job before it, or the reason the queue is paused (no job runs then).
ProgressTexts transcriptionProgressTexts(const Transcript& t, const QueueProgress& queue);

}  // namespace dorvu::transcripts
