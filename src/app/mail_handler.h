#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/main/support_mail.h"

// Which programs open mail and web links here, as the desktop's MIME defaults say.
namespace dorvu::app {

// The desktop id ("thunderbird.desktop") that opens links of `scheme`, asked of `xdgMime`
// ("xdg-mime query default x-scheme-handler/<scheme>"); none when it names none or fails.
std::optional<std::string> defaultHandlerId(const std::string& scheme, const std::string& xdgMime = "xdg-mime");

// The entry's Name, else the file name without ".desktop".
std::string applicationDisplayName(const std::filesystem::path& entry);

struct MailHandlers {
  std::optional<ui::MailHandlerApp> mail;
  std::vector<ui::MailHandlerApp> browsers;  // of https, then http
};
MailHandlers lookUpMailHandlers(const std::vector<std::filesystem::path>& folders,
                                const std::string& xdgMime = "xdg-mime");

}  // namespace dorvu::app
