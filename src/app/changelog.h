#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The release history the updates pane shows, read from the Markdown changelog shipped with the
// program. Only a narrow, line-based form is read; anything else is skipped without complaint.
namespace dorvu::app {

struct ChangelogSection {
  std::string heading;
  std::vector<std::string> bullets;
  bool operator==(const ChangelogSection&) const = default;
};

struct ChangelogRelease {
  std::string version;
  std::string date;  // "YYYY-MM-DD" as written
  std::vector<ChangelogSection> sections;
  bool operator==(const ChangelogRelease&) const = default;
};

namespace WhatsNewParser {
// Years of release notes fit many times over; a larger file is none of ours and is not read.
inline constexpr size_t kMaxFileBytes = size_t(4) << 20;
std::vector<ChangelogRelease> parse(std::string_view markdown);
// "CHANGELOG.sv.md" for exactly "sv", else "CHANGELOG.md", from `folder`; a missing or
// unreadable file, one that is not UTF-8, or one larger than kMaxFileBytes gives no releases.
std::vector<ChangelogRelease> releases(const std::string& language, const std::filesystem::path& folder);
// Where the program's changelogs lie: $DORVU_RESOURCES when set, else "share/dorvu" beside the
// program's folder.
std::filesystem::path shippedFolder();
}  // namespace WhatsNewParser

}  // namespace dorvu::app
