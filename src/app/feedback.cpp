/*
 * Builds the texts of the support mails and of the diagnostics report, and formats the sizes and
 * system name such a report can show. The functions share no state: each one turns its arguments
 * into a value, and only the reader of the os-release file touches the disk. The report works
 * purely from the facts handed to it, so the caller gathers them first, then passes the finished
 * text on as the tail of the feedback mail.
 */
#include "app/feedback.h"

#include <map>

#include <fstream>

#include <cstdio>

#include "platform/interface_text.h"
#include "ui/main/support_mail.h"

namespace dorvu::app {

// The diagnostics go last, below the "---" line, so the user can cut them off without touching
// their own text.
MailRequest feedbackMail(const std::string& version, const std::string& diagnostics) {
  return {"Dorvu feedback (" + version + ")",
          "What happened, or what would you like?\n\n\n(Feel free to delete the diagnostics block below if it's not "
          "relevant.)\n\n---\n" +
              diagnostics,
          i18nc("Alert title: choosing how to send a mail", "Send feedback"), "sendFeedback"};
}

MailRequest testimonialMail(const std::string& website) {
  return {"Dorvu: a few words",
          "(Skriv gärna på svenska eller engelska, whichever is easier.)\n\n1. What were you using before Dorvu, and "
          "what bugged you about it?\n\n2. Was there a moment where it actually helped? The more specific, the "
          "better.\n\n3. What does Dorvu get wrong that a buyer should know about?\n\n\nIf we use a few lines on " +
              website +
              ", you'd be credited as first name + role only.\nNo surname, no company, no photo, no link. Say no here "
              "and we won't use anything.\n\nNothing is sent until you press send in your mail app.",
          i18nc("Alert title: choosing how to send a mail", "Share a testimonial"), "shareTestimonial"};
}

std::string mailtoURL(const std::string& address, const std::string& subject, const std::string& body) {
  using ui::MailHandlerPolicy::encodeComposeValue;
  // Without the encoding, an "&" or a line feed in the body would break the URL's query apart.
  return "mailto:" + address + "?subject=" + encodeComposeValue(subject) + "&body=" + encodeComposeValue(body);
}

std::string fileSizeText(uintmax_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  // Starts one below "KB" because the first division moves it to 0. Sizes under 1000 have already
  // returned, so the loop runs at least once and the index is valid afterwards.
  int unit = -1;
  // Steps are of 1000, not 1024: 1234567 becomes 1234.567 (KB), then 1.234567 (MB), printed as
  // "1.2 MB". The bound on the unit keeps larger sizes in TB instead of running past the array.
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::string diagnosticsText(const DiagnosticsFacts& f) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  auto row = [&](std::string label, const std::string& value) {
    label = "  " + label;
    // Pads to 17 characters including the indent: "  Version:" has 10 and gets 7 spaces. The
    // maximum matters because resize would otherwise cut a longer label short.
    label.resize(std::max<size_t>(label.size(), 17), ' ');
    line(label + value);
  };
  const char* granted = "✓ granted";
  line("Dorvu Diagnostics");
  line(std::string(17, '='));
  line("Generated: " + f.generated);
  line("");
  line("App");
  row("Version:", f.version + " (build " + f.build + ")");
  row("Bundle:", f.bundle);
  row("System:", f.system);
  row("Architecture:", f.architecture);
  row("Auto-update:",
      f.updatesConfigured ? "✓ enabled" : "✗ disabled (placeholder EdDSA key or unconfigured feed URL)");
  line("");
  line("Permissions");
  // Nothing here asks for the microphone: the sound server lends it to every program.
  row("Microphone:", granted);
  row("Accessibility:", f.accessibility ? granted : "✗ denied");
  line("  (Notifications status fetched async. See permissions screen.)");
  line("");
  line("Whisper");
  // Three states: the optional is tested for presence before it is read, so an unknown server is
  // not reported as disabled.
  row("Server mode:", !f.whisperServer   ? "? unknown"
                      : *f.whisperServer ? "✓ enabled (whisper-server bundled)"
                                         : "✗ disabled (CLI fallback)");
  row("Active model:", f.model);
  row("Model path:", f.modelPath);
  row("Model present:", f.modelSize ? "yes (" + *f.modelSize + ")" : "NO: needs download");
  row("Language:", f.language);
  line("");
  line("AI Cleanup");
  row("Mode:", f.mode);
  row("API key:", !f.ownApiKey   ? "? not known (the keyring did not answer)"
                  : *f.ownApiKey ? "✓ user-supplied key (proxy bypassed)"
                                 : "✗ proxy mode (no key of your own stored)");
  line("");
  line("Storage");
  row("History:", std::to_string(f.historyEntries) + " entries");
  row("Dictionary:", std::to_string(f.dictionaryEntries) + " entries");
  row("Log file:", f.logFile);
  row("Log size:", f.logSize.value_or("n/a"));
  // Drops the line feed that the last row added; the text is never empty here.
  out.pop_back();
  return out;
}

std::optional<std::string> osReleaseName(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
    std::string value = line.substr(eq + 1);
    // The length check leaves a value that is a single quote character as it is, since one
    // character cannot be both opening and closing quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A key that occurs twice keeps its last value.
    fields[line.substr(0, eq)] = value;
  }
  if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) return it->second;
  // Reached when PRETTY_NAME is absent or empty: NAME="Debian" with VERSION="12" gives "Debian
  // 12", and NAME alone gives "Debian".
  if (auto it = fields.find("NAME"); it != fields.end() && !it->second.empty()) {
    const auto version = fields.find("VERSION");
    return version != fields.end() && !version->second.empty() ? it->second + " " + version->second : it->second;
  }
  return std::nullopt;
}

}  // namespace dorvu::app
