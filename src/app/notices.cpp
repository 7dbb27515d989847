#include "app/notices.h"
#include "platform/unicode_text.h"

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
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }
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
