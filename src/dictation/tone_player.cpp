/*
 * Makes the cue sounds from sine notes, stores them as WAV files and plays them with an external
 * paplay process. The constructor synthesises and writes one file per cue; play() then needs just
 * the file's path, so no audio is computed at that moment. Both sides build the file name with
 * nameOf, which must give each cue its own name. Waiting for the process happens on a detached
 * thread that holds no reference to the player.
 */
#include "dictation/tone_player.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/pulse/pulse_client.h"
#include "platform/wav_header.h"

extern char** environ;

namespace dorvu::dictation {
namespace {

constexpr int kRate = 44100;

struct Note {
  double hz, seconds;
};

struct Cue {
  std::vector<Note> notes;
  double gap;  // silence between two notes, in seconds
  double volume;
};

Cue cueOf(Tone t) {
  switch (t) {
    case Tone::On: return {{{1200, 0.06}}, 0, 0.3};
    case Tone::Off: return {{{800, 0.05}}, 0, 0.2};
    case Tone::Notice: return {{{659, 0.10}, {880, 0.10}, {1175, 0.14}}, 0.015, 0.26};
    case Tone::Done: return {{{880, 0.05}, {1320, 0.07}}, 0.01, 0.22};
  }
  return {{{1200, 0.06}}, 0, 0.3};
}

// One note: a sine that rises over its first 5 ms and falls linearly to nothing over its length.
void appendNote(std::vector<int16_t>& out, const Note& note, double volume) {
  // A note of 0.05 s becomes 2205 samples.
  const int n = int(note.seconds * kRate);
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / kRate;
    // 220.5 samples are 5 ms at 44100 Hz. The first sample is therefore zero, which avoids a click
    // at the start.
    const double attack = std::min(i / 220.5, 1.0);
    const double decay = std::max(1.0 - double(i) / n, 0.0);
    const double s = std::sin(2 * M_PI * note.hz * t) * attack * decay * volume * 32767;
    // The clamp comes before the cast, since converting a double outside int16_t's range is
    // undefined.
    out.push_back(int16_t(std::clamp(s, -32767.0, 32767.0)));
  }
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
  const Cue cue = cueOf(tone);
  std::vector<int16_t> out;
  for (size_t k = 0; k < cue.notes.size(); ++k) {
    // The gap is cut to whole samples: 0.015 s is 661.5, so 661 zeros are inserted.
    if (k > 0) out.insert(out.end(), size_t(cue.gap * kRate), 0);
    appendNote(out, cue.notes[k], cue.volume);
  }
  return out;
}

std::vector<uint8_t> wavImage(const std::vector<int16_t>& samples, int rate) {
  const uint32_t bytes = uint32_t(samples.size() * 2);
  const auto head = wav::header({.rate = uint32_t(rate)}, bytes);  // 16-bit mono PCM
  // Two bytes follow the header for each sample, so 2205 samples need 4410 bytes after it.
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

void PaplayTonePlayer::play(Tone tone, std::function<void()> finished) {
  std::vector<std::string> args{"paplay",
                                std::string("--property=") + pulse::kOwnSoundProperty + "=" + pulse::kOwnSoundValue};
  if (!m_server.empty()) args.push_back("--server=" + m_server);
  args.push_back((m_folder / (std::string(nameOf(tone)) + ".wav")).string());
  // The pointers lead into the strings of `args`, so the list must be complete first: a later
  // push_back could move the strings. The closing null ends the list for posix_spawnp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // When the process cannot be started, `finished` runs on the caller's thread before play()
  // returns, so whoever waits for it is still told.
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) != 0) {
    if (finished) finished();
    return;
  }
  // Reaped off the caller's thread: a cue never holds up the dictation. paplay ends once its
  // sound has been played out.
  std::thread([pid, finished = std::move(finished)] {
    ::waitpid(pid, nullptr, 0);
    if (finished) finished();
  }).detach();
}

}  // namespace dorvu::dictation
