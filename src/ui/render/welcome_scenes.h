#pragma once

// The welcome guide's steps for the render command, each drawn from fixed values.
namespace dorvu::ui::render {

class Pass;
void welcomeScenes(Pass& pass);

}  // namespace dorvu::ui::render
