#include "app/transcript_window_hook.h"

#include "modes/developer_hooks.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "ui/setting_keys.h"

namespace dorvu::app {

void DebugTranscriptWindow::open(const UserDefaults& defaults, const std::function<void(const Uuid&)>& show) {
  if (!DeveloperHooks::allowed() || !show) return;
  const std::string text = defaults.get(settings::kDebugOpenTranscript);
  if (text.empty()) return;
  if (auto id = Uuid::parse(text)) show(*id);
  else DorvuLogger::shared().warn("debugOpenTranscript: not a transcript id: " + text);
}

}  // namespace dorvu::app
