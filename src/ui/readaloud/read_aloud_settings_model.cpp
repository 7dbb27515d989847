/*
 * Turns one snapshot of the inputs into the rows, choices and texts that the settings section
 * draws, and keeps no state between calls. make() adds the rows in their order from top to bottom:
 * the voice row, the local voice when the cloud is not chosen, the output, a Local Mode notice
 * where it applies, the language, and then the cloud's own rows. The functions before it word the
 * notes and fill the gaps, such as a chosen voice that the loaded list lacks. A saved choice that
 * cannot be found now is still offered where the code can name it, so that opening the settings
 * does not seem to change it.
 */
#include "ui/readaloud/read_aloud_settings_model.h"

#include <cmath>
#include <cstdio>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "readaloud/read_aloud_translator.h"

namespace dorvu::ui {

namespace E = readaloud::ElevenLabs;

// An empty display string means there is no shortcut to name, so the hint leads to the tray menu
// instead.
std::string readAloudHint(const std::string& shortcutDisplay) {
  if (!shortcutDisplay.empty())
    // TRANSLATORS: %1 is the read-aloud shortcut ("Ctrl+Alt+R").
    return i18nc("Read aloud hint: %1 is a shortcut", "Select text anywhere and press %1.", shortcutDisplay);
  return i18nc("Read aloud hint", "Select text anywhere and choose Read Selection Aloud in the tray menu.");
}

std::string readAloudKeyNote(ReadAloudKeyState state) {
  switch (state) {
    case ReadAloudKeyState::saved:
      return i18nc("API key note",
                   "Kept in your keyring. Needs Text to Speech access; add Voices read to pick from your voices.");
    case ReadAloudKeyState::unreadable: return i18nc("API key note", "The keyring didn't let Dorvu read the key.");
    // Until the keyring has answered, the row reads as if there were no key and tells where to get
    // one.
    case ReadAloudKeyState::unknown:
    case ReadAloudKeyState::missing: break;
  }
  // TRANSLATORS: %1 is ElevenLabs' web address; Developers and API keys are the names of its pages, in English.
  return i18nc("API key note", "From %1 \u2192 Developers \u2192 API keys. You pay ElevenLabs for what you read.",
               E::kSiteAddress);
}

// The price follows from the model's id: "eleven_flash_v2_5" contains "flash" and gives 0.12, and
// an id with neither "flash" nor "turbo" gives 0.24. Local Mode changes the wording but neither
// the price nor the character limit.
std::string readAloudCostNote(const std::string& model, bool localMode) {
  const double price =
      model.find("flash") != std::string::npos || model.find("turbo") != std::string::npos ? 0.12 : 0.24;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", price);
  const auto limit = E::kCostQuestionCharacters;
  if (localMode)
    return i18nc("Read aloud privacy note while Local Mode is on: %1 is a price, %2 a character count",
                 "With Local Mode off, what you read is sent to ElevenLabs and kept there. About $%1 per page of text; "
                 "Dorvu asks before reading more than %2 characters.",
                 std::string(buf), limit);
  return i18nc("Read aloud privacy note: %1 is a price, %2 a character count",
               "What you read is sent to ElevenLabs and kept there. About $%1 per page of text; Dorvu asks before "
               "reading more than %2 characters. Local Mode reads with this computer's voice.",
               std::string(buf), limit);
}

// Gives the voices beyond the starter ones, and adds an entry for the chosen voice when no list
// has it, as before the voices have loaded. Without that entry the picker would have nothing
// marked as chosen.
std::vector<E::Voice> ownVoiceOptions(const std::vector<E::Voice>& voices, const std::string& voiceID) {
  std::vector<E::Voice> own = E::withoutStarters(voices);
  bool known = false;
  // Looks in the starter voices and the full list, not in `own`: a chosen starter voice was taken
  // out of `own` and would otherwise be added a second time as an unknown one.
  for (const auto& v : E::starterVoices()) known = known || v.id == voiceID;
  for (const auto& v : voices) known = known || v.id == voiceID;
  // The name is made from the first six characters of the id, so "abcdefghij" shows as "Voice
  // abcdef…". An empty id means no voice is chosen and adds nothing.
  if (!known && !voiceID.empty())
    own.push_back({voiceID, i18nc("Name of a voice that is not in the list: %1 is its id", "Voice %1\u2026",
                                  unicode::prefixCharacters(voiceID, 6))});
  return own;
}

// Two decimals keep the steps of 0.05 apart: 0.85 gives "0.85×" and 1 gives "1.00×". The sign
// takes two bytes in UTF-8, so such a text needs seven bytes of the buffer with its end mark.
std::string speedText(double speed) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f\u00D7", speed);
  return buf;
}

// Text made only of whitespace does not count as a key; the controller's saveKey() does nothing
// for it.
bool canSaveKey(const std::string& keyField) { return !unicode::trimWhitespace(keyField).empty(); }

// Returns null when the row is not part of this content, as with the API key row while this
// computer's voice is chosen. The pointer leads into `rows`, so it is valid only while this
// content lives and its rows are unchanged.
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
      return system ? i18nc("Read aloud: voice on this computer",
                            "eSpeak NG reads Swedish, Norwegian, Danish and English.")
                    : i18nc("Read aloud: voice on this computer",
                            "eSpeak NG is not on this computer. Install the espeak-ng package, or choose Kokoro.");
    case K::ready: {
      const auto& names = s.readyLanguages;
      // With no languages named, the sentence still needs one and says English.
      std::string list = names.empty() ? i18nc("Read aloud: a language the voice reads", "English") : names.front();
      // Joins from the left, with "and" before the last name: English, Swedish and Danish grow
      // from "English" to "English, Swedish" and then to "English, Swedish and Danish". A single
      // name skips the loop.
      for (size_t i = 1; i < names.size(); ++i)
        list = i + 1 == names.size()
                   // TRANSLATORS: joins the last two languages of a list: %1 the ones before, %2 the last one.
                   ? i18nc("List of languages: the last two", "%1 and %2", list, names[i])
                   // TRANSLATORS: joins the languages of a list: %1 the ones before, %2 the next one.
                   : i18nc("List of languages: two of more", "%1, %2", list, names[i]);
      // TRANSLATORS: %1 is the voice's engine ("Kokoro"), %2 the languages it reads ("English and Swedish").
      return system ? i18nc("Read aloud: voice on this computer", "%1 reads %2; eSpeak NG reads the other languages.",
                            s.engineName, list)
                    : i18nc("Read aloud: voice on this computer",
                            // TRANSLATORS: %1 is the voice's engine ("Kokoro"), %2 the languages it reads ("English
                            // and Swedish").
                            "%1 reads %2; the other languages need the espeak-ng package.", s.engineName, list);
    }
    case K::notInstalled: {
      // The space and the brackets belong to the size, so that an unknown size leaves no gap in
      // the sentence.
      const std::string size = s.size.empty() ? std::string() : " (" + s.size + ")";
      return system ? i18nc("Read aloud: voice on this computer",
                            // TRANSLATORS: %1 is the voice's engine ("Kokoro"), %2 its download size ("(330 MB)")
                            // or nothing.
                            "%1 is not on this computer yet%2. Until it is, eSpeak NG reads.", s.engineName, size)
                    : i18nc("Read aloud: voice on this computer",
                            // TRANSLATORS: %1 is the voice's engine ("Kokoro"), %2 its download size ("(330 MB)")
                            // or nothing.
                            "%1 is not on this computer yet%2, nor is eSpeak NG. Download it to read aloud.",
                            s.engineName, size);
    }
    case K::downloading:
      return s.detail.empty()
                 // TRANSLATORS: %1 is the voice's engine ("Kokoro").
                 ? i18nc("Read aloud: voice on this computer", "Downloading %1\u2026", s.engineName)
                 // TRANSLATORS: %1 is the voice's engine ("Kokoro"), %2 how far the download is ("120 / 330 MB").
                 : i18nc("Read aloud: voice on this computer", "Downloading %1 \u00B7 %2", s.engineName, s.detail);
    // Language and reason are each optional: "Swedish" with the detail "disk full" gives "Couldn't
    // download the Swedish voice: disk full", and with neither the row says just "Download
    // failed".
    case K::failed: {
      // Several voices download on their own: the row says which one failed.
      const std::string what = s.language.empty() ? i18nc("Read aloud: voice on this computer", "Download failed")
                                                  : i18nc("Read aloud: voice on this computer",
                                                          // TRANSLATORS: %1 is a language ("Swedish").
                                                          "Couldn't download the %1 voice", s.language);
      // TRANSLATORS: %1 is what failed, %2 why.
      return s.detail.empty() ? what : i18nc("Read aloud: voice on this computer", "%1: %2", what, s.detail);
    }
  }
  return std::nullopt;
}

}  // namespace

// Builds the whole content afresh from the inputs. Parts that do not apply keep their default
// values: with this computer's voice, for instance, the cloud voices, models and cost note are not
// filled in.
ReadAloudSettingsContent ReadAloudSettingsContent::make(const ReadAloudSettingsInputs& in) {
  using Id = ReadAloudRow::Id;
  ReadAloudSettingsContent c;
  const bool cloud = in.provider == "elevenlabs";
  const bool mac = in.provider == "mac";
  const std::string hint = readAloudHint(in.shortcutDisplay);

  c.title = i18nc("Settings section title", "Read aloud");
  // The sample's note goes on the row that has the sample: here for this computer's voice, on the
  // ElevenLabs voice row for the cloud. Otherwise this row shows the hint.
  c.rows.push_back({Id::voice, i18nc("Settings row title", "Voice"),
                    mac && in.sampleNote ? in.sampleNote : std::optional<std::string>(hint)});
  c.showsSampleOnVoiceRow = mac;
  c.providers = {{"mac", i18nc("Read aloud: voice choice", "This computer's voice"), in.provider != "elevenlabs"},
                 {"elevenlabs", "ElevenLabs", cloud}};
  if (!cloud) {
    ReadAloudRow local{Id::localVoice, i18nc("Settings row title", "Voice on this computer"),
                       localVoiceSubtitle(in.localStatus)};
    local.subtitleIsProblem = in.localStatus.kind == LocalVoiceStatus::Kind::failed;
    c.rows.push_back(std::move(local));
    // A stored value other than "system", an empty one included, counts as Kokoro, so exactly one
    // of the two is marked as chosen.
    c.localVoices = {{"system", "eSpeak NG", in.localVoice == "system"},
                     {"kokoro", "Kokoro", in.localVoice != "system"}};
    // eSpeak NG is not downloaded from here, so it gets no button. For Kokoro the button appears
    // only when a download can be started, not while one is running or once the voice is ready.
    if (in.localVoice != "system") {
      if (in.localStatus.kind == LocalVoiceStatus::Kind::notInstalled) c.localVoiceButton = i18nc("Button", "Download");
      if (in.localStatus.kind == LocalVoiceStatus::Kind::failed) c.localVoiceButton = i18nc("Button", "Try Again");
    }
  }
  c.rows.push_back({Id::output, i18nc("Settings row title", "Speak through"), std::nullopt});
  // The empty name stands for the default output, which is added next, so it counts as listed from
  // the start.
  bool outputListed = in.output.empty();
  c.outputs.push_back({"", i18nc("Read aloud: sound output", "Default output"), in.output.empty()});
  // Outputs that are not known yet are treated as an empty list here; the label after the loop
  // tells the two cases apart.
  for (const auto& o : in.outputs.value_or(std::vector<ReadAloudSettingsInputs::Output>{})) {
    // An output without a description shows its name, so that its entry is not blank.
    c.outputs.push_back({o.name, o.description.empty() ? o.name : o.description, o.name == in.output});
    outputListed = outputListed || o.name == in.output;
  }
  // A chosen output that is not connected now stays chosen and says so; while the outputs are
  // not known it is only named.
  if (!outputListed) {
    // TRANSLATORS: %1 is a sound output that is not connected now.
    std::string label = in.outputs ? i18nc("Read aloud: sound output", "%1 (not connected)", in.output) : in.output;
    // A chosen "usb" missing from a known list shows as "usb (not connected)", and as plain "usb"
    // while the list is unknown. It is marked as chosen here because no entry in the loop matched
    // it.
    c.outputs.push_back({in.output, std::move(label), true});
  }

  // The notice explains why the chosen cloud voice is not used. The cloud rows still follow below,
  // so its settings can be changed while Local Mode is on.
  if (cloud && in.localMode) {
    c.rows.push_back({Id::localModeNotice, i18nc("Read Aloud settings: row title", "Local Mode is on"),
                      i18nc("Read Aloud settings: why ElevenLabs is not used",
                            "Nothing leaves this computer, so Dorvu reads with its own voice. Turn Local Mode off to "
                            "hear ElevenLabs.")});
    c.showsOpenPrivacy = in.canOpenPrivacy;
  }
  c.rows.push_back({Id::readIn, i18nc("Settings row title", "Read in"),
                    in.translateTo.empty()
                        ? i18nc("Settings row subtitle", "Each text in its own language.")
                        : i18nc("Settings row subtitle", "Text in another language is translated first.")});
  // The empty code means that nothing is translated; it matches the empty string that inputs()
  // gives when no target language is saved.
  c.languages.push_back({"", i18nc("Read aloud: language choice", "Its own language"), in.translateTo.empty()});
  for (const auto& t : readaloud::ReadAloudTranslator::targetLanguages())
    c.languages.push_back({t.code, t.name.str(), t.code == in.translateTo});

  if (cloud) {
    c.rows.push_back({Id::apiKey, i18nc("Settings row title", "API key"), readAloudKeyNote(in.keyState)});
    c.keyPlaceholder = in.keyState == ReadAloudKeyState::saved ? i18nc("Text field placeholder", "Saved")
                                                               : i18nc("Text field placeholder", "Paste your key");
    // The result of a sample just played takes precedence over the note about the voices list, as
    // the row has room for one.
    std::optional<std::string> voiceNote = in.sampleNote ? in.sampleNote : in.voicesNote;
    c.rows.push_back({Id::cloudVoice, i18nc("Settings row title", "ElevenLabs voice"), voiceNote});
    for (const auto& v : E::starterVoices()) c.recommendedVoices.push_back({v.id, v.name, v.id == in.voiceID});
    // Kept apart from the starter voices so that the picker can show them as a section of their
    // own.
    for (const auto& v : ownVoiceOptions(in.voices, in.voiceID))
      c.ownVoices.push_back({v.id, v.name, v.id == in.voiceID});
    c.rows.push_back({Id::model, i18nc("Settings row title", "Model"), std::nullopt});
    for (const auto& m : E::models()) c.models.push_back({m.id, m.label, m.id == in.model});
    // Qualified with ui:: because inside this class the plain name finds the content's own member
    // instead of the function.
    c.speedText = ui::speedText(in.speed);
    c.rows.push_back({Id::speed, i18nc("Settings row title", "Speed"), c.speedText});
    // Set only for the cloud voice, as reading with this computer's voice has no price to show.
    c.costNote = readAloudCostNote(in.model, in.localMode);
  }
  return c;
}

}  // namespace dorvu::ui
