// The Help page of the main window.
#include <QClipboard>
#include <QGuiApplication>

#include "app/app_delegate.h"
#include "app/page_context.h"
#include "app/setting_keys.h"
#include "app/shell_helpers.h"
#include "platform/user_defaults.h"
#include "ui/help/help_page.h"
#include "ui/main/page_registry.h"
#include "dictation/setting_keys.h"

namespace dorvu::app {

// The callbacks hold copies of the context, so they stay usable after this function returns; the
// defaults it refers to are not copied and must outlive the page.
void registerHelpPage(ui::PageRegistry& pages, const PageContext& context) {
  pages.add(ui::SidebarItem::Help, [context](ui::NavigationState& nav) -> QWidget* {
    ui::HelpServices s;
    s.sendFeedback = [context] { context.perform("sendFeedback"); };
    s.openRoadmap = [context] { context.perform("openRoadmap"); };
    s.shareTestimonial = [context] { context.perform("shareTestimonial"); };
    s.gatherDiagnostics = [context] {
      // The delegate is looked up at each request, as both the accessor and its result may be
      // empty; the text is then empty too.
      AppDelegate* d = context.delegate ? context.delegate() : nullptr;
      return d ? d->diagnosticsText() : std::string();
    };
    s.revealLogs = [context] { context.perform("revealLogs"); };
    s.showWelcomeGuide = [context] { context.perform("showWelcomeGuideFromMenu"); };
    s.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    s.openURL = [context](const std::string& url) { context.openURL(url); };
    UserDefaults* defaults = &context.defaults;
    s.revealGetStarted = [defaults] {
      // Both keys change together: hideGetStarted on the Home page writes the opposite pair, and
      // setting just one would leave the list dismissed and revealed at once.
      defaults->put(settings::kGetStartedDismissed, false);
      defaults->put(settings::kGetStartedRevealed, true);
    };
    s.afterDictating = [defaults] {
      // Asking contains() first keeps a setting that was never written apart from a stored value.
      return defaults->contains(settings::kAfterDictating)
                 ? std::optional<std::string>(defaults->get(settings::kAfterDictating))
                 : std::nullopt;
    };
    s.pasteAgainShortcut = [defaults] { return effectivePasteLastShortcut(*defaults); };
    s.shortVersion = DORVU_VERSION;
    // The build number as the build was given it; a build without one shows it empty.
    if (const std::string build = DORVU_BUILD; !build.empty()) s.build = build;
    return new ui::HelpPane(std::move(s), &nav);
  });
}

}  // namespace dorvu::app
