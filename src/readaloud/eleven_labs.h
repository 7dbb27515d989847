#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.h"
#include "storage/keychain_helper.h"

// Everything read aloud exchanges with the ElevenLabs text-to-speech service under the user's
// own key: the speech request and its raw PCM reply, the voices list, the starter voices and
// models, error replies as failures with their messages, and the key in the keyring. Nothing
// here decides whether to send: Local Mode is the callers' to check.
namespace dorvu::readaloud::ElevenLabs {

// The service's origin; a developer setting may point the program at another.
inline constexpr const char* kDefaultBaseURL = "https://api.elevenlabs.io";
// The site the key note names.
inline constexpr const char* kSiteAddress = "elevenlabs.io";
inline constexpr const char* kKeyAccount = "elevenlabs-api-key";
inline constexpr int kSampleRateHz = 24000;
// Readings longer than this many characters ask before they are sent.
inline constexpr size_t kCostQuestionCharacters = 5000;

struct Voice {
  std::string id;
  std::string name;
  bool operator==(const Voice&) const = default;
};
const std::vector<Voice>& starterVoices();

struct Model {
  std::string id;
  std::string label;
};
std::vector<Model> models();
inline constexpr const char* kDefaultModel = "eleven_flash_v2_5";

// Models whose id holds "flash" or "turbo" take a language code and cost half.
bool isFastModel(std::string_view model);
// US dollars per 1000 characters, as the reading's cost question reckons.
double dollarsPer1000Characters(std::string_view model);
// A speed from settings or a sample: 0 stands for 1.0, then held within 0.7 to 1.2.
double clampedSpeed(double speed);

enum class FailureKind { failed, invalidKey, missingPermission, noCredits, busy, voiceNotFound };
struct Failure {
  FailureKind kind = FailureKind::failed;
  int status = 0;  // kept for `failed`
  bool operator==(const Failure& o) const {
    return kind == o.kind && (kind != FailureKind::failed || status == o.status);
  }
  // "invalidKey", ..., and "failed(500)": the log's name of the case.
  std::string name() const;
  std::string message() const;
};
// An error reply (status other than 200; 0 for a reply that is not HTTP) as a failure.
Failure failure(int status, std::string_view body);

// The user's own voices of a voices reply, premade ones left out, sorted by name without regard
// to case; a body that cannot be read gives none.
std::vector<Voice> voices(std::string_view body);
std::vector<Voice> withoutStarters(std::vector<Voice> voices);

struct SpeechInput {
  std::string voiceID;
  std::string model = kDefaultModel;
  std::string text;                         // already in spoken form
  std::string language;                     // "sv", "no", "da" or "en"
  double speed = 1.0;                       // clamped here
  std::optional<std::string> previousText;  // reading only; empty texts are left out
  std::optional<std::string> nextText;
};
http::Request speechRequest(const std::string& baseURL, const std::string& key, const SpeechInput& input);
http::Request voicesRequest(const std::string& baseURL, const std::string& key);

// The key: the first "ELEVENLABS_API_KEY=" line of `debugKeyFile` when the developer hook gives
// one (the keyring is not asked then), else the keyring item. Blocking: not for the main thread.
KeychainHelper::APIKeyLookup readKey(KeychainHelper& keychain,
                                     const std::optional<std::filesystem::path>& debugKeyFile = std::nullopt);
// Trims the key; an empty one removes the item (success when it is gone or was never there).
// False when the keyring refused, or may still hold a key that was to be removed.
bool saveKey(KeychainHelper& keychain, std::string_view key);

}  // namespace dorvu::readaloud::ElevenLabs
