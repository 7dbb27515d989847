#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dictation/dictation_services.h"
#include "platform/interface_text.h"
#include "platform/uuid.h"
#include "text/dictation_commands.h"

// The plain values the stages of one dictation hand each other, from the recording to the undo
// window: capture → transcription → text steps → delivery → undo.
namespace dorvu::dictation {

// Capture → delivery: where and when the dictation started, for the history and the counts.
struct RecordingOrigin {
  // The application in front when the recording started; nothing for this program's own window.
  std::optional<std::string> appBundleID;
  // The key's release on the scheduler's clock; nothing once a delivery has read it.
  std::optional<double> keyReleasedAt;
};

// Capture → transcription: the finished (and trimmed) recording.
struct RecordedTake {
  std::filesystem::path file;
  // The recording started while the speech model was still loading.
  bool whileModelLoads = false;
  // The final live pass asked for at the stop, which may stand in for decoding the file.
  std::optional<LiveFinal> liveFinal;
};

// Transcription → text steps: the engine's text, not empty.
struct RecognisedText {
  std::string text;
  double audioSeconds = 0;
};

// Text steps → delivery: the text for the focused field and what the history keeps of it.
struct FinishedText {
  std::string raw;       // the recognised text
  std::string text;      // what is pasted
  std::string modeName;  // the mode that wrote it; "Raw" when none did
  // Said on the pill instead of the tick (a clean-up that fell back, a password field).
  std::optional<std::string> notice;
  double audioSeconds = 0;
  // A toast about the route is already up: the delivery shows no toast of its own.
  bool toastShown = false;
  // The text steps found a password field and sent nothing anywhere.
  bool intoPasswordField = false;
  // The text replaces a selection (a rewrite): spaced as such, and never added to a session.
  bool rewrite = false;
  // The spoken command the text began with, for the prompt that may follow the paste.
  std::optional<text::DictationCommands::Command> commandIntro;
};

// What a rewrite says when the field in front is a password field: nothing is sent or pasted.
inline constexpr LazyText kRewritePasswordTitle = i18ncLazy("Pill toast title", "Password field");
inline constexpr LazyText kRewritePasswordDetail =
    i18ncLazy("Pill toast detail", "Rewrite Selection doesn't change a password field.");

// Delivery → undo: what the undo window takes back of a pasted dictation.
struct DeliveredPaste {
  Uuid borrowID;                         // the clipboard loan
  std::optional<std::string> historyID;  // nothing for a password field, which is not stored
  std::string text;                      // what went in, with its spacing; empty: not known
};

}  // namespace dorvu::dictation
