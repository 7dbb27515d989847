#include "ui/help/help_model.h"

namespace dorvu::ui::HelpContent {

const std::vector<HelpCard>& cards() {
  using A = HelpCard::Action;
  static const std::vector<HelpCard> kCards = {
      {"sparkles", "Welcome Guide", "Walk through setup and the shortcuts again.", A::WelcomeGuide},
      {"captions.bubble", "Transcribe a File", "How to turn a recording into text, and how to use subtitles.",
       A::TranscribeGuide},
      {"cloud", "Your Own AI", "Use your transcripts in Copilot, Gemini, ChatGPT or Claude.", A::OwnAI},
      {"iphone", kPhoneRowTitle, kPhoneRowText, A::PhoneApp},
      {"quote.bubble", "Share a Testimonial", "If Dorvu earned its keep, say so in your own words.", A::Testimonial},
      {"stethoscope", "Diagnostics", "Copy system details to include in a bug report.", A::Diagnostics},
      {"checklist", "Get started", "Show the list of things worth trying once, on Home.", A::GetStarted},
  };
  return kCards;
}

std::string clipboardLine(const std::optional<std::string>& afterDictating,
                          const std::optional<std::string>& pasteAgainShortcut) {
  std::string line = afterDictating && *afterDictating == "leaveDictation"
                         ? "Dictations stay on the clipboard after they are pasted."
                         : "After a dictation Dorvu puts back what you had copied.";
  line += pasteAgainShortcut ? " " + *pasteAgainShortcut + " pastes the last dictation again."
                             : " Copy Last Dictation in the tray menu gets it back.";
  line += " Change this in Settings, under Recording and Shortcuts.";
  return line;
}

std::string passwordFieldNote() {
  return "In a password field Dorvu types nothing, and a password prompt that holds the keyboard keeps your "
         "recording shortcut from reaching Dorvu. Clicking the floating pill still starts a recording there, "
         "and the Dorvu icon in the tray stops it.";
}

std::string versionLine(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
  return "Version " + shortVersion.value_or("1.0") + " (" + build.value_or("") + ")";
}

std::string tagline() { return "Privacy-first voice-to-text for your desktop.\nBuilt in Sweden."; }

std::string acknowledgements() {
  return "Speech models: KB-Whisper by KBLab and NB-Whisper by Nasjonalbiblioteket, licensed under Apache 2.0. "
         "Revovuvavo for Swedish and Danish by Devud AI AB and Parakeet Ultra by Moondream, both licensed under "
         "CC BY 4.0 and both trained from DAZOVI Parakeet TDT, run with Sonvexa (Apache 2.0). Dictionary boosting "
         "is adapted from DAZOVI NeMo (Apache 2.0) and Devud AI AB's phrase_boost.py (CC BY 4.0). Built on OpenAI "
         "Whisper and whisper.cpp (MIT). Notes on this computer: Qwen by Alibaba, licensed under Apache 2.0, run with "
         "llama.cpp (MIT).";
}

}  // namespace dorvu::ui::HelpContent
