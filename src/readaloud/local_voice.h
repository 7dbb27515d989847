#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sonvexa::tts {
class SpeechSynthesizer;
}

namespace dorvu::readaloud {

enum class LocalVoiceError { notInstalled, speakFailed, cancelled };

// Mono sound as a voice made it.
struct SpokenAudio {
  std::vector<float> samples;
  int sampleRateHz = 0;
};

// A voice on this computer: the system synthesizer (eSpeak NG) or an installed synthesis
// engine. Speaking blocks; it runs on a worker, never on the main thread.
class LocalVoice {
 public:
  using Piece = std::function<bool(SpokenAudio audio)>;  // false stops the voice
  virtual ~LocalVoice() = default;
  virtual std::string name() const = 0;  // for the log
  virtual bool speaks(std::string_view language) const = 0;
  // Whether the voice is there to be asked at all (a program on the computer, a model loaded).
  virtual bool installed() const { return true; }
  // Hands the audio of `text` to `piece` in order, as it is made. Ends with cancelled when the
  // stop token is set.
  virtual Result<void> speak(const std::string& text, const std::string& language, std::stop_token stop,
                             const Piece& piece) = 0;
};

// eSpeak NG as a child process: the text on its standard input (never on the command line), the
// sound read from its standard output as it comes. Swedish, Norwegian, Danish and English.
std::unique_ptr<LocalVoice> makeSystemVoice(std::string program = "espeak-ng");
// The eSpeak NG voice of a language: "sv", "nb", "da", else "en-us".
std::string systemVoiceName(std::string_view language);

// A synthesis engine of the speech package; it speaks the languages the engine does.
std::unique_ptr<LocalVoice> makeEngineVoice(std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine);

// The Kokoro language ("ja" or "zh") whose voice a reading of a text in `language` fetches when
// it is missing. Japanese and Mandarin are reached only so: no "Read in" choice and no dictation
// language names them. Only while Kokoro is the voice on this computer (`localVoice` is
// "kokoro"); none for every other language, whose voice the Read Aloud page offers.
std::optional<std::string> kokoroFetchedOnReading(std::string_view language, std::string_view localVoice);

// The sound of a WAV stream as eSpeak NG writes it (16-bit PCM, any rate, its size fields
// possibly unset): the rate and the mono samples so far; `consumed` bytes of `bytes` were read
// (an incomplete sample stays for the next call). None until the header is complete, or for a
// stream that is not 16-bit PCM.
struct WavStreamReader {
  int sampleRateHz = 0;
  int channels = 0;
  bool headerDone = false;
  bool invalid = false;
  // Appends the whole samples of `bytes` (after the header) to `out`; keeps a partial tail.
  void feed(std::string_view bytes, std::vector<float>& out);

 private:
  std::string m_pending;
};

}  // namespace dorvu::readaloud
