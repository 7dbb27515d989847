#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "meeting_fixture.h"

using namespace dorvu;
using namespace dorvu::test;

namespace {

// Starts the child on the store and kills it with SIGKILL once `pieces` pieces have reached its
// engine. Answers how many had.
int runAndKill(const std::filesystem::path& store, int pieces) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(QUEUE_CHILD, QUEUE_CHILD, store.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[64];
  int seen = 0;
  while (seen < pieces && std::fgets(line, sizeof line, lines))
    if (std::string(line) == "piece\n") ++seen;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fclose(lines);
  EXPECT_TRUE(WIFSIGNALED(status));
  return seen;
}

TEST(QueueKillTest, AMeetingQueuedBeforeAKillIsTranscribedAfterTheNextStart) {
  TempDir dir;
  const std::vector<Line> lines = {
      {false, 0.5, "Hello there, how was your weekend at the lake?"},
      {true, 4.5, "It was great, thank you for asking."},
      {false, 20.0, "Let us look at the numbers for the second quarter now."},
      {true, 33.0, "The numbers are on the shared screen already."},
  };
  Uuid killedInWork, neverStarted;
  {
    QueueFixture f(dir / "store");
    killedInWork = f.addMeeting(lines, 40, true);
    neverStarted = f.addMeeting(lines, 40, false);
  }
  // The kill comes while the first meeting's second piece is in the engine.
  ASSERT_EQ(runAndKill(dir / "store", 2), 2);

  QueueFixture f(dir / "store");
  f.load();
  Transcript interrupted = f.stored(killedInWork);
  EXPECT_EQ(interrupted.status.kind, TranscriptStatus::Kind::Transcribing);
  EXPECT_FALSE(interrupted.pieces.empty());
  f.runQueue(f.deps());
  for (const Uuid& id : {killedInWork, neverStarted}) {
    Transcript t = f.stored(id);
    EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
    EXPECT_EQ(t.piecesDone, int64_t(t.pieces.size()));
    // No track lost: both speakers' turns are there, in time order.
    int you = 0, others = 0;
    for (const auto& p : t.paragraphs) (p.speaker == Transcript::Speaker::You ? you : others)++;
    EXPECT_GE(you, 2);
    EXPECT_GE(others, 2);
    EXPECT_TRUE(
        std::is_sorted(t.paragraphs.begin(), t.paragraphs.end(), [](auto& a, auto& b) { return a.start < b.start; }));
  }
}

}  // namespace
