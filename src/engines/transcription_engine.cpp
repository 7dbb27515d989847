/*
 * Builds the errors the engines report and reads facts back out of them. A builder pairs an
 * EngineError code with a text and, where there is one, a detail such as a model id, a path or a
 * status in decimal, which callers can use without taking the text apart.
 * transcriptionFailedStatus relies on that decimal detail, so the builders of TranscriptionFailed
 * must keep to it.
 */
#include "engines/transcription_engine.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/http/http_client.h"
#include "platform/interface_text.h"

namespace dorvu::engines {

Error modelNotInstalledError(const std::string& what) {
  return Error::of(EngineError::ModelNotInstalled,
                   i18nc("Error message", "The speech model is not installed at %1.", what), what);
}

Error wrongEngineError(const std::string& modelID) {
  return Error::of(EngineError::WrongEngine,
                   i18nc("Error message", "%1 is not a model the Parakeet engine can run.", modelID), modelID);
}

Error modelNotFoundError(const std::string& modelID, const std::string& path,
                         const std::optional<std::string>& downloadURL) {
  // Path and address stand in double quotes, so that a path with spaces still works when the
  // command is pasted into a shell.
  std::string message = downloadURL ? "Model '" + modelID + "' not found. Download it:\ncurl -L -o \"" + path +
                                          "\" \"" + *downloadURL + "\""
                                    : i18nc("Error message", "Model '%1' not found at %2.", modelID, path);
  return Error::of(EngineError::ModelNotFound, std::move(message), path);
}

Error transcriptionFailedError(std::int64_t status) {
  // Statuses are kept in the 32-bit signed range the process and HTTP codes share.
  const std::int64_t clamped = std::clamp<std::int64_t>(status, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max());
  // The detail repeats the clamped number, which is what lets transcriptionFailedStatus parse it
  // into 32 bits.
  return Error::of(EngineError::TranscriptionFailed, "whisper-cli exited with code " + std::to_string(clamped),
                   std::to_string(clamped));
}

Error serverReplyError(std::optional<long> status, const std::string& contentType, const std::string& problem) {
  // A 503 is carried as 503; a 200 whose body was unusable, or a reply without a status, is
  // carried as -1, so that a success code is not taken for the failure. The text still names the
  // real status.
  const bool failed = status && (*status < 200 || *status > 299);
  const std::int64_t carried = failed ? std::clamp<std::int64_t>(*status, std::numeric_limits<std::int32_t>::min(),
                                                                 std::numeric_limits<std::int32_t>::max())
                                      : -1;
  std::string message = "whisper-server answered";
  message += status ? " with status " + std::to_string(*status) : std::string(" without a status");
  // Only the media type: a header's parameters say nothing here and may be long.
  const std::string type = contentType.substr(0, std::min<std::size_t>(contentType.find(';'), 80));
  message += type.empty() ? " and no content type" : " (" + type + ")";
  if (!problem.empty()) message += ": " + problem;
  return Error::of(EngineError::TranscriptionFailed, std::move(message), std::to_string(carried));
}

Error serverUnavailableError() {
  return Error::of(EngineError::ServerUnavailable,
                   i18nc("Error message",
                         "The Whisper engine isn't running, so this model can't transcribe files right now. Try "
                         "Revovuvavo, or restart Dorvu."));
}

Error unknownModelError(const std::string& modelID) {
  return Error::of(EngineError::UnknownModel,
                   i18nc("Error message", "Model '%1' is not a model Dorvu knows about.", modelID), modelID);
}

Error noEngineError(const std::string& modelID, WhisperModel::Provider provider) {
  return Error::of(EngineError::NoEngine,
                   i18nc("Error message", "No transcription engine is registered for %1 (provider: %2).", modelID,
                         rawValue(provider)),
                   modelID);
}

// The detail joins both parts, since the file name alone would not say why it was refused.
Error handPlacedRefusedError(const std::string& fileName, const std::string& problem) {
  return Error::of(EngineError::HandPlacedRefused, i18nc("Error message", "%1 can't be used. %2", fileName, problem),
                   fileName + ": " + problem);
}

std::optional<std::int32_t> transcriptionFailedStatus(const Error& error) {
  if (!error.is(EngineError::TranscriptionFailed)) return std::nullopt;
  std::int32_t status = 0;
  const char* begin = error.detail.data();
  const char* end = begin + error.detail.size();
  auto [ptr, ec] = std::from_chars(begin, end, status);
  // The whole detail must be a number: "503" gives 503, while "503x", an empty detail or a value
  // beyond 32 bits gives nothing.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return status;
}

// Works on transport errors that were passed on unwrapped; a reply with a bad status has become
// TranscriptionFailed by then and does not count as a lost connection.
bool isLostConnection(const Error& error) {
  return error.is(http::TransportError::CannotConnect) || error.is(http::TransportError::Failed);
}

}  // namespace dorvu::engines
