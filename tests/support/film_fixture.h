#pragma once
// Small films made by the tests themselves: ffmpeg's test pattern, with a tone, with speech
// from espeak-ng, or silent.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dorvu::test {

struct FilmSpec {
  double seconds = 2;
  int width = 320;
  int height = 240;
  int rate = 25;
  enum class Sound { None, Tone, Speech } sound = Sound::Tone;
  std::string speech;  // for Sound::Speech: what espeak-ng says, padded with silence to the length
  std::string voice = "en";
  int rotation = 0;  // stored as the track's display rotation
  std::string audioCodec = "aac";
};

inline std::string quotedArg(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// True when the film was made.
inline bool makeFilm(const std::filesystem::path& out, const FilmSpec& spec) {
  const std::string secs = std::to_string(spec.seconds);
  std::string inputs = "-f lavfi -i testsrc=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                       ":rate=" + std::to_string(spec.rate) + ":duration=" + secs;
  std::string audio;
  if (spec.sound == FilmSpec::Sound::Tone) {
    inputs += " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + secs;
    audio = " -c:a " + spec.audioCodec;
  } else if (spec.sound == FilmSpec::Sound::Speech) {
    const auto wav = out.parent_path() / (out.stem().string() + ".speech.wav");
    const std::string say = "espeak-ng -v " + spec.voice + " -s 150 -w " + quotedArg(wav.string()) + " " +
                            quotedArg(spec.speech) + " >/dev/null 2>&1";
    if (std::system(say.c_str()) != 0) return false;
    inputs += " -i " + quotedArg(wav.string());
    audio = " -af apad -c:a " + spec.audioCodec;
  }
  // A rotation is stored by a second pass that copies the samples: the encoder's pass drops it.
  const auto first = spec.rotation ? out.parent_path() / ("unrotated-" + out.filename().string()) : out;
  const std::string cmd = "ffmpeg -v error -y " + inputs + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -t " +
                          secs + audio + " " + quotedArg(first.string()) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  if (spec.rotation) {
    const std::string turn = "ffmpeg -v error -y -i " + quotedArg(first.string()) +
                             " -c copy -metadata:s:v:0 rotate=" + std::to_string(spec.rotation) + " " +
                             quotedArg(out.string()) + " >/dev/null 2>&1";
    const bool ok = std::system(turn.c_str()) == 0;
    std::filesystem::remove(first);
    if (!ok) return false;
  }
  return std::filesystem::exists(out);
}

}  // namespace dorvu::test
