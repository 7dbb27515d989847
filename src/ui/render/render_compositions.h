#pragma once

#include <QWidget>
#include <string_view>

#include "ui/home/locale_text.h"

namespace dorvu {
class ProjectLibrary;
class UserDefaults;
namespace meeting {
class CommitmentIndex;
}
}  // namespace dorvu

// Rows that only the pictures put together: several of the application's own controls side by
// side, with fixed sample texts. Each is one widget to lay into a scene's frame.
namespace dorvu::ui::render {

// The greeting, then the mode, language and model chips and the record disc of the Home page;
// the language chip reads the dictation language from `defaults`.
QWidget* homeHeroRow(const UserDefaults& defaults, QWidget* parent = nullptr);
// The Home page's start card: the mark at rest, the time saved today and the two start buttons.
QWidget* homeStartRow(QWidget* parent = nullptr);
// The Transcribe page's header buttons: "Transcribe a File…" (the document symbol and the title
// in the blue tint, on a light wash of it) beside the meeting button, recording or not.
QWidget* headerButtonRow(bool recording, QWidget* parent = nullptr);
// The to-do list as one column: its header over the library's projects, then one row for every
// commitment of the index in its order, open and done alike, so that a done one shows as done.
QWidget* commitmentsList(const meeting::CommitmentIndex& index, const ProjectLibrary& library, InterfaceLocale locale,
                         QWidget* parent = nullptr);
// The model picker's rule in the Danish picture: only the Danish model counts as on this computer.
bool danishModelOnly(std::string_view modelId);

}  // namespace dorvu::ui::render
