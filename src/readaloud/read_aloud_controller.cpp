/*
 * Drives a reading as a pull loop on the main thread: read() cuts the text and picks the voice,
 * openPlayer() starts the sound, and feed() then hands out one piece of work at a time. Feeding
 * goes on when a result arrives and when the player reports a buffer played, so playback sets the
 * pace. Work on the other executors carries the reading's id and a weak alive token, and its
 * result counts only if both still hold. Endings after the start go through stop(), which clears
 * the state before it calls anyone.
 */
#include "readaloud/read_aloud_controller.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "audio/mono_resampler.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "readaloud/eleven_labs.h"
#include "readaloud/local_voice.h"
#include "readaloud/read_aloud_player.h"
#include "readaloud/setting_keys.h"

namespace dorvu::readaloud {

namespace {

// The player runs at the cloud voice's rate, so cloud sound is scheduled as it comes and only
// local voices may need resampling.
constexpr int kPlayerRateHz = ElevenLabs::kSampleRateHz;
constexpr double kCloudChunkGapSeconds = 0.25;
constexpr double kLocalChunkGapSeconds = 0.2;
// A neural voice makes a piece whole before any of it plays, so the first one is kept short: a
// first sentence longer than `limit` characters is cut in two: after its last clause break
// (", ", "; ", ": ") within the limit, else after its last word within it. The rest of the
// sentence stays one piece. A clause break is taken however early it comes: passing over one
// in the first third of the limit for the last word made the first piece nearly the limit long,
// longer than the first piece a streaming voice cuts from the whole sentence at that break, and
// the cut reading then sounded later than the whole one.
std::vector<std::string> firstPieces(const std::string& sentence, size_t limit) {
  if (ReadAloudPlan::characters(sentence) <= limit) return {sentence};
  const std::string head = unicode::prefixCharacters(sentence, limit);
  size_t cut = std::string::npos;
  // The last match wins, and the cut falls behind the punctuation. With a limit of 12, "Well, this
  // is long" has the head "Well, this i" and is cut at 5 into "Well," and "this is long". A mark
  // at the very end of the head is not taken, as the blank after it is out of sight.
  for (size_t i = 0; i + 1 < head.size(); ++i)
    if ((head[i] == ',' || head[i] == ';' || head[i] == ':') && head[i + 1] == ' ') cut = i + 1;
  if (cut == std::string::npos) {
    // A blank at position 0 would leave the first piece empty, so it doesn't count.
    const size_t blank = head.rfind(' ');
    if (blank != std::string::npos && blank > 0) cut = blank;
  }
  // One long word without a blank stays whole, even beyond the limit.
  if (cut == std::string::npos) return {sentence};
  std::string first = unicode::trimSpacesTabs(sentence.substr(0, cut));
  std::string rest = unicode::trimSpacesTabs(sentence.substr(cut));
  if (first.empty() || rest.empty()) return {sentence};
  return {first, rest};
}

}  // namespace

// What belongs to one reading alone. It is touched only on the main thread and destroyed by
// stop(), so work for other threads must copy what it needs from it.
struct ReadAloudController::Reading {
  uint64_t id = 0;
  std::vector<ReadAloudChunk> chunks;
  std::stop_source stop;
  bool busy = false;    // a request or a synthesis is under way
  bool closed = false;  // the player has been told that nothing more comes
  // The cloud voice: the next chunk to ask for.
  std::string key;
  // This and nextPiece move on when the work is handed out, not when its sound arrives.
  size_t nextChunk = 0;
  // A voice on this computer: the pieces to speak, each with the silence after it.
  struct Piece {
    std::string text;
    std::string language;
    double silenceAfter = 0;
  };
  std::vector<Piece> pieces;
  size_t nextPiece = 0;
};

std::string ReadAloudController::Outcome::description() const {
  switch (kind) {
    case Kind::finished: return "finished";
    case Kind::stopped: return "stopped";
    case Kind::failed: return "failed(" + message + ")";
  }
  // Reached only if `kind` holds a value outside the enum.
  return "finished";
}

ReadAloudController::ReadAloudController(Services services) : m_s(std::move(services)) {}

// The token ends first, so that callbacks still queued find it gone and leave the object alone. No
// phase or outcome is reported from here.
ReadAloudController::~ReadAloudController() {
  m_alive.end();
  if (m_reading) m_reading->stop.request_stop();
  if (m_output) m_output->stop();
}

void ReadAloudController::log(LogLevel level, const std::string& line) const {
  if (m_s.log) m_s.log(level, line);
}

bool ReadAloudController::usesElevenLabs(const UserDefaults& defaults) {
  return defaults.get(settings::kReadAloudProvider) == "elevenlabs";
}

std::string ReadAloudController::defaultVoiceID(const UserDefaults& defaults) {
  return defaults.get(settings::kReadAloudVoiceID);
}

std::string ReadAloudController::model(const UserDefaults& defaults) { return defaults.get(settings::kReadAloudModel); }

std::string ReadAloudController::voiceID(const UserDefaults& defaults, const std::string& language) {
  const auto stored = defaults.value(settings::kReadAloudVoicePerLanguage);
  if (stored && stored->is_object()) {
    // One entry that is not a text discards the whole map, also for languages whose own entry is
    // fine.
    bool allText = true;
    for (const auto& [k, v] : stored->items()) allText = allText && v.is_string();
    if (allText) {
      auto it = stored->find(language);
      if (it != stored->end() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
  }
  return defaultVoiceID(defaults);
}

// Counts characters of the chunks' spoken form, not of the text as given. A total exactly at the
// threshold asks nothing; above it the whole total is priced, so 12000 characters cost 12 times
// the model's rate.
std::optional<double> ReadAloudController::costOf(const std::vector<ReadAloudChunk>& chunks, const std::string& model) {
  size_t total = 0;
  for (const auto& c : chunks) total += ReadAloudPlan::characters(c.text);
  if (total <= ElevenLabs::kCostQuestionCharacters) return std::nullopt;
  return double(total) / 1000.0 * ElevenLabs::dollarsPer1000Characters(model);
}

std::optional<std::string> ReadAloudController::debugSetting(std::string_view key) const {
  if (!m_s.developerHooks || !m_s.defaults) return std::nullopt;
  std::string v = m_s.defaults->string(std::string(key));
  if (v.empty()) return std::nullopt;
  return v;
}

void ReadAloudController::reportPhase() {
  if (onPhase) onPhase(m_isPaused ? Phase::paused : Phase::reading);
}

void ReadAloudController::read(const std::string& text, const std::string& language, bool localMode,
                               std::function<bool(double)> confirmCost, std::function<void(bool)> onStart,
                               std::function<void(const Outcome&)> done) {
  // The earlier reading gets its outcome before the new text is even cut, so it ends also when the
  // new text turns out to have nothing to read.
  if (m_isReading) stop(Outcome::stopped());
  const std::string base = m_s.plan->baseLanguage(language);
  auto chunks = m_s.plan->chunks(text, base);
  if (chunks.empty()) {
    if (done) done(Outcome::failed(i18nc("Read aloud: error shown to the user", "Nothing to read")));
    return;
  }
  m_isReading = true;
  m_isPaused = false;
  // A new number makes everything still under way for earlier readings stale, as current()
  // compares against it.
  const uint64_t id = ++m_readingID;
  m_onEnd = std::move(done);
  m_reading = std::make_unique<Reading>();
  m_reading->id = id;
  m_reading->chunks = std::move(chunks);
  const bool cloud = m_s.defaults && usesElevenLabs(*m_s.defaults) && !localMode;
  std::weak_ptr<bool> alive = m_alive;
  if (!cloud) {
    m_s.main->post([this, alive, id, onStart] {
      if (!alive.lock() || !current(id)) return;
      if (onStart) onStart(false);
      reportPhase();
      startLocal(id);
    });
    return;
  }
  auto readKey = m_s.readKey;
  // The key read blocks, hence the worker. `readKey` and `main` are copied in so that the worker
  // needn't touch this object, which may be gone by then.
  m_s.worker->post([this, alive, id, readKey, confirmCost, onStart, main = m_s.main] {
    const auto key = readKey ? readKey() : KeychainHelper::APIKeyLookup{};
    main->post([this, alive, id, key, confirmCost, onStart] {
      if (!alive.lock() || !current(id)) return;
      // Without a key the reading goes on with a local voice instead of failing, and onStart hears
      // false.
      if (key.kind != KeychainHelper::APIKeyLookup::Kind::Found) {
        if (onStart) onStart(false);
        reportPhase();
        startLocal(id);
        return;
      }
      if (auto cost = costOf(m_reading->chunks, model(*m_s.defaults))) {
        // A refusal, or no one to ask, ends the reading as stopped rather than failed, and onStart
        // is never called.
        if (!confirmCost || !confirmCost(*cost)) {
          stop(Outcome::stopped());
          return;
        }
        // The reading may have been stopped or replaced while the question was open.
        if (!current(id)) return;
      }
      if (onStart) onStart(true);
      reportPhase();
      startCloud(id, key.key);
    });
  });
}

void ReadAloudController::use(std::shared_ptr<ReadAloudOutput> output) {
  m_output = std::move(output);
  // A pause may come before there is any output; it is applied here, once the output exists.
  if (m_isPaused && m_output) m_output->pause();
}

// Starts a player on the worker and runs `then` on the main thread, only if the sound started and
// the reading is still current.
void ReadAloudController::openPlayer(uint64_t id, std::function<void()> then) {
  auto player = m_s.makePlayer ? m_s.makePlayer(kPlayerRateHz) : nullptr;
  if (!player) {
    stop(Outcome::failed(i18nc("Read aloud: error shown to the user", "Couldn't start the sound")));
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  player->onLevel = [this, alive, id](float level) {
    if (alive.lock() && current(id) && !m_isPaused && onLevel) onLevel(level);
  };
  // This keeps the loop going: a feed that returned because enough was waiting is tried again
  // after each buffer. feed() checks the id itself.
  player->onBufferPlayed = [this, alive, id] {
    if (alive.lock()) feed(id);
  };
  player->onFailed = [this, alive, id] {
    if (alive.lock() && current(id))
      stop(Outcome::failed(i18nc("Read aloud: why reading stopped", "The sound output went away")));
  };
  m_s.worker->post([this, alive, id, player, then, main = m_s.main] {
    auto started = player->start([this, alive, id] {
      if (alive.lock() && current(id)) stop(Outcome::finished());
    });
    main->post(
        [this, alive, id, player, then, ok = bool(started), why = started ? std::string() : started.error().detail] {
          if (!alive.lock() || !current(id)) {
            // The player was not yet in m_output when the reading ended, so stop() couldn't reach
            // it and it has to be stopped here.
            player->stop();
            return;
          }
          if (!ok) {
            log(LogLevel::Warn, "ReadAloud: the sound did not start: " + why);
            stop(Outcome::failed(i18nc("Read aloud: error shown to the user", "Couldn't start the sound")));
            return;
          }
          // Set before `then`, because feed() does nothing without a player.
          m_player = player;
          use(player);
          then();
        });
  });
}

// Cuts all chunks into sentence pieces up front. Only a chunk's last piece is followed by a gap,
// and the last chunk gets none: chunks of two and one sentences give silences of 0, 0.2 and 0.
void ReadAloudController::startLocal(uint64_t id) {
  Reading& r = *m_reading;
  for (size_t c = 0; c < r.chunks.size(); ++c) {
    std::vector<std::string> sentences = m_s.plan->sentences(r.chunks[c].text);
    if (sentences.empty()) continue;
    if (c == 0) {
      auto first = firstPieces(sentences.front(), m_s.firstPieceCharacters);
      sentences.erase(sentences.begin());
      sentences.insert(sentences.begin(), first.begin(), first.end());
    }
    for (size_t s = 0; s < sentences.size(); ++s) {
      const bool lastOfChunk = s + 1 == sentences.size();
      const bool last = lastOfChunk && c + 1 == r.chunks.size();
      r.pieces.push_back({sentences[s], r.chunks[c].language, lastOfChunk && !last ? kLocalChunkGapSeconds : 0.0});
    }
  }
  openPlayer(id, [this, id] { feed(id); });
}

void ReadAloudController::startCloud(uint64_t id, std::string key) {
  m_reading->key = std::move(key);
  openPlayer(id, [this, id] { feed(id); });
}

// The single entry to both voices. `busy` allows one request or synthesis at a time, which keeps
// the sound in text order however often this is called. A stored key means the cloud voice.
void ReadAloudController::feed(uint64_t id) {
  if (!current(id) || !m_reading || !m_player || m_reading->busy) return;
  if (m_reading->key.empty()) feedLocal(id);
  else feedCloud(id);
}

void ReadAloudController::feedLocal(uint64_t id) {
  Reading& r = *m_reading;
  if (r.nextPiece >= r.pieces.size()) {
    if (!r.closed) {
      // Feeding may come here again while the last buffers play; the flag lets close() through
      // once.
      r.closed = true;
      m_player->close();
    }
    return;
  }
  // One piece ahead of what plays at most, so that a stop wastes little work.
  if (m_player->pending() > 1) return;
  // A copy, since the reading may be destroyed while the synthesis still runs.
  const Reading::Piece piece = r.pieces[r.nextPiece++];
  r.busy = true;
  LocalVoice* voice = m_s.localVoice ? m_s.localVoice(piece.language) : m_s.systemVoice;
  if (!voice) voice = m_s.systemVoice;
  LocalVoice* fallback = m_s.systemVoice;
  std::weak_ptr<bool> alive = m_alive;
  const std::stop_token stop = r.stop.get_token();
  Executor* main = m_s.main;
  // The voices are plain pointers used on the synthesis executor, so they must outlive the work
  // queued there.
  m_s.synthesis->post([this, alive, id, piece, voice, fallback, stop, main] {
    // `busy` may stay set here: the token is set only when the reading is ending, and the flag
    // goes with it.
    if (stop.stop_requested()) return;
    // Each voice's sound is brought to the player's rate on the way.
    std::unique_ptr<audio::SincResampler> resampler;
    int rate = 0;
    // Posts sound to the main thread as it is made. The closing post below relies on running after
    // these, so that the silence follows the piece's last samples.
    auto deliver = [&](std::vector<float> samples) {
      if (samples.empty()) return;
      main->post([this, alive, id, samples = std::move(samples)]() mutable {
        if (alive.lock() && current(id) && m_player) m_player->schedule(std::move(samples), 0);
      });
    };
    auto onPiece = [&](SpokenAudio a) {
      if (a.sampleRateHz != kPlayerRateHz && a.sampleRateHz > 0) {
        // One resampler serves all sound of the same rate, so its state carries across deliveries.
        // When the rate changes, as it can when the fallback takes over, the old one's tail is
        // flushed first.
        if (!resampler || rate != a.sampleRateHz) {
          if (resampler) deliver(resampler->flush());
          resampler = std::make_unique<audio::SincResampler>(a.sampleRateHz, kPlayerRateHz);
          rate = a.sampleRateHz;
        }
        deliver(resampler->process(a.samples.data(), a.samples.size()));
      } else {
        deliver(std::move(a.samples));
      }
      return !stop.stop_requested();
    };
    std::string voiceName = voice ? voice->name() : "none";
    Result<void> spoken = voice ? voice->speak(piece.text, piece.language, stop, onPiece)
                                : Result<void>(fail(LocalVoiceError::notInstalled, i18n("No voice is available.")));
    std::string fellBack;
    // No second try if the system voice itself failed or the reading was cancelled. After a
    // fallback, `spoken` holds the fallback's result, so that is the error the user sees.
    if (!spoken && !spoken.error().is(LocalVoiceError::cancelled) && voice != fallback && fallback) {
      // Only the engine's name: its error may quote the words it could not say.
      fellBack = voiceName + " failed; the system voice reads on";
      spoken = fallback->speak(piece.text, piece.language, stop, onPiece);
    }
    if (resampler) deliver(resampler->flush());
    const bool ok = bool(spoken);
    const bool cancelled = !ok && spoken.error().is(LocalVoiceError::cancelled);
    const std::string message = ok ? std::string() : spoken.error().message;
    const bool missing = !ok && spoken.error().is(LocalVoiceError::notInstalled);
    main->post([this, alive, id, ok, cancelled, message, missing, fellBack, silence = piece.silenceAfter,
                language = piece.language] {
      if (!alive.lock() || !current(id)) return;
      if (!fellBack.empty()) log(LogLevel::Warn, "ReadAloud: " + fellBack);
      m_reading->busy = false;
      if (!ok) {
        // No outcome from here; the stop that set the token reports its own.
        if (cancelled) return;
        Outcome failed = Outcome::failed(message);
        if (missing) failed.voiceMissingFor = language;
        // Needs `this->`, because plain `stop` names the token in this scope.
        this->stop(failed);
        return;
      }
      if (silence > 0) m_player->schedule(std::vector<float>(), silence);
      feed(id);
    });
  });
}

void ReadAloudController::feedCloud(uint64_t id) {
  Reading& r = *m_reading;
  if (r.nextChunk >= r.chunks.size()) {
    if (!r.closed) {
      r.closed = true;
      m_player->close();
    }
    return;
  }
  // The next chunk is asked for only while at most one buffer waits to be played, so speech
  // starts after the short first chunk and later ones arrive during playback.
  if (m_player->pending() > 1) return;
  // Advanced at once, so the reply has to carry its own index.
  const size_t i = r.nextChunk++;
  const ReadAloudChunk& chunk = r.chunks[i];
  ElevenLabs::SpeechInput input;
  input.voiceID = voiceID(*m_s.defaults, chunk.language);
  input.model = model(*m_s.defaults);
  input.text = chunk.text;
  input.language = chunk.language;
  input.speed = m_s.defaults->get(settings::kReadAloudSpeed);
  // The neighbouring texts go along as context: of three chunks, the middle one sends both others,
  // the first only the next and the last only the previous.
  if (i > 0) input.previousText = r.chunks[i - 1].text;
  if (i + 1 < r.chunks.size()) input.nextText = r.chunks[i + 1].text;
  http::Request request = ElevenLabs::speechRequest(m_s.baseURL, r.key, input);
  const std::stop_token stop = r.stop.get_token();
  // Lets stop() reach an exchange already under way on the worker.
  request.isCancelled = [stop] { return stop.stop_requested(); };
  r.busy = true;
  std::weak_ptr<bool> alive = m_alive;
  auto send = m_s.send;
  m_s.worker->post([this, alive, id, i, request = std::move(request), send, main = m_s.main] {
    auto reply = send ? send(request) : Result<http::Response>(fail(http::TransportError::Failed, "no client"));
    main->post([this, alive, id, i, reply = std::move(reply)]() mutable {
      if (alive.lock()) cloudReplied(id, i, std::move(reply));
    });
  });
}

// Takes a reply on the main thread. Any failure ends the whole reading; there is no retry and no
// change to a local voice.
void ReadAloudController::cloudReplied(uint64_t id, size_t index, Result<http::Response> reply) {
  if (!current(id)) return;
  m_reading->busy = false;
  if (!reply) {
    log(LogLevel::Warn, "ReadAloud: request failed: " + reply.error().message);
    stop(Outcome::failed(i18nc("Read aloud: error shown to the user", "ElevenLabs couldn't be reached")));
    return;
  }
  if (reply->status != 200) {
    const auto failure = ElevenLabs::failure(int(reply->status), reply->body);
    log(LogLevel::Warn, "ReadAloud: ElevenLabs " + std::to_string(reply->status) + " " + failure.name());
    stop(Outcome::failed(failure.message()));
    return;
  }
  const bool last = index + 1 == m_reading->chunks.size();
  // Three chunks get gaps of 0.25, 0.25 and 0 seconds.
  m_player->schedule(reply->body, last ? 0.0 : kCloudChunkGapSeconds);
  if (auto dump = debugSetting(settings::kDebugReadAloudDump.name)) {
    // Appends, so the chunks' sound collects in one file, also across readings.
    std::ofstream out(*dump, std::ios::binary | std::ios::app);
    out.write(reply->body.data(), std::streamsize(reply->body.size()));
  }
  feed(id);
}

// Works before the sound has started too: only the flag changes then, and use() applies it later.
void ReadAloudController::togglePause() {
  if (!m_isReading) return;
  m_isPaused = !m_isPaused;
  m_pauseTimer = 0;
  if (m_isPaused) {
    if (m_output) m_output->pause();
    // A timer can't be called off, so each pause takes a new number and an older timer finds it
    // changed. With 600 seconds, a pause at 0, a resume at 300 and a pause at 400 leave the first
    // timer without effect at 600; the second stops the reading at 1000.
    const uint64_t timer = ++m_timers;
    m_pauseTimer = timer;
    std::weak_ptr<bool> alive = m_alive;
    const uint64_t id = m_readingID;
    if (m_s.after)
      m_s.after(pausedTimeoutSeconds, [this, alive, id, timer] {
        if (!alive.lock() || !current(id) || !m_isPaused || m_pauseTimer != timer) return;
        log(LogLevel::Info, "ReadAloud: paused too long, stopping");
        stop(Outcome::stopped());
      });
  } else if (m_output) {
    m_output->resume();
  }
  log(LogLevel::Info, std::string("ReadAloud: ") + (m_isPaused ? "paused" : "resumed"));
  reportPhase();
}

// Clears everything first and calls out last, so that a callback may start a new reading without
// this call wiping it.
void ReadAloudController::stop(const Outcome& outcome) {
  if (!m_isReading) return;
  // Cleared before the output is stopped, so a further stop() triggered on the way returns at once
  // and the reading keeps to one outcome.
  m_isReading = false;
  m_isPaused = false;
  m_pauseTimer = 0;
  // Must come before the reset; running work holds its own token and still sees the request after
  // the reading is gone.
  if (m_reading) m_reading->stop.request_stop();
  m_reading.reset();
  if (m_output) m_output->stop();
  m_output.reset();
  m_player.reset();
  auto onEnd = std::move(m_onEnd);
  // A moved-from function isn't guaranteed to be empty.
  m_onEnd = nullptr;
  if (onPhase) onPhase(Phase::ended);
  if (onEnd) onEnd(outcome);
}

}  // namespace dorvu::readaloud
