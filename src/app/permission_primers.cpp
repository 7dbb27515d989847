/*
 * Turns permission primers into message boxes and feeds them the state of this desktop. The
 * Spotify check, when needed, comes first, and its two answers go into a closure that builds the
 * host and starts the primer. The primer then calls back through that host for facts, alerts and
 * the reminders request.
 */
#include "app/permission_primers.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "platform/reminders/reminder_service.h"
#include "voiceactions/permission_primer.h"
#include "voiceactions/spotify_controller.h"

namespace dorvu::app {

namespace {

int runAlert(const PermissionPrimer::Alert& alert, QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Information);
  box.setText(QString::fromStdString(alert.title));
  box.setInformativeText(QString::fromStdString(alert.message));
  // Kept in the order of alert.buttons, so a button's position here is the index to return.
  std::vector<QAbstractButton*> buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    auto* b = box.addButton(QString::fromStdString(alert.buttons[i]),
                            i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (i == 0) box.setDefaultButton(b);
    buttons.push_back(b);
  }
  box.exec();
  // With two buttons, the first gives 0, and a close that matches neither gives 1.
  const auto it = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  // Closing the alert without a button is the last answer: "Not Now", or "OK".
  return it == buttons.end() ? int(buttons.size()) - 1 : int(it - buttons.begin());
}

}  // namespace

void primePermissions(std::vector<PermissionKind> kinds, reminders::ReminderService* reminders,
                      SpotifyController* spotify, QWidget* parent) {
  if (kinds.empty()) return;
  // Kinds are copied because the closure may run after this function has returned. QPointer turns
  // null if the parent is destroyed meanwhile; the reminders pointer has no such guard, so the
  // service must outlive the wait.
  auto chain = [kinds, reminders, parent = QPointer<QWidget>(parent)](bool bus, bool running) {
    PermissionPrimer::Host host;
    host.facts = [reminders, bus, running] {
      PermissionPrimer::Facts f;
      // Without a service, access counts as full.
      f.reminders = reminders ? reminders->access() : reminders::ReminderAccess::Full;
      f.sessionBus = bus;
      f.spotifyRunning = running;
      return f;
    };
    host.run = [parent](const PermissionPrimer::Alert& a) { return runAlert(a, parent.data()); };
    host.requestReminders = [reminders](std::function<void(bool)> answer) {
      if (reminders) reminders->requestAccess(std::move(answer));
      else answer(false);
    };
    PermissionPrimer::prime(kinds, host);
  };
  // A Spotify that is not installed is not waited for: the phrase says so when it is said.
  const bool askSpotify = spotify && spotify->isInstalled() &&
                          std::find(kinds.begin(), kinds.end(), PermissionKind::Spotify) != kinds.end();
  // When Spotify is not asked, both facts are taken as true and the primers start at once.
  if (askSpotify) spotify->checkReach(chain);
  else chain(true, true);
}

}  // namespace dorvu::app
