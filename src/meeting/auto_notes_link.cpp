// Apart from the rest of the notes' rules, so that the calendar readers' fuzzer links it alone.
#include "meeting/auto_notes.h"

#include "platform/unicode_text.h"

namespace dorvu::meeting::AutoNotes {

std::string link(const Uuid& id) { return "dorvu://transcript/" + id.str(); }

std::optional<Uuid> transcriptID(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  if (unicode::lowercased(url.substr(0, colon)) != "dorvu") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (unicode::lowercased(rest.substr(0, slash)) != "transcript") return std::nullopt;
  std::string_view path = rest.substr(slash);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t last = path.rfind('/');
  return Uuid::parse(std::string(path.substr(last + 1)));
}

}  // namespace dorvu::meeting::AutoNotes
