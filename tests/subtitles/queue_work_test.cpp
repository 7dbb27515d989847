// The wizard's view of the transcription queue: changes passed on, and the queue's own callback
// given back, also when the queue has gone first (as it does when the program quits).
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engines/model_offer.h"

#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/flow_fakes.h"
#include "subtitles/queue_work.h"
#include "support/temp_dir.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::subtitles {
namespace {

TEST(QueueWorkTest, PassesChangesOnAndOutlivesItsQueueSafely) {
  dorvu::test::TempDir dir;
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

// The wizard's film goes through the Transcribe page's intake: a language without a speech model
// offers its download, and the film waits in the queue under the model that is coming.
TEST(QueueWorkTest, AFilmTakesTheIntakeOfTheTranscribePage) {
  dorvu::test::TempDir dir;
  SerialQueue main("test.main");
  TranscriptStore store(
      TranscriptStore::Deps{main, dir.path() / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                            DorvuLogger::shared()},
      false);
  const auto film = dir.path() / "talk.mp4";
  std::ofstream(film) << "a film";
  struct Case {
    const char* what;
    std::string language;
    bool answer;    // to the download question
    bool underWay;  // the model is being downloaded already
    std::vector<std::string> asked;
    std::vector<std::string> fetched;
    std::optional<std::string> queuedModel;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"Norwegian, download accepted", "no", true, false, {"no nb-small"}, {"nb-small"}, "nb-small", std::nullopt},
      {"Norwegian, download declined", "no", false, false, {"no nb-small"}, {}, std::nullopt, std::nullopt},
      {"Norwegian, coming already: not asked again", "no", false, true, {}, {"nb-small"}, "nb-small", std::nullopt},
      {"Swedish is installed", "sv", false, false, {}, {}, "kb-medium", std::nullopt},
      {"no model at all for the language",
       "fi",
       true,
       false,
       {},
       {},
       std::nullopt,
       "No speech model for fi is downloaded. Download one under Speech Models."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked, fetched, notes;
    main.sync([&] {
      auto queue = std::make_unique<transcripts::TranscriptionQueue>(main, store);
      transcripts::TranscriptionQueue::Dependencies deps;
      deps.isInstalled = [](const std::string& id) { return id == "kb-medium"; };
      deps.isDownloading = [](const std::string& id) { return id == "nb-small"; };
      queue->setDependencies(std::move(deps));
      auto installed = [](std::string_view id) { return id == "kb-medium"; };
      QueueWork work(
          *queue, store, [] { return std::string("kb-medium"); },
          [&] {
            transcripts::TranscribeIntake::Ports ports;
            ports.modelFor = [&queue](const std::string& l) { return queue->modelID(l, "kb-medium"); };
            ports.enqueue = [&queue](const std::vector<std::filesystem::path>& files, const std::string& l,
                                     const std::string& model, const std::vector<std::string>& names) {
              return queue->enqueue(files, l, model, names);
            };
            ports.offer = [installed](const std::string& l) {
              return engines::ModelOffer::forLanguage(l, "kb-medium", installed, std::vector<std::string>{});
            };
            ports.downloadUnderWay = [&c](const std::string&) { return c.underWay; };
            ports.askToDownload = [&](const std::string& l, const std::string& id, const std::string&) {
              asked.push_back(l + " " + id);
              return c.answer;
            };
            ports.fetch = [&](const std::string& id, const std::string& note) {
              fetched.push_back(id);
              notes.push_back(note);
            };
            return ports;
          });
      const auto intake = work.add(film, c.language, {"Anna"});
      EXPECT_EQ(asked, c.asked);
      EXPECT_EQ(fetched, c.fetched);
      EXPECT_EQ(intake.message, c.message);
      if (!c.queuedModel) {
        EXPECT_TRUE(intake.ids.empty());
      } else {
        ASSERT_EQ(intake.ids.size(), 1u);
        const auto t = store.transcript(intake.ids.front());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->modelID, *c.queuedModel);
        EXPECT_EQ(t->language, c.language);
        EXPECT_EQ(t->vocabulary, std::vector<std::string>{"Anna"});
        EXPECT_TRUE(t->sourceStamp) << "the film's size and time are kept";
        if (!c.fetched.empty()) {
          EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Queued) << "it waits for the model";
          EXPECT_EQ(notes, std::vector<std::string>{"Your files are transcribed when this finishes."});
        }
        queue->cancel(t->id);
      }
      queue.reset();
    });
  }
  // A whisper.cpp file put in place by hand is named by its file on the wizard's first step.
  main.sync([&] {
    auto queue = std::make_unique<transcripts::TranscriptionQueue>(main, store);
    QueueWork work(*queue, store, [] { return std::string("base.en"); });
    EXPECT_EQ(work.modelName("base.en"), "base.en");
    EXPECT_EQ(work.modelName("kb-medium"), engines::WhisperModel::find("kb-medium")->shortName());
    // A film moved away since it was chosen is told as moved, and nothing is queued.
    const auto moved = work.add(dir.path() / "gone.mp4", "sv", {});
    EXPECT_TRUE(moved.ids.empty());
    EXPECT_EQ(moved.message, "gone.mp4 can't be found. Put it back where it was and try again.");
    queue.reset();
  });
}

// A film already transcribed on the Transcribe page, in the wizard's language and with its
// names, is the wizard's transcript: it is not transcribed a second time. Once the film has
// changed it is.
TEST(QueueWorkTest, AFilmTranscribedOnTheTranscribePageIsNotTranscribedAgain) {
  test::Flow f;
  const auto film = f.film();
  transcripts::TranscriptionQueue queue(f.main, f.store);
  const auto ids = queue.enqueue({film}, "sv", "kb-medium", {});
  ASSERT_EQ(ids.size(), 1u);
  auto done = f.store.transcript(ids.front());
  ASSERT_TRUE(done);
  done->status = TranscriptStatus{TranscriptStatus::Kind::Done};
  f.store.save(*done);

  auto& m = *f.model;
  m.useFilm(film);
  f.settle();
  m.advance();
  m.advance();
  f.settle();
  EXPECT_EQ(f.work.added, 0) << "the film was handed to the queue again";
  EXPECT_EQ(m.transcriptID, ids.front());

  // The same film changed since: written out anew.
  std::ofstream(film, std::ios::app) << " and a longer cut";
  m.back();
  m.setLanguage("en");
  m.advance();
  m.back();
  m.setLanguage("sv");
  m.advance();
  f.settle();
  EXPECT_EQ(f.work.added, 2);
  EXPECT_NE(m.transcriptID, ids.front());
}

}  // namespace
}  // namespace dorvu::subtitles
