/*
 * Takes an API key from the dialog to the keyring and back. The stored key is read on `background`
 * and shown masked on the main thread; the answer then removes it, or sends the cleaned text
 * through validation and a save on `background`, whose result returns to the main thread.
 * Callbacks hold a weak copy of the alive token and check it, so an answer that reaches the main
 * thread after the entry has ended is dropped. Service functions are tested before the call, as
 * each may be empty.
 */
#include "app/api_key_entry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unicode/unistr.h>
#include <unicode/uchar.h>

#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"

namespace dorvu::app {

APIKeyEntry::APIKeyEntry(Services services) : m_s(std::move(services)) {}
// Ended before the members go, so that callbacks still queued on the main thread find the token
// dead.
APIKeyEntry::~APIKeyEntry() { m_alive.end(); }

std::optional<std::string> APIKeyEntry::keyRowText(const KeychainHelper::APIKeyLookup& lookup) {
  using Kind = KeychainHelper::APIKeyLookup::Kind;
  if (lookup.kind == Kind::Unreadable)
    return i18nc("Anthropic API key row: the keyring did not answer", "Keyring not answering");
  // A key found but empty counts as none stored, so the row never shows dots with nothing behind
  // them.
  if (lookup.kind != Kind::Found || lookup.key.empty()) return std::nullopt;
  const std::string& key = lookup.key;
  // The cut starts at size minus four: "abcdef" starts at 2 and shows "cdef". The test keeps the
  // unsigned subtraction from wrapping on a shorter key.
  return "\u2022\u2022\u2022\u2022" + key.substr(key.size() > 4 ? key.size() - 4 : 0);
}

std::string APIKeyEntry::masked(const std::string& key) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(key);
  // Counted in code points, not bytes or UTF-16 units, so the cut before the tail cannot split a
  // character.
  const int32_t n = u.countChar32();
  if (n < 4) return key;
  std::string out;
  // A key of 30 characters gives min(26, 20) = 20 dots, one of 10 gives 6.
  for (int32_t i = 0; i < std::min(n - 4, 20); ++i) out += "•";
  std::string tail;
  // moveIndex32 turns the count of code points into the UTF-16 index that tempSubString expects.
  u.tempSubString(u.moveIndex32(0, n - 4)).toUTF8String(tail);
  return out + tail;
}

std::string APIKeyEntry::cleaned(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (!u_isUWhiteSpace(c)) kept.append(c);
    // A character outside the basic plane takes two units, so the step passes its whole surrogate
    // pair. "sk- ab" with a line break at the end becomes "sk-ab".
    i += U16_LENGTH(c);
  }
  std::string out;
  return kept.toUTF8String(out);
}

// Hands `work` the entry only after the token check on the main thread; if the entry has ended by
// then, `work` is not run.
void APIKeyEntry::postMain(std::function<void(APIKeyEntry&)> work) {
  std::weak_ptr<bool> weak = m_alive;
  m_s.main.post([this, weak, work = std::move(work)] {
    if (isAlive(weak)) work(*this);
  });
}

void APIKeyEntry::promptForAPIKey() {
  std::weak_ptr<bool> weak = m_alive;
  // Copied here so that the background task can read the key without touching the entry, which may
  // end meanwhile.
  auto read = m_s.readKey;
  Executor& main = m_s.main;
  m_s.background.post([this, weak, read, &main] {
    auto key = read ? read() : std::nullopt;
    main.post([this, weak, key] {
      if (isAlive(weak)) showAPIKeyAlert(key);
    });
  });
}

void APIKeyEntry::showAPIKeyAlert(const std::optional<std::string>& existing) {
  Alert a;
  a.message = i18nc("Alert title", "Anthropic API Key");
  if (existing) {
    a.informative = i18nc("Alert text",
                          // TRANSLATORS: %1 is the stored key, all but its last four characters hidden.
                          "Current key: %1\nPaste a new key to replace it, or leave empty to keep.", masked(*existing));
    a.offersRemove = true;
  } else {
    a.informative = i18nc("Alert text", "Paste your Anthropic API key to enable AI cleanup.");
  }
  a.placeholder = std::string(ai::AnthropicKeyCheck::kKeyPrefix) + "api03-...";
  std::weak_ptr<bool> weak = m_alive;
  if (m_s.ask)
    m_s.ask(a, [this, weak](Answer answer) {
      if (isAlive(weak)) answered(answer);
    });
}

void APIKeyEntry::answered(const Answer& answer) {
  switch (answer.button) {
    case Button::Save: {
      // An empty field keeps the stored key and sends nothing.
      const std::string key = cleaned(answer.text);
      // Text of nothing but white space is empty after cleaning, so it also leaves the stored key
      // alone.
      if (!key.empty()) validateAndSave(key);
      return;
    }
    case Button::Remove:
      if (m_s.deleteKey && !m_s.deleteKey()) {
        if (m_s.log) m_s.log(LogLevel::Error, "The keyring refused to remove the Anthropic API key");
        if (m_s.message) m_s.message(i18nc("Pill message", "Key not removed"), 1.2);
        if (m_s.alert)
          m_s.alert(i18nc("Alert title", "Couldn't remove API key"),
                    i18nc("Alert text",
                          "The keyring wouldn't remove the key, so it is still used. Try again, or "
                          "check the keyring's settings."));
      } else {
        if (m_s.message) m_s.message(i18nc("Pill message", "API key removed"), 1.5);
        if (m_s.keyChanged) m_s.keyChanged();
      }
      if (m_s.refreshStatusPanel) m_s.refreshStatusPanel();
      return;
    case Button::Cancel: return;
  }
}

// The save is reached only from the validation's callback and only without an error, so a key the
// vendor rejects leaves the stored one in place.
void APIKeyEntry::validateAndSave(const std::string& key) {
  if (m_s.message) m_s.message(i18nc("Pill message", "Validating API key…"), 30);
  if (!m_s.validate) return;
  std::weak_ptr<bool> weak = m_alive;
  m_s.validate(key, [this, weak, key](std::optional<ai::AnthropicKeyError> error) {
    if (!isAlive(weak)) return;
    APIKeyEntry& self = *this;
    if (error) {
      // The vendor's sentence says what went wrong; the key itself is never logged or stored.
      if (self.m_s.log) self.m_s.log(LogLevel::Warn, "API key validation failed: " + error->text());
      if (self.m_s.message) self.m_s.message(i18nc("Pill message", "Key not saved"), 1.2);
      if (self.m_s.alert) self.m_s.alert(i18nc("Alert title", "Couldn't save API key"), error->text());
      return;
    }
    // Copied on the main thread, so the write itself needs nothing from the entry.
    auto save = self.m_s.saveKey;
    self.m_s.background.post([this, weak, save, key] {
      // Without a save function `stored` is false, and the user is told that the key was not kept.
      const bool stored = save && save(key);
      // The key may be in the keyring by now; an entry that has ended only loses the messages
      // about it.
      if (!isAlive(weak)) return;
      postMain([stored](APIKeyEntry& s) {
        if (stored) {
          if (s.m_s.log) s.m_s.log(LogLevel::Info, "Anthropic API key validated and saved");
          if (s.m_s.message) s.m_s.message(i18nc("Pill message", "API key saved ✓"), 1.5);
          // Comes only after a successful save, since whoever is told reads the stored key again.
          if (s.m_s.keyChanged) s.m_s.keyChanged();
          return;
        }
        if (s.m_s.log) s.m_s.log(LogLevel::Error, "Anthropic API key validated but the keyring refused to store it");
        if (s.m_s.message) s.m_s.message(i18nc("Pill message", "Key not saved"), 1.2);
        if (s.m_s.alert)
          s.m_s.alert(i18nc("Alert title", "Couldn't save API key"),
                      i18nc("Alert text",
                            "The key works, but the keyring wouldn't store it. Try again, or check the "
                            "keyring's settings."));
      });
    });
  });
}

// The widgets have the dialog as parent, so they are deleted with the returned pointer.
// `askWithQt` finds the field and tells the buttons apart by the object names set here; change
// them in both places.
std::unique_ptr<QDialog> APIKeyEntry::buildDialog(const Alert& alert) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setWindowTitle(QStringLiteral("Dorvu"));
  auto* layout = new QVBoxLayout(dialog.get());
  auto* title = new QLabel(QString::fromStdString(alert.message), dialog.get());
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  layout->addWidget(new QLabel(QString::fromStdString(alert.informative), dialog.get()));
  auto* field = new QLineEdit(dialog.get());
  field->setObjectName(QStringLiteral("api-key-field"));
  field->setPlaceholderText(QString::fromStdString(alert.placeholder));
  // The kit's sizes, as every other view has them, so the key's field is 440 by 22.
  field->setFont(ui::Theme::shared().font(ui::FontToken{11, ui::FontWeight::Regular, ui::FontDesign::Monospaced}));
  field->setFixedSize(440, 22);
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(dialog.get());
  auto* save = buttons->addButton(ui::qi18nc("Alert button", "Save"), QDialogButtonBox::AcceptRole);
  save->setObjectName(QStringLiteral("api-key-save"));
  buttons->addButton(ui::qi18nc("Alert button", "Cancel"), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("api-key-cancel"));
  if (alert.offersRemove)
    buttons->addButton(ui::qi18nc("Alert button", "Remove Key"), QDialogButtonBox::DestructiveRole)
        ->setObjectName(QStringLiteral("api-key-remove"));
  layout->addWidget(buttons);
  // Return pressed in the field triggers Save.
  save->setDefault(true);
  field->setFocus();
  return dialog;
}

// Blocks in exec() until the dialog closes, then calls `answer` once, before returning. The click
// handler can therefore capture the locals by reference.
void APIKeyEntry::askWithQt(const Alert& alert, std::function<void(Answer)> answer) {
  auto dialog = buildDialog(alert);
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("api-key-field"));
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  // Stays Cancel when the dialog is closed without a button, as with Escape or the window's own
  // close control.
  Button chosen = Button::Cancel;
  QObject::connect(buttons, &QDialogButtonBox::clicked, dialog.get(), [&](QAbstractButton* b) {
    const QString name = b->objectName();
    chosen = name == QStringLiteral("api-key-save")     ? Button::Save
             : name == QStringLiteral("api-key-remove") ? Button::Remove
                                                        : Button::Cancel;
    // Closes the dialog for Cancel and Remove too: the result of exec() is not used, `chosen`
    // carries the decision.
    dialog->accept();
  });
  dialog->activateWindow();
  dialog->exec();
  // The dialog still exists here, only closed, so its field can be read. The text goes along
  // whichever button was chosen; `answered` uses it for Save alone.
  answer(Answer{chosen, field->text().toStdString()});
}

}  // namespace dorvu::app
