#include "dictation/tone_player.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/pulse/pulse_client.h"
#include "platform/wav_header.h"

extern char** environ;

namespace dorvu::dictation {
namespace {

constexpr int kRate = 44100;

struct Shape {
  double from, to, seconds, gain;
};

Shape shapeOf(Tone t) {
  switch (t) {
    case Tone::On: return {660, 880, 0.09, 0.25};
    case Tone::Off: return {880, 620, 0.09, 0.25};
    case Tone::Done: return {990, 1320, 0.06, 0.18};
    case Tone::Notice: return {520, 520, 0.12, 0.2};
  }
  return {660, 880, 0.09, 0.25};
}

const char* nameOf(Tone t) {
  switch (t) {
    case Tone::On: return "on";
    case Tone::Off: return "off";
    case Tone::Done: return "done";
    case Tone::Notice: return "notice";
  }
  return "on";
}

}  // namespace

std::vector<int16_t> synthesiseTone(Tone tone) {
  const Shape s = shapeOf(tone);
  const int n = int(s.seconds * kRate);
  std::vector<int16_t> out(size_t(n), 0);
  double phase = 0;
  const int edge = std::max(1, int(0.008 * kRate));  // 8 ms fades keep the cue free of clicks
  for (int i = 0; i < n; ++i) {
    const double f = s.from + (s.to - s.from) * i / n;
    phase += 2 * M_PI * f / kRate;
    double env = 1;
    if (i < edge) env = double(i) / edge;
    if (n - i < edge) env = double(n - i) / edge;
    out[size_t(i)] = int16_t(std::lround(std::sin(phase) * env * s.gain * 32767));
  }
  return out;
}

std::vector<uint8_t> wavImage(const std::vector<int16_t>& samples, int rate) {
  const uint32_t bytes = uint32_t(samples.size() * 2);
  const auto head = wav::header({.rate = uint32_t(rate)}, bytes);  // 16-bit mono PCM
  std::vector<uint8_t> b(wav::kHeaderBytes + size_t(bytes));
  std::copy(head.begin(), head.end(), b.begin());
  for (size_t i = 0; i < samples.size(); ++i) wav::put16(&b[wav::kHeaderBytes + 2 * i], uint16_t(samples[i]));
  return b;
}

PaplayTonePlayer::PaplayTonePlayer(std::filesystem::path folder, std::string server)
    : m_folder(std::move(folder)), m_server(std::move(server)) {
  (void)createPrivateFolder(m_folder);  // without the folder the cues stay silent
  for (Tone t : {Tone::On, Tone::Off, Tone::Done, Tone::Notice}) {
    const auto image = wavImage(synthesiseTone(t));
    (void)writeFileAtomically(m_folder / (std::string(nameOf(t)) + ".wav"), std::span<const uint8_t>(image));
  }
}

void PaplayTonePlayer::play(Tone tone) {
  std::vector<std::string> args{"paplay",
                                std::string("--property=") + pulse::kOwnSoundProperty + "=" + pulse::kOwnSoundValue};
  if (!m_server.empty()) args.push_back("--server=" + m_server);
  args.push_back((m_folder / (std::string(nameOf(tone)) + ".wav")).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) != 0) return;
  // Reaped off the caller's thread: a cue never holds up the dictation.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace dorvu::dictation
