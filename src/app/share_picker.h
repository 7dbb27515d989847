#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dorvu::app {

// What a text can be shared with here. The desktop has no share sheet, so the picker offers the
// clipboard and a new mail through the desktop's mail program (xdg-email).
struct ShareChoice {
  std::string title;
  std::function<void()> run;
};
std::vector<ShareChoice> shareChoices(const std::string& text);

// The program and arguments that open a new mail with the text as its body; no shell is involved,
// so nothing in the text is ever read as a command.
std::vector<std::string> mailCommand(const std::string& text);

// Shows the choices in a small menu at the pointer, over the application's active window; with
// no active window nothing is shown. Returns at once. Main thread only.
void showSharePicker(const std::string& text);

}  // namespace dorvu::app
