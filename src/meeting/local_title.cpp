#include "meeting/local_title.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "platform/json_depth.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "text/fact_guard.h"

namespace dorvu::meeting {

namespace {

// A UTF-8 prefix of at most `count` characters.
std::string firstCharacters(const std::string& text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; at < text.size() && n < count; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::string trimmedTitle(std::string s) {
  static const std::array<std::string_view, 14> kTrim = {" ",      "\t", "\n", "\r", "\"", "'",      "\u201C",
                                                         "\u201D", ".",  ":",  "!",  "#",  "\u00A0", "\f"};
  for (bool changed = true; changed;) {
    changed = false;
    for (auto t : kTrim) {
      if (!s.empty() && s.size() >= t.size() && s.compare(0, t.size(), t) == 0) {
        s.erase(0, t.size());
        changed = true;
      }
      if (!s.empty() && s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0) {
        s.erase(s.size() - t.size());
        changed = true;
      }
    }
  }
  return s;
}

}  // namespace

const nlohmann::json& LocalTitle::schema() {
  static const nlohmann::json value = {
      {"type", "object"}, {"properties", {{"title", {{"type", "string"}}}}}, {"required", {"title"}}};
  return value;
}

std::optional<std::pair<std::string, std::string>> LocalTitle::prompt(
    const Transcript& t, const std::function<std::optional<std::string>(const std::string&)>& languageName) {
  auto name = languageName ? languageName(t.language) : std::nullopt;
  if (!name) return std::nullopt;
  std::string system = "You name meetings from their transcript, in " + *name +
                       ". Give a title of two to six words that says what the meeting was about, using only "
                       "things said in it. No date, no quotation marks, no full stop. Reply as JSON: "
                       "{\"title\": \"...\"}";
  return std::pair{std::move(system), firstCharacters(t.fullText(), kPromptCharacters)};
}

std::optional<std::string> LocalTitle::parse(const std::string& reply) {
  auto json = parseUntrustedJson(reply);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto it = json.find("title");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  std::string title = trimmedTitle(it->get<std::string>());
  std::istringstream words(title);
  size_t count = 0;
  for (std::string w; words >> w;) ++count;
  if (count == 0 || count > 10) return std::nullopt;
  return firstCharacters(title, kTitleCharacters);
}

std::optional<std::string> LocalTitle::suggestion(const Transcript& t, const Services& services) {
  if (!t.source.isMeeting() || t.titleSource != TitleSource::Automatic || t.wordCount() < kLeastWords ||
      !services.notesOnThisComputer || !services.generate)
    return std::nullopt;
  auto texts = prompt(t, services.languageName);
  if (!texts) return std::nullopt;
  auto reply = services.generate(texts->first, texts->second, kMaxTokens, schema(), kTimeout);
  if (!reply || (services.cancelled && services.cancelled())) return std::nullopt;
  auto title = parse(*reply);
  if (!title) return std::nullopt;
  if (!text::FactGuard::namesNotSaid(*title, t.fullText(), t.language).empty()) {
    DorvuLogger::shared().info("LocalTitle: suggestion dropped, it named something not said");
    return std::nullopt;
  }
  return title;
}

bool LocalTitle::apply(TranscriptStore& store, const Uuid& id, const std::string& title) {
  auto fresh = store.transcript(id);
  if (!fresh) return false;
  const bool set = fresh->titleSource == TitleSource::Automatic;
  if (set) {
    fresh->title = title;
    fresh->titleSource = TitleSource::Notes;
  }
  store.save(*fresh);
  return set;
}

}  // namespace dorvu::meeting
