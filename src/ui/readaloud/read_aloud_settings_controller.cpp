/*
 * Holds the state behind the read-aloud settings, writes choices to the stored defaults at once
 * and calls onChange so that the view can ask for fresh content. Reading or saving the key,
 * fetching the voices and listing the outputs run on the worker; their results are posted back to
 * the main executor, where the members are written. Such a result is used only while the
 * controller is alive, and a load's result only while its number is the newest. inputs() joins
 * defaults, loaded state and service answers into one snapshot, which serves both the shown
 * content and the sample.
 */
#include "ui/readaloud/read_aloud_settings_controller.h"

#include <cmath>

#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "readaloud/eleven_labs.h"
#include "readaloud/read_aloud_plan.h"
#include "readaloud/read_aloud_translator.h"
#include "readaloud/setting_keys.h"
#include "readaloud/spoken_form.h"
#include "readaloud/voice_samples.h"

namespace dorvu::ui {

namespace E = readaloud::ElevenLabs;
using Lookup = KeychainHelper::APIKeyLookup;

ReadAloudSettingsController::ReadAloudSettingsController(ReadAloudSettingsServices services,
                                                         std::string shortcutDisplay, bool canOpenPrivacy)
    : m_s(std::move(services)), m_shortcutDisplay(std::move(shortcutDisplay)), m_canOpenPrivacy(canOpenPrivacy) {
  auto& center = NotificationCenter::defaultCenter();
  // The callback holds a bare `this`, so its token is a member and goes away with the controller.
  m_voiceWatch =
      ObserverToken(center, center.addObserver(kLocalVoiceChanged, [this](const Notification&) { changed(); }));
}

// Ended before the members are destroyed, so that an answer still queued on the main executor
// returns without touching them.
ReadAloudSettingsController::~ReadAloudSettingsController() { m_alive.end(); }

void ReadAloudSettingsController::changed() {
  if (onChange) onChange();
}

ReadAloudSettingsInputs ReadAloudSettingsController::inputs() const {
  ReadAloudSettingsInputs in;
  in.shortcutDisplay = m_shortcutDisplay;
  in.canOpenPrivacy = m_canOpenPrivacy;
  if (m_s.defaults) {
    const UserDefaults& d = *m_s.defaults;
    // A value other than "elevenlabs" reads as "mac", so the content sees one of two providers.
    in.provider = d.get(settings::kReadAloudProvider) == "elevenlabs" ? "elevenlabs" : "mac";
    in.voiceID = d.get(settings::kReadAloudVoiceID);
    in.model = d.get(settings::kReadAloudModel);
    in.speed = E::clampedSpeed(d.get(settings::kReadAloudSpeed));
    in.translateTo = readaloud::ReadAloudTranslator::savedTargetLanguage(d).value_or("");
    in.localVoice = d.get(settings::kReadAloudLocalVoice);
    in.output = d.get(settings::kReadAloudOutput);
  }
  in.localMode = m_s.localMode && m_s.localMode();
  in.keyState = m_keyState;
  in.voices = m_voices;
  in.voicesNote = m_voicesNote;
  in.sampleNote = m_sampleNote;
  // Asked again at every call, so a download's progress shows without a copy being kept here.
  if (m_s.localStatus) in.localStatus = m_s.localStatus();
  in.outputs = m_outputs;
  return in;
}

void ReadAloudSettingsController::loadOutputs() {
  if (!m_s.outputs || !m_s.worker || !m_s.main) return;
  const uint64_t load = ++m_outputsLoad;
  std::weak_ptr<bool> alive = m_alive;
  // The worker gets copies of the service and the executor pointer and reads no member, since the
  // controller may be gone by the time this runs.
  m_s.worker->post([this, alive, load, outputs = m_s.outputs, main = m_s.main] {
    auto found = outputs();
    main->post([this, alive, load, found = std::move(found)] {
      // If the section is shown twice quickly, loads 1 and 2 start; the answer to load 1 finds
      // m_outputsLoad at 2 and is dropped.
      if (!isAlive(alive) || load != m_outputsLoad) return;
      // An answer of none is stored as well: the content then names the chosen output without
      // calling it disconnected.
      m_outputs = found;
      changed();
    });
  });
}

void ReadAloudSettingsController::setProvider(const std::string& provider) {
  if (!m_s.defaults) return;
  const std::string value = provider == "elevenlabs" ? "elevenlabs" : "mac";
  // contains() matters when get() already gives this value though nothing is stored: the choice is
  // then still written.
  if (m_s.defaults->get(settings::kReadAloudProvider) == value && m_s.defaults->contains(settings::kReadAloudProvider))
    return;
  m_s.defaults->put(settings::kReadAloudProvider, value);
  changed();
  loadKeyAndVoices();
}

void ReadAloudSettingsController::setVoice(const std::string& voiceID) {
  if (m_s.defaults) m_s.defaults->put(settings::kReadAloudVoiceID, voiceID);
  changed();
}

void ReadAloudSettingsController::setModel(const std::string& model) {
  if (m_s.defaults) m_s.defaults->put(settings::kReadAloudModel, model);
  changed();
}

// Rounds to twentieths after clamping: 0.83 becomes 16.6, then 17, then 0.85, while 1.5 is first
// clamped and stored as 1.2.
void ReadAloudSettingsController::setSpeed(double speed) {
  // Steps of 0.05 within 0.7 to 1.2.
  const double stepped = std::round(std::clamp(speed, 0.7, 1.2) * 20.0) / 20.0;
  if (m_s.defaults) m_s.defaults->put(settings::kReadAloudSpeed, stepped);
  changed();
}

void ReadAloudSettingsController::setTranslateTo(const std::string& code) {
  if (m_s.defaults) readaloud::ReadAloudTranslator::saveTargetLanguage(*m_s.defaults, code);
  changed();
}

void ReadAloudSettingsController::setLocalVoice(const std::string& voice) {
  if (m_s.defaults) m_s.defaults->put(settings::kReadAloudLocalVoice, voice);
  changed();
}

void ReadAloudSettingsController::setOutput(const std::string& sink) {
  if (m_s.defaults) m_s.defaults->put(settings::kReadAloudOutput, sink);
  changed();
}

void ReadAloudSettingsController::downloadLocalVoice() {
  if (m_s.downloadLocalVoice) m_s.downloadLocalVoice();
  changed();
}

void ReadAloudSettingsController::loadKeyAndVoices() {
  // Counted before the provider is checked, so that switching to this computer's voice also makes
  // a cloud load still under way out of date.
  const uint64_t load = ++m_load;
  if (!m_s.defaults || m_s.defaults->get(settings::kReadAloudProvider) != "elevenlabs") return;
  std::weak_ptr<bool> alive = m_alive;
  auto readKey = m_s.readKey;
  auto send = m_s.send;
  // With Local Mode on nothing leaves this computer, not even the key to ask for the voices list.
  const bool local = m_s.localMode && m_s.localMode();
  const std::string base = m_s.baseURL;
  m_s.worker->post([this, alive, load, readKey, send, local, base, main = m_s.main] {
    const Lookup key = readKey ? readKey() : Lookup{};
    struct Answer {
      ReadAloudKeyState state;
      std::optional<std::vector<E::Voice>> voices;  // none: leave them as they are
      // Starts as the answer for a missing key, whose empty vector clears the voices on screen. An
      // empty optional would keep them instead, so the two must not be confused.
      std::optional<std::string> note;
    } answer{ReadAloudKeyState::missing, std::vector<E::Voice>{}, std::nullopt};
    if (key.kind == Lookup::Kind::Unreadable) {
      // The keyring may hold a key that could not be read, so the voices already loaded stay.
      answer = {ReadAloudKeyState::unreadable, std::nullopt, std::nullopt};
    } else if (key.kind == Lookup::Kind::Found) {
      answer.state = ReadAloudKeyState::saved;
      if (local) {
        answer.voices.reset();  // the list stays as it is
      } else {
        // Without a send service this counts as a failed request. After a failure the key still
        // shows as saved, but the list is emptied; a note is added only when the key lacks the
        // permission.
        auto reply = send ? send(E::voicesRequest(base, key.key))
                          : Result<http::Response>(fail(http::TransportError::Failed, ""));
        if (reply && reply->status == 200) {
          answer.voices = E::voices(reply->body);
        } else if (reply && E::failure(int(reply->status), reply->body).kind == E::FailureKind::missingPermission) {
          answer.note = i18nc("Voices note", "Your own voices show here when the key has Voices read.");
        }
      }
    }
    main->post([this, alive, load, answer] {
      if (!alive.lock() || load != m_load) return;
      m_keyState = answer.state;
      // The note changes only together with the list, so with Local Mode on both stay as they
      // were.
      if (answer.voices) {
        m_voices = *answer.voices;
        m_voicesNote = answer.note;
      }
      changed();
    });
  });
}

void ReadAloudSettingsController::saveKey(const std::string& keyField) {
  if (!canSaveKey(keyField)) return;
  std::weak_ptr<bool> alive = m_alive;
  auto save = m_s.saveKey;
  m_s.worker->post([this, alive, save, keyField, main = m_s.main] {
    const bool ok = save && save(keyField);
    main->post([this, alive, ok] {
      if (!alive.lock()) return;
      // A failed save is shown as an unreadable key, which puts the keyring note on the row.
      m_keyState = ok ? ReadAloudKeyState::saved : ReadAloudKeyState::unreadable;
      changed();
      // Reads the key back from the keyring and fetches its voices; with the cloud voice chosen,
      // that answer replaces the state set above.
      loadKeyAndVoices();
    });
  });
}

void ReadAloudSettingsController::playSample() {
  m_sampleNote.reset();
  if (!m_s.samples || !m_s.defaults) return;
  const auto in = inputs();
  // Stops a sample still playing before another one starts.
  m_s.samples->stopSamples();
  const std::string dictation = m_s.dictationLanguage ? m_s.dictationLanguage() : std::string("en");
  const std::string language = m_s.plan ? m_s.plan->baseLanguage(dictation.empty() ? "en" : dictation) : "en";
  const std::string sentence =
      readaloud::SpokenForm::apply(readaloud::VoiceSamples::sampleSentence(language), language);
  if (in.provider == "elevenlabs") {
    // A recording is tried only for this model at normal speed; the tolerance of 0.01 leaves out
    // the neighbouring steps 0.95 and 1.05. This comes before the Local Mode check, so a recording
    // can play in that mode too. If there is none or it does not play, control goes on to the
    // voices below.
    if (in.model == "eleven_flash_v2_5" && std::abs(in.speed - 1.0) < 0.01)
      if (auto file = m_s.samples->sampleURL(in.voiceID, language); file && m_s.samples->playRecorded(*file)) {
        changed();
        return;
      }
  }
  // With Local Mode on the cloud voice's sample is this computer's voice, as a reading would be.
  if (in.provider == "elevenlabs" && !in.localMode) {
    std::weak_ptr<bool> alive = m_alive;
    m_s.samples->playCloud(sentence, in.voiceID, in.model, in.speed, language,
                           [this, alive](std::optional<std::string> message) {
                             if (!alive.lock()) return;
                             // An answer without a message clears the note.
                             m_sampleNote = std::move(message);
                             changed();
                           });
  } else {
    m_s.samples->playLocal(sentence, language, m_s.localVoice ? m_s.localVoice(language) : nullptr);
  }
  changed();
}

}  // namespace dorvu::ui
