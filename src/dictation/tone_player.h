#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_services.h"

namespace dorvu::dictation {

// The four cues, made in memory: one to three short sine notes each, 16-bit mono at 44.1 kHz.
std::vector<int16_t> synthesiseTone(Tone tone);
// A WAV file image of the samples.
std::vector<uint8_t> wavImage(const std::vector<int16_t>& samples, int rate = 44100);

// Plays the cues through the sound server as this program's own sounds (stream property
// dorvu.sound=own), so meeting capture leaves them out. Each play starts "paplay" and does not
// wait for it.
class PaplayTonePlayer final : public TonePlayer {
 public:
  // The cue files are written once into `folder`; `server` names the sound server (empty: default).
  PaplayTonePlayer(std::filesystem::path folder, std::string server = {});
  void play(Tone tone) override { play(tone, {}); }
  // `finished` runs once paplay has ended, on the thread that waits for it.
  void play(Tone tone, std::function<void()> finished) override;

 private:
  std::filesystem::path m_folder;
  std::string m_server;
};

}  // namespace dorvu::dictation
