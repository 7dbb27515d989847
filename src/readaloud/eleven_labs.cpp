/*
 * Builds the requests for speech and for the voices list and reads the bodies that come back,
 * without sending anything itself. A caller passes in the base address and the key, sends the
 * request it gets, and hands an error reply to failure() or a voices reply to voices(). Both parse
 * the body as untrusted JSON and settle for a plain result when it has another shape. The key is
 * read from the keyring or a developer's file, and saved to the keyring. Nothing is kept between
 * calls but the constant starter list.
 */
#include "readaloud/eleven_labs.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"

namespace dorvu::readaloud::ElevenLabs {

namespace {

using json = nlohmann::json;

// Voice ids come from settings and the user's account: anything but the unreserved characters
// is escaped, so an id never changes the path it is put into.
std::string pathComponent(std::string_view s) {
  std::string out;
  // The bytes must be unsigned: a negative char would print as eight hex digits instead of two.
  // "a/b" becomes "a%2Fb", and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else {
      // Room for the percent sign, two digits and the closing zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Puts exactly one slash between the two, however many the base ends with; `path` has to come
// without a leading one.
std::string joined(const std::string& base, std::string_view path) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + "/" + std::string(path);
}

std::optional<std::string> text(const json& o, const char* key) {
  auto it = o.find(key);
  // A number or null under the key counts as absent, since get<std::string>() would throw on it.
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// Built on the first call and kept for the whole run, so the reference stays valid.
const std::vector<Voice>& starterVoices() {
  static const std::vector<Voice> v{{"EXAVITQu4vr4xnSDxMaL", "Sarah"}, {"hpp4J3VqNfWAUOO0d1Us", "Bella"},
                                    {"Xb7hH8MSUJpSbSDYk0k2", "Alice"}, {"pFZP5JQG7iQjIQuC4Bku", "Lily"},
                                    {"cjVigY5qzO86Huf0OWal", "Eric"},  {"onwK4e9ZLuTAKqWW03F9", "Daniel"},
                                    {"iP95p4xoKVk53GoZ742B", "Chris"}, {"JBFqnCBsd6RMkjVDRZzb", "George"}};
  return v;
}

// Built anew on each call, so the labels are translated at that time.
std::vector<Model> models() {
  return {{"eleven_flash_v2_5", i18nc("Read aloud: voice model choice", "Flash v2.5 (fastest, half the price)")},
          {"eleven_multilingual_v2",
           i18nc("Read aloud: voice model choice", "Multilingual v2 (most natural, no Norwegian)")},
          {"eleven_v3", i18nc("Read aloud: voice model choice", "Eleven v3 (most expressive)")}};
}

bool isFastModel(std::string_view model) { return contains(model, "flash") || contains(model, "turbo"); }

double dollarsPer1000Characters(std::string_view model) { return isFastModel(model) ? 0.04 : 0.08; }

double clampedSpeed(double speed) {
  // This has to come before the clamp, which would turn 0 into 0.7. Otherwise 0.5 gives 0.7 and 2
  // gives 1.2.
  if (speed == 0) speed = 1.0;
  return std::clamp(speed, 0.7, 1.2);
}

std::string Failure::name() const {
  switch (kind) {
    case FailureKind::failed: return "failed(" + std::to_string(status) + ")";
    case FailureKind::invalidKey: return "invalidKey";
    case FailureKind::missingPermission: return "missingPermission";
    case FailureKind::noCredits: return "noCredits";
    case FailureKind::busy: return "busy";
    case FailureKind::voiceNotFound: return "voiceNotFound";
  }
  return "failed";
}

std::string Failure::message() const {
  switch (kind) {
    case FailureKind::invalidKey: return i18nc("Read aloud: ElevenLabs error", "ElevenLabs didn't accept the API key");
    case FailureKind::missingPermission:
      return i18nc("Read aloud: ElevenLabs error", "The ElevenLabs key needs Text to Speech access");
    case FailureKind::noCredits: return i18nc("Read aloud: ElevenLabs error", "Your ElevenLabs credits are used up");
    case FailureKind::busy: return i18nc("Read aloud: ElevenLabs error", "ElevenLabs is busy, try again in a moment");
    case FailureKind::voiceNotFound:
      return i18nc("Read aloud: ElevenLabs error", "That voice isn't in your ElevenLabs account");
    // Leaves the switch because this message alone carries the status.
    case FailureKind::failed: break;
  }
  return i18nc("Read aloud: ElevenLabs error", "ElevenLabs couldn't read it (%1)", status);
}

// The words in the reply are tried before the bare status, because one status can stand for
// several causes. A body that is not JSON, or whose "detail" is not an object, leaves `detail`
// empty and the status alone decides.
Failure failure(int status, std::string_view body) {
  std::string detail;
  const json parsed = parseUntrustedJson(body);
  if (parsed.is_object()) {
    auto d = parsed.find("detail");
    if (d != parsed.end() && d->is_object()) {
      // Both fields are joined with a space, so the searches below find a word in either one.
      for (const char* key : {"status", "code"})
        if (auto t = text(*d, key)) detail += (detail.empty() ? "" : " ") + *t;
    }
  }
  // Must stay ahead of the 401 rule: a 401 whose detail speaks of a permission is a key lacking
  // access, not a wrong key.
  if (contains(detail, "permission")) return {FailureKind::missingPermission, status};
  if (contains(detail, "invalid_api_key")) return {FailureKind::invalidKey, status};
  if (contains(detail, "quota") || contains(detail, "credit") || status == 402) return {FailureKind::noCredits, status};
  if (contains(detail, "voice_not_found")) return {FailureKind::voiceNotFound, status};
  // A 404 blames the voice only when the detail mentions one; a wrong base address, for example,
  // can give a 404 too.
  if (status == 404)
    return contains(detail, "voice") ? Failure{FailureKind::voiceNotFound, status} : Failure{FailureKind::failed, 404};
  if (status == 401) return {FailureKind::invalidKey, status};
  if (status == 429) return {FailureKind::busy, status};
  if (status == 403) return {FailureKind::missingPermission, status};
  return {FailureKind::failed, status};
}

std::vector<Voice> voices(std::string_view body) {
  std::vector<Voice> out;
  const json parsed = parseUntrustedJson(body);
  if (!parsed.is_object()) return out;
  auto list = parsed.find("voices");
  if (list == parsed.end() || !list->is_array()) return out;
  for (const auto& entry : *list) {
    // One malformed entry is passed over without losing the rest of the list.
    if (!entry.is_object()) continue;
    auto id = text(entry, "voice_id");
    auto name = text(entry, "name");
    // An entry without a category is kept, since an empty optional never equals "premade".
    if (!id || !name || text(entry, "category") == std::optional<std::string>("premade")) continue;
    out.push_back({*id, *name});
  }
  UErrorCode status = U_ZERO_ERROR;
  // The POSIX locale orders every capital before every small letter; the root order does not.
  const icu::Locale& here = icu::Locale::getDefault();
  const bool posix = std::string_view(here.getName()) == "en_US_POSIX" || std::string_view(here.getName()) == "c";
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(posix ? icu::Locale::getRoot() : here, status));
  if (U_SUCCESS(status) && collator) {
    collator->setStrength(icu::Collator::SECONDARY);  // letters and accents count, case does not
    // The sort is stable, so names that differ only in case, such as "anna" and "Anna", keep the
    // order of the reply.
    std::stable_sort(out.begin(), out.end(), [&](const Voice& a, const Voice& b) {
      UErrorCode s = U_ZERO_ERROR;
      return collator->compareUTF8(a.name, b.name, s) == UCOL_LESS;
    });
  } else {
    // Without a collator the names are compared by their case-folded text, so the list is still
    // sorted without regard to case.
    std::stable_sort(out.begin(), out.end(), [](const Voice& a, const Voice& b) {
      return unicode::caseFolded(a.name) < unicode::caseFolded(b.name);
    });
  }
  return out;
}

// Matches by id, not name: a user's own voice that shares a starter's name stays.
std::vector<Voice> withoutStarters(std::vector<Voice> list) {
  const auto& starters = starterVoices();
  std::erase_if(list, [&](const Voice& v) {
    return std::any_of(starters.begin(), starters.end(), [&](const Voice& s) { return s.id == v.id; });
  });
  return list;
}

http::Request speechRequest(const std::string& baseURL, const std::string& key, const SpeechInput& input) {
  http::Request r;
  r.method = "POST";
  // The rate asked for here comes from kSampleRateHz, giving "pcm_24000"; raw PCM has no header to
  // tell it, so whoever plays the reply must use the same constant.
  r.url = joined(baseURL, "v1/text-to-speech/" + pathComponent(input.voiceID) + "/stream?output_format=pcm_" +
                              std::to_string(kSampleRateHz));
  r.timeoutSeconds = 30;
  r.headers = {{"xi-api-key", key}, {"Content-Type", "application/json"}, {"Accept", "audio/pcm"}};
  // A reply of a few minutes of speech; more than this is no reply of the service.
  r.maxResponseBytes = 64 * 1024 * 1024;
  json body;  // nlohmann's objects keep their keys sorted
  body["text"] = input.text;
  body["model_id"] = input.model;
  body["voice_settings"] = json{{"speed", clampedSpeed(input.speed)}};
  // Sent for the fast models only; for the others input.language has no effect.
  if (isFastModel(input.model)) body["language_code"] = input.language;
  if (input.previousText && !input.previousText->empty()) body["previous_text"] = *input.previousText;
  if (input.nextText && !input.nextText->empty()) body["next_text"] = *input.nextText;
  // dump() throws on text that is not valid UTF-8, so the input's strings have to be valid.
  r.body = body.dump();
  return r;
}

http::Request voicesRequest(const std::string& baseURL, const std::string& key) {
  http::Request r;
  r.method = "GET";
  r.url = joined(baseURL, "v1/voices");
  r.timeoutSeconds = 15;
  r.headers = {{"xi-api-key", key}};
  return r;
}

KeychainHelper::APIKeyLookup readKey(KeychainHelper& keychain,
                                     const std::optional<std::filesystem::path>& debugKeyFile) {
  using Lookup = KeychainHelper::APIKeyLookup;
  // Once a file is named it alone decides: if it cannot be opened or has no matching line, the key
  // is missing.
  if (debugKeyFile && !debugKeyFile->empty()) {
    std::ifstream in(*debugKeyFile, std::ios::binary);
    if (!in) return {Lookup::Kind::Missing, {}};
    const std::string prefix = "ELEVENLABS_API_KEY=";
    for (std::string line; std::getline(in, line);) {
      // The prefix has to start the line; an indented or commented-out entry does not match.
      if (line.empty() || line.rfind(prefix, 0) != 0) continue;
      std::string key = line.substr(prefix.size());
      // getline leaves the carriage return of a file with Windows line ends, and it would become
      // part of the key.
      if (!key.empty() && key.back() == '\r') key.pop_back();
      // The first matching line settles it, even when its value is empty; later ones are not read.
      if (key.empty()) return {Lookup::Kind::Missing, {}};
      return {Lookup::Kind::Found, key};
    }
    return {Lookup::Kind::Missing, {}};
  }
  return keychain.lookupKey(kKeyAccount);
}

bool saveKey(KeychainHelper& keychain, std::string_view key) {
  const std::string trimmed = unicode::trimWhitespace(key);
  // Tested after trimming, so a key of nothing but spaces also removes the item.
  if (trimmed.empty()) return keychain.deleteKey(kKeyAccount);
  return keychain.saveKey(kKeyAccount, trimmed);
}

}  // namespace dorvu::readaloud::ElevenLabs
