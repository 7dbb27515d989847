#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The shell's short texts that depend on what happened, kept apart so they are tested alone.
namespace dorvu::app {

struct NoticeText {
  std::string title;
  std::string body;
  bool operator==(const NoticeText&) const = default;
};

// The notes-ready notification for meetings given as (title, word count), in order.
NoticeText notesReadyTexts(const std::vector<std::pair<std::string, int64_t>>& meetings, bool firstTime);

// The toast after the microphone went away while dictating.
NoticeText microphoneLossTexts(bool recordingStopped);

// What the launch set aside when the keyring had lost the store key, told once the interrupted
// meetings were recovered.
struct LostKeyRecords {
  std::vector<std::string> stores;          // the stores' file names: "history.json", "modes.json", ...
  int meetingsBack = 0;                     // transcripts made again from their recordings
  std::vector<std::string> transcriptsOut;  // the folders of those no longer in the library
};
// The one notification of a lost key: what was set aside and what it took out of the library.
NoticeText lostKeyTexts(const LostKeyRecords& records);

// A save the disk did not take, told once: what waits (the stores' own words, "your settings")
// and why ("The disk is full").
NoticeText unsavedTexts(const std::vector<std::pair<std::string, std::string>>& whatAndCause);

// What a quit leaves unsaved: records that found no key (named as the user knows them), and what
// the disk still refused after the last try, with the cause. Nothing when all was saved.
struct NotSavedAtQuit {
  std::vector<std::string> forWantOfKey;                     // "“Weekly sync”", "your latest dictations"
  bool keyTitlesOnly = false;                                // forWantOfKey holds transcript titles alone
  std::vector<std::pair<std::string, std::string>> refused;  // what, cause
  bool transcripts = false;                                  // transcript records among them: their recordings stay
};
std::optional<NoticeText> notSavedAtQuitTexts(const NotSavedAtQuit& left);

// The disk of the data folder has little room left at the start: `freeBytes` are free.
NoticeText lowSpaceTexts(int64_t freeBytes);

// The settings file could not be read at the start: where it went and how much came back.
NoticeText damagedSettingsTexts(const std::string& copyName, size_t readBack);

// Where a short message goes: the pill when there is one; without it a notification, unless
// the text is empty, a confirmation ("✓ ...") or a progress line ("...…") that only makes
// sense beside the pill.
enum class NoticeRoute { Pill, Notification, None };
NoticeRoute noticeRoute(bool hasPill, std::string_view text, bool suppress);

// A toast that has no pill to show on, as a notification: the detail as body when given, else
// the message split at its first " — ". None when it is not worth a notification.
std::optional<NoticeText> toastAsNotification(std::string_view message, const std::optional<std::string>& detail);

// A name in quotation marks as a sentence of the interface holds it: "“Weekly sync”".
std::string quoted(const std::string& name);

// Without blanks and line breaks at either end.
std::string trimmedText(std::string_view text);

}  // namespace dorvu::app
