#include "meeting/file_fed_meeting.h"

#include "audio/file_feed_source.h"
#include "modes/developer_hooks.h"
#include "platform/user_defaults.h"

namespace dorvu::meeting {

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> takeDebugFeedPaths(
    UserDefaults& settings, bool hooksAllowed) {
  auto value = DeveloperHooks::setting(settings, kDebugMeetingFromFilesKey, hooksAllowed);
  if (!value) return std::nullopt;
  settings.remove(kDebugMeetingFromFilesKey);
  return audio::FileFeedSource::parseFeedPaths(*value);
}

}  // namespace dorvu::meeting
