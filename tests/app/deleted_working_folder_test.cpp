// The program started from a working folder that was deleted under its shell: it hands on what
// it can, says what it could not, and starts; it never aborts on the folder it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/single_instance.h"
#include "run_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dorvu::test::TempDir;

// The shell goes into the folder and removes it, then becomes the program: the program's
// working folder is gone before its first instruction.
const char* kFromDeletedFolder = "cd \"$0\" && rmdir \"$0\" && exec \"$@\"";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Inbox {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> messages;
  void add(std::vector<std::string> m) {
    std::lock_guard g(lock);
    messages.push_back(std::move(m));
    cv.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock g(lock);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return messages.size() >= n; });
  }
};

class DeletedWorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(gone); }

  const std::string link = "dorvu://transcript/3F2504E0-4F89-41D3-9A0C-0305E82C3301";

  TempDir dir;
  fs::path root = dir / "root";
  fs::path gone = dir / "gone";
};

// A later start hands the running copy its absolute items and leaves the relative one out,
// saying so, instead of resolving it against a folder that is not there (or the copy's own).
TEST_F(DeletedWorkingFolder, ALaterStartHandsOnItsAbsoluteItemsAndNamesTheRest) {
  Inbox inbox;
  bool handed = true;
  auto running = dorvu::app::SingleInstance::claim(
      root / "runtime", {}, [&](auto m) { inbox.add(std::move(m)); }, handed);
  ASSERT_TRUE(running && *running);

  const std::string absolute = (dir / "a.wav").string();
  std::vector<std::string> args{"-c", kFromDeletedFolder, gone.string(), DORVU_BINARY, "talk.wav", absolute, link};
  const auto run =
      dorvu::test::runProgram("/bin/sh", args, {{"DORVU_ROOT", root.string()}, {"DISPLAY", ""}}, dir.path());
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "the working folder cannot be read, so these relative paths were not opened: talk.wav"))
      << run.err;
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(inbox.messages[0], (std::vector<std::string>{absolute, link}));
}

// A first start runs: it finishes its launch, opens the link it was given, and quits on the
// desktop's signal with status 0.
TEST_F(DeletedWorkingFolder, AFirstStartLaunchesAndQuitsCleanly) {
  std::vector<std::string> argv{"/bin/sh", "-c", kFromDeletedFolder, gone.string(), DORVU_BINARY, "talk.wav", link};
  std::vector<std::string> env{"DORVU_ROOT=" + root.string(), "DISPLAY=", "WAYLAND_DISPLAY=", "DORVU_TEST_HOST="};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    if (key != "DORVU_ROOT=" && key != "DISPLAY=" && key != "WAYLAND_DISPLAY=" && key != "DORVU_TEST_HOST=")
      env.push_back(entry);
  }
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  const fs::path errFile = dir / "run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The launch ends with the handed items opened: wait for that line, or for the program's end.
  const fs::path logFile = root / "state" / "Logs" / "dorvu.log";
  int status = -1;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!contains(slurp(logFile), "AppDelegate: opening") && std::chrono::steady_clock::now() < deadline) {
    int w = 0;
    if (::waitpid(pid, &w, WNOHANG) == pid) {
      ended = true;
      status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    int w = 0;
    ::waitpid(pid, &w, 0);
    status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
  }
  const std::string log = slurp(logFile), err = slurp(errFile);
  EXPECT_FALSE(ended) << "the program ended by itself with status " << status << "\n" << err;
  EXPECT_EQ(status, 0) << err << log;
  EXPECT_TRUE(contains(err, "these relative paths were not opened: talk.wav")) << err;
  // The link alone: the relative name was never guessed into a path (nor refused as one).
  EXPECT_TRUE(contains(log, "AppDelegate: opening 1 transcript link(s) and 0 file(s)\n")) << log;
  EXPECT_TRUE(contains(log, "Dorvu: quit")) << log;
}

}  // namespace
