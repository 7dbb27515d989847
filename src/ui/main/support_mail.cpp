/*
 * Decides whether the program set for mail links is a browser, supplies the messages shown around
 * that, and builds a Gmail compose link that is shortened to a length limit. Each function works
 * from its arguments and keeps no state beyond constant tables. The link builder measures text
 * after percent-encoding, because that is what counts towards the limit.
 */
#include "ui/main/support_mail.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "ui/kit/text.h"

namespace dorvu::ui {

namespace MailHandlerPolicy {

// Entries must be lower case: the handler's id is lowered and then compared exactly, so an entry
// with a capital would never match.
const std::vector<std::string>& knownMailApps() {
  static const std::vector<std::string> apps{"org.mozilla.thunderbird.desktop",
                                             "thunderbird.desktop",
                                             "mozilla-thunderbird.desktop",
                                             "org.gnome.evolution.desktop",
                                             "evolution.desktop",
                                             "org.gnome.geary.desktop",
                                             "org.kde.kmail2.desktop",
                                             "claws-mail.desktop",
                                             "mutt.desktop",
                                             "neomutt.desktop",
                                             "sylpheed.desktop",
                                             "mailspring.desktop",
                                             "betterbird.desktop",
                                             "eu.betterbird.betterbird.desktop"};
  return apps;
}

std::optional<bool> handlerIsBrowser(const std::optional<MailHandlerApp>& handler,
                                     const std::vector<MailHandlerApp>& browsers) {
  if (!handler) return std::nullopt;
  // Known mail apps are checked before the browsers, so one that also appears in the browser list
  // still counts as a mail app.
  if (handler->appId) {
    std::string id = lowered(*handler->appId);
    const auto& known = knownMailApps();
    if (std::find(known.begin(), known.end(), id) != known.end()) return false;
  }
  for (const auto& browser : browsers) {
    if (browser.path == handler->path) return true;
    // Catches the same browser found under another file path. Both ids must be present, so two
    // missing ids never count as a match.
    if (browser.appId && handler->appId && lowered(*browser.appId) == lowered(*handler->appId)) return true;
  }
  return false;
}

std::string alertText(const std::optional<std::string>& appName, const MailSettings& settings) {
  if (appName)
    return i18nc("Alert text, mail app name in the middle",
                 "Write to %1. This computer opens email links in %2, which may not start a new message.",
                 settings.supportAddress, *appName);
  return i18nc("Alert text", "Write to %1. No email app is set to open email links on this computer.",
               settings.supportAddress);
}

std::pair<std::string, std::string> addressCopiedNote(const MailSettings& settings) {
  return {i18nc("Pill message after copying the support address", "Address copied"), settings.supportAddress};
}

std::pair<std::string, std::string> gmailFailedNote(const MailSettings& settings) {
  return {
      i18nc("Pill message when Gmail could not be opened", "Couldn't open Gmail"),
      i18nc("Pill message when Gmail could not be opened", "Write to %1 from any email app.", settings.supportAddress)};
}

// Works byte by byte on UTF-8: a space becomes "%20" and "å" becomes "%C3%A5". A bare "&" would
// end the value, and "+" is commonly read as a space in queries.
std::string encodeComposeValue(std::string_view value) {
  // The query's allowed set without "&" and "+": unreserved characters and a few sub-delimiters.
  static const std::string_view kAllowed = "-._~!$'()*,;=:@/?";
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a negative number it would give an index outside the hex table.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> gmailComposeURL(std::string_view to, std::string_view subject, std::string_view body,
                                           size_t maxLength, const MailSettings& settings) {
  // The address and subject are encoded but never shortened, so a long subject leaves less room
  // for the body.
  std::string prefix = settings.composeHost + "/mail/?view=cm&fs=1&to=" + encodeComposeValue(to) +
                       "&su=" + encodeComposeValue(subject) + "&body=";
  std::string encoded = encodeComposeValue(body);
  if (prefix.size() + encoded.size() <= maxLength) return prefix + encoded;
  static const std::string kMarker = "\n\n[Shortened to fit the Gmail link]";
  // The search counts characters while the limit counts encoded bytes, and "å" is one character
  // but six bytes. The marker is part of every test and takes 53 bytes once encoded.
  size_t count = characterCount(body);
  auto fits = [&](size_t k) {
    return prefix.size() + encodeComposeValue(std::string(characterPrefix(body, k)) + kMarker).size() <= maxLength;
  };
  size_t low = 0, high = count;
  while (low < high) {
    // Rounding up keeps the loop moving: with low 3 and high 4 it tries 4, whereas rounding down
    // would try 3 and could leave low at 3 for ever.
    size_t mid = (low + high + 1) / 2;
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  std::string cut(characterPrefix(body, low));
  // Drops the last, perhaps partial, line: "one\ntwo\nthr" becomes "one\ntwo". This only shortens
  // the text, so a length that fitted still fits. A cut without a line break is kept as it is.
  if (size_t nl = cut.rfind('\n'); nl != std::string::npos) cut.erase(nl);
  return prefix + encodeComposeValue(cut + kMarker);
}

}  // namespace MailHandlerPolicy

std::string abbreviateHome(std::string_view path, std::string_view home) {
  // Every path starts with an empty text, so without this check "/etc" would turn into "~/etc".
  if (home.empty()) return std::string(path);
  // The slash after the home part keeps neighbours apart: with home "/home/user", "/home/user/a"
  // becomes "~/a" while "/home/user2/a" stays. Home must come without a closing slash, or paths
  // below it do not match.
  if (path == home || (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/'))
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

}  // namespace dorvu::ui
