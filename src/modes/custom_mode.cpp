/*
 * Reads and writes custom modes as JSON, edits lists of them in place and inspects their examples.
 * fromJson is strict about the three fields a mode cannot do without and lenient about the rest,
 * and toJson writes the same keys back. The list operations search by id from the front; except
 * for appendIfMissing, they leave the list as it was when the id is not found.
 */
#include "modes/custom_mode.h"

#include <algorithm>
#include <set>

#include "ai/meta_reply.h"
#include "platform/language/language_recognizer.h"
#include "storage/history_entry.h"

namespace dorvu {
namespace {
// In the order of ModeAccent: rawValue indexes with the enum value and modeAccentFromRaw casts the
// index back, so Amber, value 2, must stay at index 2. A new accent needs its name here and a
// higher bound in that loop.
constexpr const char* kAccents[] = {"slate", "grey", "amber", "purple", "teal", "blue"};

std::optional<CustomMode::Time> dateAt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return parseIso8601(it->get<std::string>());
}
}  // namespace

std::string rawValue(ModeAccent a) { return kAccents[static_cast<int>(a)]; }

std::optional<ModeAccent> modeAccentFromRaw(std::string_view raw) {
  for (int i = 0; i < 6; ++i)
    if (raw == kAccents[i]) return static_cast<ModeAccent>(i);
  return std::nullopt;
}

std::optional<CustomMode> CustomMode::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("id");
  auto name = j.find("name");
  auto instruction = j.find("instruction");
  if (id == j.end() || !id->is_string() || name == j.end() || !name->is_string() || instruction == j.end() ||
      !instruction->is_string())
    return std::nullopt;
  auto uuid = Uuid::parse(id->get<std::string>());
  // A string that is no UUID refuses the mode too, since the list operations depend on the id.
  if (!uuid) return std::nullopt;

  CustomMode m;
  m.id = *uuid;
  m.name = name->get<std::string>();
  m.instruction = instruction->get<std::string>();
  if (auto s = j.find("symbol"); s != j.end() && s->is_string()) m.symbol = s->get<std::string>();
  // An accent name that is not in the table becomes Slate; it does not refuse the mode.
  if (auto a = j.find("accent"); a != j.end() && a->is_string())
    m.accent = modeAccentFromRaw(a->get<std::string>()).value_or(ModeAccent::Slate);
  if (auto d = j.find("description"); d != j.end() && d->is_string()) m.userDescription = d->get<std::string>();
  if (auto ex = j.find("examples"); ex != j.end() && ex->is_array()) {
    std::vector<Example> list;
    bool whole = true;
    for (const auto& e : *ex) {
      // For a non-object, end() is only a placeholder; the is_object test comes first in the
      // condition below, so it is not dereferenced.
      auto said = e.is_object() ? e.find("said") : e.end();
      auto written = e.is_object() ? e.find("written") : e.end();
      if (!e.is_object() || said == e.end() || !said->is_string() || written == e.end() || !written->is_string()) {
        whole = false;  // one bad example drops the list: it decodes whole or not at all
        break;
      }
      list.push_back({said->get<std::string>(), written->get<std::string>()});
    }
    if (whole) m.examples = std::move(list);
  }
  // Checked element by element beforehand, because the conversion to strings throws on any other
  // type. One bad entry leaves the bindings empty.
  if (auto ab = j.find("appBindings"); ab != j.end() && ab->is_array() &&
                                       std::all_of(ab->begin(), ab->end(), [](const auto& v) { return v.is_string(); }))
    m.appBindings = ab->get<std::vector<std::string>>();
  // A missing creation date becomes the clock's epoch, while a missing last use stays empty.
  m.createdAt = dateAt(j, "createdAt").value_or(Time{});
  m.lastUsedAt = dateAt(j, "lastUsedAt");
  // A number written as 3.0 is a float to this test and leaves the field empty.
  if (auto v = j.find("authorPromptVersion"); v != j.end() && v->is_number_integer())
    m.authorPromptVersion = v->get<int64_t>();
  if (auto v = j.find("authoredInstruction"); v != j.end() && v->is_string())
    m.authoredInstruction = v->get<std::string>();
  return m;
}

nlohmann::ordered_json CustomMode::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id.uppercased();
  j["name"] = name;
  j["symbol"] = symbol;
  j["accent"] = rawValue(accent);
  j["description"] = userDescription;
  j["instruction"] = instruction;
  j["examples"] = nlohmann::ordered_json::array();
  for (const auto& e : examples) j["examples"].push_back({{"said", e.said}, {"written", e.written}});
  j["appBindings"] = appBindings;
  j["createdAt"] = iso8601Seconds(createdAt);
  // Empty optionals are left out, not written as null; fromJson reads the missing key back as
  // empty.
  if (lastUsedAt) j["lastUsedAt"] = iso8601Seconds(*lastUsedAt);
  if (authorPromptVersion) j["authorPromptVersion"] = *authorPromptVersion;
  if (authoredInstruction) j["authoredInstruction"] = *authoredInstruction;
  return j;
}

// The comparison is exact, so case counts.
std::unordered_set<Uuid> CustomMode::ids(const std::string& boundTo, const std::vector<CustomMode>& modes) {
  std::unordered_set<Uuid> out;
  for (const auto& m : modes)
    if (std::find(m.appBindings.begin(), m.appBindings.end(), boundTo) != m.appBindings.end()) out.insert(m.id);
  return out;
}

void CustomMode::appendIfMissing(const CustomMode& m, std::vector<CustomMode>& list) {
  if (std::none_of(list.begin(), list.end(), [&](const auto& x) { return x.id == m.id; })) list.push_back(m);
}

void CustomMode::replace(const CustomMode& m, std::vector<CustomMode>& list) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == m.id; });
  // Only the first match is overwritten, and it keeps its place in the list.
  if (it != list.end()) *it = m;
}

void CustomMode::replaceMatching(const std::vector<CustomMode>& modes, std::vector<CustomMode>& list) {
  for (const auto& m : modes) replace(m, list);
}

void CustomMode::remove(const Uuid& id, std::vector<CustomMode>& list) {
  // Unlike replace, this takes out every entry with the id.
  std::erase_if(list, [&](const auto& x) { return x.id == id; });
}

void CustomMode::move(const Uuid& id, int offset, std::vector<CustomMode>& list) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == id; });
  if (it == list.end()) return;
  const auto from = static_cast<long>(it - list.begin());
  // A step past either end stops at the end: in a list of four, index 1 with offset -3 gives 0.
  // The upper bound cannot be negative, as a mode was found.
  const long to = std::clamp<long>(from + offset, 0, static_cast<long>(list.size()) - 1);
  if (to == from) return;
  // Taken out before the erase destroys the element. `to` is the final index and needs no
  // correction for the shorter list: moving A by 2 in A, B, C, D leaves B, C, D, and inserting at
  // 2 gives B, C, A, D.
  CustomMode m = std::move(*it);
  list.erase(it);
  list.insert(list.begin() + to, std::move(m));
}

void CustomMode::move(const Uuid& id, const Uuid& onto, std::vector<CustomMode>& list) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == id; });
  const auto target = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == onto; });
  if (it == list.end() || target == list.end() || it == target) return;
  // Kept as an index because the erase below invalidates iterators. In A, B, C, moving A onto C
  // gives B, C, A, and moving C onto A gives C, A, B.
  const auto to = target - list.begin();
  CustomMode m = std::move(*it);
  list.erase(it);
  list.insert(list.begin() + to, std::move(m));
}

void CustomMode::setLastUsed(const Uuid& id, Time at, std::vector<CustomMode>& list) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == id; });
  if (it != list.end()) it->lastUsedAt = at;
}

std::string CustomMode::exampleOutputs() const {
  std::string out;
  for (size_t i = 0; i < examples.size(); ++i) out += (i ? "\n" : "") + examples[i].written;
  return out;
}

bool CustomMode::examplesChangeLanguage() const {
  if (examples.empty()) return false;
  static const std::set<std::string> kLanguages{"sv", "no", "da", "en", "de", "fr", "es",
                                                "it", "pt", "nl", "pl", "uk", "ru"};
  // Each side is pooled into one text, so the recognizer judges all examples together and a single
  // odd one need not decide.
  std::string said, written;
  for (const auto& e : examples) {
    said += e.said + "\n";
    written += e.written + "\n";
  }
  const platform::Cld2LanguageRecognizer recognizer;
  // Folds the Scandinavian codes into "sv", so examples said in Norwegian and written in Danish
  // are no change of language.
  auto family = [&](const std::string& text) -> std::optional<std::string> {
    auto code = recognizer.dominantLanguage(text, kLanguages);
    if (code && ai::meta_reply::isScandinavian(*code)) return std::string("sv");
    return code;
  };
  const auto from = family(said), to = family(written);
  // A side whose language is not recognized counts as no change.
  return from && to && *from != *to;
}

}  // namespace dorvu
