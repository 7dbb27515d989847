/*
 * Plays short samples of a voice from a recorded file, a cloud reply or a local voice, all of
 * which end in playData(). Slow steps are posted to the worker and their results back to main,
 * where the player, the cache and the generation counter are used. A sample remembers the
 * generation it began in, and stopSamples() raises the counter, so a late result is recognised and
 * not played. The play methods do not call stopSamples() themselves; a caller that wants the
 * previous sample silenced calls it first.
 */
#include "readaloud/voice_samples.h"

#include <cstdio>

#include "audio/mono_resampler.h"
#include "platform/interface_text.h"
#include "readaloud/eleven_labs.h"
#include "readaloud/read_aloud_player.h"

namespace dorvu::readaloud {

VoiceSamples::VoiceSamples(Services services) : m_s(std::move(services)) {}

VoiceSamples::~VoiceSamples() {
  // Ended first, so that results reaching main after this return before they touch the object.
  m_alive.end();
  stopSamples();
}

// Codes are compared exactly, so "nb" or "sv-SE" gets the English sentence. Each sentence holds a
// time and an amount in the language's own notation, to let the listener hear how numbers are
// read.
std::string VoiceSamples::sampleSentence(const std::string& language) {
  if (language == "sv") return "Hej! Så här låter jag när jag läser upp din text, med siffror som 14:30 och 2 500 kr.";
  if (language == "no") return "Hei! Slik høres jeg ut når jeg leser opp teksten din, med tall som 14:30 og 2 500 kr.";
  if (language == "da") return "Hej! Sådan lyder jeg, når jeg læser din tekst op, med tal som 14:30 og 2.500 kr.";
  return "Hi! This is how I sound when I read your text aloud, with numbers like 14:30 and $2,500.";
}

// Two decimals of the speed count, so 1 and 1.001 share the entry "1.00". The text is not in the
// key, which therefore fits callers that use one fixed sentence per language.
std::string VoiceSamples::sampleKey(const std::string& voice, const std::string& model, double speed,
                                    const std::string& language) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", speed);
  return voice + "|" + model + "|" + buf + "|" + language;
}

std::optional<std::filesystem::path> VoiceSamples::sampleURL(const std::string& voiceID,
                                                             const std::string& language) const {
  if (!m_s.recordedFolder) return std::nullopt;
  // Only a plain name may become a file name inside the folder.
  for (char c : voiceID + language)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  // A hyphen is refused in both names, so the one added here always separates them: "Ab1" and "sv"
  // give "Ab1-sv.m4a".
  const auto file = *m_s.recordedFolder / (voiceID + "-" + language + ".m4a");
  // With an error code the check does not throw for file system errors; an unreadable path counts
  // as no recording.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

void VoiceSamples::stopSamples() {
  ++m_generation;
  // Reaches the tokens already handed to running jobs. A stop source cannot be reset, so the next
  // line puts a fresh one in place; without it each later sample would start out stopped.
  m_sampleTask.request_stop();
  m_sampleTask = std::stop_source();
  if (m_samplePlayer) m_samplePlayer->stop();
  m_samplePlayer.reset();
}

void VoiceSamples::playData(std::vector<float> samples, int generation, Done done) {
  auto player = m_s.makePlayer ? m_s.makePlayer(ElevenLabs::kSampleRateHz) : nullptr;
  if (!player) {
    if (done && generation == m_generation)
      done(i18nc("Read aloud: why a voice sample did not play", "Couldn't start the sound"));
    return;
  }
  // Set before the worker starts it, so that stopSamples() can reach a player that is still
  // starting.
  m_samplePlayer = player;
  std::weak_ptr<bool> alive = m_alive;
  // The worker part uses only its captured copies; this is touched on main, after the alive check.
  m_s.worker->post([this, alive, player, generation, done, samples = std::move(samples), main = m_s.main]() mutable {
    auto started = player->start([] {});
    main->post([this, alive, player, generation, done, ok = bool(started), samples = std::move(samples)]() mutable {
      if (!alive.lock()) return;
      // Superseded means stopped since, or replaced by a newer player within the same generation.
      const bool superseded = m_samplePlayer != player || generation != m_generation;
      if (ok && !superseded) {
        player->schedule(std::move(samples), 0);
        player->close();
        if (done) done(std::nullopt);
      } else if (ok) {
        // The player may have finished starting after stopSamples() called stop() on it, so it is
        // stopped once more here. done is called only if the generation still holds; after
        // stopSamples() the caller hears nothing.
        player->stop();
        if (done && generation == m_generation) done(std::nullopt);
      } else if (done && generation == m_generation) {
        done(i18nc("Read aloud: why a voice sample did not play", "Couldn't start the sound"));
      }
    });
  });
}

// False means there was nothing playable, so the caller can turn to another source. True means the
// samples were handed on, not that sound came out: a failed start is not reported, since done is
// empty. Decoding and resampling run on the calling thread.
bool VoiceSamples::playRecorded(const std::filesystem::path& file) {
  if (!m_s.decode) return false;
  auto audio = m_s.decode(file);
  if (!audio || audio->samples.empty() || audio->sampleRateHz <= 0) return false;
  std::vector<float> samples = std::move(audio->samples);
  if (audio->sampleRateHz != ElevenLabs::kSampleRateHz) {
    audio::SincResampler r(audio->sampleRateHz, ElevenLabs::kSampleRateHz);
    auto head = r.process(samples.data(), samples.size());
    auto tail = r.flush();
    head.insert(head.end(), tail.begin(), tail.end());
    samples = std::move(head);
  }
  playData(std::move(samples), m_generation, {});
  return true;
}

void VoiceSamples::playCloud(const std::string& text, const std::string& voiceID, const std::string& model,
                             double speed, const std::string& language, Done done) {
  const std::string key = sampleKey(voiceID, model, speed, language);
  const int generation = m_generation;
  const std::stop_token stop = m_sampleTask.get_token();
  // The cache holds raw reply bodies, stored only for status 200, so a failed request is tried
  // again next time.
  if (auto cached = m_cache.find(key); cached != m_cache.end()) {
    if (stop.stop_requested() || generation != m_generation) return;
    playData(ReadAloudPlayer::samplesOfPcm16(cached->second, 0), generation, std::move(done));
    return;
  }
  ElevenLabs::SpeechInput input;
  input.voiceID = voiceID;
  input.model = model;
  input.text = text;
  input.language = language;
  input.speed = speed;
  std::weak_ptr<bool> alive = m_alive;
  // The worker gets copies of the services, because this object may be gone by the time the job
  // runs.
  auto readKey = m_s.readKey;
  auto send = m_s.send;
  const std::string base = m_s.baseURL;
  m_s.worker->post([this, alive, readKey, send, base, input, key, generation, stop, done, main = m_s.main] {
    const auto found = readKey ? readKey() : KeychainHelper::APIKeyLookup{};
    if (found.kind != KeychainHelper::APIKeyLookup::Kind::Found) {
      main->post([this, alive, generation, done] {
        if (alive.lock() && generation == m_generation && done)
          done(i18nc("Read aloud: why a voice sample did not play", "Save your ElevenLabs key first"));
      });
      return;
    }
    http::Request request = ElevenLabs::speechRequest(base, found.key, input);
    // Lets stopSamples() cancel a request that is already under way.
    request.isCancelled = [stop] { return stop.stop_requested(); };
    auto reply = send ? send(request) : Result<http::Response>(fail(http::TransportError::Failed, "no client"));
    main->post([this, alive, key, generation, stop, done, reply = std::move(reply)] {
      if (!alive.lock()) return;
      if (!reply) {
        // A cancelled request also ends up here as a failure, so nothing is reported once the
        // sample was stopped.
        if (!stop.stop_requested() && generation == m_generation && done)
          done(i18nc("Read aloud: why a voice sample did not play", "ElevenLabs couldn't be reached"));
        return;
      }
      if (reply->status != 200) {
        if (generation == m_generation && done) done(ElevenLabs::failure(int(reply->status), reply->body).message());
        return;
      }
      // A superseded sample still keeps its reply for the next time.
      m_cache[key] = reply->body;
      if (stop.stop_requested() || generation != m_generation) return;
      playData(ReadAloudPlayer::samplesOfPcm16(reply->body, 0), generation, done);
    });
  });
}

// The voice is not owned and is used on the worker, so it must outlive the job. There is no done
// callback: a failure just ends without sound.
void VoiceSamples::playLocal(const std::string& text, const std::string& language, LocalVoice* voice) {
  if (!voice) return;
  const int generation = m_generation;
  const std::stop_token stop = m_sampleTask.get_token();
  std::weak_ptr<bool> alive = m_alive;
  m_s.worker->post([this, alive, text, language, voice, generation, stop, main = m_s.main] {
    std::vector<float> all;
    int rate = 0;
    auto spoken = voice->speak(text, language, stop, [&](SpokenAudio a) {
      // The first chunk sets the rate, and chunks with another rate are left out, since all
      // samples go through one conversion. Returning false tells the voice that the sample was
      // stopped.
      if (rate == 0) rate = a.sampleRateHz;
      if (a.sampleRateHz == rate) all.insert(all.end(), a.samples.begin(), a.samples.end());
      return !stop.stop_requested();
    });
    if (!spoken || all.empty() || rate <= 0) return;
    if (rate != ElevenLabs::kSampleRateHz) {
      audio::SincResampler r(rate, ElevenLabs::kSampleRateHz);
      // The output of flush() belongs after that of process(); without it the end of the sentence
      // could be missing.
      auto head = r.process(all.data(), all.size());
      auto tail = r.flush();
      head.insert(head.end(), tail.begin(), tail.end());
      all = std::move(head);
    }
    main->post([this, alive, generation, stop, all = std::move(all)]() mutable {
      if (!alive.lock() || stop.stop_requested() || generation != m_generation) return;
      playData(std::move(all), generation, {});
    });
  });
}

}  // namespace dorvu::readaloud
