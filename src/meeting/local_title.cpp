/*
 * Asks a language model for a meeting title and accepts the reply only after several checks.
 * suggestion tests the transcript, builds the prompt, calls the generate service, reads the title
 * from the JSON reply and drops it when it names something the transcript lacks. apply writes an
 * accepted title to the store as a separate step. The model call blocks in between, so apply reads
 * the transcript again instead of relying on the copy the suggestion came from.
 */
#include "meeting/local_title.h"

#include <algorithm>

#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "text/fact_guard.h"

namespace dorvu::meeting {

namespace {

// A UTF-8 prefix of at most `count` characters.
std::string firstCharacters(const std::string& text, size_t count) {
  // `at` moves a whole character at a time: one lead byte, then its continuation bytes (10xxxxxx).
  // The cut thus never splits a character of valid UTF-8: for "éa" and a count of 1 it ends at
  // byte 2.
  size_t at = 0;
  for (size_t n = 0; at < text.size() && n < count; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// Every kind of white space goes, as do the marks a model wraps a title in.
std::string trimmedTitle(const std::string& s) {
  return unicode::trimIf(s, [](char32_t c) {
    return unicode::isWhiteSpace(c) || unicode::isLineBreak(c) || c == U'"' || c == U'\'' || c == U'\u201C' ||
           c == U'\u201D' || c == U'.' || c == U':' || c == U'!' || c == U'#';
  });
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
  // Counted after trimming, so a reply made only of quotes or full stops has no words and gives
  // nothing. The prompt asks for at most six words; ten still pass, eleven do not.
  const size_t count = unicode::splitWhitespace(title).size();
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
  // Checked against the whole text, although the model saw just its first kPromptCharacters
  // characters.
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
    // Marks the title as no longer automatic, so a later suggestion or apply for this meeting
    // leaves it alone.
    fresh->titleSource = TitleSource::Notes;
  }
  store.save(*fresh);
  return set;
}

}  // namespace dorvu::meeting
