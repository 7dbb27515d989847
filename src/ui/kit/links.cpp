#include "ui/kit/links.h"

namespace dorvu::ui::Links {

std::pair<std::string, std::string> guide(std::optional<CloudKind> kind) {
  if (!kind) return {"Use them in Obsidian or a local AI", filesGuide};
  switch (*kind) {
    case CloudKind::OneDrive:
    case CloudKind::SharePoint: return {"Use them in Microsoft 365 Copilot", filesGuide + "/copilot"};
    case CloudKind::GoogleDrive: return {"Use them in Gemini or NotebookLM", filesGuide + "/gemini"};
    default: return {"Use them with ChatGPT or Claude", filesGuide};
  }
}

}  // namespace dorvu::ui::Links
