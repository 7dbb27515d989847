#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "engines/speech_model.h"
#include "platform/result.h"
#include "storage/timed_word.h"

namespace dorvu::engines {

// Every failure an engine reports, so that callers decide by code. Errors of the speech package
// (model loads, decodes) keep their own domain and code and pass through unchanged.
enum class EngineError {
  ModelNotInstalled,    // a Parakeet folder is incomplete, or a warm-up was superseded
  WrongEngine,          // the model's family belongs to another engine
  ModelNotFound,        // a whisper model file is missing
  TranscriptionFailed,  // whisper-cli status, server HTTP status, or -1 for an unusable answer
  ServerUnavailable,    // timed whisper request without a running server
  LaunchFailed,         // the whisper program could not be started
  AudioUnreadable,      // the recording could not be read or converted
  UnknownModel,         // the registry does not know the model id
  NoEngine,             // no engine is registered for the model's provider
  HandPlacedRefused,    // a file put in a models folder by hand is not a whisper.cpp model
};

// "The speech model is not installed at <what>." (`what` is a folder path or a supersede text.)
Error modelNotInstalledError(const std::string& what);
Error wrongEngineError(const std::string& modelID);
// With a download address the text carries a ready-made curl command.
Error modelNotFoundError(const std::string& modelID, const std::string& path,
                         const std::optional<std::string>& downloadURL);
// "whisper-cli exited with code <status>" (-1: it gave no usable text).
Error transcriptionFailedError(std::int64_t status);
// A reply of the whisper server that carries no transcription, named as the server's: its status
// and content type, and what was wrong with it ("not JSON"). The status it carries is the HTTP
// status when that was a failure, else -1.
Error serverReplyError(std::optional<long> status, const std::string& contentType, const std::string& problem);
Error serverUnavailableError();
Error unknownModelError(const std::string& modelID);
Error noEngineError(const std::string& modelID, WhisperModel::Provider provider);
// "<file> can't be used. <problem>", the problem as the Speech Models page shows it.
Error handPlacedRefusedError(const std::string& fileName, const std::string& problem);
// The status carried by a TranscriptionFailed error; nothing for any other error.
std::optional<std::int32_t> transcriptionFailedStatus(const Error& error);
// The engine's local server refused the connection or dropped it half-way (a server that is
// restarting): worth asking again after a moment.
bool isLostConnection(const Error& error);

// The texts of the two supersede cases of a Parakeet warm-up.
inline constexpr const char* kSupersededBeforeLoad = "superseded before the load finished";
inline constexpr const char* kSupersededWhileLoadingPrefix = "superseded while loading ";

using TranscriptionCompletion = std::function<void(Result<std::string>)>;

// A recognition engine. `transcribe` returns at once and calls `completion` exactly once, on any
// thread. The recording is deleted after a successful decode and kept on every failure, so that
// it can be offered again ("kept audio for recovery").
class TranscriptionEngine {
 public:
  virtual ~TranscriptionEngine() = default;
  virtual std::string engineName() const = 0;
  virtual bool accepts(const WhisperModel& model) const = 0;
  virtual void transcribe(const std::filesystem::path& audio, const WhisperModel& model, const std::string& language,
                          const std::vector<DictionaryEntry>& dictionary, TranscriptionCompletion completion) = 0;
};

// An engine that also gives word times. Blocks the calling thread; `samples` are mono 16 kHz and
// times count from the first sample. The caller owns the samples; nothing is deleted.
class TimedTranscriptionEngine {
 public:
  virtual ~TimedTranscriptionEngine() = default;
  virtual Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const WhisperModel& model,
                                                         const std::string& language,
                                                         const std::vector<DictionaryEntry>& dictionary) = 0;
  // Keeps what transcribing with `model` needs loaded, from the first transcription with it until
  // the returned handle is destroyed, whichever model the engine keeps between uses: a job of
  // many pieces loads its model once. Null where an engine has nothing to keep.
  virtual std::shared_ptr<const void> keepLoaded(const WhisperModel& model) {
    (void)model;
    return nullptr;
  }
  // How many transcriptions of `model` are worth running at once, each from a thread of its own
  // on a share of the processors; 1 (the default) where they would only take turns.
  virtual int sideBySide(const WhisperModel& model) const {
    (void)model;
    return 1;
  }
};

// One pass of the live decoder: the text and, per word, its start and end in seconds from the
// first sample of the pass.
struct LiveDecoded {
  std::string text;
  std::vector<double> wordEnds;
  std::vector<double> wordStarts;

  bool operator==(const LiveDecoded&) const = default;
};

// Decodes a pass's 16 kHz samples; called from the live transcriber's own thread. A decode whose
// `stop` is requested may end early with a failure: nobody wants its words any more.
using LiveDecoder = std::function<Result<LiveDecoded>(const std::vector<float>& samples, std::stop_token stop)>;

// What decides a Parakeet decode besides the audio. A live pass can stand in for the final
// transcription only when the two signatures are equal.
struct DecodeSignature {
  std::string modelID;
  std::string language;
  std::vector<std::string> phrases;  // the sorted boost phrases

  bool operator==(const DecodeSignature&) const = default;
};

}  // namespace dorvu::engines
