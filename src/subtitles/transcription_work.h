#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"

// The transcription queue as the subtitle wizard sees it: where it stands, the speech model it
// would use, and the Transcribe page's intake that hands it a film. The application adapts the
// real queue; tests give their own. Everything runs on the interface thread.
namespace dorvu::subtitles {

struct QueueStage {
  enum class Kind { Extracting, Transcribing, Idle, FindingSpeakers, Finishing };
  Kind kind = Kind::Idle;
  double progress = 0;  // Extracting, 0 to 1
  int64_t done = 0;     // Transcribing: pieces done of pieces
  int64_t of = 0;
  bool operator==(const QueueStage&) const = default;
};

class TranscriptionWork {
 public:
  // What the intake made of a film: the transcripts it queued, and why it refused when it did.
  struct Intake {
    std::vector<Uuid> ids;
    std::optional<std::string> message;
  };

  virtual ~TranscriptionWork() = default;

  virtual std::optional<Uuid> current() const = 0;
  virtual QueueStage stage() const = 0;
  virtual std::optional<std::string> pausedReason() const = 0;
  virtual bool waitingForRecording() const = 0;
  // Stops the transcript's job, or withdraws it while it waits; it ends cancelled.
  virtual void cancel(const Uuid& transcript) = 0;
  // The speech model that would write out a file in the language; nothing when none is there.
  virtual std::optional<std::string> modelID(const std::string& language) const = 0;
  // The short name of a speech model of the catalogue; nothing for an unknown id.
  virtual std::optional<std::string> modelName(const std::string& modelID) const = 0;
  // Queues the film for writing out in the language with the names as its vocabulary.
  virtual Intake add(const std::filesystem::path& film, const std::string& language,
                     const std::vector<std::string>& names) = 0;

  // Called after any of the fields above changed. Returns a token for removeObserver.
  virtual int addObserver(std::function<void()> changed) = 0;
  virtual void removeObserver(int token) = 0;
};

}  // namespace dorvu::subtitles
