/*
 * Keeps one process-wide choice of language and catalogue behind an atomic shared pointer and
 * answers text lookups from it. A new choice is built aside and swapped in whole; a lookup loads
 * the pointer once and works on that snapshot, so a swap in another thread can't free the
 * catalogue under it. A text that isn't found falls back to the English passed in, and numbered
 * arguments are filled in as a separate last step.
 */
#include "platform/interface_text.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/internal/message_catalogue.h"
#include "platform/log_sink.h"

namespace dorvu {

namespace {

struct Chosen {
  std::string language = "en";
  std::shared_ptr<const internal::MessageCatalogue> catalogue;  // none: the texts as written
};

// Chosen once at the start; tests choose again between cases. Every thread reads it.
std::atomic<std::shared_ptr<const Chosen>>& chosen() {
  // Starts as English without a catalogue, so a lookup made before use() still gets its text.
  static std::atomic<std::shared_ptr<const Chosen>> value{std::make_shared<const Chosen>()};
  return value;
}

std::string key(const char* context, const char* text) {
  std::string k;
  if (context && *context) {
    k = context;
    k += '\x04';  // how msgfmt joins a context to its text
  }
  k += text ? text : "";
  return k;
}

}  // namespace

namespace interface_text {

void use(const std::string& language, const std::filesystem::path& folder) {
  auto next = std::make_shared<Chosen>();
  if (language == "sv") {
    const auto file = folder / "sv" / "LC_MESSAGES" / "dorvu.mo";
    if (auto catalogue = internal::MessageCatalogue::read(file)) {
      next->language = "sv";
      next->catalogue = std::make_shared<const internal::MessageCatalogue>(std::move(*catalogue));
    } else {
      // The texts still read, in English, and the log says why.
      platformLog(LogLevel::Error, "Interface texts: the Swedish catalogue " + file.string() + " was not read (" +
                                       catalogue.error().detail + "); showing English");
    }
  }
  // Stored even when the read failed or the language is another one, so an earlier Swedish choice
  // doesn't linger.
  chosen().store(std::move(next));
}

std::string language() { return chosen().load()->language; }

std::filesystem::path folderFor(const std::filesystem::path& program) {
  if (const char* own = std::getenv("DORVU_CATALOGUES"); own && *own) return own;
  return program.parent_path().parent_path() / "share" / "dorvu" / "locale";
}

std::optional<std::string> translation(const char* context, const char* text) {
  if (!text || !*text) return std::nullopt;
  const auto now = chosen().load();
  if (!now->catalogue) return std::nullopt;
  const auto found = now->catalogue->find(key(context, text));
  if (!found) return std::nullopt;
  // Copied because the view points into the catalogue, which `now` keeps alive only until this
  // returns.
  return std::string(*found);
}

std::string lookup(const char* context, const char* text) {
  if (auto found = translation(context, text)) return std::move(*found);
  return text ? text : "";
}

std::string lookupPlural(const char* context, const char* singular, const char* plural, std::int64_t n) {
  // Negated as unsigned, so the lowest int64 doesn't overflow; -1 counts as 1 and takes the
  // singular.
  const std::uint64_t count = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
  const auto now = chosen().load();
  if (now->catalogue && singular && *singular)
    if (const auto found = now->catalogue->findPlural(key(context, singular), count)) return std::string(*found);
  // English, as the code writes it: one, and every other count.
  const char* text = count == 1 ? singular : plural;
  return text ? text : "";
}

std::string substitute(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 16);
  // One pass over the text: an argument that itself contains "%1" is not expanded again. Only one
  // digit is read, so "%12" with the argument "a" gives "a2".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t index = size_t(text[i + 1] - '1');
      if (index < args.size()) {
        out += *(args.begin() + index);
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace interface_text

std::string LazyText::str() const { return interface_text::lookup(context, text); }

}  // namespace dorvu
