// The Voice Actions page of the main window.
#include "app/app_delegate.h"
#include "app/app_voice_actions.h"
#include "app/page_context.h"
#include "storage/voice_action_store.h"
#include "ui/main/page_registry.h"
#include "ui/voiceactions/voice_actions_pane.h"

namespace dorvu::app {

namespace {

// The check before a run needs no notes: only what it looks at on the desktop.
class NoNotes final : public VoiceActionNotes {
 public:
  void add(const std::string&, double, std::optional<std::string>) override {}
  void show() override {}
};

}  // namespace

void registerVoiceActionsPage(ui::PageRegistry& pages, const PageContext& context) {
  pages.add(ui::SidebarItem::VoiceActions, [context](ui::NavigationState&) -> QWidget* {
    AppDelegate* delegate = context.delegate ? context.delegate() : nullptr;
    VoiceActionStore* store = delegate ? delegate->voiceActions() : nullptr;
    if (!store) return nullptr;
    ui::VoiceActionsServices s;
    s.actions = [store] { return store->actions(); };
    s.toggle = [store](const Uuid& id) { store->toggle(id); };
    s.remove = [store](const Uuid& id) { store->remove(id); };
    s.problems = [](const std::vector<VoiceAction>& actions) {
      DesktopWorkspace workspace;
      NoNotes notes;
      VoiceActionRunner::Context check{workspace, notes};
      VoiceActionsPage::Problems out;
      for (const auto& a : actions) out[a.id] = VoiceActionRunner::problems(a, check);
      return out;
    };
    return new ui::VoiceActionsPane(std::move(s));
  });
}

}  // namespace dorvu::app
