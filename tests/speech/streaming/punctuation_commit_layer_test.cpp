/*
 * Drives the layer that splits streamed text into a committed part and a ghost that may still
 * change. A sentence mark, an end of utterance, a manual commit or a quiet period moves text from
 * the ghost to the committed part, and each update names its reason. Updates come back from the
 * call and through a callback; the quiet-period commit arrives only through the callback, on
 * another thread, so the recorder locks its list.
 */
#include "speech/streaming/punctuation_commit_layer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvexa::streaming {
namespace {

using namespace std::chrono_literals;

// Collects the updates the layer reports, and waits for a given count.
struct Recorder {
  // Guards `updates`. Tests in which the timer can fire hold it while they read the list directly.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CommitLayerUpdate> updates;

  PunctuationCommitLayer::UpdateCallback callback() {
    return [this](const CommitLayerUpdate& u) {
      std::lock_guard lock(mutex);
      updates.push_back(u);
      changed.notify_all();
    };
  }
  // The count is tested before the first wait, so an update that came earlier is not missed. Gives
  // false when the limit passes. The lock is released on return, so callers take it again to read.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return updates.size() >= count; });
  }
  // Takes the lock itself, so it must not be called while the caller holds `mutex`.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return updates.size();
  }
};

TEST(PunctuationCommitLayerTest, PartialTextCommitsUpToItsLastMark) {
  struct Case {
    std::string partial, committed, ghost, total, mark;
  };
  // White space after the mark goes to the committed part unchanged; where there is none, one
  // space is added. So "3.5" splits into "3. " and "5", and the total text gains a space the input
  // did not have.
  const std::vector<Case> cases{
      {"Hello world. How are", "Hello world. ", "How are", "Hello world. How are", "."},
      {"One. Two. Thr", "One. Two. ", "Thr", "One. Two. Thr", "."},
      {"Hello world.", "Hello world. ", "", "Hello world. ", "."},
      {"Hi!  there", "Hi!  ", "there", "Hi!  there", "!"},
      {"3.5", "3. ", "5", "3. 5", "."},
      {"Really?\tyes", "Really?\t", "yes", "Really?\tyes", "?"},
      // A full stop carrying a combining sign is not the mark; the plain one before it is.
      {"A. b.\xCC\x81 c", "A. ", "b.\xCC\x81 c", "A. b.\xCC\x81 c", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partial);
    // A period of 60 s cannot run out during the test, so each recorded update comes from a direct
    // call.
    PunctuationCommitLayer layer(60.0);
    Recorder seen;
    layer.setUpdateCallback(seen.callback());
    const CommitLayerUpdate u = layer.processPartialText(c.partial);
    EXPECT_EQ(u.committedText, c.committed);
    EXPECT_EQ(u.ghostText, c.ghost);
    EXPECT_EQ(u.totalText, c.total);
    ASSERT_TRUE(u.lastCommitReason);
    EXPECT_EQ(*u.lastCommitReason, CommitReason::punctuation(c.mark));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.updates[0].totalText, c.total);
  }
}

TEST(PunctuationCommitLayerTest, EndOfUtteranceAndManualCommitJoinWithOneSpace) {
  PunctuationCommitLayer layer(60.0);
  layer.processPartialText("Hello");
  // Without a mark the ghost is committed as it stands, with no space after it; the joining space
  // appears once more text follows.
  CommitLayerUpdate u = layer.processEOU();
  EXPECT_EQ(u.committedText, "Hello");
  EXPECT_EQ(u.ghostText, "");
  EXPECT_EQ(*u.lastCommitReason, CommitReason::endOfUtterance());

  u = layer.processPartialText("world");
  EXPECT_EQ(u.totalText, "Hello world");
  // The reason belongs to this update alone: an earlier commit does not show in one that commits
  // nothing.
  EXPECT_FALSE(u.lastCommitReason);
  u = layer.processEOU();
  EXPECT_EQ(u.committedText, "Hello world");

  // Nothing to commit still reports, with the reason and the text unchanged.
  u = layer.processEOU();
  EXPECT_EQ(u.committedText, "Hello world");
  EXPECT_EQ(*u.lastCommitReason, CommitReason::endOfUtterance());
  u = layer.manualCommit();
  EXPECT_EQ(*u.lastCommitReason, CommitReason::manualCommit());

  // A sentence after a commit does not run into it.
  u = layer.processPartialText("Again. And");
  EXPECT_EQ(u.committedText, "Hello world Again. ");
  EXPECT_EQ(u.ghostText, "And");
  // The committed text already ends in a space after "Again.", so "And" is joined without a second
  // one.
  u = layer.manualCommit();
  EXPECT_EQ(u.committedText, "Hello world Again. And");
}

TEST(PunctuationCommitLayerTest, QuietPeriodCommitsTheGhost) {
  PunctuationCommitLayer layer(0.05);
  Recorder seen;
  layer.setUpdateCallback(seen.callback());
  layer.processPartialText("hello");
  // The first update is the partial itself and the second the timer's. The 5 s are only an upper
  // limit; the wait ends as soon as the commit arrives.
  ASSERT_TRUE(seen.waitFor(2, 5s));
  std::lock_guard lock(seen.mutex);
  const CommitLayerUpdate& timed = seen.updates[1];
  EXPECT_EQ(timed.committedText, "hello");
  EXPECT_EQ(timed.ghostText, "");
  EXPECT_EQ(timed.totalText, "hello");
  EXPECT_EQ(*timed.lastCommitReason, CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayerTest, TimerIsVoidedByLaterCallsAndOffWhenAsked) {
  {
    // The last argument turns the timer off. After four times the period the ghost is still held,
    // and the end of utterance commits it.
    PunctuationCommitLayer layer(0.05, {".", "!", "?"}, false);
    Recorder seen;
    layer.setUpdateCallback(seen.callback());
    layer.processPartialText("hello");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(layer.processEOU().committedText, "hello");
  }
  {
    // Each partial without a mark restarts the full period; the commit has the latest ghost.
    PunctuationCommitLayer layer(0.3);
    Recorder seen;
    layer.setUpdateCallback(seen.callback());
    layer.processPartialText("he");
    std::this_thread::sleep_for(150ms);
    layer.processPartialText("hel");
    std::this_thread::sleep_for(150ms);
    layer.processPartialText("hello");
    // The partials come at about 0, 150 and 300 ms. A period counted from the first one would end
    // at about 300 ms, so a fourth update here would mean it was not restarted.
    EXPECT_EQ(seen.size(), 3u);
    ASSERT_TRUE(seen.waitFor(4, 5s));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.updates[3].committedText, "hello");
  }
  {
    // A reset within the period cancels the pending commit.
    PunctuationCommitLayer layer(0.05);
    Recorder seen;
    layer.setUpdateCallback(seen.callback());
    layer.processPartialText("hello");
    layer.reset();
    std::this_thread::sleep_for(200ms);
    // One update for the partial and one for the reset itself; a third would be the cancelled
    // timer's commit.
    ASSERT_EQ(seen.size(), 2u);
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.updates[1].totalText, "");
    EXPECT_FALSE(seen.updates[1].lastCommitReason);
  }
  {
    // An empty partial clears the ghost; its timer then finds nothing to commit.
    PunctuationCommitLayer layer(0.05);
    Recorder seen;
    layer.setUpdateCallback(seen.callback());
    layer.processPartialText("hello");
    const auto u = layer.processPartialText("");
    EXPECT_EQ(u.ghostText, "");
    std::this_thread::sleep_for(200ms);
    // Only the two partials have reported. A timer with an empty ghost stays silent, whereas an
    // end of utterance with nothing to commit still reports.
    EXPECT_EQ(seen.size(), 2u);
  }
}

}  // namespace
}  // namespace sonvexa::streaming
