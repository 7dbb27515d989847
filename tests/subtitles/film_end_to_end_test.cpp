// A film from start to end: a 20 s test pattern with Swedish speech from espeak-ng, written out
// by the transcription queue through the whisper engine and the fake whisper server, subtitled
// by the wizard, and shared as a folder whose files ffprobe reads back.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "engines/engine_registry.h"
#include "engines/whisper_fixture.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/flow_fakes.h"
#include "subtitles/queue_work.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_formats.h"
#include "support/film_fixture.h"
#include "support/film_probe.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::subtitles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the fake server hears in every piece: three sentences with word probabilities.
json segments() {
  // Builds the text and the word list together, each word with a space in front. The list starts
  // with a marker token that is absent from the text and must not reach the subtitles.
  auto segment = [](double start, double end, std::vector<std::pair<std::string, double>> words) {
    std::string text;
    json list = json::array({json{{"word", "[_BEG_]"}, {"probability", 1.0}}});
    for (const auto& [w, p] : words) {
      text += " " + w;
      list.push_back({{"word", " " + w}, {"probability", p}});
    }
    return json{{"start", start}, {"end", end}, {"text", text}, {"words", list}};
  };
  // The name Nordvik has probability 0.6 while the other words have 0.9 or more. The last segment
  // ends at 15.5 s, inside the 20 s film.
  return json::array({segment(0.8, 3.6, {{"Välkommen", 0.95}, {"till", 0.97}, {"Nordvik", 0.6}, {"Logistik.", 0.9}}),
                      segment(5.0, 9.2,
                              {{"Vi", 0.98},
                               {"tar", 0.96},
                               {"hand", 0.97},
                               {"om", 0.98},
                               {"bagaget", 0.93},
                               {"dygnet", 0.9},
                               {"runt.", 0.92}}),
                      segment(11.0, 15.5, {{"Det", 0.97}, {"är", 0.96}, {"ett", 0.95}, {"lagarbete.", 0.94}})});
}

// Waits, on the test's thread, for the wizard to reach a state its observer watches for.
class Waiter {
 public:
  // Runs on the main queue, called by the model's observer. Counting the changes, and not setting
  // a flag, lets the waiting thread tell a new change from one it has already looked at.
  void notify() {
    std::lock_guard l(m_lock);
    ++m_changes;
    m_cv.notify_all();
  }
  template <class Pred>
  bool until(SerialQueue& main, Pred pred, std::chrono::seconds limit) {
    // One deadline for the whole wait; a change does not start the time again.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Counted before the look: a change that comes while it is made is not waited for again.
      int seen = 0;
      {
        std::lock_guard l(m_lock);
        seen = m_changes;
      }
      bool met = false;
      // The model is only touched on main, so the look happens there. m_lock must be free
      // meanwhile: main may be inside notify() waiting for it, and sync would then never return.
      main.sync([&] { met = pred(); });
      if (met) return true;
      std::unique_lock l(m_lock);
      // Gives up when the limit passes with no change since the last look; otherwise the loop
      // looks again.
      if (!m_cv.wait_until(l, end, [&] { return m_changes != seen; })) return false;
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_changes = 0;
};

TEST(FilmEndToEndTest, ASpokenFilmBecomesASubtitledFolder) {
  engines::testing::WhisperFixture whisper;
  whisper.installServer();
  // The server answers with the prepared segments, so the recognised words do not depend on how
  // well the speech was synthesised.
  whisper.model("kb-whisper-medium.bin", {{"segments", segments()}});
  const fs::path film = whisper.dir / "Kundfilm.mp4";
  ASSERT_TRUE(dorvu::test::makeFilm(film, {.seconds = 20,
                                           .width = 640,
                                           .height = 360,
                                           .sound = dorvu::test::FilmSpec::Sound::Speech,
                                           .speech = "Välkommen till Nordvik Logistik. Vi tar hand om bagaget dygnet "
                                                     "runt. Det är ett lagarbete.",
                                           .voice = "sv"}));
  SerialQueue main("test.main");
  SerialQueue background("test.share");
  UserDefaults defaults(whisper.dir / "settings.json", whisper.dir / "managed.json");
  // Held by pointer, like the queue, work and model below, so each can be created or destroyed at
  // a chosen moment at the end of the test.
  auto store = std::make_unique<TranscriptStore>(
      TranscriptStore::Deps{main, whisper.dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                            DorvuLogger::shared()},
      false);
  auto engine = engines::Transcriber::create(whisper.options());
  auto registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engine);
  std::unique_ptr<transcripts::TranscriptionQueue> queue;
  std::unique_ptr<QueueWork> work;
  test::FakeTranslator translator;
  std::unique_ptr<SubtitleFlowModel> model;
  Waiter waiter;
  const fs::path out = whisper.dir / "out";
  fs::create_directories(out);
  // Built on main from the bottom up: the queue needs the store, the work needs both, and the
  // model needs the work.
  main.sync([&] {
    queue = std::make_unique<transcripts::TranscriptionQueue>(main, *store);
    transcripts::TranscriptionQueue::Dependencies deps;
    deps.registry = registry;
    // The one model reported as installed is the same one that QueueWork is told to use below.
    deps.isInstalled = [](const std::string& id) { return id == "kb-medium"; };
    deps.keepAudio = [] { return transcripts::KeepAudio::Never; };
    queue->setDependencies(std::move(deps));
    work = std::make_unique<QueueWork>(*queue, *store, [] { return std::string("kb-medium"); });
    SubtitleFlowModel::Services services{main, background, *store, *work, translator, nullptr, &defaults};
    // Stands in for the folder dialog and answers at once with the output folder.
    services.pickFolder = [&](const std::optional<fs::path>& start) {
      EXPECT_EQ(start, whisper.dir.path());  // the film's own folder is offered first
      return std::optional(out);
    };
    services.shareThreads = 2;
    model = std::make_unique<SubtitleFlowModel>(std::move(services), "sv");
    // Added before useFilm, so the changes that follow from choosing the film reach the waiter.
    model->addObserver([&] { waiter.notify(); });
    model->useFilm(film);
    // Comes back below as the transcript's vocabulary.
    model->setNames("Nordvik");
  });
  // The duration is filled in after useFilm has returned, so the wizard is not advanced until it
  // is there.
  ASSERT_TRUE(waiter.until(
      main, [&] { return model->duration.has_value(); }, std::chrono::seconds(120)));
  main.sync([&] {
    EXPECT_NEAR(*model->duration, 20, 0.2);
    EXPECT_TRUE(model->choices.isVideo);
    model->advance();
    model->advance();
    EXPECT_EQ(model->step, SubtitleFlow::Step::Working);
  });
  // Also ends on a problem, so a failed transcription is reported by its text and not as a
  // timeout.
  ASSERT_TRUE(waiter.until(
      main, [&] { return model->step == SubtitleFlow::Step::Review || model->problem.has_value(); },
      std::chrono::seconds(120)));
  std::vector<SubtitleBuilder::Cue> cues;
  main.sync([&] {
    ASSERT_EQ(model->problem, std::nullopt);
    const auto t = model->transcript();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Done);
    EXPECT_EQ(t->purposeRaw, "subtitles");
    EXPECT_EQ(t->vocabulary, (std::vector<std::string>{"Nordvik"}));
    ASSERT_TRUE(t->sourceStamp);
    // Kept outside the lambda, because the files written later are measured against these cues.
    cues = model->cues("sv");
    ASSERT_FALSE(cues.empty());
    // The sentence must appear unbroken, so neither the marker token nor a cue boundary may fall
    // inside it.
    EXPECT_NE(SubtitleText::srt(cues).find("Välkommen till Nordvik Logistik."), std::string::npos);
    for (size_t i = 0; i < cues.size(); ++i) {
      EXPECT_LT(cues[i].start, cues[i].end);
      if (i) {
        // Cues keep at least 0.08 s between them; 1e-9 allows for rounding in the floating-point
        // sum.
        EXPECT_GE(cues[i].start, cues[i - 1].end + 0.08 - 1e-9);
      }
    }
    model->advance();  // Make the Folder…
    EXPECT_EQ(model->step, SubtitleFlow::Step::Share);
  });
  // A problem ends the wait only once packaging has stopped. Making the folder encodes video,
  // hence the longer limit.
  ASSERT_TRUE(waiter.until(
      main, [&] { return model->folder.has_value() || (model->problem && !model->packaging); },
      std::chrono::seconds(240)));
  fs::path folder;
  main.sync([&] {
    ASSERT_TRUE(model->folder) << model->problem.value_or("");
    folder = *model->folder;
  });
  EXPECT_EQ(folder.filename(), "Kundfilm \u2013 subtitles");

  // The subtitle file reads back in ffprobe with our times.
  const auto packets = dorvu::test::subtitlePackets(folder / "Kundfilm.sv.srt");
  // One packet per cue, checked first because the loop reads both lists by the same index.
  ASSERT_EQ(packets.size(), cues.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    // SRT times are written in whole milliseconds, so a difference of up to 0.001 s is rounding.
    EXPECT_NEAR(packets[i].start, cues[i].start, 0.001);
    EXPECT_NEAR(packets[i].start + packets[i].duration, cues[i].end, 0.001);
  }
  // The burned film: upright H.264, the 640x360 source scaled up to 1920x1080, with the sound, as
  // long as the source.
  const auto burned = dorvu::test::probe(folder / "Kundfilm (Swedish).mp4");
  ASSERT_TRUE(burned.contains("streams"));
  std::map<std::string, json> streams;
  // Keyed by stream type, which keeps one stream of each; the count of streams is checked on the
  // other film below.
  for (const auto& s : burned["streams"]) streams[s.value("codec_type", "")] = s;
  EXPECT_EQ(streams["video"].value("codec_name", ""), "h264");
  EXPECT_EQ(streams["video"].value("width", 0), 1920);
  EXPECT_EQ(streams["video"].value("height", 0), 1080);
  EXPECT_EQ(streams["audio"].value("codec_name", ""), "aac");
  // ffprobe gives the duration as text. The default "0" turns a missing value into a failed check,
  // not an exception from stod.
  EXPECT_NEAR(std::stod(burned["format"].value("duration", std::string("0"))), 20, 0.2);
  // The film with the track: the source's picture and sound, and the Swedish text.
  const auto tracks = dorvu::test::probe(folder / "Kundfilm (all languages).mp4");
  int video = 0, audio = 0, text = 0;
  for (const auto& s : tracks["streams"]) {
    const std::string type = s.value("codec_type", "");
    // The comparison adds 1 or 0, so each stream is counted under its type.
    video += type == "video";
    audio += type == "audio";
    if (type == "subtitle") {
      ++text;
      // MP4 stores text tracks as mov_text and tags them with three-letter codes, so "sv" appears
      // as "swe".
      EXPECT_EQ(s.value("codec_name", ""), "mov_text");
      EXPECT_EQ(s["tags"].value("language", ""), "swe");
    }
  }
  EXPECT_EQ(video, 1);
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(text, 1);
  EXPECT_NEAR(std::stod(tracks["format"].value("duration", std::string("0"))), 20, 0.2);
  // Its text samples carry the cues' times; the empty ones between them are the writer's own.
  const std::string list = dorvu::test::capture(
      "ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,duration_time,size -of csv=p=0 " +
      dorvu::test::shellQuoted((folder / "Kundfilm (all languages).mp4").string()));
  // Only the samples that carry text, to be matched one to one with the cues.
  std::vector<dorvu::test::ProbedPacket> spoken;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    double start = 0, duration = 0;
    int size = 0;
    // A mov_text sample begins with a two-byte text length, so an empty one has size 2 and is left
    // out. Lines that do not give all three numbers are skipped as well.
    if (std::sscanf(line.c_str(), "%lf,%lf,%d", &start, &duration, &size) == 3 && size > 2)
      spoken.push_back({start, duration});
  }
  ASSERT_EQ(spoken.size(), cues.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_NEAR(spoken[i].start, cues[i].start, 0.001);
    // The end is a sum of two rounded values, start and duration, so it gets twice the tolerance.
    EXPECT_NEAR(spoken[i].start + spoken[i].duration, cues[i].end, 0.002);
  }
  std::ifstream readMe(folder / "READ ME.txt");
  std::string first;
  std::getline(readMe, first);
  EXPECT_EQ(first, "Subtitles for \u201CKundfilm\u201D");
  EXPECT_TRUE(fs::exists(film));  // the source is only read

  // Taken down on main in the reverse order of building, since the model refers to the work, the
  // work to the queue, and the queue to the store.
  main.sync([&] {
    model.reset();
    work.reset();
    queue.reset();
  });
  engine->server().abortAndStop();
  // Waits for the store's outstanding work before the store is destroyed.
  main.sync([&] { store->drained().wait(); });
  // Last, when the model, the work and the queue that refer to the store are gone.
  main.sync([&] { store.reset(); });
}

}  // namespace
}  // namespace dorvu::subtitles
