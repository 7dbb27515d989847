#include "ui/modes/network_monitor.h"

#include <QNetworkInformation>

#include "modes/mode_preview_cache.h"

namespace dorvu::ui::modes {

bool startNetworkMonitor() {
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return false;
  auto* info = QNetworkInformation::instance();
  if (!info) return false;
  auto apply = [](QNetworkInformation::Reachability r) {
    // Unknown is not offline: only a known loss of the network counts.
    NetworkReachability::shared().update(r != QNetworkInformation::Reachability::Disconnected);
  };
  apply(info->reachability());
  QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, apply);
  return true;
}

}  // namespace dorvu::ui::modes
