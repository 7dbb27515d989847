#pragma once

#include <optional>
#include <string>
#include <utility>

// The product's web pages the interface sends the user to, kept in one place so every page
// opens the same address with the same words. The site's host and the phone app's store
// address are settings of the build.
namespace dorvu::ui {

#ifndef DORVU_WEB_HOST
#define DORVU_WEB_HOST "https://dorvu.app"
#endif
#ifndef DORVU_PHONE_APP_URL
#define DORVU_PHONE_APP_URL "https://apps.apple.com/app/dorvu"
#endif

enum class CloudKind { OneDrive, SharePoint, GoogleDrive, Dropbox, Box, Other, ICloud };

namespace Links {
// The site as a reader names it in running text: the host without its scheme.
inline const std::string siteName = [] {
  const std::string host = DORVU_WEB_HOST;
  const auto scheme = host.find("://");
  return scheme == std::string::npos ? host : host.substr(scheme + 3);
}();
inline const std::string roadmap = std::string(DORVU_WEB_HOST) + "/roadmap";
inline const std::string phoneApp = DORVU_PHONE_APP_URL;
inline const std::string filesGuide = std::string(DORVU_WEB_HOST) + "/en/transcripts-as-files";
inline const std::string privacy = std::string(DORVU_WEB_HOST) + "/privacy";
inline const std::string terms = std::string(DORVU_WEB_HOST) + "/terms";
inline const std::string acknowledgements = std::string(DORVU_WEB_HOST) + "/acknowledgements";
// The title of the files guide where no synced folder was found.
std::string syncTitle();
// Title and address of the guide for a kind of synced folder; none: a folder of no cloud.
std::pair<std::string, std::string> guide(std::optional<CloudKind> kind);
}  // namespace Links

}  // namespace dorvu::ui
