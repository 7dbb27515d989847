#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/main/page_registry.h"

class QWidget;

namespace dorvu::app {

struct PageContext;

// The main window's Transcribe page over the running application's store, queue, projects,
// meeting session, speech models and calendars. The meetings are built after the interface, so
// they are looked up each time the page is made; until they exist the page is not offered.
void registerTranscribePage(ui::PageRegistry& pages, const PageContext& context);

// The main window's, the tray's and the status panel's "Transcribe a File…": the chosen files,
// with the names typed for them, go through the page's intake; the Transcribe page then shows
// the first new transcript, and a problem comes in an alert.
std::function<void(const std::vector<std::filesystem::path>&, const std::string& names)> transcribeFromMenu(
    const PageContext& context);

// What the Transcribe guide opens outside the program: whether a video player is installed (by its
// desktop entry), a video in one, a help page in the browser.
struct GuideLinks {
  std::function<bool(const std::string& desktopId)> playerInstalled;
  std::function<void(const std::string& desktopId, const std::filesystem::path& video)> openWith;
  std::function<void(const std::string& url)> openLink;
};
GuideLinks guideLinks();

// The home page's card of the newest meetings and files; none until the meetings exist.
QWidget* makeTranscribeHomeCard(const PageContext& context, ui::NavigationState& nav);

}  // namespace dorvu::app
