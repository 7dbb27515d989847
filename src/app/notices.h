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

// Where a short message goes: the pill when there is one; without it a notification, unless
// the text is empty, a confirmation ("✓ ...") or a progress line ("...…") that only makes
// sense beside the pill.
enum class NoticeRoute { Pill, Notification, None };
NoticeRoute noticeRoute(bool hasPill, std::string_view text, bool suppress);

// A toast that has no pill to show on, as a notification: the detail as body when given, else
// the message split at its first " — ". None when it is not worth a notification.
std::optional<NoticeText> toastAsNotification(std::string_view message, const std::optional<std::string>& detail);

// Without blanks and line breaks at either end.
std::string trimmedText(std::string_view text);

}  // namespace dorvu::app
