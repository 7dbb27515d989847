/*
 * Maps speech engines to their stored and displayed names, and supplies the request checks and
 * one-piece streaming that engine adapters inherit. The lookups scan one constant table, so both
 * directions agree. Streaming by default runs the virtual synthesize to its end and passes the
 * result to the sink.
 */
#include "speech/tts/synthesis/speech_synthesizer.h"

#include <array>

namespace sonvexa::tts {

namespace {

struct EngineName {
  SpeechEngine engine;
  std::string_view raw;
  std::string_view display;
};

// An engine without a row here would be missing from allCases and would take Kokoro's names from
// the fallbacks below.
constexpr std::array<EngineName, 9> kNames = {{
    {SpeechEngine::kokoro, "kokoro", "Kokoro"},
    {SpeechEngine::pocketTts, "pocket-tts", "PocketTTS"},
    {SpeechEngine::chatterbox, "chatterbox", "Chatterbox"},
    {SpeechEngine::chatterboxNano, "chatterbox-nano", "Chatterbox Nano"},
    {SpeechEngine::styleTts2, "styletts2", "StyleTTS2"},
    {SpeechEngine::inflect, "inflect", "Inflect"},
    {SpeechEngine::luxTts, "luxtts", "LuxTTS"},
    {SpeechEngine::neuTts, "neutts", "NeuTTS-2E"},
    {SpeechEngine::supertonic3, "supertonic3", "Supertonic-3"},
}};

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

const std::vector<SpeechEngine>& SpeechEngines::allCases() {
  static const std::vector<SpeechEngine> all = [] {
    std::vector<SpeechEngine> out;
    for (const auto& n : kNames) out.push_back(n.engine);
    return out;
  }();
  return all;
}

std::string_view SpeechEngines::rawValue(SpeechEngine engine) {
  for (const auto& n : kNames)
    if (n.engine == engine) return n.raw;
  return "kokoro";
}

// The match is exact, case included: "pocket-tts" is found, "Pocket-TTS" gives nullopt.
std::optional<SpeechEngine> SpeechEngines::fromRawValue(std::string_view raw) {
  for (const auto& n : kNames)
    if (n.raw == raw) return n.engine;
  return std::nullopt;
}

std::string_view SpeechEngines::displayName(SpeechEngine engine) {
  for (const auto& n : kNames)
    if (n.engine == engine) return n.display;
  return "Kokoro";
}

// The first failed check decides the error, so a stopped request with blank text reports
// cancelled, not emptyText.
Result<void> SpeechSynthesizer::checkRequest(const SynthesisRequest& request, const std::stop_token& stop) const {
  if (stop.stop_requested()) return fail(SpeechSynthesisError::cancelled, "The synthesis was stopped.");
  if (blank(request.text)) return fail(SpeechSynthesisError::emptyText, "There is no text to speak.");
  if (!speaks(request.language))
    return fail(SpeechSynthesisError::unsupportedLanguage,
                std::string(SpeechEngines::displayName(engine())) + " does not speak \"" + request.language + "\".");
  return {};
}

Result<void> SpeechSynthesizer::synthesizeStreaming(const SynthesisRequest& request, const Sink& sink,
                                                    std::stop_token stop) {
  auto whole = synthesize(request, stop);
  if (!whole) return fail(whole.error());
  // The sink's answer is dropped because no further piece follows that it could stop; with an
  // empty sink the speech is made and discarded.
  if (sink) (void)sink(std::move(*whole));
  return {};
}

}  // namespace sonvexa::tts
