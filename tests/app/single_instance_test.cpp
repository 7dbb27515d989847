/*
 * Exercises the hand-over from a later start of the program to the running one over a Unix socket,
 * and the texts of the desktop entry. The socket tests keep a first claim alive on a temporary
 * folder while a second claim or a raw client talks to its instance.sock. Results come back
 * through the claim's value, the `handed` flag, an Inbox filled by the callback, or the answer
 * line read from the socket. The desktop entry tests compare generated text first and then install
 * into temporary folders.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/desktop_entry.h"
#include "app/single_instance.h"
#include "support/temp_dir.h"

using namespace dorvu::app;
using dorvu::test::TempDir;

namespace {

// The tests block in waitFor without running an event loop, so messages have to arrive from
// another thread; the lock guards the list between the two.
struct Inbox {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> messages;
  void add(std::vector<std::string> m) {
    std::lock_guard g(lock);
    messages.push_back(std::move(m));
    cv.notify_all();
  }
  // `n` counts messages since the Inbox was made, not new ones: after one hand-over, the next is
  // waited for with 2. The predicate also sees messages that came before the wait began.
  bool waitFor(size_t n) {
    std::unique_lock g(lock);
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return messages.size() >= n; });
  }
};

// Sends without reading the answer. MSG_NOSIGNAL matters when the listener closes early on a
// message it refuses: send then fails and ends the loop, where SIGPIPE would end the whole test
// program.
void sendRaw(const std::filesystem::path& socket, const std::string& bytes) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

// A raw client: connects, sends `bytes`, and returns the answer line (empty when none came).
int connectRaw(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning int
  // cannot do. The caller closes the descriptor.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Reads byte by byte up to the newline, which is left out of the result, or until the connection
// ends.
std::string askRaw(const std::filesystem::path& socket, const std::string& bytes) {
  const int fd = connectRaw(socket);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += size_t(n);
  }
  std::string answer;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  ::close(fd);
  return answer;
}

}  // namespace

// What the running copy refuses it says, and the later start reports at once: a message past the
// limit is not even sent, a malformed one is answered with its reason.
TEST(SingleInstanceTest, RefusedHandOversSayWhy) {
  TempDir dir;
  bool handed = false;
  auto primary = SingleInstance::claim(dir / "run", {}, {}, handed);
  // A claim ends in one of three ways: a true value for the running copy, a false value with
  // `handed` set once the arguments were passed on, or an error.
  ASSERT_TRUE(primary && *primary);
  // With a limit of 64 KiB this is 655 texts of 100 bytes, 65,500 in all and still under 65,536;
  // the two quotes around each add 1,310 and take the encoded list over it.
  const std::vector<std::string> many(SingleInstance::kMaxMessageBytes / 100, std::string(100, 'f'));
  auto refused = SingleInstance::claim(dir / "run", many, {}, handed);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(handed);
  EXPECT_TRUE(refused.error().is(InstanceError::CannotHandOver));
  EXPECT_NE(refused.error().message.find("cannot take this many files at once"), std::string::npos)
      << refused.error().message;
  const auto socket = dir / "run" / "instance.sock";
  EXPECT_EQ(askRaw(socket, "{\"not\":\"a list\"}\n"), "refused: the message is not a list of texts");
  // No newline is sent, so the refusal has to come from the length alone and not from a finished
  // line.
  EXPECT_EQ(askRaw(socket, std::string(SingleInstance::kMaxMessageBytes + 10, '[')),
            "refused: the message is longer than 64 KiB");
  EXPECT_EQ(askRaw(socket, "[\"a\"]\n"), "ok");
}

// A connection that sends nothing (or a byte now and then) holds up no other start: the
// hand-over is taken while it is still open, and it is closed once its time is up.
TEST(SingleInstanceTest, ASlowConnectionDoesNotHoldUpTheNextStart) {
  TempDir dir;
  Inbox inbox;
  bool handed = false;
  auto primary = SingleInstance::claim(
      dir / "run", {}, [&](auto m) { inbox.add(std::move(m)); }, handed);
  ASSERT_TRUE(primary && *primary);
  const int slow = connectRaw(dir / "run" / "instance.sock");
  ASSERT_EQ(::send(slow, "[", 1, MSG_NOSIGNAL), 1);
  auto second = SingleInstance::claim(dir / "run", {"x"}, {}, handed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(handed);
  ASSERT_TRUE(inbox.waitFor(1));
  // poll would also report a closed connection, so 0 with no waiting time means neither an answer
  // nor a close has come yet.
  pollfd p{slow, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the slow connection was served first and closed";
  // Its time runs out: the answer says so and the connection ends.
  std::string answer;
  char c;
  while (::recv(slow, &c, 1, 0) == 1 && c != '\n') answer += c;
  EXPECT_EQ(answer, "refused: the message did not arrive in time");
  ::close(slow);
}

TEST(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheRunningOne) {
  TempDir dir;
  Inbox inbox;
  // Starts as true so that the check below shows a first claim resetting it.
  bool handed = true;
  auto primary = SingleInstance::claim(
      dir / "run", {}, [&](auto m) { inbox.add(std::move(m)); }, handed);
  ASSERT_TRUE(primary);
  ASSERT_TRUE(*primary);
  EXPECT_FALSE(handed);
  EXPECT_EQ(std::filesystem::status(dir / "run").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const std::vector<std::string> args{"dorvu://transcript/3F2504E0-4F89-41D3-9A0C-0305E82C3301", "/tmp/a b.wav", "ä"};
  auto second = SingleInstance::claim(dir / "run", args, {}, handed);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(handed);
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(inbox.messages[0], args);

  // Malformed and oversized messages are dropped; the listener goes on serving.
  sendRaw(dir / "run" / "instance.sock", "{\"not\":\"a list\"}\n");
  sendRaw(dir / "run" / "instance.sock", "[\"" + std::string(SingleInstance::kMaxMessageBytes + 10, 'x') + "\"]\n");
  auto third = SingleInstance::claim(dir / "run", {}, {}, handed);
  ASSERT_TRUE(third);
  EXPECT_TRUE(handed);
  ASSERT_TRUE(inbox.waitFor(2));
  // One message from the second start and one from the third; either raw message, if let through,
  // would have made it more.
  EXPECT_EQ(inbox.messages.size(), 2u);
  EXPECT_TRUE(inbox.messages[1].empty()) << "a bare second start reopens the first";
}

TEST(SingleInstanceTest, AnEndedRunLeavesNothingThatBlocksTheNext) {
  TempDir dir;
  bool handed = false;
  {
    auto first = SingleInstance::claim(dir / "run", {}, {}, handed);
    ASSERT_TRUE(first && *first);
  }
  // A socket file left by a crashed run.
  std::ofstream(dir / "run" / "instance.sock") << "stale";
  // Nobody listens behind the plain file, so this start must take the folder over; an argument is
  // given to show that it is not handed to anyone.
  auto next = SingleInstance::claim(dir / "run", {"x"}, {}, handed);
  ASSERT_TRUE(next);
  EXPECT_TRUE(*next);
  EXPECT_FALSE(handed);
}

// A run with folders of its own (DORVU_ROOT) is its own instance, apart from the user's.
TEST(SingleInstanceTest, ARunWithItsOwnFoldersIsAnInstanceOfItsOwn) {
  const char* saved = std::getenv("DORVU_ROOT");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string before = saved ? saved : "";
  ::setenv("DORVU_ROOT", "/tmp/some-root", 1);
  EXPECT_EQ(SingleInstance::defaultFolder(), std::filesystem::path("/tmp/some-root/runtime"));
  ::unsetenv("DORVU_ROOT");
  EXPECT_NE(SingleInstance::defaultFolder(), std::filesystem::path("/tmp/some-root/runtime"));
  if (saved) ::setenv("DORVU_ROOT", before.c_str(), 1);
}

TEST(SingleInstanceTest, MessagesDecodeOnlyAsListsOfTexts) {
  // The newline is the delicate text here, since a newline also ends a message on the socket.
  EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({"a", "", "\n"})), (std::vector<std::string>{"a", "", "\n"}));
  EXPECT_FALSE(SingleInstance::decode("[1]"));
  EXPECT_FALSE(SingleInstance::decode("\"a\""));
  EXPECT_FALSE(SingleInstance::decode("[\"a\""));
}

TEST(DesktopEntryTest, ExecQuotesEveryPathIntoOneArgument) {
  struct Case {
    std::string program, exec;
  };
  // Two layers of escaping add up. Quoting puts a backslash before a dollar sign, backquote, quote
  // or backslash, and the desktop file's string rule then doubles each backslash, so one backslash
  // in a path becomes four. A percent sign is doubled, or %u would be read as a field code.
  const std::vector<Case> cases = {
      {"/usr/bin/dorvu", "\"/usr/bin/dorvu\""},
      {"/opt/My Apps/dorvu", "\"/opt/My Apps/dorvu\""},
      {"/x/$HOME`id`/dorvu", "\"/x/\\\\$HOME\\\\`id\\\\`/dorvu\""},
      {"/x/100%u/dorvu", "\"/x/100%%u/dorvu\""},
      {"/x/a\"b/dorvu", "\"/x/a\\\\\"b/dorvu\""},
      {"/x/a\\b", "\"/x/a\\\\\\\\b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execArgument(c.program), c.exec) << c.program;
  const std::string text = DesktopEntry::contents("/usr/bin/dorvu");
  // %U stands outside the quotes so that the launcher replaces it with the links or files to open.
  EXPECT_NE(text.find("Exec=\"/usr/bin/dorvu\" %U\n"), std::string::npos);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/dorvu;"), std::string::npos);
}

TEST(DesktopEntryTest, SchemeHandlerIsAddedOnceAndOtherChoicesKept) {
  struct Case {
    const char* what;
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"empty", "", "[Default Applications]\nx-scheme-handler/dorvu=dorvu.desktop\n"},
      {"other sections kept", "[Added Associations]\naudio/wav=vlc.desktop\n",
       "[Added Associations]\naudio/wav=vlc.desktop\n\n[Default Applications]\nx-scheme-handler/dorvu=dorvu.desktop\n"},
      {"into the existing section", "[Default Applications]\ntext/html=firefox.desktop\n",
       "[Default Applications]\nx-scheme-handler/dorvu=dorvu.desktop\ntext/html=firefox.desktop\n"},
      {"the user's own choice stays", "[Default Applications]\nx-scheme-handler/dorvu=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/dorvu=other.desktop\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopEntry::withSchemeHandler(c.before), c.after) << c.what;
    // Run on its own output the function must change nothing, or each install would add another
    // line.
    EXPECT_EQ(DesktopEntry::withSchemeHandler(c.after), c.after) << c.what << " (again)";
  }
  TempDir dir;
  ASSERT_TRUE(DesktopEntry::install("/usr/bin/dorvu", dir / "data", dir / "config"));
  const auto written = std::filesystem::last_write_time(dir / "data" / "applications" / "dorvu.desktop");
  ASSERT_TRUE(DesktopEntry::install("/usr/bin/dorvu", dir / "data", dir / "config"));
  EXPECT_EQ(std::filesystem::last_write_time(dir / "data" / "applications" / "dorvu.desktop"), written)
      << "an unchanged entry is not rewritten";
}
