#include "ai/cloud_consent.h"

#include "platform/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::ai {

CloudConsent& CloudConsent::shared() {
  static CloudConsent consent;
  return consent;
}

const std::vector<std::string>& CloudConsent::taskNames(Task task) {
  static const std::vector<std::string> notes{"meeting_notes", "summary"};
  static const std::vector<std::string> followUp{"follow_up"};
  static const std::vector<std::string> subtitles{"subtitles", "subtitles_context", "subtitles_fix"};
  switch (task) {
    case Task::Notes: return notes;
    case Task::FollowUp: return followUp;
    case Task::Subtitles: return subtitles;
  }
  return notes;
}

std::string CloudConsent::title(Task task) {
  switch (task) {
    case Task::Notes: return "Full notes use Cloud AI";
    case Task::FollowUp: return "The follow-up email uses Cloud AI";
    case Task::Subtitles: return "Translated subtitles use Cloud AI";
  }
  return {};
}

std::string CloudConsent::phrase(Task task) {
  switch (task) {
    case Task::Notes: return "write the notes";
    case Task::FollowUp: return "draft the email";
    case Task::Subtitles: return "translate the subtitles";
  }
  return {};
}

std::string CloudConsent::body(Task task) {
  return "Local Mode is on, so nothing leaves this computer. To " + phrase(task) +
         ", the text is sent to Cloud AI. Never the sound.";
}

std::string CloudConsent::managedText(Task task) {
  return "Your organization keeps Dorvu in Local Mode, so nothing leaves this computer. To " + phrase(task) +
         ", ask your IT department.";
}

bool CloudConsent::isAllowedLocked(const std::string& name, TimePoint now) {
  auto it = m_ends.find(name);
  if (it == m_ends.end()) return false;
  if (it->second < now) {
    m_ends.erase(it);
    return false;
  }
  return true;
}

bool CloudConsent::isAllowed(const std::string& name, TimePoint now) {
  std::lock_guard lock(m_mutex);
  return isAllowedLocked(name, now);
}

void CloudConsent::allow(Task task, TimePoint from) {
  std::lock_guard lock(m_mutex);
  for (const auto& name : taskNames(task)) m_ends[name] = from + kAllowance;
}

bool CloudConsent::isTaskAllowed(Task task, TimePoint now) {
  for (const auto& name : taskNames(task)) {
    std::lock_guard lock(m_mutex);
    if (isAllowedLocked(name, now)) return true;
  }
  return false;
}

void CloudConsent::revoke(Task task) {
  std::lock_guard lock(m_mutex);
  for (const auto& name : taskNames(task)) m_ends.erase(name);
}

bool CloudConsent::ask(Task task, const std::optional<OnThisComputer>& onThisComputer, UserDefaults& defaults,
                       const Presenter& present, TimePoint now) {
  const std::string extra = onThisComputer ? " " + onThisComputer->line : std::string();
  if (defaults.isManaged(settings::kLocalModeEnabled) && defaults.get(settings::kLocalModeEnabled)) {
    Alert alert{title(task), managedText(task) + extra, {}};
    if (onThisComputer) alert.buttons = {onThisComputer->button, "Cancel"};
    const int choice = present(alert);
    if (onThisComputer && choice == 0 && onThisComputer->action) onThisComputer->action();
    return false;
  }
  Alert alert{title(task), body(task) + extra, {"Use Cloud AI This Time", "Turn Off Local Mode"}};
  if (onThisComputer) alert.buttons.push_back(onThisComputer->button);
  alert.buttons.push_back("Cancel");
  const int choice = present(alert);
  if (choice == 0) {
    allow(task, now);
    return true;
  }
  if (choice == 1) {
    // Refused only when an organisation enforces the key, which was handled above.
    return defaults.put(settings::kLocalModeEnabled, false);
  }
  if (onThisComputer && choice == 2) {
    if (onThisComputer->action) onThisComputer->action();
    return false;
  }
  return false;
}

}  // namespace dorvu::ai
