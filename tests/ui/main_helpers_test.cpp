/*
 * Checks the small decisions behind the main window with made-up input in place of the real
 * desktop: key codes and texts, paths, mail links, the login item's state and the front-window
 * warning. Most tests walk a table of cases and name the current one in a trace, so a failure
 * points at its row. Two helpers keep process-wide state, the remembered dialog folder and the
 * layout's characters, so the tests that set them depend on the order of their steps. The login
 * tests run on hand-drained queues: nothing happens until the fixture's run() is called, which
 * lets several requests pile up first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/kit/file_dialog_folder.h"
#include "ui/main/helpers.h"
#include "ui/main/login_item.h"
#include "ui/main/main_window.h"
#include "ui/kit/key_caps.h"
#include "ui/main/shortcut.h"
#include "ui/main/support_mail.h"

namespace dorvu::ui {
namespace {

using MF = uint32_t;
constexpr MF kShift = ModifierFlag::Shift, kCmd = ModifierFlag::Command, kFn = ModifierFlag::Function;

// Existence on disk decides, so the test makes two real folders and names two others, "removed"
// and "nohome", that it never creates. With neither a last folder nor a home to open, the root is
// the answer that is left.
TEST(FileDialogFolder, TheLastFolderWhileItExistsElseHome) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto last = dir / "films";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(last);
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> last;
    std::filesystem::path home;
    std::filesystem::path opens;
  };
  const std::vector<Case> cases{
      {"the last folder", last, home, last},
      {"nothing chosen yet", std::nullopt, home, home},
      {"the last folder is gone", dir / "removed", home, home},
      {"no home either", std::nullopt, dir / "nohome", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileDialogFolder(c.last, c.home), c.opens);
  }
  // A chosen file's folder is where the next dialog of this run opens.
  rememberFileDialogChoice(last / "talk.mp4");
  // The call without arguments reads what the line above stored, so the order matters. The file
  // talk.mp4 is never created: only its parent has to exist. Nothing here resets the choice, so it
  // outlives this test in the process.
  EXPECT_EQ(fileDialogFolder(), last);
}

// A verdict holds either a shortcut or a message for the user, so accepted() is asserted before
// either is read. Key code 40 is K, 0 is A and 111 is F12. A function key passes with no modifier
// at all, while a letter needs more than Shift, because Shift with a letter still types.
TEST(LoneKeyGesture, RecorderAcceptsCombinationsAndFunctionKeys) {
  auto k = LoneKeyGesture::comboVerdict(40, kCmd | kFn);
  ASSERT_TRUE(k.accepted());
  EXPECT_EQ(k.shortcut().modifiers, kCmd);  // the function-key flag is never stored
  EXPECT_EQ(LoneKeyGesture::comboVerdict(40, kCmd | kShift).shortcut().modifiers, kCmd | kShift);
  EXPECT_TRUE(LoneKeyGesture::comboVerdict(111, 0).accepted());       // F12
  EXPECT_TRUE(LoneKeyGesture::comboVerdict(111, kShift).accepted());  // Shift-F12
  auto a = LoneKeyGesture::comboVerdict(0, 0);
  ASSERT_FALSE(a.accepted());
  EXPECT_EQ(a.message(), "A on its own is for typing. Add Super, Alt or Ctrl, or use a function key.");
  EXPECT_EQ(LoneKeyGesture::comboVerdict(0, kShift).message(), "Shift + A types. Add Super, Alt or Ctrl.");
}

// The second argument says whether the shortcut being set is the one for Record. The result has
// three outcomes: accepted, refused with a message, or empty when the key settles nothing and the
// recorder should go on listening. That is why the verdict itself is tested before accepted() is
// called on it.
TEST(LoneKeyGesture, LoneKeysOnlyForRecordAndOnlyRightHand) {
  auto fn = LoneKeyGesture::loneKeyVerdict(kFnKeyCode, true);
  ASSERT_TRUE(fn && fn->accepted());
  EXPECT_TRUE(fn->shortcut().isFnKey);
  EXPECT_EQ(LoneKeyGesture::loneKeyVerdict(kFnKeyCode, false)->message(),
            "Fn on its own only works for Record. Add a key to it.");
  auto right = LoneKeyGesture::loneKeyVerdict(61, true);
  ASSERT_TRUE(right && right->accepted());
  EXPECT_EQ(right->shortcut(), Shortcut{61});
  EXPECT_EQ(LoneKeyGesture::loneKeyVerdict(58, true)->message(),
            "Left Alt on its own is part of everyday shortcuts. Use the right-hand Alt key, or add a key.");
  // The same right-hand kind of key that Record may use is refused for other shortcuts, and the
  // message names the key so that the user knows which press was meant.
  EXPECT_EQ(LoneKeyGesture::loneKeyVerdict(62, false)->message(),
            "A key on its own like Right Ctrl only works for Record. Add a key to it.");
  EXPECT_FALSE(LoneKeyGesture::loneKeyVerdict(57, true));  // caps lock: keep waiting
}

TEST(Shortcut, DisplayTextAndThePlatformKeyTable) {
  EXPECT_EQ((Shortcut{49, ModifierFlag::Option}.displayText()), "Alt + Space");
  // The mask has no order of its own, so the text sets one: Ctrl, then Shift, then Super, with the
  // key last.
  EXPECT_EQ((Shortcut{40, kCmd | kShift | ModifierFlag::Control}.displayText()), "Ctrl + Shift + Super + K");
  EXPECT_EQ((Shortcut{62}.displayText()), "Right Ctrl");
  // Key code 0 is a real key, A, so it cannot stand for "no key". The flags have to win over it:
  // with the fourth value set the text is "Double-tap Fn", and with the fifth it is "Off", never
  // "A".
  EXPECT_EQ((Shortcut{0, 0, false, true}.displayText()), "Double-tap Fn");
  EXPECT_EQ((Shortcut{0, 0, false, false, true}.displayText()), "Off");
  // Shortcuts are stored with one numbering of keys and the Linux input layer uses another, so A
  // is 0 here and 30 there. Fn has no evdev code and gives an empty result, which callers must
  // check. A code without a name still reads as something: "Key" and its number.
  EXPECT_EQ(evdevCode(49), 57);   // Space
  EXPECT_EQ(evdevCode(62), 97);   // Right Ctrl
  EXPECT_EQ(evdevCode(122), 59);  // F1
  EXPECT_EQ(evdevCode(0), 30);    // A
  EXPECT_FALSE(evdevCode(kFnKeyCode));
  EXPECT_EQ(keyName(200), "Key200");
}

// The arrow keys and the keypad read by their own names in text, and the keypad's keys can be
// recorded from the keyboard.
TEST(Shortcut, ArrowAndKeypadKeysAreNamed) {
  struct Case {
    int keyCode;
    const char* name;
    int evdev;
  };
  // The two numberings overlap, so a mix-up can look right. Keypad 0 happens to be 82 in both, but
  // 83 is Keypad 1 as a key code and the evdev code of "Keypad .". The plus key is spelt out as a
  // word, which keeps a bare plus sign out of texts whose parts are joined by " + ".
  const Case cases[] = {
      {123, "Left Arrow", 105}, {124, "Right Arrow", 106}, {125, "Down Arrow", 108}, {126, "Up Arrow", 103},
      {69, "Keypad Plus", 78},  {78, "Keypad -", 74},      {67, "Keypad *", 55},     {75, "Keypad /", 98},
      {65, "Keypad .", 83},     {81, "Keypad =", 117},     {82, "Keypad 0", 82},     {83, "Keypad 1", 79},
      {87, "Keypad 5", 76},     {92, "Keypad 9", 73},      {76, "Enter", 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyName(c.keyCode), c.name);
    EXPECT_EQ(evdevCode(c.keyCode), c.evdev);
  }
  EXPECT_EQ((Shortcut{123, ModifierFlag::Control | ModifierFlag::Option}.displayText()), "Ctrl + Alt + Left Arrow");
  EXPECT_EQ((Shortcut{87, ModifierFlag::Control}.displayText()), "Ctrl + Keypad 5");
}

// Text names a key in full; its keycap shows what the keyboard shows: Esc, an arrow, the
// character a keypad key types. The Help key is named and can be recorded.
TEST(Shortcut, KeycapsShowWhatTheKeyboardShows) {
  struct Case {
    int keyCode;
    const char* name;
    const char* cap;
  };
  const Case cases[] = {
      {53, "Escape", "Esc"},     {123, "Left Arrow", "←"},
      {126, "Up Arrow", "↑"},    {69, "Keypad Plus", "+"},
      {87, "Keypad 5", "5"},     {65, "Keypad .", "."},
      {76, "Enter", "Enter"},    {114, "Help", "Help"},
      {49, "Space", "Space"},    {0, "A", "A"},
      {200, "Key200", "Key200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyName(c.keyCode), c.name);
    EXPECT_EQ(keycapName(c.keyCode), c.cap);
    // Key200 is a name built from the number and not an entry of the table, so the lookup from
    // name to cap is checked only for the codes below 128.
    if (c.keyCode < 128) {
      EXPECT_EQ(keycapOfKeyName(c.name), std::optional<std::string>(c.cap));
    }
  }
  EXPECT_EQ(evdevCode(114), 138) << "the Help key";
  EXPECT_EQ(keycapOfKeyName("Right Ctrl"), std::nullopt) << "a modifier is no key of the table";
  EXPECT_EQ(keycapOfKeyName("Ctrl"), std::nullopt);
}

// Letter, digit and punctuation keys are named by what they type on the layout in use; the keys
// with names of their own (Space, Return, Tab, Esc, the arrows, the function keys) and the keypad
// keep them, and a key the layout gives nothing is named as before.
TEST(Shortcut, KeysAreNamedByTheLayoutInUse) {
  // The layout is keyed by evdev code while the cases use the stored key codes, so each lookup
  // goes through evdevCode first. On the Swedish layout key 41 becomes evdev 39 and reads "Ö",
  // whereas key 39 becomes evdev 40 and reads "Ä".
  struct Layout {
    const char* name;
    std::map<int, std::string> typed;  // evdev code -> what the key shows
  };
  // A Swedish and a German keyboard, as XKB's "se" and "de" give them upper-cased.
  const Layout swedish{"se",
                       {{39, "Ö"},
                        {40, "Ä"},
                        {26, "Å"},
                        {12, "+"},
                        {53, "-"},
                        {27, "¨"},
                        {21, "Y"},
                        {44, "Z"},
                        {57, "SPACE?"},
                        {1, "ESC?"},
                        {105, "LEFT?"},
                        {78, "KP?"}}};
  const Layout german{"de", {{21, "Z"}, {44, "Y"}, {39, "Ö"}, {12, "SS"}, {30, "A"}}};
  struct Case {
    const Layout* layout;
    int keyCode;
    const char* name;
    const char* cap;
  };
  // The entries ending in a question mark in the Swedish table are traps: Space, Escape, Left
  // Arrow and Keypad Plus must keep their own names even when the layout offers a text. Key 0 is
  // evdev 30, which that table lacks, so it falls back to "A". On the German one Y and Z change
  // places: key 16 reads "Z" and key 6 reads "Y".
  const Case cases[] = {
      {&swedish, 41, "Ö", "Ö"},
      {&swedish, 39, "Ä", "Ä"},
      {&swedish, 33, "Å", "Å"},
      {&swedish, 27, "Plus", "+"},
      {&swedish, 44, "-", "-"},
      {&swedish, 30, "¨", "¨"},
      {&swedish, 49, "Space", "Space"},
      {&swedish, 53, "Escape", "Esc"},
      {&swedish, 123, "Left Arrow", "←"},
      {&swedish, 69, "Keypad Plus", "+"},
      {&swedish, 57, "Caps Lock", "Caps Lock"},
      {&swedish, 0, "A", "A"},
      {&german, 16, "Z", "Z"},
      {&german, 6, "Y", "Y"},
      {&german, 41, "Ö", "Ö"},
      {&german, 0, "A", "A"},
      {&german, 122, "F1", "F1"},
      {&german, 36, "Return", "Return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout->name) + " " + std::to_string(c.keyCode));
    // Installs the lookup for the whole process, replacing the one from the previous case. The
    // lambda holds its own copy of the map, so it does not depend on the loop's variables. An
    // empty answer means the layout has nothing for the key.
    setLayoutCharacter([typed = c.layout->typed](int evdev) -> std::optional<std::string> {
      auto it = typed.find(evdev);
      if (it == typed.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(keyName(c.keyCode), c.name);
    EXPECT_EQ(keycapName(c.keyCode), c.cap);
    // The caps of a shortcut come from its text.
    const std::string text = Shortcut{c.keyCode, ModifierFlag::Control | ModifierFlag::Option}.displayText();
    EXPECT_EQ(text, std::string("Ctrl + Alt + ") + c.name);
    // The caps are found again from the finished text, so each name must lead back to its cap. For
    // Swedish key 27 the text is "Ctrl + Alt + Plus" and the last cap is "+"; had the name been
    // "+", it would be the same sign as the separator.
    EXPECT_EQ(keyCapParts(text), (KeyCapParts{std::nullopt, {"Ctrl", "Alt", c.cap}}));
  }
  // An empty function removes the lookup. Without this step the German table from the last case
  // would stay in force and key 16 would go on reading "Z" in whatever runs next in this process.
  setLayoutCharacter({});
  EXPECT_EQ(keyName(41), ";") << "no layout: the US names";
  EXPECT_EQ(keyName(16), "Y");
}

TEST(SupportMail, HandlerIsBrowser) {
  MailHandlerApp thunderbird{"/usr/share/applications/thunderbird.desktop", std::string("Thunderbird.Desktop")};
  MailHandlerApp firefox{"/usr/share/applications/firefox-esr.desktop", std::string("firefox-esr.desktop")};
  // The answer is an optional bool, and this checks that it is empty: with no handler there is
  // nothing to judge. An optional holding false would fail here, which is why the other checks
  // compare with true or false instead.
  EXPECT_FALSE(MailHandlerPolicy::handlerIsBrowser(std::nullopt, {firefox}));
  // Thunderbird is put in the list of browsers on purpose: a program known for mail is not taken
  // for a browser even when it also registers for web links.
  EXPECT_EQ(MailHandlerPolicy::handlerIsBrowser(thunderbird, {thunderbird, firefox}), false);  // known wins
  // A handler matches a browser by its path or by its id. This one has no id and matches by path;
  // the next has another path and matches by id with the capitals ignored; the last agrees in
  // neither.
  EXPECT_EQ(MailHandlerPolicy::handlerIsBrowser(MailHandlerApp{firefox.path, std::nullopt}, {firefox}), true);
  EXPECT_EQ(MailHandlerPolicy::handlerIsBrowser(MailHandlerApp{"/x", std::string("FIREFOX-ESR.desktop")}, {firefox}),
            true);
  EXPECT_EQ(MailHandlerPolicy::handlerIsBrowser(MailHandlerApp{"/opt/other.desktop", std::nullopt}, {firefox}), false);
  EXPECT_EQ(MailHandlerPolicy::alertText(std::nullopt, {"help@x.org", ""}),
            "Write to help@x.org. No email app is set to open email links on this computer.");
}

TEST(SupportMail, ComposeLinkEncodesAndShortensAtALineEnd) {
  MailSettings settings{"help@x.org", "https://mail.example"};
  // A raw "&" in the subject would end the parameter and a raw "+" would be read as a space, so
  // they become %26 and %2B, and spaces become %20. The "@" of the address stays as it is.
  auto plain = MailHandlerPolicy::gmailComposeURL("a@b.c", "Q & A + more", "Hi", 6000, settings);
  EXPECT_EQ(*plain, "https://mail.example/mail/?view=cm&fs=1&to=a@b.c&su=Q%20%26%20A%20%2B%20more&body=Hi");
  std::string prefix = "https://mail.example/mail/?view=cm&fs=1&to=&su=s&body=";
  auto encode = MailHandlerPolicy::encodeComposeValue;
  std::string marker = encode("\n\n[Shortened to fit the Gmail link]");
  // The long second line has no break in it, so the only place to cut at a line end is after
  // "first line". The shortened link therefore ends there, although more than a hundred of the x's
  // would still fit within the limit.
  std::string body = "first line\n" + std::string(200, 'x');
  // The limit counts characters of the finished link, after encoding, and is inclusive: a link of
  // exactly this length is left whole.
  size_t whole = prefix.size() + encode(body).size();
  EXPECT_EQ(*MailHandlerPolicy::gmailComposeURL("", "s", body, whole, settings), prefix + encode(body));
  // One character too long: cut back to the last line end, then the marker.
  EXPECT_EQ(*MailHandlerPolicy::gmailComposeURL("", "s", body, whole - 1, settings), prefix + "first%20line" + marker);
  // Without a line break the cut falls at the largest fitting count; a character of several
  // bytes is kept whole or left out whole.
  std::string emoji = "ab😀" + std::string(100, 'c');
  // The emoji is four bytes and so twelve characters once encoded. With "ab" it takes 14, so room
  // for 13 beside the marker keeps only "ab", and room for 14 keeps both. A cut inside the encoded
  // bytes would leave broken UTF-8.
  EXPECT_EQ(*MailHandlerPolicy::gmailComposeURL("", "s", emoji, prefix.size() + marker.size() + 13, settings),
            prefix + "ab" + marker);
  EXPECT_EQ(*MailHandlerPolicy::gmailComposeURL("", "s", emoji, prefix.size() + marker.size() + 14, settings),
            prefix + "ab%F0%9F%98%80" + marker);
  EXPECT_EQ(*MailHandlerPolicy::gmailComposeURL("", "s", emoji, prefix.size() + 5, settings), prefix + marker)
      << "nothing fits: the marker alone, longer than the limit";
}

TEST(SupportMail, AbbreviateHome) {
  EXPECT_EQ(abbreviateHome("/home/ann", "/home/ann"), "~");
  EXPECT_EQ(abbreviateHome("/home/ann/Music", "/home/ann"), "~/Music");
  // Sharing the first letters is not enough: the home folder must be followed by a slash or by the
  // end of the path, or Anna's folder would be shown as lying in Ann's.
  EXPECT_EQ(abbreviateHome("/home/anna/Music", "/home/ann"), "/home/anna/Music");
  // An empty home is a prefix of every path, so it has to be treated as no home at all.
  EXPECT_EQ(abbreviateHome("/home/ann/x", ""), "/home/ann/x");
}

TEST(MainHelpers, SuggestedTerm) {
  // The second text is searched for a capitalised word the first one lacks. "Meet" is passed over
  // because "meet" is there in lower case, which leaves "Anna". When both texts are the same, as
  // in the next check, the first capitalised word is taken instead.
  EXPECT_EQ(suggestedDictionaryTerm("meet with ana tomorrow", "Meet with Anna tomorrow."), "Anna");
  EXPECT_EQ(suggestedDictionaryTerm("Call Bob", "Call Bob"), "Call");
  EXPECT_FALSE(suggestedDictionaryTerm("x", "An ox is here."));
  // Hyphens separate words while digits belong to them. The check below shows that a capital
  // outside ASCII counts as one too.
  EXPECT_EQ(splitWords("Stratford-upon-Avon R2D2"), (std::vector<std::string>{"Stratford", "upon", "Avon", "R2D2"}));
  EXPECT_EQ(suggestedDictionaryTerm("", "ett möte med Åsa"), "Åsa");
}

// A registration whose answers the test scripts.
class FakeLoginService final : public LoginItemService {
 public:
  LoginItemState state = LoginItemState::Off;
  // Left empty, these keep the state unchanged by the call. State and error are scripted apart, so
  // a call can report an error and still take effect, or succeed and change nothing.
  std::optional<LoginItemState> afterRegister, afterUnregister;
  std::optional<std::string> registerError, unregisterError;
  int registers = 0, unregisters = 0;
  LoginItemState status() override { return state; }
  std::optional<std::string> registerItem() override {
    ++registers;
    if (afterRegister) state = *afterRegister;
    return registerError;
  }
  std::optional<std::string> unregisterItem() override {
    ++unregisters;
    if (afterUnregister) state = *afterUnregister;
    return unregisterError;
  }
};

struct LoginFixture {
  FakeLoginService service;
  // The item is given the service and both queues, so it is declared after them: members are built
  // in this order and destroyed in reverse, and the item goes first.
  ManualQueue work, main;
  LoginItem item{service, work, main, std::chrono::milliseconds(0)};
  void run() {
    // Work done on one queue may post to the other, so both are drained until a pass runs nothing
    // in either. Both operands of the sum are evaluated each time, and the loop makes their order
    // unimportant.
    while (work.drain() + main.drain() > 0) {
    }
  }
};

TEST(LoginItem, ChangesReportTheStateAndWhyItDiffers) {
  struct Case {
    const char* name;
    LoginItemState start;
    std::optional<LoginItemState> after;
    std::optional<std::string> error;
    bool wanted;
    LoginItemState state;
    std::optional<std::string> message;
  };
  using S = LoginItemState;
  // The state read back afterwards decides, not the call's own result. "boom" is dropped because
  // the item reads On as wanted, and "gone" because it is Off as wanted. Only when the state
  // differs from the wish is there a message: the service's error if it gave one, such as
  // "denied", else a general sentence.
  const Case cases[] = {
      {"register throws but reads on", S::Off, S::On, "boom", true, S::On, std::nullopt},
      {"register stays off", S::Off, std::nullopt, std::nullopt, true, S::Off, "The desktop kept the login item off"},
      {"unregister while off still calls", S::Off, std::nullopt, "gone", false, S::Off, std::nullopt},
      {"unregister fails awaiting approval", S::NeedsApproval, std::nullopt, "denied", false, S::NeedsApproval,
       "denied"},
  };
  for (const auto& c : cases) {
    LoginFixture f;
    f.service.state = c.start;
    // Both directions get the same script, since a case makes only one call. The sum checked at
    // the end proves that it was exactly one, even where the item was already off.
    f.service.afterRegister = f.service.afterUnregister = c.after;
    f.service.registerError = f.service.unregisterError = c.error;
    std::optional<std::pair<S, std::optional<std::string>>> got;
    f.item.setEnabled(c.wanted, [&](S s, std::optional<std::string> m) { got = {s, m}; });
    f.run();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->first, c.state) << c.name;
    EXPECT_EQ(got->second, c.message) << c.name;
    EXPECT_EQ(f.service.registers + f.service.unregisters, 1) << c.name;
  }
}

TEST(LoginItem, ANewerChangeDropsOlderAnswers) {
  LoginFixture f;
  f.service.afterRegister = LoginItemState::On;
  int refreshes = 0, changes = 0;
  f.item.refresh([&](LoginItemState) { ++refreshes; });
  f.item.setEnabled(true, [&](LoginItemState, std::optional<std::string>) { ++changes; });
  // Adding 10 instead of 1 tells the two answers apart: a total of 10 means only the newer one
  // arrived, where 11 would mean both. All three requests are queued before run(), so the older
  // ones are already outdated when their answers come.
  f.item.setEnabled(true, [&](LoginItemState, std::optional<std::string>) { changes += 10; });
  f.run();
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(changes, 10);
  EXPECT_EQ(f.service.registers, 2);  // every request still ran
}

TEST(LoginItem, TakesTheOldSettingOverOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("dorvu-ui-login-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The three blocks share this store and must run in order: the first needs the key to be absent,
  // the second sees it removed, and the third sets it anew.
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  {
    LoginFixture f;
    bool called = false;
    f.item.adoptLegacySetting(defaults, [&](auto, auto) { called = true; });
    f.run();
    EXPECT_FALSE(called);  // nothing stored: no call, no answer
    EXPECT_EQ(f.service.registers + f.service.unregisters, 0);
  }
  {
    LoginFixture f;
    defaults.set("launchAtLogin", true);
    // Waiting for approval counts as already registered: the old wish is met without another call,
    // and the stored key can go.
    f.service.state = LoginItemState::NeedsApproval;
    std::optional<LoginItemState> got;
    f.item.adoptLegacySetting(defaults, [&](LoginItemState s, auto) { got = s; });
    f.run();
    EXPECT_EQ(got, LoginItemState::NeedsApproval);
    EXPECT_EQ(f.service.registers, 0);
    EXPECT_FALSE(defaults.contains("launchAtLogin"));
  }
  {
    LoginFixture f;
    defaults.set("launchAtLogin", false);
    f.service.state = LoginItemState::On;
    f.service.unregisterError = "busy";  // stays on: the key stays for the next launch
    f.item.adoptLegacySetting(defaults, {});
    f.run();
    EXPECT_EQ(f.service.unregisters, 1);
    EXPECT_TRUE(defaults.contains("launchAtLogin"));
  }
  std::filesystem::remove_all(dir);
}

// "Open Login Items": the desktop's own settings of startup programs where it has them, else the
// autostart folder in the file manager.
TEST(LoginItemsSettings, TheDesktopsOwnSettingsElseTheAutostartFolder) {
  struct Case {
    const char* desktop;
    std::vector<std::string> installed;
    std::vector<std::string> command;  // empty: the folder
  };
  // The desktop's name decides before the installed tools do: Hyprland gets the folder although
  // Xfce's tool is there. The name may be a list with colons, as in "ubuntu:GNOME", and where two
  // tools fit, GNOME's session properties come before Tweaks.
  const std::vector<Case> cases = {
      {"KDE", {"systemsettings"}, {"systemsettings", "kcm_autostart"}},
      {"KDE", {"systemsettings5"}, {"systemsettings5", "autostart"}},
      {"XFCE", {"xfce4-session-settings"}, {"xfce4-session-settings"}},
      {"ubuntu:GNOME", {"gnome-session-properties", "gnome-tweaks"}, {"gnome-session-properties"}},
      {"GNOME", {"gnome-tweaks"}, {"gnome-tweaks"}},
      {"X-Cinnamon", {"cinnamon-settings"}, {"cinnamon-settings", "startup"}},
      {"mate", {"mate-session-properties"}, {"mate-session-properties"}},
      {"LXQt", {"lxqt-config-session"}, {"lxqt-config-session"}},
      {"GNOME", {}, {}},             // no tool installed
      {"", {"systemsettings"}, {}},  // no desktop named: openbox, a bare X session
      {"Hyprland", {"xfce4-session-settings"}, {}},
  };
  const std::filesystem::path folder = "/home/ann/.config/autostart";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " with " + std::to_string(c.installed.size()) + " tools");
    // The search for programs is passed in, so the result does not depend on what the machine
    // running the test has installed.
    const auto got = loginItemsSettings(
        c.desktop,
        [&c](const std::string& program) {
          return std::find(c.installed.begin(), c.installed.end(), program) != c.installed.end();
        },
        folder);
    EXPECT_EQ(got.command, c.command);
    // Exactly one of the two is filled in, so a caller can tell from an empty command that it
    // should open the folder.
    EXPECT_EQ(got.folder, c.command.empty() ? folder : std::filesystem::path());
  }
}

TEST(AutostartLoginItem, WritesAndRemovesTheDesktopEntry) {
  auto dir = std::filesystem::temp_directory_path() / ("dorvu-ui-autostart-" + std::to_string(::getpid()));
  AutostartLoginItem item(dir / "autostart" / "app.dorvu.Dorvu.desktop", "/usr/bin/dorvu");
  EXPECT_EQ(item.status(), LoginItemState::Off);
  // An empty result means success, since the value returned is the error. The test has made
  // neither the folder nor its parent, so registering must create both.
  EXPECT_FALSE(item.registerItem());
  EXPECT_EQ(item.status(), LoginItemState::On);
  std::ifstream in(dir / "autostart" / "app.dorvu.Dorvu.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=/usr/bin/dorvu\n"), std::string::npos);
  EXPECT_FALSE(item.unregisterItem());
  EXPECT_EQ(item.status(), LoginItemState::Off);
  std::filesystem::remove_all(dir);
}

// The program's path is one argument of the entry's command, whatever characters it holds.
TEST(AutostartLoginItem, TheProgramsPathIsOneQuotedArgument) {
  struct Case {
    std::string program;
    std::string exec;  // the line as written in the file
  };
  // Two layers of escaping meet here. Inside the quotes "$" and the quote mark need a backslash,
  // and the entry format then doubles that backslash, so the file holds two of them before the
  // sign. "%" begins a field code in Exec and is doubled instead, which needs no quotes.
  const Case cases[] = {
      {"/usr/bin/dorvu", "Exec=/usr/bin/dorvu\n"},
      {"/home/ann/My Apps/dorvu", "Exec=\"/home/ann/My Apps/dorvu\"\n"},
      {"/opt/a$b/dorvu", "Exec=\"/opt/a\\\\$b/dorvu\"\n"},
      {"/opt/say \"hi\"/dorvu", "Exec=\"/opt/say \\\\\"hi\\\\\"/dorvu\"\n"},
      {"/opt/100%/dorvu", "Exec=/opt/100%%/dorvu\n"},
  };
  auto dir = std::filesystem::temp_directory_path() / ("dorvu-ui-autostart-exec-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    AutostartLoginItem item(dir / "app.dorvu.Dorvu.desktop", c.program);
    ASSERT_FALSE(item.registerItem());
    std::ifstream in(dir / "app.dorvu.Dorvu.desktop");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dorvu::ui

// The warning names the program that kept the front, by its desktop-entry id.
TEST(MainWindowFront, OnlyAWindowThatIsNotInFrontIsReportedWithTheProgramInFront) {
  using dorvu::ui::frontCheckLine;
  struct Case {
    bool visible, key, appActive;
    std::optional<std::string> frontmost;
    std::string line;
  };
  const std::string head = "Home did not come to the front: ";
  // The first case is in front and gives an empty line, meaning nothing to report, even though
  // another program is named. An empty name in the last case reads as "none", just like a missing
  // one.
  for (const Case& c : {
           Case{true, true, true, "org.gnome.TextEditor", ""},
           Case{true, false, false, "org.gnome.TextEditor",
                head + "visible true, key false, app active false, policy 0, frontmost org.gnome.TextEditor"},
           Case{false, false, true, "firefox",
                head + "visible false, key false, app active true, policy 0, frontmost firefox"},
           Case{true, false, false, std::nullopt,
                head + "visible true, key false, app active false, policy 0, frontmost none"},
           Case{true, false, true, "", head + "visible true, key false, app active true, policy 0, frontmost none"},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(frontCheckLine(c.visible, c.key, c.appActive, c.frontmost), c.line);
  }
}
