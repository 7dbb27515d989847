/*
 * Runs a recorded wav through the speech engines for debugging and reports through log lines, in
 * two ways. One waits until the chosen model is installed, transcribes a temporary copy and logs
 * the time and the text. The other plays the file into a live transcriber in real time, then
 * transcribes it in full and logs whether the final live pass gives the same text. Both wait by
 * rescheduling themselves on the main loop instead of blocking it, and their callbacks share
 * ownership of the services, which therefore outlive a pending step.
 */
#include "dictation/debug_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unicode/unistr.h>

#include "audio/float_wav_writer.h"
#include "dictation/run_loop.h"
#include "engines/engine_registry.h"
#include "engines/speech_model.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "storage/setting_keys.h"

namespace dorvu::dictation {

namespace fs = std::filesystem;

namespace {

constexpr double kRetrySeconds = 2;
// Compared with `>` against a count that grows by 2: 178 still retries and 180 gives up, so 90
// waits. The live limit below ends the same way at 60, after 30 waits.
constexpr int kTranscribeGiveUpAfter = 179;
constexpr int kLiveGiveUpAfter = 59;
constexpr size_t kChunk = 320;  // 20 ms at 16 kHz: the file plays in real time
// Has to stay kChunk / 16000, or the file no longer plays at its own speed.
constexpr double kTickSeconds = 0.02;

void log(const DebugReplayServices& s, LogLevel level, const std::string& line) {
  if (s.log) s.log(level, line);
}

std::string chosenModel(const UserDefaults& defaults) { return defaults.get(settings::kWhisperModel); }

// Cuts the fraction off instead of rounding: 1.2345 s gives 1234.
long long wholeMilliseconds(double seconds) { return static_cast<long long>(seconds * 1000); }

// The engine lookup of a dictation, with its log lines, for a file of our own: the catalogue's
// models and the whisper.cpp files put in the models folder by hand.
void transcribeCopy(const std::shared_ptr<DebugReplayServices>& s, const fs::path& copy, const std::string& id,
                    std::function<void(Result<std::string>)> done) {
  const auto model = s->engines.model(id);
  const auto engine = model ? s->engines.engine(*model) : nullptr;
  if (!model || !engine) {
    if (!model && model.error().is(engines::EngineError::HandPlacedRefused))
      log(*s, LogLevel::Error, "TranscriptionEngineRegistry: " + model.error().detail);
    else if (!model) log(*s, LogLevel::Error, "TranscriptionEngineRegistry: '" + id + "' is not a known model");
    else
      log(*s, LogLevel::Error,
          "TranscriptionEngineRegistry: no engine for " + id + " (" +
              std::string(engines::rawValue(model->provider())) + ")");
    log(*s, LogLevel::Warn, "TranscriptionEngineRegistry: kept audio for recovery: " + copy.filename().string());
    // Here `done` runs before this function returns; with an engine it runs later, from the main
    // loop.
    done(Unexpected{model ? engines::noEngineError(id, model->provider()) : model.error()});
    return;
  }
  // A language the model forces wins over the user's setting, and the dictionary entries are then
  // those of the forced language.
  const std::string language = model->forcedLanguage.value_or(s->defaults.get(settings::kWhisperLanguage));
  const auto entries = s->dictionary ? s->dictionary(language) : std::vector<DictionaryEntry>{};
  engine->transcribe(copy, *model, language, entries, [s, done = std::move(done)](Result<std::string> r) {
    // Posted so that `done` runs on the main loop whichever thread the engine answers on.
    s->main.post([done, r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

// The random id in the name keeps replays of the same file from colliding. A failed copy is logged
// under the name in `hook` and gives nothing, so callers only have to stop.
std::optional<fs::path> temporaryCopy(const DebugReplayServices& s, const fs::path& path, const std::string& prefix,
                                      const std::string& hook) {
  const fs::path copy = s.temporaryFolder / (prefix + Uuid::random().str() + ".wav");
  std::error_code ec;
  fs::copy_file(path, copy, ec);
  if (!ec) return copy;
  log(s, LogLevel::Error, hook + ": could not copy " + path.string() + ": " + ec.message());
  return std::nullopt;
}

}  // namespace

std::string debugTranscribeResultLine(long long milliseconds, const Result<std::string>& result) {
  const std::string head = "debugTranscribeFile: " + std::to_string(milliseconds) + " ms";
  if (!result) return head + " → failed: " + result.error().message;
  std::string shown;
  // Going byte by byte is fine for UTF-8: a newline byte never occurs inside a longer character.
  for (char c : *result) {
    if (c == '\n') shown += " ⏎ ";
    else shown += c;
  }
  // Counts code points of the text itself, not of `shown`: "é", a newline and "b" are 4 bytes but
  // 3 chars.
  const auto characters = icu::UnicodeString::fromUTF8(*result).countChar32();
  return head + ", " + std::to_string(characters) + " chars → \"" + shown + "\"";
}

void debugTranscribeFile(std::shared_ptr<DebugReplayServices> s, const fs::path& path, int waited) {
  const std::string id = chosenModel(s->defaults);
  if (!s->isInstalled(id)) {
    if (waited > kTranscribeGiveUpAfter) {
      log(*s, LogLevel::Error, "debugTranscribeFile: " + id + " never became available");
      return;
    }
    if (waited == 0) log(*s, LogLevel::Info, "debugTranscribeFile: waiting for " + id + " to finish installing");
    // `waited` adds up the delays asked for, in whole seconds. A retry delay below 1 would be cut
    // to 0 here and the limit never reached.
    s->main.after(kRetrySeconds, [s, path, waited] { debugTranscribeFile(s, path, waited + int(kRetrySeconds)); });
    return;
  }
  const auto copy = temporaryCopy(*s, path, "debug-transcribe-", "debugTranscribeFile");
  if (!copy) return;
  // Looked up only for the log line below; transcribeCopy does its own lookup and reports a
  // missing model or engine.
  const auto model = s->engines.model(id);
  const auto engine = model ? s->engines.engine(*model) : nullptr;
  const std::string language = model && model->forcedLanguage
                                   ? *model->forcedLanguage
                                   : std::string(s->defaults.get(settings::kWhisperLanguage));
  log(*s, LogLevel::Info,
      "debugTranscribeFile: " + path.filename().string() + " → model " + id + ", language " + language + ", engine " +
          (engine ? engine->engineName() : std::string("none")));
  // Taken after the copy is made, so the time logged covers the lookup, the transcription and the
  // way back to the main loop.
  const double start = s->main.now();
  transcribeCopy(s, *copy, id, [s, start](Result<std::string> r) {
    const long long ms = wholeMilliseconds(s->main.now() - start);
    log(*s, r ? LogLevel::Info : LogLevel::Error, debugTranscribeResultLine(ms, r));
  });
}

// Also deletes the full pass's temporary file, so it is to be called once the engine is through
// with it. Without a reused text "identical" is false, and without a final pass the decode time
// shows as 0.
std::string logLiveReplayLine(const LiveReplayOutcome& o) {
  std::error_code ignored;
  fs::remove(o.temporaryFile, ignored);
  const std::string full = o.fullPass ? *o.fullPass : std::string("<failed>");
  const bool identical = o.reusedText && *o.reusedText == full;
  return std::string("debugLiveNotchFile: reuse ") + (o.reusedText ? "applies" : "not applicable") + " (" +
         (o.finalPass && o.finalPass->wasLastLivePass ? "last live pass" : "closing pass") + ", waited " +
         std::to_string(wholeMilliseconds(o.waitedSeconds)) + " ms, decode " +
         std::to_string(o.finalPass ? wholeMilliseconds(o.finalPass->decodeSeconds) : 0) + " ms); full pass " +
         std::to_string(static_cast<long long>(o.fullPassMilliseconds)) +
         " ms; identical text: " + (identical ? "true" : "false");
}

namespace {

// State shared by the ticks of one replay. `at` is the next sample to feed and never passes the
// end of `samples`.
struct LiveReplay {
  std::vector<float> samples;
  size_t at = 0;
  std::shared_ptr<engines::LiveTranscriber> live;
  double start = 0;
};

// The closing step: the final live pass is reused when it covered exactly the file's samples; the
// file is transcribed in full either way so that the two can be compared.
void closeLiveReplay(const std::shared_ptr<DebugReplayServices>& s, const fs::path& path,
                     std::optional<engines::FinalPass> pass, double waited) {
  // One copy to read the file's samples as they are now, the other for the full pass.
  const auto samplesCopy = temporaryCopy(*s, path, "reuse-a-", "debugLiveNotchFile");
  const auto copy = temporaryCopy(*s, path, "reuse-b-", "debugLiveNotchFile");
  std::optional<std::string> reused;
  if (pass && samplesCopy) {
    const auto read = audio::readWavFile(*samplesCopy);
    // The sizes are compared first so that memcmp stays within both buffers. The samples must
    // match bit for bit: one dropped or altered sample rules the reuse out.
    if (read && read->sampleRateHz == 16000 && pass->samples.size() == read->samples.size() &&
        std::memcmp(pass->samples.data(), read->samples.data(), read->samples.size() * sizeof(float)) == 0)
      reused = pass->text;
  }
  if (samplesCopy) {
    std::error_code ignored;
    fs::remove(*samplesCopy, ignored);
  }
  if (!copy) return;
  const double fullStart = s->main.now();
  transcribeCopy(s, *copy, chosenModel(s->defaults),
                 [s, copy = *copy, reused, pass, waited, fullStart](Result<std::string> full) {
                   LiveReplayOutcome o{std::move(full), copy, reused, pass, (s->main.now() - fullStart) * 1000, waited};
                   log(*s, LogLevel::Info, logLiveReplayLine(o));
                 });
}

// Feeds one chunk per call and reschedules itself. 1000 samples go out as 320, 320, 320 and 40,
// and the fifth call finds nothing left and starts the closing.
void feedLiveReplay(const std::shared_ptr<DebugReplayServices>& s, const std::shared_ptr<LiveReplayHost>& host,
                    const std::shared_ptr<LiveReplay>& r, const fs::path& path) {
  if (r->at < r->samples.size()) {
    const size_t end = std::min(r->samples.size(), r->at + kChunk);
    std::vector<float> chunk(r->samples.begin() + static_cast<std::ptrdiff_t>(r->at),
                             r->samples.begin() + static_cast<std::ptrdiff_t>(end));
    float peak = 0;
    for (float v : chunk) peak = std::max(peak, std::fabs(v));
    r->live->append(chunk);
    // The level is three times the chunk's peak, capped at 1: a peak of 0.2 shows as 0.6, one of
    // 0.4 as 1.
    if (host->pillLevel) host->pillLevel(std::min(1.0f, peak * 3));
    r->at = end;
    s->main.after(kTickSeconds, [s, host, r, path] { feedLiveReplay(s, host, r, path); });
    return;
  }
  s->main.after(1.5, [s, host, r, path] {
    auto handoff = r->live->finish();
    const double askedAt = s->main.now();
    // The pass is empty when none was handed over; the closing step then still runs the full pass.
    handoff->wait(s->main, 2.0, [s, r, path, askedAt](std::optional<engines::FinalPass> pass) {
      closeLiveReplay(s, path, std::move(pass), s->main.now() - askedAt);
    });
    if (host->pillRecording) host->pillRecording(false);
    // Runs on its own timer, not after the closing step, so "done" can be logged before the
    // comparison line.
    s->main.after(1.0, [s, host] {
      if (host->pillIdle) host->pillIdle();
      log(*s, LogLevel::Info, "debugLiveNotchFile: done");
    });
  });
}

}  // namespace

void replayLiveFile(std::shared_ptr<DebugReplayServices> s, std::shared_ptr<LiveReplayHost> host, const fs::path& path,
                    int waited) {
  // Read again on each retry, so a model chosen while waiting is picked up and checked anew.
  const std::string id = chosenModel(s->defaults);
  const auto model = engines::WhisperModel::find(id);
  if (!model || !model->isParakeet()) {
    log(*s, LogLevel::Error, "debugLiveNotchFile: active model " + id + " is not a Parakeet model");
    return;
  }
  auto decoder = host->liveDecoder ? host->liveDecoder() : std::nullopt;
  if (!decoder) {
    if (waited > kLiveGiveUpAfter) {
      log(*s, LogLevel::Error, "debugLiveNotchFile: live text unavailable (notch? model loaded?)");
      return;
    }
    if (host->warmUp) host->warmUp();
    s->main.after(kRetrySeconds,
                  [s, host, path, waited] { replayLiveFile(s, host, path, waited + int(kRetrySeconds)); });
    return;
  }
  auto contents = audio::readWavFile(path);
  // The chunk size and tick are worked out for 16 kHz; another rate would play at the wrong speed.
  if (!contents || contents->sampleRateHz != 16000) {
    log(*s, LogLevel::Error, "debugLiveNotchFile: " + path.string() + " is not a readable 16 kHz wav");
    return;
  }
  auto r = std::make_shared<LiveReplay>();
  r->samples = std::move(contents->samples);
  r->start = s->main.now();
  engines::LiveScheduling scheduling = host->scheduling;
  if (!scheduling.main) scheduling.main = &s->main;
  // Copied out so that the callback needn't hold `r`: `r` owns the transcriber, which owns the
  // callback, and that circle would never be freed.
  const double start = r->start;
  r->live = engines::LiveTranscriber::create(
      std::move(*decoder), 0.3f,
      [s, host, start](const engines::LiveText& t) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", s->main.now() - start);
        log(*s, LogLevel::Info,
            "debugLiveNotchFile: " + std::string(seconds) + "s | " + t.stable + " [" + t.tentative + "]");
        if (host->showLiveText) host->showLiveText(t);
      },
      std::move(scheduling));
  if (host->pillRecording) host->pillRecording(true);
  // Started before the feed, which appends the first chunk at once, within this call.
  r->live->start();
  feedLiveReplay(s, host, r, path);
}

}  // namespace dorvu::dictation
