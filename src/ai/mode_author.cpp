/*
 * Turns a user's description into a dictation mode through the proxy's /author endpoint, and tries
 * a mode on a sample text. author(), preset() and preview() check the input, the endpoint and
 * Local Mode on the caller's thread, where a refusal completes before they return; accepted
 * requests go to a worker, which blocks in post(). authorOutcome() maps status and body to a
 * result or an error, and AuthorFailed is the one error that author() and preset() replace with a
 * mode made from the user's own words. preview() falls back to the client's custom cleanup
 * instead.
 */
#include "ai/mode_author.h"

#include "platform/json_depth.h"
#include "ai/internal/unicode_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::ai {

using json = nlohmann::json;
using Level = DorvuLogger::Level;
using K = CleanupErrorKind;

// These strings go out as presetId and are spelled apart from the enumerator names, so renaming an
// enumerator must not change them. A value outside the enum gives an empty string.
std::string presetWireID(ModePreset p) {
  switch (p) {
    case ModePreset::ChatReplies: return "slack_replies";
    case ModePreset::CustomerEmail: return "customer_email";
    case ModePreset::JiraBug: return "jira_bug";
    case ModePreset::MeetingNotes: return "meeting_notes";
    case ModePreset::LinkedInPost: return "linkedin_post";
    case ModePreset::CommitMessage: return "commit_message";
  }
  return {};
}

// Accepts two or three lower-case letters and at most one subtag: "sv" and "pt-BR" pass, "EN" and
// "en_US" don't. Callers leave a refused tag out of the request rather than fail.
bool ModeAuthor::languageTagAllowed(const std::string& language) {
  static const auto re = text::Regex::compile("^[a-z]{2,3}(-[A-Za-z0-9]{2,8})?$");
  return re->search(language);
}

namespace {

// The result has at most 40 characters: 40 stay as they are, 41 become the first 39 plus an
// ellipsis.
std::string shortName(const std::string& name) {
  if (text::characterCount(name) <= 40) return name;
  return text::prefixCharacters(name, 39) + "…";
}

// Gives nothing unless the body is an object with a string under "error". Callers compare the
// optional directly with a literal, and an empty one equals none of them.
std::optional<std::string> serverErrorKey(const std::string& body) {
  json reply = parseUntrustedJson(body);
  if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
    return reply["error"].get<std::string>();
  return std::nullopt;
}

std::optional<std::string> previewText(const json& reply) {
  if (!reply.is_object() || !reply.contains("preview") || !reply["preview"].is_string()) return std::nullopt;
  std::string t = text::trim(reply["preview"].get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Strict about the name and instruction, lenient about the rest. A blank name or instruction, an
// instruction over 3000 characters or too much example text rejects the whole reply, while a bad
// symbol or example is just left out.
std::optional<AuthoredMode> ModeAuthor::parseMode(const json& reply) {
  if (!reply.is_object() || !reply.contains("mode") || !reply["mode"].is_object()) return std::nullopt;
  const json& m = reply["mode"];
  if (!m.contains("name") || !m["name"].is_string() || !m.contains("instruction") || !m["instruction"].is_string())
    return std::nullopt;
  AuthoredMode mode;
  const std::string name = text::trim(m["name"].get<std::string>());
  mode.instruction = text::trim(m["instruction"].get<std::string>());
  if (name.empty() || mode.instruction.empty() || text::characterCount(mode.instruction) > 3000) return std::nullopt;
  if (m.contains("symbol") && m["symbol"].is_string()) {
    const std::string symbol = m["symbol"].get<std::string>();
    const std::size_t n = text::characterCount(symbol);
    if (n >= 1 && n <= 64) mode.symbol = symbol;
  }
  if (m.contains("examples") && m["examples"].is_array()) {
    for (const auto& e : m["examples"]) {
      // Counts kept examples, not entries read, so a malformed entry uses no place: one bad entry
      // followed by three good ones keeps the first two good ones.
      if (mode.examples.size() == 2) break;
      if (!e.is_object() || !e.contains("said") || !e["said"].is_string() || !e.contains("written") ||
          !e["written"].is_string())
        continue;
      std::string said = e["said"].get<std::string>(), written = e["written"].get<std::string>();
      if (said.empty() || written.empty()) continue;
      mode.examples.push_back({said, written});
    }
  }
  std::size_t total = 0;
  for (const auto& e : mode.examples) total += text::characterCount(e.said) + text::characterCount(e.written);
  // The limit covers both sides of the kept examples together: two examples with 1000 characters
  // said and 1001 written make 4002 and reject the mode.
  if (total > 4000) return std::nullopt;
  mode.name = shortName(name);
  if (reply.contains("authorPromptVersion") && reply["authorPromptVersion"].is_number_integer())
    mode.authorPromptVersion = reply["authorPromptVersion"].get<int>();
  // Anything but exactly "reduced", a missing or non-string value included, reads as Ok.
  mode.quality = reply.contains("quality") && reply["quality"] == "reduced" ? AuthoredMode::Quality::Reduced
                                                                            : AuthoredMode::Quality::Ok;
  return mode;
}

// Makes a mode without the server: the whole description is the instruction and its first
// non-blank line the name, cut by shortName(). The caller passes trimmed, non-empty text.
AuthoredMode ModeAuthor::asWritten(const std::string& trimmed) {
  const std::u32string u = text::toUtf32(trimmed);
  auto isBreak = [](char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  std::string firstLine = trimmed;
  std::u32string current;
  for (char32_t c : u) {
    if (isBreak(c)) {
      // Blank lines are dropped and reading stops at the first line with text. A description
      // without line breaks never stops here and is taken whole after the loop.
      if (!text::trim(text::fromUtf32(current)).empty()) break;
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) firstLine = text::fromUtf32(current);
  AuthoredMode mode;
  mode.name = shortName(firstLine);
  mode.instruction = trimmed;
  mode.quality = AuthoredMode::Quality::AsWritten;
  return mode;
}

// A 2xx reply without a usable mode and a 422 both give AuthorFailed, which makes the callers use
// asWritten(). Statuses not named here, such as 404, end as InvalidResponse.
std::variant<AuthorResult, CleanupError> ModeAuthor::authorOutcome(long status, const std::string& body) {
  if (status >= 200 && status <= 299) {
    json reply = parseUntrustedJson(body);
    auto mode = parseMode(reply);
    if (!mode) return CleanupError::of(K::AuthorFailed);
    AuthorResult r{*mode, previewText(reply), std::nullopt};
    if (reply.contains("preset") && reply["preset"].is_object() && reply["preset"].contains("description") &&
        reply["preset"]["description"].is_string() &&
        !text::trim(reply["preset"]["description"].get<std::string>()).empty())
      r.presetDescription = reply["preset"]["description"].get<std::string>();
    return r;
  }
  const auto key = serverErrorKey(body);
  if (status == 400) {
    if (key == "description_too_long") return CleanupError::of(K::DescriptionTooLong);
    if (key == "description is empty") return CleanupError::of(K::DescriptionEmpty);
    return CleanupError::of(K::InvalidResponse);
  }
  if (status == 422) return CleanupError::of(K::AuthorFailed);
  if (status == 429) return CleanupError::of(key == "author_daily_limit" ? K::AuthorDailyLimit : K::RateLimited);
  if (status >= 500 && status <= 599) return CleanupError::of(K::ServerUnavailable);
  return CleanupError::of(K::InvalidResponse);
}

// Blocks until the exchange ends, so it is called from worker tasks only. An empty status means no
// HTTP reply came and transportError says why; a 500 is still an exchange with a status, left for
// the caller to judge.
ModeAuthor::Exchange ModeAuthor::post(const json& body, double timeoutSeconds) {
  http::Request request;
  request.method = "POST";
  request.url = m_client.proxyEndpoint() + "/author";
  // The default error handler throws on invalid UTF-8; this one writes the replacement character
  // instead, so badly encoded user text raises no exception here.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeoutSeconds = timeoutSeconds;
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Dorvu-Machine-ID", ClaudeCleanup::machineID(m_client.services().defaults)}};
  Result<http::Response> r = http::perform(request);
  if (!r)
    return {
        std::nullopt, {}, CleanupError::network(static_cast<http::TransportError>(r.error().code), r.error().message)};
  return {r->status, std::move(r->body), {}};
}

// The first failing check decides the error, so an empty description is reported as such even in
// Local Mode. Length counts after trimming, and 500 characters still pass.
void ModeAuthor::author(const std::string& description, const std::optional<std::string>& language,
                        const std::optional<std::string>& sample, const std::optional<std::string>& presetID,
                        Completion completion) {
  const std::string trimmed = text::trim(description);
  if (trimmed.empty()) return completion(CleanupError::of(K::DescriptionEmpty));
  if (text::characterCount(trimmed) > 500) return completion(CleanupError::of(K::DescriptionTooLong));
  if (!isAllowedEndpoint(m_client.proxyEndpoint() + "/author"))
    return completion(refusedEndpoint(m_client.proxyEndpoint() + "/author", m_client.services().log, "Author request"));
  // Refused at once on the caller's thread; the worker asks again right before sending, so a
  // switch made while the request waited still holds.
  if (!localModeAllows(m_client.services(), "author", "author")) {
    m_client.services().log(Level::Warn, "Author: " + CleanupError::of(K::LocalMode).pillText());
    return completion(CleanupError::of(K::LocalMode));
  }
  m_workers.run([this, trimmed, language, sample, presetID, completion] {
    authorRequest(trimmed, language, sample, presetID, completion);
  });
}

// Runs on the worker and calls itself at most once more: a preset ID the server doesn't know is
// dropped and the description sent without it. With no ID the retry condition can't hold again, so
// a second unknown_preset reply ends as InvalidResponse.
void ModeAuthor::authorRequest(const std::string& trimmed, const std::optional<std::string>& language,
                               const std::optional<std::string>& sample, const std::optional<std::string>& presetID,
                               Completion completion) {
  json body = {{"description", trimmed}};
  if (language && languageTagAllowed(*language)) body["language"] = *language;
  if (sample) {
    const std::string s = text::prefixCharacters(text::trim(*sample), 600);
    if (!s.empty()) body["sample"] = s;
  }
  if (presetID && !presetID->empty()) body["presetId"] = *presetID;
  // The retry passes here too, so a switch to Local Mode during the first exchange stops the
  // second.
  if (!localModeAllows(m_client.services(), "author", "author")) {
    m_client.services().log(Level::Warn, "Author: " + CleanupError::of(K::LocalMode).pillText());
    return completion(CleanupError::of(K::LocalMode));
  }
  Exchange ex = post(body, 60);
  if (!ex.status) {
    m_client.services().log(Level::Warn, "Author: " + ex.transportError.pillText());
    return completion(ex.transportError);
  }
  if (presetID && !presetID->empty() && *ex.status == 400 && serverErrorKey(ex.body) == "unknown_preset") {
    m_client.services().log(Level::Info, "Author: the server doesn't know the preset; writing the description instead");
    return authorRequest(trimmed, language, sample, std::nullopt, completion);
  }
  auto outcome = authorOutcome(*ex.status, ex.body);
  if (auto* e = std::get_if<CleanupError>(&outcome)) {
    if (e->kind != K::AuthorFailed) {
      m_client.services().log(Level::Warn, "Author: " + e->pillText());
      return completion(*e);
    }
    return completion(AuthorResult{asWritten(trimmed), std::nullopt, std::nullopt});
  }
  completion(std::get<AuthorResult>(outcome));
}

// Unlike author() with a preset ID, an ID the server doesn't know is an error here, with no second
// request using the description alone.
void ModeAuthor::preset(ModePreset preset, const std::string& description, const std::optional<std::string>& language,
                        Completion completion) {
  // Tested before the input, so with the setting on even an empty description gives LocalMode.
  if (m_client.services().defaults.get(settings::kLocalModeEnabled)) {
    m_client.services().log(Level::Info, "Local Mode blocked preset");
    return completion(CleanupError::of(K::LocalMode));
  }
  const std::string trimmed = text::trim(description);
  if (trimmed.empty()) return completion(CleanupError::of(K::DescriptionEmpty));
  if (text::characterCount(trimmed) > 500) return completion(CleanupError::of(K::DescriptionTooLong));
  if (!isAllowedEndpoint(m_client.proxyEndpoint() + "/author"))
    return completion(refusedEndpoint(m_client.proxyEndpoint() + "/author", m_client.services().log, "Author request"));
  json body = {{"description", trimmed}, {"presetId", presetWireID(preset)}};
  if (language && languageTagAllowed(*language)) body["language"] = *language;
  if (!localModeAllows(m_client.services(), "preset", "preset")) return completion(CleanupError::of(K::LocalMode));
  m_workers.run([this, body, trimmed, preset, completion] {
    // Asked again after the wait in the queue, since the setting may have changed after the
    // caller's check.
    if (!localModeAllows(m_client.services(), "preset", "preset")) return completion(CleanupError::of(K::LocalMode));
    Exchange ex = post(body, 60);
    if (!ex.status) return completion(ex.transportError);
    // authorOutcome() would give the same InvalidResponse; the separate case adds a log line that
    // names the preset.
    if (*ex.status == 400 && serverErrorKey(ex.body) == "unknown_preset") {
      m_client.services().log(Level::Warn, "Preset: the server doesn't know " + presetWireID(preset));
      return completion(CleanupError::of(K::InvalidResponse));
    }
    auto outcome = authorOutcome(*ex.status, ex.body);
    if (auto* e = std::get_if<CleanupError>(&outcome)) {
      if (e->kind != K::AuthorFailed) return completion(*e);
      return completion(AuthorResult{asWritten(trimmed), std::nullopt, std::nullopt});
    }
    completion(std::get<AuthorResult>(outcome));
  });
}

// Prefers the server's own rewrite of the sample. Transport failures, 429 and 5xx end in an error;
// a 2xx without preview text and other statuses, such as 400 or 404, go on to cleanCustom() with
// the same sample.
void ModeAuthor::preview(const CustomModeText& mode, const std::string& sample,
                         const std::optional<std::string>& language, const std::vector<std::string>& vocabulary,
                         std::function<void(const std::string&)> onFallback, PreviewCompletion completion) {
  if (m_client.services().defaults.get(settings::kLocalModeEnabled)) {
    m_client.services().log(Level::Info, "Local Mode blocked preview");
    return completion(CleanupError::of(K::LocalMode));
  }
  const std::string s = text::prefixCharacters(text::trim(sample), 600);
  if (s.empty()) return completion(CleanupError::of(K::DescriptionEmpty));
  const std::string instruction = text::trim(mode.instruction);
  if (instruction.empty() || text::characterCount(instruction) > 3000)
    return completion(CleanupError::of(K::InstructionTooLong));
  if (!isAllowedEndpoint(m_client.proxyEndpoint() + "/author"))
    return completion(refusedEndpoint(m_client.proxyEndpoint() + "/author", m_client.services().log, "Author request"));
  json examples = json::array();
  for (const auto& e : mode.examples) examples.push_back({{"said", e.said}, {"written", e.written}});
  json body = {{"mode", {{"instruction", instruction}, {"examples", examples}}}, {"sample", s}};
  if (language && languageTagAllowed(*language)) body["language"] = *language;
  auto failWith = [this, completion](const CleanupError& e) {
    m_client.services().log(Level::Warn, "Preview: " + e.pillText());
    completion(e);
  };
  if (!localModeAllows(m_client.services(), "preview", "preview")) return failWith(CleanupError::of(K::LocalMode));
  m_workers.run([this, body, s, mode, vocabulary, onFallback, completion, failWith] {
    Exchange ex = post(body, 50.48);
    if (!ex.status) return failWith(ex.transportError);
    const long st = *ex.status;
    if (st >= 200 && st <= 299) {
      if (auto p = previewText(parseUntrustedJson(ex.body))) return completion(*p);
    } else if (st == 429) {
      return failWith(
          CleanupError::of(serverErrorKey(ex.body) == "author_daily_limit" ? K::AuthorDailyLimit : K::RateLimited));
    } else if (st >= 500 && st <= 599) {
      return failWith(CleanupError::of(K::ServerUnavailable));
    }
    // Fallback: the mode itself rewrites the sample as a dictation would.
    m_client.cleanCustom(s, mode, vocabulary, [onFallback, completion](CleanupOutcome out) {
      // Runs before the completion and for text alone, so the caller knows of the fallback when
      // the text arrives. The test also covers an empty onFallback, whose call would throw.
      if (auto* text = std::get_if<std::string>(&out); text && onFallback) onFallback(*text);
      completion(out);
    });
  });
}

}  // namespace dorvu::ai
