/*
 * Hands over the pair of files named in a setting at most once, because reading the setting also
 * removes it.
 */
#include "meeting/file_fed_meeting.h"

#include "audio/file_feed_source.h"
#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::meeting {

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> takeDebugFeedPaths(UserDefaults& settings,
                                                                                          bool hooksAllowed) {
  if (!hooksAllowed || !settings.contains(settings::kDebugMeetingFromFiles)) return std::nullopt;
  std::string value = settings.get(settings::kDebugMeetingFromFiles);
  // Removed before parsing, so a value that does not parse is used up as well.
  settings.remove(settings::kDebugMeetingFromFiles);
  return audio::FileFeedSource::parseFeedPaths(value);
}

}  // namespace dorvu::meeting
