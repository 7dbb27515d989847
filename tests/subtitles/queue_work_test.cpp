// The wizard's view of the transcription queue: changes passed on, and the queue's own callback
// given back, also when the queue has gone first (as it does when the program quits).
#include <gtest/gtest.h>

#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/queue_work.h"
#include "support/temp_dir.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::subtitles {
namespace {

TEST(QueueWorkTest, PassesChangesOnAndOutlivesItsQueueSafely) {
  test::TempDir dir;
  SerialQueue main("test.main");
  TranscriptStore store(
      TranscriptStore::Deps{main, dir.path() / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                            DorvuLogger::shared()},
      false);
  main.sync([&] {
    auto queue = std::make_unique<transcripts::TranscriptionQueue>(main, store);
    int before = 0;
    queue->onChange = [&before] { ++before; };
    {
      QueueWork work(*queue, store, [] { return std::string("kb-medium"); });
      int seen = 0;
      work.addObserver([&seen] { ++seen; });
      queue->onChange();
      EXPECT_EQ(seen, 1);
      EXPECT_EQ(before, 1) << "the callback set before the work is still called";
    }
    queue->onChange();
    EXPECT_EQ(before, 2) << "the queue's own callback is back once the work is gone";

    // At quit the queue goes before the page's work: the work must not write into it.
    auto work = std::make_unique<QueueWork>(*queue, store, [] { return std::string("kb-medium"); });
    std::weak_ptr<bool> lifetime = queue->lifetime();
    EXPECT_TRUE(isAlive(lifetime));
    queue.reset();
    EXPECT_FALSE(isAlive(lifetime));
    work.reset();  // AddressSanitizer reports a write into the freed queue here otherwise
  });
}

}  // namespace
}  // namespace dorvu::subtitles
