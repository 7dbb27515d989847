// Electron programs told by their process's files, over a /proc of the test's making and the real
// one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/focus/electron_apps.h"
#include "support/temp_dir.h"

namespace dorvu::focus {
namespace {

namespace fs = std::filesystem;

// A /proc with the files the check reads, and the programs' folders they point into.
struct FakeProc {
  test::TempDir dir;
  fs::path proc() const { return dir / "proc"; }

  // A program's folder holding its executable and the given files (paths inside the folder).
  fs::path program(const std::string& name, const std::vector<std::string>& files) {
    const fs::path folder = dir / "opt" / name;
    fs::create_directories(folder);
    std::ofstream(folder / name) << "#!/bin/sh\n";
    for (const auto& f : files) {
      fs::create_directories((folder / f).parent_path());
      std::ofstream(folder / f) << "{}";
    }
    return folder / name;
  }
  // The command's name holds blanks and parentheses, as a program may set it.
  void process(int pid, uint64_t started, const fs::path& exe, const std::string& maps = "") {
    const fs::path p = proc() / std::to_string(pid);
    fs::create_directories(p);
    std::ofstream(p / "stat") << pid << " (my (odd) app) S 1 " << pid << ' ' << pid
                              << " 0 -1 4194560 100 0 0 0 1 1 0 0 20 0 1 0 " << started << " 1000 10\n";
    std::error_code ec;
    fs::remove(p / "exe", ec);
    fs::create_symlink(exe, p / "exe");
    std::ofstream(p / "maps") << maps;
  }
};

std::string mapsLine(const std::string& path) {
  return "7f0000000000-7f0000001000 r--p 00000000 08:01 1234                       " + path + "\n";
}

TEST(ElectronAppsTest, ElectronIsToldByItsResourcesOrWhatItMaps) {
  FakeProc fake;
  const std::string ordinaryMaps = mapsLine("/usr/lib/chromium/chromium") +
                                   mapsLine("/usr/lib/chromium/resources.pak") +
                                   mapsLine("/usr/lib/x86_64-linux-gnu/libc.so.6");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string maps;
    bool electron;
  };
  const Case cases[] = {
      {"packed app beside the executable", {"resources/app.asar"}, ordinaryMaps, true},
      {"Electron's own default app", {"resources/default_app.asar"}, "", true},
      {"unpacked app beside the executable", {"resources/app/package.json"}, "", true},
      {"an app.asar mapped from elsewhere", {}, ordinaryMaps + mapsLine("/usr/lib/signal/resources/app.asar"), true},
      {"Node's shared library mapped", {}, ordinaryMaps + mapsLine("/usr/lib/x86_64-linux-gnu/libnode.so.109"), true},
      {"a browser with resources of its own", {"resources/locales/en-US.pak"}, ordinaryMaps, false},
      {"an app.asar replaced since it was mapped", {}, mapsLine("/opt/chat/resources/app.asar (deleted)"), true},
      {"a file only named like one", {}, mapsLine("/tmp/app.asar.old"), false},
  };
  ElectronApps apps(fake.proc());
  int pid = 100;
  for (const auto& c : cases) {
    ++pid;
    fake.process(pid, 5000, fake.program("prog" + std::to_string(pid), c.files), c.maps);
    EXPECT_EQ(apps.isElectron(pid), c.electron) << c.name;
  }
  EXPECT_EQ(apps.kept(), std::size(cases));
}

// The answer is kept for the process; the same pid taken by a later process is looked at anew.
// A process that cannot be read is no Electron and is not remembered.
TEST(ElectronAppsTest, AnAnswerIsKeptForItsProcessOnly) {
  FakeProc fake;
  ElectronApps apps(fake.proc());
  const fs::path chat = fake.program("chat", {"resources/app.asar"});
  fake.process(42, 777, chat);
  ASSERT_TRUE(apps.isElectron(42));
  fs::remove(chat.parent_path() / "resources" / "app.asar");
  EXPECT_TRUE(apps.isElectron(42)) << "looked at the files again for the same process";
  fake.process(42, 778, chat);
  EXPECT_FALSE(apps.isElectron(42)) << "a new process under the same pid kept the old answer";

  EXPECT_FALSE(apps.isElectron(43));
  EXPECT_FALSE(apps.isElectron(0));
  EXPECT_EQ(apps.kept(), 2u);
}

// The maps are read only so far: a mapping past the bound is not seen.
TEST(ElectronAppsTest, TheMapsAreReadOnlyUpToTheirBound) {
  FakeProc fake;
  ElectronApps apps(fake.proc());
  std::string maps;
  while (maps.size() < ElectronApps::kMapsBytes) maps += mapsLine("/usr/lib/x86_64-linux-gnu/libc.so.6");
  fake.process(50, 1, fake.program("late", {}), maps + mapsLine("/usr/lib/libnode.so.109"));
  EXPECT_FALSE(apps.isElectron(50));
  fake.process(51, 1, fake.program("early", {}), mapsLine("/usr/lib/libnode.so.109") + maps);
  EXPECT_TRUE(apps.isElectron(51));
}

// The real /proc: this test program is no Electron, and its answer is kept.
TEST(ElectronAppsTest, TheRealProcessTableIsRead) {
  ElectronApps apps;
  EXPECT_FALSE(apps.isElectron(int(::getpid())));
  EXPECT_EQ(apps.kept(), 1u);
}

}  // namespace
}  // namespace dorvu::focus
