#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/ai_log.h"

namespace dorvu::ai {

// Builds the system and user texts of notes and follow-up mails written on this machine from
// the cloud task bodies, with the script "notes.js". The script runs in one JavaScript engine
// on a thread of its own, one call at a time; it is loaded on first use and again after a
// failed load. Every builder answers nothing on any failure. The process must have made its Qt
// application object first.
class LocalNotesPrompt {
 public:
  using Texts = std::pair<std::string, std::string>;  // system, user

  // The rule text appended to every notes user text.
  static const std::string& ruleText();
  // Code to language name; codes are looked up exactly.
  static std::optional<std::string> languageName(const std::string& code);

  // The installed script: DORVU_NOTES_SCRIPT, else "notes.js" in "share/dorvu" beside the
  // program's folder, else in the source's resource folder.
  static std::filesystem::path installedScript();
  static LocalNotesPrompt& shared();

  LocalNotesPrompt(std::filesystem::path script, LogSink log = applicationLog());
  ~LocalNotesPrompt();

  std::optional<Texts> notes(const nlohmann::json& body);
  std::optional<Texts> followUp(const nlohmann::json& body);
  std::optional<std::string> notesInput(const nlohmann::json& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::ai
