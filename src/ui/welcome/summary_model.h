#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "engines/notes_model.h"
#include "ui/welcome/guide_records.h"

// What the guide's last step shows, without Qt: whether dictation is ready, the six things
// Dorvu does with their keys, what is still missing with a way to each fix, in words (never a
// raw setting), and the Local Mode note.
namespace dorvu::ui {

// How this computer gets its notes model, as the guide's scan found: a download, a file put in
// place by hand (no download can work yet), or none, since no notes model runs well here.
enum class NotesModelRoute { Download, ByHand, NoneFits };
NotesModelRoute notesModelRoute(const engines::HardwareScan& scan);

struct SummaryInputs {
  std::optional<std::string> language;
  bool micGranted = false;
  bool keysGranted = false;  // the key hook and the key sender on this display
  std::optional<ActivationStyleChoice> style;
  bool modelReady = false;
  std::optional<std::string> downloadLine;
  engines::LocalModelStore::State notesModel;
  // llama-server, which writes the notes with the model, is on this computer.
  bool notesServerFound = true;
  // Unknown without a scan: the line then speaks of the model as a download.
  std::optional<NotesModelRoute> notesRoute;
  bool localMode = false;
  // The record key as the dictation uses it ("Right Ctrl", "Alt + Space").
  std::string recordKey;
  std::string standInKey = "Right Ctrl";
  std::optional<std::string> rewriteKey;  // none while the rewrite shortcut is off
};

struct SummaryFeature {
  std::string title;
  std::string symbol;
  std::string description;
  std::optional<std::string> keys;
  friend bool operator==(const SummaryFeature&, const SummaryFeature&) = default;
};

struct SummaryMissing {
  enum class Fix { None, Microphone, Keys };
  std::string text;
  Fix fix = Fix::None;
  friend bool operator==(const SummaryMissing&, const SummaryMissing&) = default;
};

struct SummaryContent {
  bool ready = false;
  std::string title;
  std::optional<std::string> subtitle;
  std::vector<SummaryFeature> features;
  std::vector<SummaryMissing> missing;  // empty when ready
  std::optional<std::string> localModeNote;
};

namespace SummaryTexts {
inline constexpr LazyText crashTitle = i18nLazy("Help improve Dorvu with anonymous crash reports?");
inline constexpr LazyText crashDetail = i18nLazy(
    "No transcripts, no API keys, no IP. They are kept on this computer; you can change this anytime in Settings.");
inline constexpr LazyText openSettings = i18nLazy("Open Settings…");
}  // namespace SummaryTexts

SummaryContent summaryContent(const SummaryInputs& in);
// The Dictate row's keys: the stand-in key for the Fn styles, the record key for toggle, none
// before a style is chosen.
std::optional<std::string> dictateKeyText(const std::optional<ActivationStyleChoice>& style,
                                          const std::string& recordKey, const std::string& standInKey);
std::string notesLine(const engines::LocalModelStore::State& state, std::optional<NotesModelRoute> route = std::nullopt,
                      bool serverFound = true);

}  // namespace dorvu::ui
