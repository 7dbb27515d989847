#include "meeting/file_fed_meeting.h"

#include "audio/file_feed_source.h"
#include "platform/user_defaults.h"

namespace dorvu::meeting {

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> takeDebugFeedPaths(
    UserDefaults& settings, bool hooksAllowed) {
  if (!hooksAllowed || !settings.contains(kDebugMeetingFromFilesKey)) return std::nullopt;
  std::string value = settings.string(kDebugMeetingFromFilesKey);
  settings.remove(kDebugMeetingFromFilesKey);
  return audio::FileFeedSource::parseFeedPaths(value);
}

}  // namespace dorvu::meeting
