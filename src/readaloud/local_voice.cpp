/*
 * Reads text aloud with voices on this computer, behind one interface with two implementations.
 * One runs a command-line program: the text goes to its standard input, WAV bytes come back on its
 * standard output, and WavStreamReader turns them into mono float samples. The other passes the
 * request to a speech engine in the same process. Both hand audio to the `piece` callback bit by
 * bit, and both treat a false from it as a wish to stop.
 */
#include "readaloud/local_voice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/interface_text.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/synthesis/speech_synthesizer.h"

extern char** environ;

namespace dorvu::readaloud {

namespace {

// Each byte goes through uint8_t first, or one of 0x80 and above would be sign-extended and spoil
// the higher bits. The caller makes sure that four bytes exist at `at`; le16 needs two.
uint32_t le32(std::string_view s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(std::string_view s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// Writes all of `data` unless the reader went away. A reader that is gone must not end this
// process with SIGPIPE: the signal is held for the thread while writing and taken back after.
bool writeAll(int fd, std::string_view data) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool ok = true;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // A signal came before anything was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // write() may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(size_t(n));
  }
  if (!ok) {
    // A pending SIGPIPE has to be taken before the old mask returns, or it would be delivered at
    // that moment. The zero timeout makes this return at once when none is pending.
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

// Where the child would be found: the path itself when it names a folder, else the search path.
bool programFound(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry means the current folder: "/a::/b" looks in /a, then ".", then /b.
    if (folder.empty()) folder = ".";
    if (::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

class SystemVoice final : public LocalVoice {
 public:
  explicit SystemVoice(std::string program) : m_program(std::move(program)) {}
  std::string name() const override { return "eSpeak NG"; }
  bool installed() const override { return programFound(m_program); }
  bool speaks(std::string_view) const override { return true; }

  Result<void> speak(const std::string& text, const std::string& language, std::stop_token stop,
                     const Piece& piece) override {
    // `in` feeds the child's input and `out` carries its output. O_CLOEXEC closes the original
    // ends in the child, while the copies made by dup2 stay open. If the child kept in[1], it
    // would never see the end of its input.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
      return fail(LocalVoiceError::speakFailed, i18n("The system voice could not start."));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return fail(LocalVoiceError::speakFailed, i18n("The system voice could not start."));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // UTF-8 text, plain (no SSML, so markup in the text is read, not obeyed).
    std::vector<std::string> args{m_program, "--stdout", "-b", "1", "-v", systemVoiceName(language)};
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn is
    // done. The closing null ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawnp(&pid, m_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return fail(LocalVoiceError::notInstalled, i18n("The system voice (espeak-ng) is not installed."),
                  std::string("posix_spawnp: ") + std::strerror(rc));
    }
    // A short text fits the pipe; a long one is written while the child reads it, since the
    // child reads all its input before it speaks.
    const bool wrote = writeAll(in[1], text + "\n");
    ::close(in[1]);

    WavStreamReader reader;
    std::vector<float> samples;
    bool cancelled = false, refused = false;
    char buffer[16384];
    for (;;) {
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      pollfd fd{out[0], POLLIN, 0};
      // Waits at most 50 ms, so a stop request is noticed even while the child is silent.
      const int ready = ::poll(&fd, 1, 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero means that all write ends are closed. That can only happen because the parent closed
      // its own out[1] after the spawn.
      if (n <= 0) break;
      reader.feed(std::string_view(buffer, size_t(n)), samples);
      if (reader.invalid) break;
      // Half a second at a time, so that speech starts before the text is done.
      if (reader.headerDone && samples.size() >= size_t(reader.sampleRateHz) / 2) {
        if (piece && !piece({std::move(samples), reader.sampleRateHz})) {
          refused = true;
          break;
        }
        // Needed either way: a moved-from vector has no promised content, and without a callback
        // nothing was moved.
        samples.clear();
      }
    }
    ::close(out[0]);
    // The child has not been waited for yet, so its pid cannot belong to another process. Without
    // the signal, waitpid could block until the child ended by itself.
    if (cancelled || refused || reader.invalid) ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // These two come before the exit status, because a child ended by SIGTERM would otherwise be
    // reported as a failed reading.
    if (cancelled) return fail(LocalVoiceError::cancelled, i18n("The reading was stopped."));
    if (refused) return {};
    if (reader.invalid || !wrote || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return fail(LocalVoiceError::speakFailed, i18n("The system voice couldn't read it."),
                  "espeak-ng ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    // The last piece, shorter than half a second. It is held back until the child is known to have
    // ended well, and the answer no longer matters.
    if (!samples.empty() && piece) (void)piece({std::move(samples), reader.sampleRateHz});
    return {};
  }

 private:
  std::string m_program;
};

class EngineVoice final : public LocalVoice {
 public:
  // The engine must not be null; the methods use it unchecked.
  explicit EngineVoice(std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine) : m_engine(std::move(engine)) {}
  std::string name() const override {
    return std::string(sonvexa::tts::SpeechEngines::displayName(m_engine->engine()));
  }
  bool speaks(std::string_view language) const override { return m_engine->speaks(language); }
  Result<void> speak(const std::string& text, const std::string& language, std::stop_token stop,
                     const Piece& piece) override {
    sonvexa::tts::SynthesisRequest request;
    request.text = text;
    request.language = language;
    // The callback holds `piece` by reference, so the engine must be done with it when this call
    // returns. Without a `piece` it answers true and the synthesis runs on.
    auto done = m_engine->synthesizeStreaming(
        request,
        [&piece](sonvexa::tts::SynthesizedSpeech s) {
          return !piece || piece({std::move(s.samples), s.sampleRateHz});
        },
        stop);
    if (done) return {};
    // A stop gets its own error, so that callers can tell it from an engine that failed.
    if (done.error().is(sonvexa::tts::SpeechSynthesisError::cancelled))
      return fail(LocalVoiceError::cancelled, i18n("The reading was stopped."));
    return fail(LocalVoiceError::speakFailed, i18nc("Pill toast title", "%1 couldn't read it.", name()),
                done.error().message);
  }

 private:
  std::shared_ptr<sonvexa::tts::SpeechSynthesizer> m_engine;
};

}  // namespace

// Both written forms of Norwegian share one voice, and any other language, even an empty one, is
// read by the English voice.
std::string systemVoiceName(std::string_view language) {
  if (language == "sv") return "sv";
  if (language == "no" || language == "nb" || language == "nn") return "nb";
  if (language == "da") return "da";
  return "en-us";
}

std::optional<std::string> kokoroFetchedOnReading(std::string_view language, std::string_view localVoice) {
  using sonvexa::tts::KokoroVariant;
  if (localVoice != "kokoro") return std::nullopt;
  const auto variant = sonvexa::tts::KokoroVariants::forLanguage(language);
  // An empty variant differs from both values and returns here, so the dereference below always
  // has something to read.
  if (variant != KokoroVariant::japanese && variant != KokoroVariant::mandarin) return std::nullopt;
  return std::string(sonvexa::tts::KokoroVariants::languageCode(*variant));
}

// Takes the stream in pieces of any size and appends mono samples to `out`. Bytes that cannot be
// used yet wait in m_pending. Until the header is complete it is parsed again from the start on
// each call, so nothing is removed before then.
void WavStreamReader::feed(std::string_view bytes, std::vector<float>& out) {
  m_pending.append(bytes);
  if (!headerDone) {
    // RIFF, then chunks until "data"; the sizes of RIFF and data may be placeholders.
    if (m_pending.size() < 12) return;
    if (m_pending.compare(0, 4, "RIFF") != 0 || m_pending.compare(8, 4, "WAVE") != 0) {
      invalid = true;
      return;
    }
    // With the usual header, "fmt " at 12 with size 16 leads to 12 + 8 + 16 = 36; "data" stands
    // there and the samples start at 44.
    size_t at = 12;
    for (;;) {
      if (m_pending.size() < at + 8) return;
      const std::string id = m_pending.substr(at, 4);
      const uint32_t size = le32(m_pending, at + 4);
      if (id == "data") {
        at += 8;
        break;
      }
      // Limits how much is buffered while waiting for a chunk to be complete.
      if (size > 1 << 20) {
        invalid = true;
        return;
      }
      if (m_pending.size() < at + 8 + size) return;
      if (id == "fmt ") {
        // Accepts only format 1, plain PCM, with 16 bits per sample. The size test comes first
        // because the bits field is the last two of those 16 bytes.
        if (size < 16 || le16(m_pending, at + 8) != 1 || le16(m_pending, at + 22) != 16) {
          invalid = true;
          return;
        }
        channels = le16(m_pending, at + 10);
        sampleRateHz = int(le32(m_pending, at + 12));
      }
      // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
      at += 8 + size + (size & 1);
    }
    // Zero channels would make the frame size below zero and divide by it.
    if (channels <= 0 || channels > 8 || sampleRateHz <= 0 || sampleRateHz > 384000) {
      invalid = true;
      return;
    }
    headerDone = true;
    m_pending.erase(0, at);
  }
  const size_t frameBytes = size_t(channels) * 2;
  // Only whole frames are converted. Of 5 mono bytes, two samples are made and one byte waits for
  // the next call.
  const size_t frames = m_pending.size() / frameBytes;
  out.reserve(out.size() + frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
      const size_t at = f * frameBytes + size_t(c) * 2;
      // The cast to int16_t restores the sign, and the division gives -1.0 up to just under 1.0:
      // 0x4000 becomes 0.5.
      sum += float(int16_t(le16(m_pending, at))) / 32768.0f;
    }
    // Channels are averaged, so 0.5 and 0.25 give 0.375 and the sum cannot leave the range.
    out.push_back(sum / float(channels));
  }
  m_pending.erase(0, frames * frameBytes);
}

std::unique_ptr<LocalVoice> makeSystemVoice(std::string program) {
  return std::make_unique<SystemVoice>(std::move(program));
}

std::unique_ptr<LocalVoice> makeEngineVoice(std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine) {
  return std::make_unique<EngineVoice>(std::move(engine));
}

}  // namespace dorvu::readaloud
