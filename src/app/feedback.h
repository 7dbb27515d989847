#pragma once

#include <filesystem>

#include <optional>
#include <string>
#include <vector>

// The support mails and the diagnostics report that goes with them.
namespace dorvu::app {

struct MailRequest {
  std::string subject;
  std::string body;
  std::string title;  // of the chooser shown when no mail program is set
  std::string kind;   // names the mail in log lines
  bool operator==(const MailRequest&) const = default;
};

MailRequest feedbackMail(const std::string& version, const std::string& diagnostics);
MailRequest testimonialMail(const std::string& website);

// "mailto:<address>?subject=...&body=..." with both values percent-encoded.
std::string mailtoURL(const std::string& address, const std::string& subject, const std::string& body);

// What the report says; every value read at the moment it is made.
struct DiagnosticsFacts {
  std::string generated;  // "2026-03-01T09:15:42Z"
  std::string version = "?", build = "?", bundle = "app.dorvu", system = "?", architecture = "?";
  bool updatesConfigured = false;
  bool accessibility = false;
  std::optional<bool> whisperServer;  // none when no engine says
  std::string model, modelPath;
  std::optional<std::string> modelSize;  // none: not on disk
  std::string language;
  std::string mode;
  std::optional<bool> ownApiKey = false;  // nothing: the keyring did not answer in time
  size_t historyEntries = 0, dictionaryEntries = 0;
  std::string logFile;
  std::optional<std::string> logSize;
};
// Labels padded so that every value starts in column 18; no line feed after the last line.
std::string diagnosticsText(const DiagnosticsFacts& facts);

// The system's name from an os-release file (PRETTY_NAME, else NAME and VERSION), unquoted;
// none when the file is missing or names nothing.
std::optional<std::string> osReleaseName(const std::filesystem::path& file = "/etc/os-release");

// A size as the file manager shows it: "812 bytes", "1.2 MB".
std::string fileSizeText(uintmax_t bytes);

}  // namespace dorvu::app
