#include "app/notices.h"

#include <algorithm>

#include "platform/unicode_text.h"

#include "engines/model_downloader.h"
#include "meeting/auto_notes.h"

namespace dorvu::app {

NoticeText notesReadyTexts(const std::vector<std::pair<std::string, int64_t>>& meetings, bool firstTime) {
  const auto a = meeting::AutoNotes::notification(meetings, firstTime);
  return {a.title, a.body};
}

NoticeText microphoneLossTexts(bool recordingStopped) {
  if (recordingStopped)
    return {"The microphone stopped", "An audio device changed while you dictated. Dictate the rest again."};
  return {"Switched to the default microphone", "Your microphone was lost while you dictated."};
}

namespace {

// How a store set aside is named, and whether the name takes "was".
std::pair<std::string, bool> storePhrase(const std::string& file) {
  if (file == "history.json") return {"your dictation history", true};
  if (file == "modes.json") return {"your custom modes", false};
  if (file == "notes.json") return {"your quick notes", false};
  if (file == "projects.json") return {"your projects", false};
  if (file == "voices.json") return {"the voices Dorvu knows", false};
  if (file == "vocabulary-candidates.json") return {"the words suggested for your dictionary", false};
  return {"\u201c" + file + "\u201d", true};
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t k = 0; k < items.size(); ++k) out += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
  return out;
}

}  // namespace

NoticeText lostKeyTexts(const LostKeyRecords& records) {
  std::vector<std::string> what;
  bool one = true;
  for (const auto& file : records.stores) {
    auto [phrase, singular] = storePhrase(file);
    what.push_back(std::move(phrase));
    one = singular;
  }
  const size_t transcripts = size_t(records.meetingsBack) + records.transcriptsOut.size();
  if (transcripts > 0) {
    what.push_back(std::to_string(transcripts) + (transcripts == 1 ? " transcript" : " transcripts"));
    one = transcripts == 1;
  }
  one = one && what.size() == 1;
  std::string body = "The keyring no longer has the key Dorvu sealed its records with, so " + listed(what) +
                     (one ? " was" : " were") + " set aside in Dorvu's folder; nothing was deleted.";
  if (records.meetingsBack == 1) body += " 1 meeting came back from its recording as \u201cRecovered meeting\u201d.";
  else if (records.meetingsBack > 1)
    body += " " + std::to_string(records.meetingsBack) +
            " meetings came back from their recordings as \u201cRecovered meeting\u201d.";
  const auto& out = records.transcriptsOut;
  if (out.size() == 1) body += " 1 transcript is no longer in the library; its folder is " + out.front() + ".";
  else if (out.size() > 1)
    body += " " + std::to_string(out.size()) + " transcripts are no longer in the library; their folders are " +
            out.front() + " and " + std::to_string(out.size() - 1) + " more (see the log).";
  return {"Dorvu's key was lost", body};
}

namespace {

// What a list of stores' phrases takes: "was" after one that is singular (the history, or one
// record named by its title in quotes), else "were".
bool singular(const std::vector<std::string>& what) {
  return what.size() == 1 && (what.front() == "your dictation history" || what.front().rfind("\u201c", 0) == 0);
}

}  // namespace

NoticeText unsavedTexts(const std::vector<std::pair<std::string, std::string>>& whatAndCause) {
  std::vector<std::string> what;
  for (const auto& [w, cause] : whatAndCause) what.push_back(w);
  const std::string cause =
      whatAndCause.empty() ? std::string("The disk refused the change") : whatAndCause.front().second;
  return {"Dorvu couldn't save " + listed(what),
          cause + ". Dorvu keeps the changes and saves them as soon as it can; until then they're only in memory."};
}

std::optional<NoticeText> notSavedAtQuitTexts(const NotSavedAtQuit& left) {
  if (left.forWantOfKey.empty() && left.refused.empty()) return std::nullopt;
  std::string body;
  if (!left.forWantOfKey.empty()) {
    // "your latest dictations" and "your latest notes" are plural too.
    const bool several = left.forWantOfKey.size() > 1 || !left.keyTitlesOnly;
    body = "The keyring didn't give Dorvu its key, so " + listed(left.forWantOfKey) +
           (several ? " weren't" : " wasn't") + " saved.";
  }
  // One sentence for each cause, in the order the stores met them.
  std::vector<std::string> causes;
  for (const auto& [what, cause] : left.refused)
    if (std::find(causes.begin(), causes.end(), cause) == causes.end()) causes.push_back(cause);
  for (const auto& cause : causes) {
    std::vector<std::string> what;
    for (const auto& [w, c] : left.refused)
      if (c == cause) what.push_back(w);
    body += (body.empty() ? "" : " ") + cause + ", so " + listed(what) + (singular(what) ? " wasn't" : " weren't") +
            " saved.";
  }
  if (left.transcripts) body += " The recordings are kept in Dorvu's transcripts folder.";
  return NoticeText{"Dorvu couldn't save everything", body};
}

NoticeText lowSpaceTexts(int64_t freeBytes) {
  const std::string free =
      freeBytes < 1'000'000 ? "Less than 1 MB is" : "Only " + engines::byteSizeText(freeBytes) + " are";
  return {"The disk is almost full", free +
                                         " free where Dorvu keeps its data. Until there's room, what you dictate and "
                                         "record may not be saved."};
}

NoticeText damagedSettingsTexts(const std::string& copyName, size_t readBack) {
  std::string body = "Dorvu set the damaged file aside as " + copyName + " in its settings folder";
  if (readBack == 0) body += " and started with its standard settings.";
  else if (readBack == 1) body += " and kept the 1 setting it could read from it.";
  else body += " and kept the " + std::to_string(readBack) + " settings it could read from it.";
  return {"Your settings couldn't be read", body};
}

namespace {
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
constexpr std::string_view kCheck = "✓";
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kDash = " — ";
}  // namespace

std::string trimmedText(std::string_view text) { return std::string(unicode::trimBytes(text)); }

NoticeRoute noticeRoute(bool hasPill, std::string_view text, bool suppress) {
  if (hasPill) return NoticeRoute::Pill;
  const std::string t = trimmedText(text);
  if (suppress || t.empty() || startsWith(t, kCheck) || endsWith(t, kEllipsis)) return NoticeRoute::None;
  return NoticeRoute::Notification;
}

std::optional<NoticeText> toastAsNotification(std::string_view message, const std::optional<std::string>& detail) {
  const std::string t = trimmedText(message);
  if (t.empty() || startsWith(t, kCheck) || endsWith(t, kEllipsis)) return std::nullopt;
  if (detail) return NoticeText{std::string(message), *detail};
  const size_t cut = message.find(kDash);
  if (cut == std::string_view::npos) return NoticeText{std::string(message), {}};
  return NoticeText{std::string(message.substr(0, cut)), std::string(message.substr(cut + kDash.size()))};
}

}  // namespace dorvu::app
