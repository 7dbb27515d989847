#pragma once
// The adapters that let each engine speak the one synthesis interface. They hold the engine's
// manager (shared, since a caller may also use the engine directly) and whatever the engine
// needs beyond a request: a reference recording, a voice style. Nothing here changes an
// engine's own behaviour.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "speech/models/repo.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/synthesis/speech_synthesizer.h"

namespace sonvexa::tts {

class KokoroManager;
class PocketTtsManager;
class ChatterboxManager;
class ChatterboxNanoManager;
class StyleTTS2Manager;
class InflectManager;
class LuxTtsManager;
class NeuTtsManager;
class Supertonic3Manager;
struct Supertonic3VoiceStyle;

// Whether a repository's required files are in the models folder (`directory`, or the
// synthesis cache's "Models"), without asking the network.
bool repositoryFilesPresent(models::Repo repo, const std::optional<std::filesystem::path>& directory,
                            const std::optional<std::string>& variant = std::nullopt);

struct KokoroSynthesizerOptions {
  KokoroVariant variant = KokoroVariant::english;
  std::optional<std::filesystem::path> directory;  // the models folder; none: the cache's
  // A manager made by the caller (with its own asset source or store); none: one of the variant.
  std::shared_ptr<KokoroManager> manager;
};
std::unique_ptr<SpeechSynthesizer> makeKokoroSynthesizer(KokoroSynthesizerOptions options = {});

std::unique_ptr<SpeechSynthesizer> makePocketSynthesizer(std::shared_ptr<PocketTtsManager> manager,
                                                         std::optional<std::filesystem::path> directory = {});
std::unique_ptr<SpeechSynthesizer> makeChatterboxSynthesizer(std::shared_ptr<ChatterboxManager> manager,
                                                             std::optional<std::filesystem::path> directory = {});
std::unique_ptr<SpeechSynthesizer> makeChatterboxNanoSynthesizer(std::shared_ptr<ChatterboxNanoManager> manager,
                                                                 std::optional<std::filesystem::path> directory = {});
// StyleTTS2 speaks in the voice of a reference recording.
std::unique_ptr<SpeechSynthesizer> makeStyleTts2Synthesizer(std::shared_ptr<StyleTTS2Manager> manager,
                                                            std::filesystem::path referenceAudio,
                                                            std::optional<std::filesystem::path> directory = {});
std::unique_ptr<SpeechSynthesizer> makeInflectSynthesizer(std::shared_ptr<InflectManager> manager, bool nano = false,
                                                          std::optional<std::filesystem::path> directory = {});
// LuxTTS speaks in the voice of a recording whose words are `promptText`.
std::unique_ptr<SpeechSynthesizer> makeLuxTtsSynthesizer(std::shared_ptr<LuxTtsManager> manager,
                                                         std::filesystem::path promptAudio, std::string promptText,
                                                         std::optional<std::filesystem::path> directory = {});
std::unique_ptr<SpeechSynthesizer> makeNeuTtsSynthesizer(std::shared_ptr<NeuTtsManager> manager,
                                                         std::optional<std::filesystem::path> directory = {});
std::unique_ptr<SpeechSynthesizer> makeSupertonic3Synthesizer(std::shared_ptr<Supertonic3Manager> manager,
                                                              std::shared_ptr<const Supertonic3VoiceStyle> style,
                                                              std::optional<std::filesystem::path> directory = {});

}  // namespace sonvexa::tts
