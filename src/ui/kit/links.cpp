/*
 * Pairs each kind of synced folder with a translated title and a guide address built on
 * filesGuide.
 */
#include "ui/kit/links.h"

#include "platform/interface_text.h"

namespace dorvu::ui::Links {

std::string syncTitle() { return i18nc("Link title", "Sync with OneDrive or Google Drive"); }

std::pair<std::string, std::string> guide(std::optional<CloudKind> kind) {
  if (!kind) return {i18nc("Link title", "Use them in Obsidian or a local AI"), filesGuide};
  switch (*kind) {
    case CloudKind::OneDrive:
    case CloudKind::SharePoint:
      return {i18nc("Link title", "Use them in Microsoft 365 Copilot"), filesGuide + "/copilot"};
    case CloudKind::GoogleDrive:
      return {i18nc("Link title", "Use them in Gemini or NotebookLM"), filesGuide + "/gemini"};
    // The remaining kinds share the plain guide address with the case of no cloud; just the title
    // differs.
    default: return {i18nc("Link title", "Use them with ChatGPT or Claude"), filesGuide};
  }
}

}  // namespace dorvu::ui::Links
