#pragma once

#include <optional>
#include <string>
#include <string_view>

// The due day, and the clock time when there is one, of the when-column of an action item
// ("tomorrow", "på fredag kl 14", "v. 12", "3 March"), read against the moment the words count
// from (the meeting). Swedish, Norwegian and English; other languages are read as Swedish.
// A reader of the common forms only: words it does not know give no date.
namespace dorvu::meeting::DueTime {

enum class Rules { Swedish, Norwegian, English };
// Lower-cased and compared whole: "no", "nb", "nn" Norwegian; "en" English; every other Swedish.
Rules rulesFor(std::string_view languageCode);

struct Due {
  double at = 0;  // seconds since 1970: the local start of the day, or the local clock time
  bool hasTime = false;
  bool operator==(const Due&) const = default;
};

std::optional<Due> read(std::string_view text, Rules rules, double now);

// "4 Mar 2025", with ", 14:05" when the due has a time; local time.
std::string describe(const Due& due);

}  // namespace dorvu::meeting::DueTime
