#include <gtest/gtest.h>

#include "app/api_key_entry.h"
#include "shell_fakes.h"

namespace dorvu::app {
namespace {

using Button = APIKeyEntry::Button;

TEST(APIKeyEntry, TheStoredKeyIsShownMaskedAndATypedKeyLosesItsBlanks) {
  const std::string key30 = "sk-ant-api03-0123456789abcdefg";
  ASSERT_EQ(key30.size(), 30u);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "•";
  EXPECT_EQ(APIKeyEntry::masked(key30), twenty + "defg");
  EXPECT_EQ(APIKeyEntry::masked("abcdef"), "••cdef");
  EXPECT_EQ(APIKeyEntry::masked("abc"), "abc");
  EXPECT_EQ(APIKeyEntry::masked("abcd"), "abcd");
  EXPECT_EQ(APIKeyEntry::cleaned(" sk-ant-\n api03\t-xy \r\n"), "sk-ant-api03-xy");
  EXPECT_EQ(APIKeyEntry::cleaned(" \n\t "), "");
}

// A keyring that does not give the key (stopped, locked, refused) is not a key that is missing: the
// row says which it is.
TEST(APIKeyEntry, TheKeyRowTellsAnUnreadableKeyFromAMissingOne) {
  using Kind = KeychainHelper::APIKeyLookup::Kind;
  struct Case {
    KeychainHelper::APIKeyLookup lookup;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases{
      {{Kind::Found, "sk-ant-api03-stall1234"}, "\u2022\u2022\u2022\u20221234"},
      {{Kind::Found, "abc"}, "\u2022\u2022\u2022\u2022abc"},
      {{Kind::Found, ""}, std::nullopt},
      {{Kind::Missing, ""}, std::nullopt},
      {{Kind::Unreadable, ""}, "Keyring not answering"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(APIKeyEntry::keyRowText(c.lookup), c.shown) << "kind " << static_cast<int>(c.lookup.kind);
}

// The keyring, the vendor's answer and the dialog's answer, all the test's.
struct KeyWorld {
  dorvu::test::ManualScheduler main;
  std::optional<std::string> stored = std::string("sk-ant-old-key-1234");
  bool keyringWorks = true;
  std::optional<ai::AnthropicKeyError> vendor;  // nothing: the key works
  std::vector<std::string> validated;
  APIKeyEntry::Answer answer;
  std::vector<APIKeyEntry::Alert> asked;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::string> messages;
  std::vector<std::string> lines;
  int refreshes = 0;
  int keyChanges = 0;
  std::unique_ptr<APIKeyEntry> entry;

  KeyWorld() {
    APIKeyEntry::Services s{main, main, [this](LogLevel, const std::string& l) { lines.push_back(l); }};
    s.readKey = [this] { return stored; };
    s.saveKey = [this](const std::string& k) {
      if (keyringWorks) stored = k;
      return keyringWorks;
    };
    s.deleteKey = [this] {
      if (keyringWorks) stored.reset();
      return keyringWorks;
    };
    s.validate = [this](const std::string& k, ai::AnthropicKeyCheck::Completion done) {
      validated.push_back(k);
      main.post([this, done] { done(vendor); });
    };
    s.ask = [this](const APIKeyEntry::Alert& a, std::function<void(APIKeyEntry::Answer)> reply) {
      asked.push_back(a);
      reply(answer);
    };
    s.alert = [this](const std::string& t, const std::string& x) { alerts.emplace_back(t, x); };
    s.message = [this](const std::string& t, double) { messages.push_back(t); };
    s.refreshStatusPanel = [this] { ++refreshes; };
    s.keyChanged = [this] { ++keyChanges; };
    entry = std::make_unique<APIKeyEntry>(std::move(s));
  }
  void run(Button button, const std::string& text = "") {
    answer = {button, text};
    entry->promptForAPIKey();
    main.advance(1);
  }
  bool logged(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
};

TEST(APIKeyEntry, ANewKeyIsProvedBeforeItReplacesTheStoredOne) {
  KeyWorld w;
  w.run(Button::Save, "sk-ant-new \n key-5678");
  ASSERT_EQ(w.asked.size(), 1u);
  EXPECT_EQ(w.asked[0].message, "Anthropic API Key");
  EXPECT_EQ(w.asked[0].informative, "Current key: " + APIKeyEntry::masked("sk-ant-old-key-1234") +
                                        "\nPaste a new key to replace it, or leave empty to keep.");
  EXPECT_TRUE(w.asked[0].offersRemove);
  EXPECT_EQ(w.validated, (std::vector<std::string>{"sk-ant-newkey-5678"}));
  EXPECT_EQ(w.stored, "sk-ant-newkey-5678");
  EXPECT_EQ(w.messages, (std::vector<std::string>{"Validating API key…", "API key saved ✓"}));
  EXPECT_TRUE(w.logged("Anthropic API key validated and saved"));
  for (const auto& l : w.lines) EXPECT_EQ(l.find("newkey"), std::string::npos) << "the key is never logged";
}

TEST(APIKeyEntry, RefusedKeysEmptyFieldsAndRemoval) {
  {
    KeyWorld w;  // the vendor refuses: the old key stays, the vendor's sentence is shown
    w.vendor = ai::AnthropicKeyError{ai::AnthropicKeyErrorKind::Invalid};
    w.run(Button::Save, "sk-ant-bad");
    EXPECT_EQ(w.stored, "sk-ant-old-key-1234");
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_EQ(w.alerts[0].first, "Couldn't save API key");
    EXPECT_EQ(w.alerts[0].second, w.vendor->text());
    EXPECT_EQ(w.messages.back(), "Key not saved");
    EXPECT_TRUE(w.logged("API key validation failed: " + w.vendor->text()));
  }
  {
    KeyWorld w;  // the key works but the keyring will not take it
    w.keyringWorks = false;
    w.run(Button::Save, "sk-ant-good");
    EXPECT_EQ(w.stored, "sk-ant-old-key-1234");
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_TRUE(w.logged("Anthropic API key validated but the keyring refused to store it"));
  }
  {
    KeyWorld w;  // an empty field keeps the key and sends nothing
    w.run(Button::Save, " \n ");
    EXPECT_TRUE(w.validated.empty());
    EXPECT_EQ(w.stored, "sk-ant-old-key-1234");
    EXPECT_TRUE(w.messages.empty());
  }
  {
    KeyWorld w;
    w.run(Button::Remove);
    EXPECT_FALSE(w.stored);
    EXPECT_EQ(w.messages, (std::vector<std::string>{"API key removed"}));
    EXPECT_EQ(w.refreshes, 1);
    // Without a stored key the dialog asks for one and offers no removal.
    w.run(Button::Cancel);
    ASSERT_EQ(w.asked.size(), 2u);
    EXPECT_EQ(w.asked[1].informative, "Paste your Anthropic API key to enable AI cleanup.");
    EXPECT_FALSE(w.asked[1].offersRemove);
  }
  {
    KeyWorld w;  // a keyring that keeps the key says so, and the key is still offered for removal
    w.keyringWorks = false;
    w.run(Button::Remove);
    EXPECT_EQ(w.stored, "sk-ant-old-key-1234");
    EXPECT_EQ(w.messages, (std::vector<std::string>{"Key not removed"}));
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_EQ(w.alerts[0].first, "Couldn't remove API key");
    EXPECT_TRUE(w.logged("The keyring refused to remove the Anthropic API key"));
    EXPECT_EQ(w.refreshes, 1);
    w.run(Button::Cancel);
    ASSERT_EQ(w.asked.size(), 2u);
    EXPECT_TRUE(w.asked[1].offersRemove);
  }
}

// The key is stored after the dialog closed: the page that shows it is told once it is another,
// and only then.
TEST(APIKeyEntry, TheShownKeyIsToldOnlyWhenTheStoredOneChanged) {
  struct Case {
    const char* what;
    Button button;
    std::string text;
    bool vendorRefuses;
    bool keyringWorks;
    int told;
  };
  const std::vector<Case> cases{
      {"a proved key stored", Button::Save, "sk-ant-good", false, true, 1},
      {"a key the vendor refuses", Button::Save, "sk-ant-bad", true, true, 0},
      {"a key the keyring will not take", Button::Save, "sk-ant-good", false, false, 0},
      {"an empty field", Button::Save, " ", false, true, 0},
      {"the key removed", Button::Remove, "", false, true, 1},
      {"a removal the keyring refuses", Button::Remove, "", false, false, 0},
      {"cancelled", Button::Cancel, "sk-ant-good", false, true, 0},
  };
  for (const auto& c : cases) {
    KeyWorld w;
    w.keyringWorks = c.keyringWorks;
    if (c.vendorRefuses) w.vendor = ai::AnthropicKeyError{ai::AnthropicKeyErrorKind::Invalid};
    const auto before = w.stored;
    w.run(c.button, c.text);
    EXPECT_EQ(w.keyChanges, c.told) << c.what;
    EXPECT_EQ(w.stored != before, c.told == 1) << c.what << ": told exactly when the stored key is another";
  }
}

}  // namespace
}  // namespace dorvu::app
