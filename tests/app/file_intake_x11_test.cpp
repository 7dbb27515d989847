// Files handed to the running program and the subtitle wizard's film, as a person meets them:
// the program's own parts (ProgramParts) on a private desktop, with a download server of ours on
// 127.0.0.1 that holds the Norwegian model half-way until the test lets it go, and the stand-in
// whisper-server in the program's folder. A file in a language whose model is missing offers
// its download; it waits in the queue while the model arrives and is then transcribed. The
// download question is the program's own modal box, answered by a click on its button.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "app/handed_files.h"
#include "app/shell_ports.h"
#include "app/single_instance.h"
#include "audio/float_wav_writer.h"
#include "storage/transcript_store.h"
#include "support/whisper_cpp_file.h"
#include "ui/kit/widgets.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

namespace fs = std::filesystem;
using test::ProgramDesktop;
using test::RunningProgram;
using Kind = TranscriptStatus::Kind;

// What the stand-in whisper-server answers for a file with a model of this content.
nlohmann::json segments(const std::string& text) {
  return {{"segments", {{{"start", 0.0}, {"end", 2.0}, {"text", text}}}}};
}

// The download folder: the Norwegian model's file (what the stand-in whisper-server answers
// with) is sent up to half and then held until the test lets it go.
class ModelServer {
 public:
  static constexpr size_t kSent = 1'000'000;

  ModelServer() : m_file(segments(" hei fra filen").dump()) {
    m_file.resize(2'000'000, ' ');  // no speech model is smaller than 1 MB
    m_server.Get("/models/nb-whisper-small.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(m_file.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= kSent) {
                                   std::unique_lock lock(m_lock);
                                   m_held = true;
                                   m_cv.notify_all();
                                   m_cv.wait(lock, [this] { return m_released; });
                                 }
                                 const size_t end = offset < kSent ? kSent : m_file.size();
                                 const size_t n = std::min<size_t>(10'000, end - offset);
                                 return sink.write(m_file.data() + offset, n);
                               });
    });
    port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~ModelServer() {
    release();
    m_server.stop();
    m_thread.join();
  }
  void release() {
    std::lock_guard lock(m_lock);
    m_released = true;
    m_cv.notify_all();
  }
  bool held() {
    std::lock_guard lock(m_lock);
    return m_held;
  }
  std::string folder() const { return "http://127.0.0.1:" + std::to_string(port) + "/models/"; }

  int port = 0;

 private:
  std::string m_file;
  httplib::Server m_server;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_held = false, m_released = false;
};

// Every modal box the program shows while it lives: a download question is answered with its
// download button, any other box is closed, and each is remembered by its texts.
class Boxes {
 public:
  Boxes() {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || box == m_answered) return;
      m_answered = box;
      shown.push_back(box->text().toStdString() + " | " + box->informativeText().toStdString());
      for (QAbstractButton* b : box->buttons())
        if (b->text().startsWith(QStringLiteral("Download ("))) return b->click();
      box->reject();
    });
    m_timer.start();
  }
  std::vector<std::string> shown;

 private:
  QTimer m_timer;
  QPointer<QMessageBox> m_answered;
};

fs::path writeSound(const fs::path& file) {
  std::vector<float> samples(3 * 16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(double(i) * 0.05));
  auto w = audio::FloatWavWriter::create(file);
  EXPECT_TRUE(w && (*w)->write(samples));
  if (w) (*w)->close();
  return file;
}

class FileIntakeOnDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    s_desktop = ProgramDesktop::open({{"whisperLanguage", "sv"},
                                      {"whisperModel", "kb-medium"},
                                      {"onboardingComplete", true},
                                      {"autoModeEnabled", false},
                                      {"currentModeRef", "builtin:Raw"},
                                      {"soundsEnabled", false},
                                      {"pauseMusicWhileDictating", false},
                                      {"meetingFindSpeakers", false}},
                                     {"DORVU_DEVELOPER_HOOKS=1"});
    if (!s_desktop || !s_desktop->ready()) return;
    UserDefaults::standard().set("whisperProgramFolder", s_desktop->bin().string());
    fs::copy_file(DORVU_FAKE_WHISPER_SERVER, s_desktop->bin() / "whisper-server");
    std::ofstream(s_desktop->models() / "kb-whisper-medium.bin") << nlohmann::json{{"text", " hej"}}.dump();
  }
  static void TearDownTestSuite() { delete s_desktop; }

  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
    // Each test downloads the Norwegian model afresh from a server of its own.
    std::error_code ec;
    fs::remove(s_desktop->models() / "nb-whisper-small.bin", ec);
    UserDefaults::standard().set("debugModelBaseURL", server.folder());
  }

  // The program, launched, with its transcripts loaded.
  void start(const std::string& language, const std::function<void(Scheduler&, AppDelegate&)>& beforeLaunch = {}) {
    UserDefaults::standard().set("transcribeLanguage", language);
    program = std::make_unique<RunningProgram>(beforeLaunch);
    ASSERT_TRUE(program->runUntil([&] {
      TranscriptStore* s = program->delegate().transcripts();
      return s && s->isLoaded();
    })) << RunningProgram::log();
  }
  TranscriptStore& store() { return *program->delegate().transcripts(); }
  // The newest transcript of a file, if any.
  std::optional<Transcript> transcriptOf(const fs::path& file) {
    for (const Transcript& t : store().transcripts())
      if (t.source.file && t.source.file->path == file.string()) return t;
    return std::nullopt;
  }
  bool finished(const fs::path& file) {
    auto t = transcriptOf(file);
    return t && (t->status.kind == Kind::Done || t->status.kind == Kind::Failed);
  }
  fs::path file(const std::string& name) { return writeSound(s_desktop->root() / name); }

  static ProgramDesktop* s_desktop;
  ModelServer server;
  std::unique_ptr<RunningProgram> program;
};

ProgramDesktop* FileIntakeOnDesktop::s_desktop = nullptr;

// `dorvu talk.wav` in Norwegian, whose model is missing: the download is offered, the file waits
// in the queue while the model arrives, and is then written out with it. A second file handed
// over meanwhile is not asked about again.
TEST_F(FileIntakeOnDesktop, AHandedFileOffersItsModelWaitsForItAndIsThenTranscribed) {
  start("no");
  Boxes boxes;
  const fs::path talk = file("talk.wav");
  program->delegate().openURLs({talk.string()});
  ASSERT_TRUE(program->runUntil([&] { return transcriptOf(talk).has_value(); }))
      << "nothing was queued; the program showed: " << (boxes.shown.empty() ? "" : boxes.shown.back()) << "\n"
      << RunningProgram::log();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].rfind("Download the Norsk speech model? | Dorvu needs NB small (", 0), 0u) << boxes.shown[0];
  EXPECT_EQ(transcriptOf(talk)->modelID, "nb-small");
  EXPECT_EQ(transcriptOf(talk)->language, "no");

  ASSERT_TRUE(program->runUntil([&] { return server.held(); })) << RunningProgram::log();
  const fs::path second = file("second.wav");
  program->delegate().openURLs({second.string()});
  ASSERT_TRUE(program->runUntil([&] { return transcriptOf(second).has_value(); })) << RunningProgram::log();
  EXPECT_EQ(boxes.shown.size(), 1u) << "asked again while the model downloads: " << boxes.shown.back();
  for (const auto& f : {talk, second}) {
    SCOPED_TRACE(f.filename().string());
    EXPECT_EQ(transcriptOf(f)->status.kind, Kind::Queued) << "it waits for the model";
    EXPECT_EQ(transcriptOf(f)->modelID, "nb-small");
  }

  server.release();
  for (const auto& f : {talk, second}) {
    SCOPED_TRACE(f.filename().string());
    ASSERT_TRUE(program->runUntil([&] { return finished(f); }, 60)) << RunningProgram::log();
    const auto done = transcriptOf(f);
    EXPECT_EQ(done->status.kind, Kind::Done) << done->status.failureText;
    EXPECT_NE(done->fullText().find("hei fra filen"), std::string::npos) << done->fullText();
  }
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// `dorvu talk.wav` in the first instant of a start: the second start's hand-over reaches the
// running program's loop before its launch has made the stores. The file waits for the launch
// and is then transcribed.
TEST_F(FileIntakeOnDesktop, AFileHandedOverBeforeTheLaunchIsTranscribed) {
  const fs::path talk = file("early.wav");
  dorvu::test::TempDir instances;
  std::unique_ptr<SingleInstance> first;
  start("sv", [&](Scheduler& loop, AppDelegate& delegate) {
    bool handedOver = false;
    std::promise<void> posted;
    auto handOver = handOverTo(loop, delegate);
    auto claimed = SingleInstance::claim(
        instances.path(), {},
        [&handOver, &posted](std::vector<std::string> items) {
          handOver(std::move(items));
          posted.set_value();
        },
        handedOver);
    ASSERT_TRUE(claimed && *claimed) << (claimed ? "" : claimed.error().detail);
    first = std::move(*claimed);
    bool secondHandedOver = false;
    auto second = SingleInstance::claim(instances.path(), {talk.string()}, {}, secondHandedOver);
    ASSERT_TRUE(second && !*second && secondHandedOver);
    posted.get_future().wait();  // the hand-over is in the loop ahead of the launch
  });
  Boxes boxes;
  ASSERT_TRUE(program->runUntil([&] { return finished(talk); }, 60))
      << "the file handed over early was not transcribed; the program showed: "
      << (boxes.shown.empty() ? "" : boxes.shown.back()) << "\n"
      << RunningProgram::log();
  const auto done = transcriptOf(talk);
  EXPECT_EQ(done->status.kind, Kind::Done) << done->status.failureText;
  EXPECT_EQ(done->modelID, "kb-medium");
  EXPECT_FALSE(done->fullText().empty()) << "the stand-in server's words are the transcript";
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  program->quit(30);
  first.reset();
}

// The subtitle wizard's film, dropped on the Subtitles page, takes the same road: the model of
// the film's language is offered, and the film waits for it.
TEST_F(FileIntakeOnDesktop, TheWizardsFilmOffersItsModelAndWaitsForIt) {
  start("no");
  Boxes boxes;
  program->delegate().interfaceShell()->openMainWindow("subtitles");
  auto find = [](auto* none) {
    using T = std::remove_pointer_t<decltype(none)>;
    for (QWidget* w : QApplication::allWidgets())
      if (auto* t = dynamic_cast<T*>(w); t && w->isVisible()) return t;
    return none;
  };
  ui::subtitles::SubtitlesPane* pane = nullptr;
  ASSERT_TRUE(program->runUntil([&] { return (pane = find(pane)) != nullptr; })) << RunningProgram::log();
  const fs::path film = file("film.wav");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(film.string()))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane, &enter);
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane, &drop);

  // Continue on the file step, then on the what step, which hands the film to the intake.
  ui::subtitles::SubtitleFlowView* wizard = nullptr;
  for (int step = 0; step < 2; ++step) {
    ASSERT_TRUE(program->runUntil([&] {
      wizard = find(wizard);
      return wizard && wizard->mainButton() && wizard->mainButton()->isEnabled();
    })) << "step "
        << step;
    wizard->mainButton()->click();
    QApplication::processEvents();
  }
  ASSERT_TRUE(program->runUntil([&] { return transcriptOf(film).has_value(); }))
      << "nothing was queued; the program showed: " << (boxes.shown.empty() ? "" : boxes.shown.back()) << "\n"
      << RunningProgram::log();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].rfind("Download the Norsk speech model?", 0), 0u) << boxes.shown[0];
  const auto queued = transcriptOf(film);
  EXPECT_EQ(queued->modelID, "nb-small");
  EXPECT_EQ(queued->purposeRaw, std::optional<std::string>("subtitles"));
  ASSERT_TRUE(program->runUntil([&] { return server.held(); })) << RunningProgram::log();
  EXPECT_EQ(transcriptOf(film)->status.kind, Kind::Queued) << "it waits for the model";

  server.release();
  ASSERT_TRUE(program->runUntil([&] { return finished(film); }, 60)) << RunningProgram::log();
  EXPECT_EQ(transcriptOf(film)->status.kind, Kind::Done) << transcriptOf(film)->status.failureText;
  EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back();
}

// A whisper.cpp model put in place by hand serves an English file although a Swedish model is
// the chosen one: nothing is offered, and the file is written out with it.
TEST_F(FileIntakeOnDesktop, AHandPlacedModelThatIsNotChosenServesItsLanguage) {
  const fs::path placed = s_desktop->models() / "ggml-base.en.bin";
  dorvu::test::writeWhisperCppFile(placed, segments(" hello from the file").dump());
  start("en");
  Boxes boxes;
  const fs::path talk = file("english.wav");
  program->delegate().openURLs({talk.string()});
  ASSERT_TRUE(program->runUntil([&] { return finished(talk) || !boxes.shown.empty(); }, 60)) << RunningProgram::log();
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  ASSERT_TRUE(program->runUntil([&] { return finished(talk); }, 60)) << RunningProgram::log();
  const auto done = transcriptOf(talk);
  EXPECT_EQ(done->modelID, "base.en");
  EXPECT_EQ(done->status.kind, Kind::Done) << done->status.failureText;
  EXPECT_NE(done->fullText().find("hello from the file"), std::string::npos) << done->fullText();
  fs::remove(placed);
}

}  // namespace
}  // namespace dorvu::app
