#pragma once

namespace dorvu::ui::render {

class Pass;
// The command palette, the status panel and the main window's sidebar with sample data, each
// also as the desktop's high contrast draws it.
void shellScenes(Pass& pass);

}  // namespace dorvu::ui::render
