#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Whether the program that opens mail links can start a message, the texts shown when it cannot,
// and a web-mail compose link as the way round.
namespace dorvu::ui {

struct MailHandlerApp {
  std::string path;                  // the desktop entry's file
  std::optional<std::string> appId;  // its desktop id ("thunderbird.desktop")
  friend bool operator==(const MailHandlerApp&, const MailHandlerApp&) = default;
};

struct MailSettings {
  std::string supportAddress = "support@dorvu.app";
  std::string composeHost = "https://mail.google.com";
};

namespace MailHandlerPolicy {
// Desktop ids of mail applications on this platform, lower case.
const std::vector<std::string>& knownMailApps();
// None without a handler; true when the handler is one of the browsers; false for a mail app.
std::optional<bool> handlerIsBrowser(const std::optional<MailHandlerApp>& handler,
                                     const std::vector<MailHandlerApp>& browsers);
std::string alertText(const std::optional<std::string>& appName, const MailSettings& settings = {});
std::pair<std::string, std::string> addressCopiedNote(const MailSettings& settings = {});
std::pair<std::string, std::string> gmailFailedNote(const MailSettings& settings = {});
// The compose link, its body shortened at a line end to fit maxLength characters.
std::optional<std::string> gmailComposeURL(std::string_view to, std::string_view subject, std::string_view body,
                                           size_t maxLength, const MailSettings& settings = {});
// Percent-encoding of a query value: unreserved and query characters stay, "&" and "+" do not.
std::string encodeComposeValue(std::string_view value);
}  // namespace MailHandlerPolicy

// "~" for the home folder at the start of a path.
std::string abbreviateHome(std::string_view path, std::string_view home);

}  // namespace dorvu::ui
