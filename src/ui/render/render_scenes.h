#pragma once

#include <QSize>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/tokens.h"
#include "ui/render/render_snapshot.h"

class QWidget;

// The scenes of the render command: each puts the run's world into a state, builds one of the
// application's real views over it and hands it to the pass, which writes the picture
// "<stem><light|dark>.png". The scenes run in a fixed order; later scenes see what earlier ones
// left in the stores and settings, as the user's own program would.
namespace dorvu::ui::render {

struct RenderWorld;

// One picture of a run as it came out.
struct Picture {
  std::string file;  // name in the output folder
  QSize size;        // in points, as the scene framed it
  bool written = false;
  bool blank = false;
  // The texts the picture shows: of its visible labels, buttons, fields' placeholders and
  // tooltips, and their accessible names and descriptions.
  std::vector<std::string> texts;
};

class Pass {
 public:
  Pass(RenderWorld& world, Appearance appearance, std::filesystem::path folder, SnapshotOptions base,
       std::vector<Picture>& pictures);

  RenderWorld& world;
  const Appearance appearance;
  // "light" or "dark", the last word of every file name of the pass.
  const std::string word;

  // Looks at each view just before it is drawn, with the picture's file name (a test's walk of
  // the shown texts); none in a run of the command.
  std::function<void(const Pass&, const std::string& file, const QWidget& shown)> inspect;

  // Draws the view at `size` (zero parts: the view's own) into "<stem><word>.png".
  void shoot(const std::string& stem, QWidget& view, QSize size, std::function<void(QWidget&)> prepare = {});

 private:
  std::filesystem::path m_folder;
  SnapshotOptions m_base;
  std::vector<Picture>& m_pictures;
};

struct Scene {
  std::string stem;  // of the first picture the scene writes
  std::function<void(Pass&)> draw;
};

// Every scene, in the order a pass runs them.
const std::vector<Scene>& sceneIndex();

}  // namespace dorvu::ui::render
