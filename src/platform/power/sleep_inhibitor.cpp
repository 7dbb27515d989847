/*
 * Asks logind over D-Bus for an idle-sleep lock and keeps the file descriptor that stands for it.
 * inhibitIdleSleep does the blocking work in two steps, the bus connection and the Inhibit call,
 * and turns a failure of either into an error. IdleSleepHold runs it on another thread and shares
 * the outcome with release() through two fields under m_lock.
 */
#include "platform/power/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>

#include "platform/interface_text.h"
#include "platform/internal/bus_connection.h"
#include "platform/internal/cancel_after.h"
#include "platform/outside_calls.h"

namespace dorvu::power {

namespace {
// Bounds the connection and the Inhibit call separately, so the two together can take twice this
// long.
constexpr int kAnswerWithinMs = 5000;
}  // namespace

SleepInhibition::~SleepInhibition() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<std::unique_ptr<SleepInhibition>> inhibitIdleSleep(const std::string& why,
                                                          const std::optional<std::string>& busAddress) {
  GError* error = nullptr;
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  {
    // A system bus that does not answer is given up on as logind is.
    platform::CancelAfter bound(cancel, std::chrono::milliseconds(kAnswerWithinMs));
    bus = platform::connectToBus(G_BUS_TYPE_SYSTEM, busAddress.value_or(""), cancel, &error);
  }
  g_object_unref(cancel);
  if (!bus) {
    std::string detail = error ? error->message : "no bus";
    if (error) g_error_free(error);
    return fail(InhibitError::NoBus, i18n("The computer may sleep during the meeting."), "system bus: " + detail);
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Dorvu", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kAnswerWithinMs, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string detail = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return fail(InhibitError::Refused, i18n("The computer may sleep during the meeting."), "Inhibit: " + detail);
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // g_unix_fd_list_get hands out a duplicate, so the list can be dropped next while this
  // descriptor keeps the lock.
  int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) {
    std::string detail = error ? error->message : "no descriptor";
    if (error) g_error_free(error);
    return fail(InhibitError::Refused, i18n("The computer may sleep during the meeting."), "Inhibit: " + detail);
  }
  return std::make_unique<SleepInhibition>(fd);
}

std::shared_ptr<IdleSleepHold> IdleSleepHold::request(std::string why, std::optional<std::string> busAddress,
                                                      Answered answered) {
  std::shared_ptr<IdleSleepHold> hold(new IdleSleepHold());
  // The task shares ownership of `hold`, so the caller may drop its own pointer before logind
  // answers.
  OutsideCalls::start([hold, why = std::move(why), busAddress = std::move(busAddress), answered = std::move(answered)] {
    auto lock = inhibitIdleSleep(why, busAddress);
    bool held = false;
    {
      // Reading the flag and storing the lock under one guard leaves no gap for release() to fall
      // into. After a release the lock stays in the local `lock`, which closes it when the task
      // ends.
      std::lock_guard guard(hold->m_lock);
      if (lock && !hold->m_released) {
        hold->m_held = std::move(*lock);
        held = true;
      }
    }
    if (!answered) return;
    if (!lock) answered(fail(lock.error()));
    else if (!held)
      answered(fail(InhibitError::Refused, i18n("The computer may sleep during the meeting."),
                    "released before logind answered"));
    else answered({});
  });
  return hold;
}

void IdleSleepHold::release() {
  // Declared outside the guarded block, so the descriptor is closed once m_lock is free again. A
  // second call finds nothing to move.
  std::unique_ptr<SleepInhibition> letGo;
  {
    std::lock_guard guard(m_lock);
    m_released = true;
    letGo = std::move(m_held);
  }
}

}  // namespace dorvu::power
