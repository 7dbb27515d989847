// Values of the dialog that takes the user's own key for the AI vendor.
#include <QDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <memory>

#include "app/api_key_entry.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

app::APIKeyEntry::Alert storedKeyAlert() {
  app::APIKeyEntry::Alert a;
  a.message = "Anthropic API Key";
  a.informative = "Current key: ••••abcd\nPaste a new key to replace it, or leave empty to keep.";
  a.offersRemove = true;
  a.placeholder = "sk-ant-api03-...";
  return a;
}

std::vector<Row> keyRows() {
  return {
      {"the vendor key dialog: a 440 by 22 field in the 11-point fixed-width font",
       [](Host&) -> std::unique_ptr<QWidget> { return app::APIKeyEntry::buildDialog(storedKeyAlert()); },
       [](QWidget* root) -> QWidget* { return named<QLineEdit>(root, "api-key-field"); }, std::nullopt,
       FontToken{11, FontWeight::Regular, FontDesign::Monospaced}, std::nullopt, QSize(440, 22)},
  };
}

const bool added = addRows(keyRows);

}  // namespace
}  // namespace dorvu::ui::values
