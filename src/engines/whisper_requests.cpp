/*
 * Talks HTTP to the local whisper server: builds the multipart upload, checks who listens on the
 * port, sends it and turns the reply into text or timed segments. Both entry points build the body
 * first, then check the listeners, then send, so that little time passes between check and
 * sending. transcribe works from a file on a detached thread and deletes the recording once there
 * is text; transcribeSegments blocks, takes audio in memory and deletes nothing. Transport errors
 * pass through unchanged, while unusable replies become a serverReplyError.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engines/internal/engine_support.h"
#include "engines/parakeet_engine.h"
#include "engines/whisper_server.h"
#include "platform/http/http_client.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/loopback_port.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"

namespace dorvu::engines {

namespace {

using json = nlohmann::json;

std::string trimmedText(const std::string& s) { return std::string(unicode::trimBytes(s)); }

// Reads the sequence length from the lead byte, then wants the remaining bytes in the form
// 10xxxxxx. For 0xC3 0xA5, 0xC3 >> 5 is 6, so n is 2 and one continuation byte is checked.
bool isUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Catches a stray continuation byte, and a sequence cut off at the end before the loop below
    // could read past the string.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The media type of a Content-Type header, lower case, without its parameters.
std::string mediaType(const std::string& header) {
  std::string type = trimmedText(header.substr(0, header.find(';')));
  type = unicode::asciiLowercased(type);
  return type;
}

// Looks at the first 64 bytes, which spares lower-casing a long page to find its opening tag.
bool looksLikeHtml(const std::string& body) {
  std::string head = trimmedText(body.substr(0, 64));
  head = unicode::asciiLowercased(head);
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
         head.starts_with("<body");
}

// The server's answers are flat; deeper nesting is refused before parsing, which would walk it.
constexpr size_t kMaxReplyDepth = 64;

http::Request inferenceRequest(const std::string& url, double durationSeconds, const std::string& body,
                               const std::string& boundary) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.timeoutSeconds = WhisperServer::requestTimeout(durationSeconds);
  request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  request.body = body;
  return request;
}

// The last look before audio leaves: a server of another program that joined the port since the
// start gets none of it.
Error notOurServerError(int port) {
  return Error::of(EngineError::ServerUnavailable,
                   i18nc("Error message",
                         "Another program's server also listens on port %1, so the recording was not sent to it. Try "
                         "again.",
                         port));
}

// Ours no longer listens (it crashed, or was ended) after the start found it ready, and no other
// program's server is there: saying another program took the port would send the user looking
// for one.
Error serverStoppedError() {
  return Error::of(EngineError::ServerUnavailable,
                   i18nc("Error message", "The Whisper engine stopped before the recording reached it. Try again."));
}

// Why no request may go to `port` now (for the log, and for the user), or nothing when our server
// `pid` listens there alone.
struct Refusal {
  std::string why;
  Error error;
};
// Another program on the port decides the answer, whether or not ours still listens beside it.
// Without a pid there is nothing to look up, and an empty record stands in. When the lookup itself
// gives nothing, the last return refuses, since the port cannot be shown to be ours alone.
std::optional<Refusal> refusal(std::optional<pid_t> pid, int port) {
  const auto listeners = pid ? loopbackListeners(port, *pid) : std::optional(LoopbackListeners{});
  if (listeners && listeners->byProcess && !listeners->byOthers) return std::nullopt;
  if (listeners && !listeners->byOthers) return Refusal{"our server no longer listens there", serverStoppedError()};
  return Refusal{"it is not our server's alone", notOurServerError(port)};
}

}  // namespace

std::string WhisperServer::inferenceURL() const {
  return "http://" + host() + ":" + std::to_string(port()) + "/inference";
}

// Half the audio's length, held between 60 and 600 s: 30 s of audio gives 60, 600 s gives 300, an
// hour gives 600. Zero, negative or non-finite means the length is unknown and gives 60.
double WhisperServer::requestTimeout(double d) {
  if (std::isfinite(d) && d > 0) return std::min(std::max(d / 2, 60.0), 600.0);
  return 60;
}

// Appends one text part. The blank line ends the part's header and the value goes in byte for
// byte, so the boundary must not occur in it; the callers here make one from a fresh UUID.
void WhisperServer::appendField(const std::string& name, const std::string& value, std::string& body,
                                const std::string& boundary) {
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

std::string WhisperServer::multipartBody(const std::string& boundary, const std::string& audio,
                                         const std::string& language, const std::string& prompt,
                                         const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  // Room for the audio and the small fields around it in one allocation; a longer prompt just
  // makes the string grow.
  body.reserve(audio.size() + 1024);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += audio;
  body += "\r\n";
  for (const auto& [name, value] : fields) appendField(name, value, body, boundary);
  appendField("language", language, body, boundary);
  appendField("prompt", prompt, body, boundary);
  // The trailing "--" marks the end of the form, so further parts must be added before this line.
  body += "--" + boundary + "--\r\n";
  return body;
}

// The checks run from the outside in, transport error, status, body, then content, so the problem
// reported is the first cause and not a result of it. A reply of mere white space can come back as
// empty text rather than a failure, which callers have to handle.
Result<std::string> WhisperServer::parseText(const std::optional<std::string>& data, const std::optional<Error>& error,
                                             std::optional<long> status, const std::string& contentType,
                                             ReplyFormat format) {
  // Returned unwrapped, so that isLostConnection can still recognise it.
  if (error) return fail(*error);
  auto bad = [&](const char* problem) { return fail(serverReplyError(status, contentType, problem)); };
  if (status && (*status < 200 || *status > 299)) return bad("");
  if (!data) return bad("no body");
  const std::string type = mediaType(contentType);
  if (format == ReplyFormat::Text) {
    // The server's plain-text format; an HTML page in its place is a proxy's or a server's error.
    if (!type.empty() && type != "text/plain" && type != "text/html") return bad("not text");
    if (data->empty()) return bad("an empty body");
    if (!isUtf8(*data)) return bad("not UTF-8 text");
    if (looksLikeHtml(*data)) return bad("an HTML page, not a transcription");
    return trimmedText(*data);
  }
  if (jsonNestingDepth(std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size())) > kMaxReplyDepth)
    return bad("JSON nested too deep");
  json j = parseUntrustedJson(*data);
  if (j.is_discarded()) {
    // A server that answers its plain text in place of the JSON asked for: that text is the
    // transcription, whatever type it is sent under. An HTML page (a proxy's or a server's error)
    // or a JSON object cut short is no transcription.
    const bool cutShortJson = trimmedText(*data).starts_with('{');
    if (!data->empty() && isUtf8(*data) && !looksLikeHtml(*data) && !cutShortJson) return trimmedText(*data);
    return bad("not JSON");
  }
  if (!j.is_object()) return bad("JSON that is not an object");
  // Tested before the text, so a reply that holds both counts as a failure.
  if (j.contains("error")) return bad("an error reply");
  // A "text" of another type is passed over, and the list form below gets its chance.
  if (auto t = j.find("text"); t != j.end() && t->is_string()) return trimmedText(t->get<std::string>());
  if (auto list = j.find("transcription"); list != j.end() && list->is_array()) {
    // The pieces are joined without a separator, as they bring their own spaces: " Good" and "
    // day" give "Good day" after the trim. An empty list gives empty text.
    std::string joined;
    for (const auto& element : *list)
      if (element.is_object() && element.contains("text") && element["text"].is_string())
        joined += element["text"].get<std::string>();
    return trimmedText(joined);
  }
  return bad("JSON without a text");
}

// Stricter than parseText: plain text carries no times and is refused. An empty segment list is a
// valid result without words.
Result<std::vector<WhisperServer::Segment>> WhisperServer::parseSegments(const std::string& data,
                                                                         std::optional<long> status,
                                                                         const std::string& contentType) {
  auto bad = [&](const char* problem) { return fail(serverReplyError(status, contentType, problem)); };
  if (status && (*status < 200 || *status > 299)) return bad("");
  if (jsonNestingDepth(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())) > kMaxReplyDepth)
    return bad("JSON nested too deep");
  json j = parseUntrustedJson(data);
  if (j.is_discarded()) return bad("not JSON");
  if (!j.is_object()) return bad("JSON that is not an object");
  if (j.empty()) return bad("an empty JSON object");
  if (j.contains("error")) return bad("an error reply");
  if (!j.contains("segments") || !j["segments"].is_array()) return bad("JSON without segments");
  // One non-object refuses the whole reply before a segment is built; an object that merely lacks
  // a field is skipped in the loop below.
  for (const auto& s : j["segments"])
    if (!s.is_object()) return bad("a segment that is not an object");
  std::vector<Segment> out;
  for (const auto& s : j["segments"]) {
    auto start = s.find("start"), end = s.find("end"), text = s.find("text");
    if (start == s.end() || end == s.end() || text == s.end() || !start->is_number() || !end->is_number() ||
        !text->is_string())
      continue;
    Segment seg;
    seg.start = start->get<double>();
    // Keeps the end from falling before the start: 2.0 to 1.5 becomes 2.0 to 2.0.
    seg.end = std::max(end->get<double>(), seg.start);
    const std::string raw = text->get<std::string>();
    // Must look at the raw text, as the trim below removes the space that tells. " walk" followed
    // by "ing" marks the second segment as the rest of a word; the first one kept has nothing to
    // continue. The cast is needed because isspace is undefined for the negative values that UTF-8
    // bytes can give.
    seg.continuesWord = !out.empty() && !raw.empty() && !std::isspace(static_cast<unsigned char>(raw[0]));
    seg.text = trimmedText(raw);
    if (auto words = s.find("words"); words != s.end() && words->is_array()) {
      for (const auto& w : *words) {
        if (!w.is_object()) continue;
        auto word = w.find("word"), p = w.find("probability");
        if (word == w.end() || p == w.end() || !word->is_string() || !p->is_number()) continue;
        const std::string t = word->get<std::string>();
        if (t.size() >= 3 && t.rfind("[_", 0) == 0 && t.back() == ']') continue;  // the server's markers
        // Stored untrimmed, so a leading space still shows where a word begins.
        seg.tokens.push_back({t, p->get<float>()});
      }
    }
    out.push_back(std::move(seg));
  }
  return out;
}

// The address, process and port are read on the calling thread, so the check and the request refer
// to the server as it was when the call was made, even if it has restarted since.
void WhisperServer::transcribe(const std::filesystem::path& file, const std::string& language,
                               const std::string& prompt, TranscriptionCompletion completion) {
  // The worker holds no reference to the supervisor, which may be gone before the answer comes.
  std::thread([log = m_options.log, file, language, prompt, url = inferenceURL(), server = processID(), port = port(),
               completion = std::move(completion)] {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream audio;
    if (in) audio << in.rdbuf();
    if (!in || in.bad()) {
      log(LogLevel::Warn,
          "WhisperServer: could not build request — kept audio for recovery: " + internal::fileName(file));
      completion(fail(EngineError::AudioUnreadable, i18n("The recording could not be read."), file.string()));
      return;
    }
    const std::string boundary = "Boundary-" + Uuid::random().uppercased();
    const std::string body = multipartBody(boundary, audio.str(), language, prompt,
                                           {{"response_format", "json"}, {"no_timestamps", "true"}});
    // Read before the listener check, to leave no file access between that check and the sending.
    const auto seconds = audioFileSeconds(file);
    if (auto refused = refusal(server, port)) {
      log(LogLevel::Warn, "WhisperServer: port " + std::to_string(port) + ": " + refused->why +
                              " — kept audio for recovery: " + internal::fileName(file));
      completion(fail(std::move(refused->error)));
      return;
    }
    auto reply = http::perform(inferenceRequest(url, seconds.value_or(0), body, boundary));
    auto result = reply ? parseText(reply->body, std::nullopt, reply->status, reply->contentType)
                        : parseText(std::nullopt, reply.error(), std::nullopt);
    if (!result) {
      log(LogLevel::Warn, "WhisperServer: transcription failed — kept audio for recovery: " + internal::fileName(file));
    } else if (result->empty()) {
      // Nothing recognised: the recording stays, as on the command-line route.
      log(LogLevel::Warn, "WhisperServer: empty transcription — kept audio for recovery: " + internal::fileName(file));
    } else {
      // The recording goes once there is text in hand; if the removal fails, the text is delivered
      // all the same.
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
    // Reached with text, empty text or an error. The earlier failures returned after their own
    // call, which keeps the completion to one call.
    completion(std::move(result));
  }).detach();
}

// Blocks until the reply or the time limit. A failure is returned without another try; a caller
// can ask isLostConnection whether trying again is worthwhile.
Result<std::vector<WhisperServer::Segment>> WhisperServer::transcribeSegments(const std::string& wav,
                                                                              const std::string& language,
                                                                              const std::string& prompt,
                                                                              double durationSeconds) {
  const std::string boundary = "Boundary-" + Uuid::random().uppercased();
  std::vector<std::pair<std::string, std::string>> fields{{"response_format", "verbose_json"},
                                                          {"no_timestamps", "false"}};
  // With the language given, the server's pass to rate every language is wasted work.
  if (!language.empty() && language != "auto") fields.emplace_back("no_language_probabilities", "true");
  const std::string body = multipartBody(boundary, wav, language, prompt, fields);
  const int serving = port();
  if (auto refused = refusal(processID(), serving)) {
    log(LogLevel::Warn, "WhisperServer: port " + std::to_string(serving) + ": " + refused->why);
    return fail(std::move(refused->error));
  }
  auto reply = http::perform(inferenceRequest(inferenceURL(), durationSeconds, body, boundary));
  if (!reply) return fail(reply.error());
  return parseSegments(reply->body, reply->status, reply->contentType);
}

}  // namespace dorvu::engines
