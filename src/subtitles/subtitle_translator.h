#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_translation.h"

// The translator of subtitles, as the subtitle wizard uses it: the cloud translator implements
// it; tests give a fake. Every method, every observer call and every completion runs on the
// interface thread.
namespace dorvu::subtitles {

class SubtitleTranslator {
 public:
  // One running translation: parts finished of parts in all, its target, whether it stops.
  struct Progress {
    int done = 0;
    int total = 0;
    SubtitleTranslation::Target target;
    bool stopping = false;
    bool operator==(const Progress&) const = default;
  };

  // Why a translation came to nothing; errors of the cloud client come as they are.
  enum class Failure { LinesDidNotMatch, Cancelled, NotTranslated };
  // The user's text of a failure; `source` is the film's language for NotTranslated.
  static std::string failureText(Failure failure, const std::string& source = {});
  static Error failure(Failure failure, const std::string& source = {});

  using Completion = std::function<void(Result<std::vector<SubtitleBuilder::Cue>>)>;

  virtual ~SubtitleTranslator() = default;

  // Transcript id → the progress of the job that runs for it; an entry goes when its job ends.
  virtual std::map<Uuid, Progress> running() const = 0;
  // The lines a finished job flagged for review, by job key; nothing when none were.
  virtual std::optional<std::vector<size_t>> flagged(const std::string& key) const = 0;
  // The job key: the transcript, the target, a hash of the cues and of the transcript's context.
  virtual std::string key(const Transcript& transcript, const std::vector<SubtitleBuilder::Cue>& cues,
                          const std::string& language) const = 0;
  // The cues of an earlier finished job with the same key (cues built from the transcript now).
  virtual std::optional<std::vector<SubtitleBuilder::Cue>> finished(const Transcript& transcript,
                                                                    const std::string& language) const = 0;
  // How many parts the cues are sent in.
  virtual int parts(const std::vector<SubtitleBuilder::Cue>& cues) const = 0;
  // Translates the transcript's film-language cues into the language, one translated cue per
  // cue, and calls `done` once; does nothing while a job runs for the transcript.
  virtual void translate(const Transcript& transcript, const std::string& language, const std::string& name,
                         Completion done) = 0;
  // Marks the transcript's job stopping; it then ends with Failure::Cancelled.
  virtual void stop(const Uuid& transcript) = 0;

  // The lines finished jobs flagged, by transcript and target; a target whose job finished
  // without flags has none. Observers are told when it changes.
  using FlaggedLines = std::map<std::string, std::vector<size_t>>;
  virtual const std::map<Uuid, FlaggedLines>& flaggedByTranscript() const {
    static const std::map<Uuid, FlaggedLines> none;
    return none;
  }

  // Called after `running` changed. Returns a token for removeObserver.
  virtual int addObserver(std::function<void()> changed) = 0;
  virtual void removeObserver(int token) = 0;
};

}  // namespace dorvu::subtitles
