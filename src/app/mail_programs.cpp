/*
 * Builds the callbacks that list the desktop's mail programs, find a transcript's project and open
 * a draft. The MIME sources, the application folders and the library are asked for at each call,
 * not when the ports are made, so the ports can be built early.
 */
#include "app/mail_programs.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/desktop_apps.h"
#include "platform/mime_apps.h"
#include "storage/project_library.h"

namespace dorvu::app {

namespace {
constexpr const char* kMailto = "x-scheme-handler/mailto";
}

ui::MailPorts desktopMailPorts(std::function<ProjectLibrary*()> library) {
  ui::MailPorts ports;
  ports.mailtoHandlers = [] {
    std::vector<ui::MailPorts::InstalledApp> apps;
    for (const auto& h : desktop::handlersOf(kMailto, desktop::MimeSources::current())) apps.push_back({h.id, h.name});
    return apps;
  };
  ports.defaultMailApp = []() -> std::optional<std::string> {
    auto h = desktop::defaultHandlerOf(kMailto, desktop::MimeSources::current());
    return h ? std::optional(h->id) : std::nullopt;
  };
  ports.firstProject = [library = std::move(library)](const Uuid& transcript) -> std::optional<Uuid> {
    // An empty function and a null library both mean that no project is known yet.
    ProjectLibrary* projects = library ? library() : nullptr;
    if (!projects) return std::nullopt;
    const auto holding = projects->projects(transcript);
    // A transcript in several projects gets the first in the library's order.
    return holding.empty() ? std::nullopt : std::optional(holding.front().id);
  };
  ports.openWithApp = [](const std::string& desktopID, const std::string& url) {
    const auto entry = desktop::desktopEntryPath(desktopID, desktop::applicationFolders());
    if (!entry) return false;
    const auto argv = desktop::commandFor(*entry, url);
    // False when no command could be made from the entry; otherwise the launch's own answer.
    return argv && desktop::launchDetached(*argv);
  };
  ports.openInBrowser = [](const std::string& url) {
    // The address is sent as it was encoded: nothing in it is read again.
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
  };
  return ports;
}

}  // namespace dorvu::app
