// The icons of other programs as the program finds them: a desktop entry in the folders of
// XDG_DATA_DIRS whose icon exists only as an SVG file, in the icon theme (as xterm's and many
// GNOME programs' do) or named by its path. The folders are the test's own, set before Qt reads
// them. Run on a display (run-with-xvfb.sh), where Qt takes the desktop's icon theme.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ui/kit/app_icon.h"

namespace dorvu::ui {
namespace {

namespace fs = std::filesystem;

fs::path g_data;

// A red square drawn as a vector, 48 units wide.
constexpr const char* kDrawing =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
    R"(<rect width="48" height="48" fill="#ff0000"/></svg>)";

void writeData() {
  fs::create_directories(g_data / "applications");
  fs::create_directories(g_data / "icons/hicolor/scalable/apps");
  std::ofstream(g_data / "icons/hicolor/index.theme")
      << "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
         "[scalable/apps]\nSize=48\nMinSize=16\nMaxSize=512\nType=Scalable\n";
  std::ofstream(g_data / "icons/hicolor/scalable/apps/dorvu-test-drawing.svg") << kDrawing;
  std::ofstream(g_data / "sketch.svg") << kDrawing;
  std::ofstream(g_data / "applications/dorvu-test-drawing.desktop")
      << "[Desktop Entry]\nType=Application\nName=Drawing\nExec=true\nIcon=dorvu-test-drawing\n";
  std::ofstream(g_data / "applications/dorvu-test-sketch.desktop")
      << "[Desktop Entry]\nType=Application\nName=Sketch\nExec=true\nIcon=" << (g_data / "sketch.svg").string() << "\n";
}

TEST(AppIconsFromSvg, AnSvgOnlyIconDrawsAtEverySize) {
  struct Case {
    const char* what;
    std::function<std::optional<QIcon>()> find;
  };
  const Case cases[] = {
      {"from the icon theme, by desktop id", [] { return appIcon("dorvu-test-drawing.desktop"); }},
      {"from the icon theme, as the pill and the modes pages ask", [] { return iconOfApp("dorvu-test-drawing"); }},
      {"named by its path", [] { return appIcon("dorvu-test-sketch.desktop"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto icon = c.find();
    EXPECT_TRUE(icon.has_value());
    if (!icon) continue;
    for (int size : {16, 32, 64}) {
      SCOPED_TRACE(size);
      const QImage image = icon->pixmap(size).toImage();
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red));
    }
  }
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("dorvu-svg-icons-" + std::to_string(::getpid()));
  dorvu::ui::g_data = top / "share";
  dorvu::ui::writeData();
  fs::create_directories(top / "home");
  // Only the test's folders: no icon of the user's or the system's answers for it.
  ::setenv("HOME", (top / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (top / "home" / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", dorvu::ui::g_data.c_str(), 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code ec;
  fs::remove_all(top, ec);
  return status;
}
