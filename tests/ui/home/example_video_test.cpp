// The example film's copy into the data folder, with a small file standing in for the film.
#include "ui/examples/example_video.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/user_defaults.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "subtitles/setting_keys.h"

namespace dorvu::ui {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  std::vector<std::string> lines;
  LogSink log = [this](LogLevel, const std::string& line) { lines.push_back(line); };
  fs::path film = dir / "program" / "share" / "dorvu" / "Examples" / "example-video.mp4";
  fs::path data = dir / "data";
  Fixture() {
    fs::create_directories(film.parent_path());
    std::ofstream(film, std::ios::binary) << "film bytes";
  }
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(data / "Examples")) names.push_back(f.path().filename().string());
    return names;
  }
};

TEST(ExampleVideoTest, MissingFilmDoesNothing) {
  Fixture f;
  EXPECT_EQ(ExampleVideo::bundledFilm(f.dir / "elsewhere" / "bin"), std::nullopt);
  EXPECT_EQ(ExampleVideo::prepare(std::nullopt, f.data, f.defaults, f.log), std::nullopt);
  EXPECT_FALSE(f.defaults.contains(settings::kExampleVideoTried));
  EXPECT_TRUE(f.lines.empty());
  EXPECT_FALSE(fs::exists(f.data / "Examples"));
}

TEST(ExampleVideoTest, CopiesOnceReusesAnIntactCopyAndReplacesAnotherSize) {
  Fixture f;
  const auto found = ExampleVideo::bundledFilm(f.dir / "program" / "bin");
  ASSERT_EQ(found, f.film);
  const auto copy = ExampleVideo::prepare(found, f.data, f.defaults, f.log);
  ASSERT_EQ(copy, f.data / "Examples" / "Dorvu example video.mp4");
  EXPECT_EQ(f.folder(), (std::vector<std::string>{"Dorvu example video.mp4"}));  // no temporary left
  EXPECT_TRUE(f.defaults.get(settings::kExampleVideoTried));
  std::ifstream in(*copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "film bytes");

  // An intact copy is reused: not written again.
  const auto written = fs::last_write_time(*copy);
  fs::last_write_time(*copy, written - std::chrono::hours(1));
  EXPECT_EQ(ExampleVideo::prepare(found, f.data, f.defaults, f.log), copy);
  EXPECT_EQ(fs::last_write_time(*copy), written - std::chrono::hours(1));

  // A copy of another size is replaced by the film.
  std::ofstream(*copy, std::ios::binary) << "cut";
  EXPECT_EQ(ExampleVideo::prepare(found, f.data, f.defaults, f.log), copy);
  std::ifstream again(*copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "film bytes");
  EXPECT_EQ(f.folder().size(), 1u);
  EXPECT_TRUE(f.lines.empty());
}

TEST(ExampleVideoTest, AFileWhereTheFolderShouldBeIsReportedAndChangesNothing) {
  Fixture f;
  fs::create_directories(f.data);
  std::ofstream(f.data / "Examples") << "not a folder";
  EXPECT_EQ(ExampleVideo::prepare(f.film, f.data, f.defaults, f.log), std::nullopt);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0].rfind("ExampleVideo: could not copy the example film: ", 0), 0u);
  EXPECT_FALSE(f.defaults.contains(settings::kExampleVideoTried));
}

// A copy that fails says why in its warning, not what the clean-up after it answered.
TEST(ExampleVideoTest, ACopyTheDiskHasNoRoomForIsReportedWithItsOwnReason) {
  Fixture f;
  test::SmallDisk disk{64 * 1024};
  DORVU_NEEDS_SMALL_DISK(disk);
  std::ofstream(f.film, std::ios::binary) << std::string(256 * 1024, 'f');
  EXPECT_EQ(ExampleVideo::prepare(f.film, disk.path(), f.defaults, f.log), std::nullopt);
  ASSERT_EQ(f.lines.size(), 1u);
  // The kernel's answer to a copy into a full memory disk is ENOSPC or EIO, by the copy's path.
  const std::string prefix = "ExampleVideo: could not copy the example film: ";
  EXPECT_TRUE(f.lines[0] == prefix + std::strerror(ENOSPC) || f.lines[0] == prefix + std::strerror(EIO)) << f.lines[0];
  EXPECT_TRUE(fs::is_empty(disk / "Examples")) << "no half-written copy is left";
}

}  // namespace
}  // namespace dorvu::ui
