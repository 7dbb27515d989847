#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/anthropic_key_check.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "storage/keychain_helper.h"

class QDialog;

namespace dorvu {
class Executor;
}

namespace dorvu::app {

// The user's own key for the AI vendor: the dialog that shows the stored key masked, takes a new
// one, proves it with the vendor before it is stored in the keyring, or removes the stored key.
// Progress and results are short pill messages; failures also alerts. Main thread, except the
// keyring work, which runs on `background`.
class APIKeyEntry {
 public:
  // The dialog as the application shows it (a view of its own; see `askWithQt`).
  struct Alert {
    std::string message;      // "Anthropic API Key"
    std::string informative;  // what is stored and what to do
    bool offersRemove = false;
    std::string placeholder;  // how keys begin, followed by three dots
  };
  enum class Button { Save, Cancel, Remove };
  struct Answer {
    Button button = Button::Cancel;
    std::string text;  // the field, as typed
  };

  struct Services {
    Executor& main;
    Executor& background;
    LogSink log;
    std::function<std::optional<std::string>()> readKey;
    std::function<bool(const std::string&)> saveKey;
    std::function<bool()> deleteKey;  // false: the keyring may still hold the key
    std::function<void(const std::string& key, ai::AnthropicKeyCheck::Completion)> validate;
    std::function<void(const Alert&, std::function<void(Answer)>)> ask;
    std::function<void(const std::string& title, const std::string& text)> alert;
    std::function<void(const std::string& title, double seconds)> message;
    std::function<void()> refreshStatusPanel;
    // The stored key is another now (saved or removed): what shows it reads it again.
    std::function<void()> keyChanged;
  };

  explicit APIKeyEntry(Services services);
  ~APIKeyEntry();

  // "•" for all but the last four characters (at most twenty of them), then those four; a key of
  // fewer than four characters is shown whole.
  static std::string masked(const std::string& key);
  // The typed key without any white space or line break, wherever they stood.
  static std::string cleaned(const std::string& text);
  // What the settings row shows for the stored key: its last four characters behind four dots,
  // nothing when none is stored, and a key the keyring would not give (stopped, locked, refused)
  // said as such, not as a missing one.
  static std::optional<std::string> keyRowText(const KeychainHelper::APIKeyLookup& lookup);

  void promptForAPIKey();
  void showAPIKeyAlert(const std::optional<std::string>& existing);
  void validateAndSave(const std::string& key);

  // The dialog `askWithQt` runs: the field is "api-key-field", the buttons "api-key-save",
  // "api-key-cancel" and, when offered, "api-key-remove".
  static std::unique_ptr<QDialog> buildDialog(const Alert& alert);
  // A modal dialog with a single-line field in a fixed-width font.
  static void askWithQt(const Alert& alert, std::function<void(Answer)> answer);

 private:
  void answered(const Answer& answer);
  void postMain(std::function<void(APIKeyEntry&)> work);

  Services m_s;
  AliveToken m_alive;
};

}  // namespace dorvu::app
