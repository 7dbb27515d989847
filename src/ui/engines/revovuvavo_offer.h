#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "storage/setting_keys.h"
#include "ui/setting_keys.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

class KitButton;

// The one-time offer to move from KB medium to Revovuvavo for Swedish dictation.
namespace RevovuvavoOffer {
inline constexpr const char* kPendingKey = settings::kRevovuvavoOfferPending.name.data();
inline constexpr const char* kModelKey = settings::kWhisperModel.name.data();
inline constexpr LazyText kTitle = i18nLazy("New: see your words as you speak");
inline constexpr LazyText kBody = i18nLazy(
    "Revovuvavo is now Dorvu's Swedish model. Your text is there the moment you stop talking, the words "
    "appear as you say them, and your dictionary helps it spell names your way. KB medium makes a few fewer "
    "small errors with strong dialects and stays one click away.");
inline constexpr LazyText kKeep = i18nLazy("Keep KB medium");

// Open, and only while KB medium is the chosen model: another choice hides it unanswered.
bool visible(const UserDefaults& defaults);
// With the download size in brackets while Revovuvavo still has to be fetched.
std::string switchTitle(const std::function<bool(std::string_view id)>& isInstalled);
}  // namespace RevovuvavoOffer

// The Home page's card for the offer. Follows the two settings as they change elsewhere; every
// answer (switch, keep, close) clears the pending flag for good.
class RevovuvavoOfferCard : public QWidget {
 public:
  RevovuvavoOfferCard(UserDefaults& defaults, std::function<bool(std::string_view id)> isInstalled,
                      std::function<void(const std::string& modelId)> onSwitch, QWidget* parent = nullptr);
  ~RevovuvavoOfferCard() override;
  void refresh();

 private:
  void answer();

  UserDefaults& m_defaults;
  std::function<bool(std::string_view)> m_isInstalled;
  std::function<void(const std::string&)> m_onSwitch;
  KitButton* m_switch = nullptr;
  NotificationCenter::Token m_observer = 0;
};

}  // namespace dorvu::ui
