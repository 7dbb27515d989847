#include "ui/readaloud/read_aloud_settings_model.h"

#include <cmath>
#include <cstdio>

#include "platform/unicode_text.h"
#include "readaloud/read_aloud_translator.h"

namespace dorvu::ui {

namespace E = readaloud::ElevenLabs;

std::string readAloudHint(const std::string& shortcutDisplay) {
  if (!shortcutDisplay.empty()) return "Select text anywhere and press " + shortcutDisplay + ".";
  return "Select text anywhere and choose Read Selection Aloud in the tray menu.";
}

std::string readAloudKeyNote(ReadAloudKeyState state) {
  switch (state) {
    case ReadAloudKeyState::saved:
      return "Kept in your keyring. Needs Text to Speech access; add Voices read to pick from your voices.";
    case ReadAloudKeyState::unreadable: return "The keyring didn't let Dorvu read the key.";
    case ReadAloudKeyState::unknown:
    case ReadAloudKeyState::missing: break;
  }
  return std::string("From ") + E::kSiteAddress +
         " \u2192 Developers \u2192 API keys. You pay ElevenLabs for what you read.";
}

std::string readAloudCostNote(const std::string& model, bool localMode) {
  const double price =
      model.find("flash") != std::string::npos || model.find("turbo") != std::string::npos ? 0.12 : 0.24;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", price);
  const std::string limit = std::to_string(E::kCostQuestionCharacters);
  if (localMode)
    return "With Local Mode off, what you read is sent to ElevenLabs and kept there. About $" + std::string(buf) +
           " per page of text; Dorvu asks before reading more than " + limit + " characters.";
  return "What you read is sent to ElevenLabs and kept there. About $" + std::string(buf) +
         " per page of text; Dorvu asks before reading more than " + limit +
         " characters. Local Mode reads with this computer's voice.";
}

std::vector<E::Voice> ownVoiceOptions(const std::vector<E::Voice>& voices, const std::string& voiceID) {
  std::vector<E::Voice> own = E::withoutStarters(voices);
  bool known = false;
  for (const auto& v : E::starterVoices()) known = known || v.id == voiceID;
  for (const auto& v : voices) known = known || v.id == voiceID;
  if (!known && !voiceID.empty()) own.push_back({voiceID, "Voice " + unicode::prefixCharacters(voiceID, 6) + "\u2026"});
  return own;
}

std::string speedText(double speed) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f\u00D7", speed);
  return buf;
}

bool canSaveKey(const std::string& keyField) { return !unicode::trimWhitespace(keyField).empty(); }

const ReadAloudRow* ReadAloudSettingsContent::row(ReadAloudRow::Id id) const {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

namespace {

std::optional<std::string> localVoiceSubtitle(const LocalVoiceStatus& s) {
  using K = LocalVoiceStatus::Kind;
  // Without eSpeak NG nothing stands in for a missing voice, and the row says so.
  const bool system = s.systemVoiceInstalled;
  switch (s.kind) {
    case K::system:
      return system ? "eSpeak NG reads Swedish, Norwegian, Danish and English."
                    : "eSpeak NG is not on this computer. Install the espeak-ng package, or choose Kokoro.";
    case K::ready: {
      const auto& names = s.readyLanguages;
      std::string list = names.empty() ? "English" : names.front();
      for (size_t i = 1; i < names.size(); ++i) list += (i + 1 == names.size() ? " and " : ", ") + names[i];
      return s.engineName + " reads " + list +
             (system ? "; eSpeak NG reads the other languages." : "; the other languages need the espeak-ng package.");
    }
    case K::notInstalled:
      return s.engineName + " is not on this computer yet" + (s.size.empty() ? "" : " (" + s.size + ")") +
             (system ? ". Until it is, eSpeak NG reads." : ", nor is eSpeak NG. Download it to read aloud.");
    case K::downloading: return "Downloading " + s.engineName + (s.detail.empty() ? "\u2026" : " \u00B7 " + s.detail);
    case K::failed: {
      // Several voices download on their own: the row says which one failed.
      const std::string what =
          s.language.empty() ? "Download failed" : "Couldn't download the " + s.language + " voice";
      return what + (s.detail.empty() ? std::string() : ": " + s.detail);
    }
  }
  return std::nullopt;
}

}  // namespace

ReadAloudSettingsContent ReadAloudSettingsContent::make(const ReadAloudSettingsInputs& in) {
  using Id = ReadAloudRow::Id;
  ReadAloudSettingsContent c;
  const bool cloud = in.provider == "elevenlabs";
  const bool mac = in.provider == "mac";
  const std::string hint = readAloudHint(in.shortcutDisplay);

  c.rows.push_back({Id::voice, "Voice", mac && in.sampleNote ? in.sampleNote : std::optional<std::string>(hint)});
  c.showsSampleOnVoiceRow = mac;
  c.providers = {{"mac", "This computer's voice", in.provider != "elevenlabs"}, {"elevenlabs", "ElevenLabs", cloud}};
  if (!cloud) {
    ReadAloudRow local{Id::localVoice, "Voice on this computer", localVoiceSubtitle(in.localStatus)};
    local.subtitleIsProblem = in.localStatus.kind == LocalVoiceStatus::Kind::failed;
    c.rows.push_back(std::move(local));
    c.localVoices = {{"system", "eSpeak NG", in.localVoice == "system"},
                     {"kokoro", "Kokoro", in.localVoice != "system"}};
    if (in.localVoice != "system") {
      if (in.localStatus.kind == LocalVoiceStatus::Kind::notInstalled) c.localVoiceButton = "Download";
      if (in.localStatus.kind == LocalVoiceStatus::Kind::failed) c.localVoiceButton = "Try Again";
    }
  }
  c.rows.push_back({Id::output, "Speak through", std::nullopt});
  bool outputListed = in.output.empty();
  c.outputs.push_back({"", "Default output", in.output.empty()});
  for (const auto& o : in.outputs.value_or(std::vector<ReadAloudSettingsInputs::Output>{})) {
    c.outputs.push_back({o.name, o.description.empty() ? o.name : o.description, o.name == in.output});
    outputListed = outputListed || o.name == in.output;
  }
  // A chosen output that is not connected now stays chosen and says so; while the outputs are
  // not known it is only named.
  if (!outputListed) c.outputs.push_back({in.output, in.output + (in.outputs ? " (not connected)" : ""), true});

  if (cloud && in.localMode) {
    c.rows.push_back({Id::localModeNotice, "Local Mode is on",
                      "Nothing leaves this computer, so Dorvu reads with its own voice. Turn Local Mode off to hear "
                      "ElevenLabs."});
    c.showsOpenPrivacy = in.canOpenPrivacy;
  }
  c.rows.push_back(
      {Id::readIn, "Read in",
       in.translateTo.empty() ? "Each text in its own language." : "Text in another language is translated first."});
  c.languages.push_back({"", "Its own language", in.translateTo.empty()});
  for (const auto& t : readaloud::ReadAloudTranslator::targetLanguages())
    c.languages.push_back({t.code, t.name, t.code == in.translateTo});

  if (cloud) {
    c.rows.push_back({Id::apiKey, "API key", readAloudKeyNote(in.keyState)});
    c.keyPlaceholder = in.keyState == ReadAloudKeyState::saved ? "Saved" : "Paste your key";
    std::optional<std::string> voiceNote = in.sampleNote ? in.sampleNote : in.voicesNote;
    c.rows.push_back({Id::cloudVoice, "ElevenLabs voice", voiceNote});
    for (const auto& v : E::starterVoices()) c.recommendedVoices.push_back({v.id, v.name, v.id == in.voiceID});
    for (const auto& v : ownVoiceOptions(in.voices, in.voiceID))
      c.ownVoices.push_back({v.id, v.name, v.id == in.voiceID});
    c.rows.push_back({Id::model, "Model", std::nullopt});
    for (const auto& m : E::models()) c.models.push_back({m.id, m.label, m.id == in.model});
    c.speedText = ui::speedText(in.speed);
    c.rows.push_back({Id::speed, "Speed", c.speedText});
    c.costNote = readAloudCostNote(in.model, in.localMode);
  }
  return c;
}

}  // namespace dorvu::ui
