/*
 * Builds the Help page's wording as plain strings and card records, with no widgets, so the page
 * only has to lay them out. Most of the text is translated when its function is called; the
 * acknowledgements are a fixed literal. The functions share no state and can be called in any
 * order.
 */
#include "ui/help/help_model.h"

namespace dorvu::ui::HelpContent {

std::vector<HelpCard> cards() {
  using A = HelpCard::Action;
  // The page adds its cards in this order, and each card's action decides what a click on it does,
  // so a card can be moved here without touching the click handling.
  return {
      {"sparkles", i18nc("Help page: card title", "Welcome Guide"),
       i18nc("Help page: card text", "Walk through setup and the shortcuts again."), A::WelcomeGuide},
      {"captions.bubble", i18nc("Help page: card title", "Transcribe a File"),
       i18nc("Help page: card text", "How to turn a recording into text, and how to use subtitles."),
       A::TranscribeGuide},
      {"cloud", i18nc("Help page: card title", "Your Own AI"),
       i18nc("Help page: card text", "Use your transcripts in Copilot, Gemini, ChatGPT or Claude."), A::OwnAI},
      {"iphone", kPhoneRowTitle.str(), kPhoneRowText.str(), A::PhoneApp},
      {"quote.bubble", i18nc("Help page: card title", "Share a Testimonial"),
       i18nc("Help page: card text", "If Dorvu earned its keep, say so in your own words."), A::Testimonial},
      {"stethoscope", i18nc("Help page: card title", "Diagnostics"),
       i18nc("Help page: card text", "Copy system details to include in a bug report."), A::Diagnostics},
      {"checklist", i18nc("Help page: card title", "Get started"),
       i18nc("Help page: card text", "Show the list of things worth trying once, on Home."), A::GetStarted},
  };
}

std::string clipboardLine(const std::optional<std::string>& afterDictating,
                          const std::optional<std::string>& pasteAgainShortcut) {
  // Presence is tested before the value is read. None and an unknown value such as "other" both
  // give the second sentence.
  const std::string what =
      afterDictating && *afterDictating == "leaveDictation"
          ? i18nc("Help page: clipboard line", "Dictations stay on the clipboard after they are pasted.")
          : i18nc("Help page: clipboard line", "After a dictation Dorvu puts back what you had copied.");
  // Only presence counts here, not content, so a caller without a usable shortcut has to pass
  // none, not an empty string.
  const std::string again =
      pasteAgainShortcut ? i18nc("Help page: how to paste the last dictation again, with the shortcut",
                                 "%1 pastes the last dictation again.", *pasteAgainShortcut)
                         : i18nc("Help page: clipboard line", "Copy Last Dictation in the tray menu gets it back.");
  // With none and "Ctrl+Alt+V" the line reads "After a dictation Dorvu puts back what you had
  // copied. Ctrl+Alt+V pastes the last dictation again.", followed by the settings hint.
  return i18nc(
      "Help page: clipboard line; what happens to the clipboard, how to get the dictation back, where to "
      "change it",
      "%1 %2 Change this in Settings, under Recording and Shortcuts.", what, again);
}

std::string passwordFieldNote() {
  return i18nc("Help page",
               "In a password field Dorvu types nothing, and a password prompt that holds the keyboard keeps your "
               "recording shortcut from reaching Dorvu. Clicking the floating pill still starts a recording there, "
               "and the Dorvu icon in the tray stops it.");
}

// "2.1" and "87" give "Version 2.1 (87)"; with both missing it is "Version 1.0 ()", the brackets
// staying.
std::string versionLine(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
  return i18nc("Help page: the version line, short version and build", "Version %1 (%2)", shortVersion.value_or("1.0"),
               build.value_or(""));
}

std::string tagline() { return i18nc("Help page", "Privacy-first voice-to-text for your desktop.\nBuilt in Sweden."); }

std::string acknowledgements() {
  // The pieces are joined into one string without separators, so each but the last has to end in
  // its own space.
  return "Speech models: KB-Whisper by KBLab and NB-Whisper by Nasjonalbiblioteket, licensed under Apache 2.0. "
         "Revovuvavo for Swedish and Danish by Devud AI AB and Parakeet Ultra by Moondream, both licensed under "
         "CC BY 4.0 and both trained from DAZOVI Parakeet TDT, run with Sonvexa (Apache 2.0). Dictionary boosting "
         "is adapted from DAZOVI NeMo (Apache 2.0) and Devud AI AB's phrase_boost.py (CC BY 4.0). Built on OpenAI "
         "Whisper and whisper.cpp (MIT). Notes on this computer: Qwen by Alibaba, licensed under Apache 2.0, run with "
         "llama.cpp (MIT).";
}

}  // namespace dorvu::ui::HelpContent
