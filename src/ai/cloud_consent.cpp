/*
 * Keeps time-limited permissions for cloud tasks under Local Mode and runs the dialog that grants
 * them. `m_ends` maps a task name to the moment its allowance ends: ask() adds entries through
 * allow(), and the queries read them and drop those that have run out. `m_mutex` guards that map.
 * The current time is always passed in, so expiry follows the caller's clock.
 */
#include "ai/cloud_consent.h"

#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::ai {

// The local static is built on the first call, and the language makes that safe when several
// threads arrive at once.
CloudConsent& CloudConsent::shared() {
  static CloudConsent consent;
  return consent;
}

// One consent can cover several task names: agreeing to Subtitles opens all three of its names.
// The lists are static so that the returned reference stays valid.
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
    case Task::Notes: return i18nc("Cloud AI consent alert: title", "Full notes use Cloud AI");
    case Task::FollowUp: return i18nc("Cloud AI consent alert: title", "The follow-up email uses Cloud AI");
    case Task::Subtitles: return i18nc("Cloud AI consent alert: title", "Translated subtitles use Cloud AI");
  }
  return {};
}

std::string CloudConsent::phrase(Task task) {
  switch (task) {
    case Task::Notes:
      return i18nc("Cloud AI consent alert: what is about to be done, inside the sentence To ..., the text is sent",
                   "write the notes");
    case Task::FollowUp:
      return i18nc("Cloud AI consent alert: what is about to be done, inside the sentence To ..., the text is sent",
                   "draft the email");
    case Task::Subtitles:
      return i18nc("Cloud AI consent alert: what is about to be done, inside the sentence To ..., the text is sent",
                   "translate the subtitles");
  }
  return {};
}

// The phrase fills %1, so for Notes the sentence reads "To write the notes, the text is sent to
// Cloud AI." Each phrase must therefore fit after "To", here and in managedText.
std::string CloudConsent::body(Task task) {
  return i18nc(
      "Cloud AI consent alert: body",
      "Local Mode is on, so nothing leaves this computer. To %1, the text is sent to Cloud AI. Never the sound.",
      phrase(task));
}

std::string CloudConsent::managedText(Task task) {
  return i18nc("Cloud AI consent alert: managed Local Mode",
               "Your organization keeps Dorvu in Local Mode, so nothing leaves this computer. To %1, ask your IT "
               "department.",
               phrase(task));
}

// The caller must hold `m_mutex`, because even this query may erase an entry.
bool CloudConsent::isAllowedLocked(const std::string& name, TimePoint now) {
  auto it = m_ends.find(name);
  if (it == m_ends.end()) return false;
  // The end itself still counts as allowed; only a later `now` removes the entry.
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
  // Assigning replaces an earlier end, so a second consent restarts the period from `from` and
  // doesn't add to it.
  for (const auto& name : taskNames(task)) m_ends[name] = from + kAllowance;
}

// One live name is enough for true; allow() gives all names of a task the same end.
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

// Returns true when the cloud task may go ahead. `m_mutex` isn't held while the dialog is open, so
// other threads can still query allowances.
bool CloudConsent::ask(Task task, const std::optional<OnThisComputer>& onThisComputer, UserDefaults& defaults,
                       const Presenter& present, TimePoint now) {
  const std::string extra = onThisComputer ? " " + onThisComputer->line : std::string();
  // Both conditions matter: a managed setting that is off doesn't enforce Local Mode. This branch
  // has no button that grants consent, so it ends in false whatever is chosen.
  if (defaults.isManaged(settings::kLocalModeEnabled) && defaults.get(settings::kLocalModeEnabled)) {
    Alert alert{title(task), managedText(task) + extra, {}};
    if (onThisComputer) alert.buttons = {onThisComputer->button, i18nc("Cloud AI consent alert: button", "Cancel")};
    const int choice = present(alert);
    if (onThisComputer && choice == 0 && onThisComputer->action) onThisComputer->action();
    return false;
  }
  Alert alert{title(task),
              body(task) + extra,
              {i18nc("Cloud AI consent alert: button", "Use Cloud AI This Time"),
               i18nc("Cloud AI consent alert: button", "Turn Off Local Mode")}};
  // The order of the buttons fixes the numbers tested below: 0 and 1 are the cloud choices, and 2
  // is the local option if there is one, otherwise Cancel. That is why the test for 2 also checks
  // `onThisComputer`.
  if (onThisComputer) alert.buttons.push_back(onThisComputer->button);
  alert.buttons.push_back(i18nc("Cloud AI consent alert: button", "Cancel"));
  const int choice = present(alert);
  if (choice == 0) {
    allow(task, now);
    return true;
  }
  // No allowance is stored here, since the gate asks for one only while Local Mode is on.
  if (choice == 1) {
    // Refused only when an organisation enforces the key, which was handled above.
    return defaults.put(settings::kLocalModeEnabled, false);
  }
  if (onThisComputer && choice == 2) {
    if (onThisComputer->action) onThisComputer->action();
    return false;
  }
  // Cancel ends here, as does any other number the presenter returns, so an unexpected result
  // never counts as consent.
  return false;
}

}  // namespace dorvu::ai
