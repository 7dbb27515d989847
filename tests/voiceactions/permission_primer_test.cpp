/*
 * Checks which permission alerts a set of voice actions leads to, and in what order they come.
 * neededKinds turns actions into permission kinds, step turns one kind and the current facts into
 * a step, and alert gives that step its title and buttons. prime runs a list of kinds through a
 * Host, while primeIfNeeded starts from the actions themselves. The Host here is a fake: it
 * supplies the facts, stands in for the user by returning a button index, and in the order tests
 * writes alerts and requests into one vector so that their interleaving can be compared.
 */
#include <gtest/gtest.h>

#include "voiceactions/permission_primer.h"

using namespace dorvu;
using namespace dorvu::PermissionPrimer;
using Target = VoiceActionTarget;
using reminders::ReminderAccess;

namespace {

VoiceAction action(std::vector<Target> targets, bool enabled = true) {
  VoiceAction a;
  a.phrase = "test";
  a.setTargets(targets);
  a.enabled = enabled;
  return a;
}

const Target kReminder = Target::of(Target::Kind::Reminder);
const Target kSpotify = Target::ofSpotify(SpotifyCommand{SpotifyCommand::Verb::Pause, {}, {}});
// Needs neither permission, so it serves as the target that neededKinds has to skip.
const Target kNote = Target::of(Target::Kind::DorvuNote);

}  // namespace

// The first reminder or Spotify target decides for the whole action: with note, Spotify, reminder
// the note is skipped, Spotify counts and the reminder is ignored.
TEST(PermissionPrimerTest, EachEnabledActionCountsItsFirstReminderOrSpotifyTarget) {
  using K = PermissionKind;
  struct Case {
    std::string name;
    std::vector<VoiceAction> actions;
    // Compared as a vector, so order and repeats matter: Spotify, reminder, reminder must give
    // Reminders once and then Spotify.
    std::vector<K> kinds;
  };
  for (const Case& c : {
           Case{"none", {}, {}},
           Case{"no such target", {action({kNote})}, {}},
           Case{"spotify before a reminder", {action({kNote, kSpotify, kReminder})}, {K::Spotify}},
           Case{"disabled", {action({kReminder}, false)}, {}},
           Case{"both, reminders first",
                {action({kSpotify}), action({kReminder}), action({kReminder})},
                {K::Reminders, K::Spotify}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(neededKinds(c.actions), c.kinds);
  }
}

TEST(PermissionPrimerTest, OnlyWhatTheDesktopWouldAskIsPrimedTheRestIsToldOrPassed) {
  struct Case {
    PermissionKind kind;
    // The fields are the reminder access, whether there is a session bus and whether the player is
    // open, as the case names of the last test show.
    Facts facts;
    Step step;
  };
  using K = PermissionKind;
  for (const Case& c : {
           Case{K::Reminders, {ReminderAccess::Full, true, true}, Step::Nothing},
           Case{K::Reminders, {ReminderAccess::NotDetermined, true, true}, Step::Primer},
           Case{K::Reminders, {ReminderAccess::Denied, true, true}, Step::Nothing},
           Case{K::Spotify, {ReminderAccess::Full, true, true}, Step::Nothing},
           Case{K::Spotify, {ReminderAccess::Full, true, false}, Step::Wait},
           Case{K::Spotify, {ReminderAccess::Full, false, false}, Step::Unavailable},
       }) {
    EXPECT_EQ(step(c.kind, c.facts), c.step);
    const Alert a = alert(c.kind, c.step);
    // An empty title stands for "no alert", so it must go with Nothing and with no other step.
    EXPECT_EQ(a.title.empty(), c.step == Step::Nothing);
    if (c.step == Step::Primer) {
      // The order is part of the contract, since the host reports a button by index: 0 is Continue
      // and 1 is Not Now.
      EXPECT_EQ(a.buttons, (std::vector<std::string>{"Continue", "Not Now"}));
    } else if (c.step != Step::Nothing) {
      EXPECT_EQ(a.buttons, std::vector<std::string>{"OK"});
    }
  }
}

TEST(PermissionPrimerTest, TheChainAsksOnlyAfterContinueAndKeepsItsOrder) {
  for (int pressed : {0, 1}) {
    SCOPED_TRACE(pressed == 0 ? "Continue" : "Not Now");
    std::vector<std::string> seen;
    // Keeps the answer callback instead of calling it, so the chain can be inspected while the
    // desktop's question is still open.
    std::function<void(bool)> pendingRequest;
    Host host;
    host.facts = [] { return Facts{ReminderAccess::NotDetermined, true, false}; };
    host.run = [&](const Alert& a) {
      seen.push_back(a.title);
      return pressed;
    };
    host.requestReminders = [&](std::function<void(bool)> answer) {
      seen.push_back("request");
      pendingRequest = std::move(answer);
    };
    bool done = false;
    // With Not Now the whole chain finishes inside this call. With Continue it returns early and
    // waits for the stored answer.
    prime({PermissionKind::Reminders, PermissionKind::Spotify}, host, [&] { done = true; });
    if (pressed == 0) {
      // The Spotify step waits until the desktop answered about the task lists.
      EXPECT_EQ(seen, (std::vector<std::string>{alert(PermissionKind::Reminders, Step::Primer).title, "request"}));
      EXPECT_FALSE(done);
      // Stops the test here if no request came, because calling an empty std::function throws.
      ASSERT_TRUE(pendingRequest);
      pendingRequest(true);
    }
    // Continue gives primer, request, wait; Not Now gives primer, wait. Declining drops the
    // request but not the Spotify step.
    std::vector<std::string> expected{alert(PermissionKind::Reminders, Step::Primer).title};
    if (pressed == 0) expected.push_back("request");
    expected.push_back(alert(PermissionKind::Spotify, Step::Wait).title);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(done);
  }
}

TEST(PermissionPrimerTest, NothingToAskShowsNothing) {
  int alerts = 0;
  // requestReminders stays empty, so a request would throw instead of passing unnoticed.
  Host host;
  host.facts = [] { return Facts{}; };
  host.run = [&](const Alert&) { return ++alerts, 0; };
  bool done = false;
  primeIfNeeded({action({kReminder}), action({kSpotify})}, host, [&] { done = true; });
  EXPECT_EQ(alerts, 0);
  // Completion must be reported even when no alert was shown, or a caller would wait forever.
  EXPECT_TRUE(done);
}

// Both kinds switched on together, on each state the desktop can be in: the alerts in the order
// the chain shows them, reminders first, and the desktop asked only after "Continue".
TEST(PermissionPrimerTest, TheChainOrderOnEachStateOfTheDesktop) {
  using K = PermissionKind;
  // Titles are taken from alert, so a change of wording does not break the order checks.
  const std::string remindersPrimer = alert(K::Reminders, Step::Primer).title;
  const std::string spotifyWait = alert(K::Spotify, Step::Wait).title;
  const std::string noBus = alert(K::Spotify, Step::Unavailable).title;
  struct Case {
    const char* name;
    Facts facts;
    int pressed;  // the button pressed on every alert
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"all given", {ReminderAccess::Full, true, true}, 0, {}},
      {"task lists undecided, continue", {ReminderAccess::NotDetermined, true, true}, 0, {remindersPrimer, "request"}},
      {"task lists undecided, not now", {ReminderAccess::NotDetermined, true, true}, 1, {remindersPrimer}},
      {"task lists refused", {ReminderAccess::Denied, true, true}, 0, {}},
      {"player closed", {ReminderAccess::Full, true, false}, 0, {spotifyWait}},
      {"undecided and player closed",
       {ReminderAccess::NotDetermined, true, false},
       0,
       {remindersPrimer, "request", spotifyWait}},
      {"no session bus", {ReminderAccess::NotDetermined, false, false}, 1, {remindersPrimer, noBus}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    Host host;
    host.facts = [&c] { return c.facts; };
    host.run = [&](const Alert& a) {
      seen.push_back(a.title);
      return c.pressed;
    };
    // Answers before the request returns, the opposite of the delayed answer above; the chain must
    // go on correctly in both cases.
    host.requestReminders = [&](std::function<void(bool)> answer) {
      seen.push_back("request");
      answer(true);
    };
    bool done = false;
    // The first action counts as Spotify and the second as a reminder, so the expected order is
    // the reverse of the action order.
    primeIfNeeded({action({kSpotify, kReminder}), action({kReminder})}, host, [&] { done = true; });
    EXPECT_EQ(seen, c.seen);
    EXPECT_TRUE(done);
  }
}
