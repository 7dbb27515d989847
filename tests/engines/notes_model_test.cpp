/*
 * Tests the choice of a local notes model for a machine, and the store that downloads, checks,
 * installs and removes it. The pick tests are plain calls: hardware figures and a list of models
 * go in, a ranked result comes out. The store tests run a real HTTP server on a thread of its own,
 * while download() holds the calling thread until the transfer has ended. Several handlers
 * therefore look at the store, or act on it, from the server's thread in mid-transfer, and hold
 * back the next bytes until the store has reached the wanted state.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "engines/notes_model.h"
#include "model_archive_fixture.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;

// The defaults, an unnamed chip and 100 GB free, keep speed and disk from deciding a case that is
// about memory.
LocalHardware machine(double ramGB, std::string chip = "", double freeDisk = 100) {
  LocalHardware h;
  h.chip = std::move(chip);
  h.totalRAMGB = ramGB;
  h.freeDiskGB = freeDisk;
  return h;
}

TEST(NotesModelPickTest, ContextSpeedAndDiskForThisMachine) {
  const auto& catalogue = LocalModel::catalogue();
  struct Case {
    double ram;
    int context;  // 0: ruled out by memory
  };
  // Memory sets the context in steps: 16 GB gives 16384, 18 GB twice that and 24 GB twice again,
  // while 128 GB gives no more than 24. With 8 GB the model isn't offered at all, and the reason
  // is kept in unavailable.
  for (const Case& c : {Case{8, 0}, Case{16, 16384}, Case{18, 32768}, Case{24, 65536}, Case{128, 65536}}) {
    SCOPED_TRACE(c.ram);
    const auto p = LocalModelPick::pick(machine(c.ram), catalogue);
    if (c.context == 0) {
      EXPECT_FALSE(p.recommended);
      EXPECT_TRUE(p.all.empty());
      ASSERT_EQ(p.unavailable.size(), 1u);
      EXPECT_EQ(p.unavailable[0].second, LocalModelPick::Unavailable::Memory);
    } else {
      ASSERT_TRUE(p.recommended);
      EXPECT_EQ(p.recommended->contextSize, c.context);
    }
  }
  struct Speed {
    const char* chip;
    double tokPerSec;
  };
  // An empty chip name still gives an estimate. The values are compared almost bit for bit, so the
  // estimate has to come out rounded to one decimal. With 64 GB the model fits in memory, which is
  // what lets recommended be read without a check.
  for (const Speed& s : {Speed{"Apple M1", 9.0}, Speed{"", 13.2}, Speed{"Apple M4 Max", 72.1},
                         Speed{"Apple M3 Ultra", 108.1}, Speed{"Apple M5 Pro", 20.2}}) {
    EXPECT_DOUBLE_EQ(LocalModelPick::pick(machine(64, s.chip), catalogue).recommended->estTokPerSec, s.tokPerSec)
        << s.chip;
  }
  // The model takes 5.68 GB and 10 GB has to stay free beside it, so needsDiskGB is what is
  // missing from 15.68: with 10 GB free that is 5.68, and from 15.68 GB up it is 0. Too little
  // disk doesn't rule the model out; it is still recommended.
  for (auto [free, needs] : std::vector<std::pair<double, double>>{{10, 5.68}, {15.68, 0}, {40, 0}, {0, 15.68}})
    EXPECT_DOUBLE_EQ(LocalModelPick::pick(machine(64, "", free), catalogue).recommended->needsDiskGB, needs) << free;

  // A measured bandwidth wins over the table; too slow a machine is ruled out as slow.
  auto slow = machine(64, "Apple M4 Max");
  // By its name this chip was estimated at 72.1 above, so it can only be the measured 40 GB/s that
  // makes it slow.
  slow.memoryBandwidthGBps = 40;
  EXPECT_EQ(LocalModelPick::pick(slow, catalogue).unavailable.at(0).second, LocalModelPick::Unavailable::Slow);
}

TEST(NotesModelPickTest, OrderAndLimits) {
  // The other two are copies of this model with a few fields changed, so only those fields can
  // decide the order. The best one goes in last, to show that the order of the input doesn't
  // count.
  LocalModel big = LocalModel::catalogue()[0];
  LocalModel small = big;
  small.id = "small";
  small.score = 7;
  small.build.sizeGB = 2;
  LocalModel narrow = big;
  narrow.id = "narrow";
  narrow.contextMax = 16384;
  const auto p = LocalModelPick::pick(machine(128), {small, narrow, big});
  ASSERT_EQ(p.all.size(), 3u);
  EXPECT_EQ(p.all[0].model.id, "qwen3.5-9b");  // same score as "narrow", larger context
  EXPECT_EQ(p.all[1].model.id, "narrow");
  // The model's own limit caps the context; this machine would give 65536.
  EXPECT_EQ(p.all[1].contextSize, 16384);
  EXPECT_EQ(p.all[2].model.id, "small");  // faster, but a lower score
  // An empty list of models gives an empty result: nothing recommended and nothing ruled out.
  EXPECT_EQ(LocalModelPick::pick(machine(128), {}), LocalModelPick{});
}

// A chip outside the Apple range still gets a figure, 100, and not zero. M4 Ultra gets far less
// than M2 Max, so the suffix alone doesn't decide the figure.
TEST(NotesModelPickTest, BandwidthTable) {
  EXPECT_EQ(memoryBandwidthGBps("Apple M2 Max"), 400);
  EXPECT_EQ(memoryBandwidthGBps("Apple M4 Ultra"), 120);
  EXPECT_EQ(memoryBandwidthGBps("AMD EPYC 7B13"), 100);
}

// The third argument is the seconds so far, and the time left follows from the mean speed: 1 GB in
// 60 s leaves 4.68 GB, or about 281 s, shown as 5 min. 5 GB in 10 s leaves under 2 s, which is
// still shown as a minute. After only 4 s, or with no bytes yet, there is no estimate.
TEST(NotesModelPickTest, ProgressText) {
  EXPECT_EQ(downloadProgressText(1'200'000'000, 5'680'000'000, 4), "1.2 of 5.7 GB");
  EXPECT_EQ(downloadProgressText(5'000'000'000, 5'680'000'000, 10), "5.0 of 5.7 GB · about a minute left");
  EXPECT_EQ(downloadProgressText(1'000'000'000, 5'680'000'000, 60), "1.0 of 5.7 GB · about 5 min left");
  EXPECT_EQ(downloadProgressText(0, 5'680'000'000, 60), "0.0 of 5.7 GB");
}

// Gives each test its own folder, settings file and HTTP server. served and status are read at
// each request, so a test changes the server's answer between two downloads by setting them.
class LocalModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.Get("/model.gguf", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(served, "application/octet-stream");
    });
    // The system picks a free port, and binding before the thread starts means that model() can
    // put the port in a URL without asking the server's thread.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // stop() makes listen_after_bind() return; without it join() would go on waiting. The thread
    // has to be joined before it is destroyed, or the program is terminated.
    m_server.stop();
    m_thread.join();
  }
  // The digest is taken from content and not from what the server sends, so a test can ask for one
  // and serve the other. The id, file name and listed size stay the catalogue's, so the models
  // made here share one place in the folder.
  LocalModel model(const std::string& content) {
    LocalModel m = LocalModel::catalogue()[0];
    m.build.url = "http://127.0.0.1:" + std::to_string(m_port) + "/model.gguf";
    m.build.sha256 = testing::sha256Hex(content);
    return m;
  }
  // The store gets the path of a folder that may not exist yet. Its log lines and review calls
  // land in lines and reviews, where a test can count them. Both callbacks capture this, so a
  // store must not outlive the fixture.
  LocalModelStore make() {
    return LocalModelStore(
        dir / "LocalModels", defaults, [this](LogLevel, const std::string& l) { lines.push_back(l); },
        [this] { ++reviews; });
  }

  test::TempDir dir;
  // Declared after dir, since members are made in this order and both paths are built from it.
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  std::string served = "gguf v1";
  int status = 200;
  int reviews = 0;
  std::vector<std::string> lines;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

TEST_F(LocalModelStoreTest, CheckedDownloadInstallsAndReplaces) {
  auto store = make();
  // An empty State is the variant's first alternative, the one the store has when nothing is
  // installed or under way.
  EXPECT_EQ(store.state(), LocalModelStore::State{});
  store.download(model("gguf v1"));
  // download() returns once the outcome is settled, so the state can be checked right after it.
  EXPECT_EQ(store.state(), LocalModelStore::State(LocalModelStore::Ready{"qwen3.5-9b"}));
  EXPECT_EQ(defaults.string("localNotesModelID"), "qwen3.5-9b");
  ASSERT_TRUE(store.installedModel());
  EXPECT_EQ(reviews, 1);
  EXPECT_EQ(lines.front(), "LocalModelStore: downloading qwen3.5-9b (5.68 GB)");

  // A corrupt copy is removed and the installed model stays.
  served = "gguf v2 (damaged)";
  // The digest belongs to "gguf v2" while the server sends more than that, so the transfer itself
  // succeeds and the check fails.
  store.download(model("gguf v2"));
  EXPECT_EQ(
      store.state(),
      LocalModelStore::State(LocalModelStore::Failed{
          "qwen3.5-9b", "The download didn't check out, so Dorvu removed it. Try again to download a fresh copy."}));
  // Only the path matters here: the digest of the model passed in plays no part in the file's
  // name.
  std::ifstream in(store.modelFile(model("")));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "gguf v1");
  // One entry in the folder: the installed file, with no partial or rejected copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "LocalModels"), fs::directory_iterator()), 1);

  status = 500;
  // This time the digest fits the served bytes, so only the status can fail the download.
  store.download(model("gguf v2 (damaged)"));
  EXPECT_EQ(std::get<LocalModelStore::Failed>(store.state()).reason,
            "The download stopped. Check your connection and try again.");
  EXPECT_EQ(lines.back(), "LocalModelStore: download ended with HTTP 500");

  store.remove();
  EXPECT_EQ(store.state(), LocalModelStore::State{});
  EXPECT_FALSE(defaults.contains("localNotesModelID"));
  EXPECT_FALSE(store.installedModel());
}

TEST_F(LocalModelStoreTest, TransferFollowsTheBytesAndEndsWithTheDownload) {
  auto store = make();
  const std::string content(512 * 1024, 'g');
  std::optional<LocalModelStore::Transfer> midway;
  m_server.Get("/big.gguf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(content.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The provider is called again with the offset reached: first 0,
                               // then 262144 of the 524288 bytes. The wait is in the second call,
                               // when the first half has been handed over and the transfer can't
                               // have ended yet.
                               if (offset == 0) return sink.write(content.data(), content.size() / 2);
                               // Half is out: wait until the store has counted it, then look.
                               for (int i = 0; i < 400 && !(store.transfer() && store.transfer()->written > 0); ++i)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               midway = store.transfer();
                               return sink.write(content.data() + offset, content.size() - offset);
                             });
  });
  auto m = model(content);
  m.build.url = "http://127.0.0.1:" + std::to_string(m_port) + "/big.gguf";
  // Taken before the download, to give the transfer's start time a lower bound.
  const auto before = std::chrono::system_clock::now();
  store.download(m);
  EXPECT_EQ(store.state(), LocalModelStore::State(LocalModelStore::Ready{m.id}));
  ASSERT_TRUE(midway);
  EXPECT_GT(midway->written, 0);
  // How much of the first half has arrived by then depends on timing, so a range is checked and
  // not a number.
  EXPECT_LE(midway->written, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(midway->expected, static_cast<std::int64_t>(content.size()));
  EXPECT_GE(midway->started, before);
  EXPECT_FALSE(store.transfer());  // finished downloads have nothing in flight
}

// A server that gives no length: the line reads against the catalogue's size from before the
// first bytes, and the fraction stays 0 rather than jumping.
TEST_F(LocalModelStoreTest, WithoutALengthTheProgressReadsAgainstTheCataloguesSize) {
  auto store = make();
  const std::string content(256 * 1024, 'g');
  std::optional<LocalModelStore::Transfer> first, midway;
  std::optional<LocalModelStore::State> midwayState;
  m_server.Get("/chunked.gguf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        // The transfer is there to be seen as soon as the server answers, before a byte of the
        // file has been handed over.
        first = store.transfer();
        return sink.write(content.data(), content.size() / 2);
      }
      if (offset < content.size()) {
        for (int i = 0; i < 400 && !(store.transfer() && store.transfer()->written > 0); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        midway = store.transfer();
        midwayState = store.state();
        return sink.write(content.data() + offset, content.size() - offset);
      }
      // With no length to go by, done() is what ends the body; without it the provider would be
      // called again.
      sink.done();
      return true;
    });
  });
  auto m = model(content);
  m.build.url = "http://127.0.0.1:" + std::to_string(m_port) + "/chunked.gguf";
  // Rounded, since 5.68 * 1e9 in floating point may land just under the whole number, and a plain
  // cast would then give one less.
  const auto catalogue = static_cast<std::int64_t>(std::llround(m.build.sizeGB * 1e9));
  store.download(m);
  EXPECT_EQ(store.state(), LocalModelStore::State(LocalModelStore::Ready{m.id}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->written, 0);
  EXPECT_EQ(first->expected, catalogue);
  EXPECT_EQ(downloadProgressText(first->written, first->expected, 0), "0.0 of 5.7 GB");
  ASSERT_TRUE(midway);
  EXPECT_GT(midway->written, 0);
  EXPECT_EQ(midway->expected, catalogue) << "no length from the server: the catalogue's stays";
  EXPECT_EQ(midway->started, first->started);
  ASSERT_TRUE(midwayState);
  // get() throws unless the state is Downloading, so this checks the kind of state as well.
  EXPECT_EQ(std::get<LocalModelStore::Downloading>(*midwayState).fraction, 0);
}

// Removing the installed model does not stop a download that runs: the store shows it
// downloading again at its next report, so that it is not offered, and started, a second time.
TEST_F(LocalModelStoreTest, RemovingDuringADownloadLeavesItShownAsDownloading) {
  auto store = make();
  store.download(model("gguf v1"));
  ASSERT_TRUE(store.installedModel());

  const std::string content(512 * 1024, 'n');
  std::optional<LocalModelStore::State> afterRemove, afterMoreBytes;
  // Gives up after 5 s, so a store that doesn't get there fails a check below and doesn't hang the
  // test.
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  m_server.Get("/next.gguf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        content.size(), "application/octet-stream", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The provider is called three times: at 0 and at 131072 for a quarter each, and at
          // 262144 for the remaining half. The removal falls in the second call. Its effect is
          // seen in the third, after the second quarter has given the store something to report.
          const std::size_t quarter = content.size() / 4;
          if (offset == 0) return sink.write(content.data(), quarter);
          if (offset == quarter) {
            waitFor([&] { return store.transfer() && store.transfer()->written > 0; });
            store.remove();
            // Taken before the next bytes go out, since a report about them would bring
            // Downloading back.
            afterRemove = store.state();
            return sink.write(content.data() + offset, quarter);
          }
          waitFor([&] { return std::holds_alternative<LocalModelStore::Downloading>(store.state()); });
          afterMoreBytes = store.state();
          return sink.write(content.data() + offset, content.size() - offset);
        });
  });
  auto next = model(content);
  next.build.url = "http://127.0.0.1:" + std::to_string(m_port) + "/next.gguf";
  store.download(next);

  ASSERT_TRUE(afterRemove);
  EXPECT_EQ(*afterRemove, LocalModelStore::State{});
  ASSERT_TRUE(afterMoreBytes);
  ASSERT_TRUE(std::holds_alternative<LocalModelStore::Downloading>(*afterMoreBytes));
  EXPECT_EQ(std::get<LocalModelStore::Downloading>(*afterMoreBytes).id, next.id);
  EXPECT_EQ(store.state(), LocalModelStore::State(LocalModelStore::Ready{next.id}));
  // next has the same id as the model that was removed. remove() clears the saved id, so finding
  // it here shows that the new install was recorded.
  EXPECT_EQ(defaults.string("localNotesModelID"), next.id);
}

// A download cancelled and then asked for again: the cancelled transfer, which may not have
// noticed yet, ends without a trace; only the new one installs its file.
TEST_F(LocalModelStoreTest, ACancelledDownloadStaysCancelledWhenAnotherStarts) {
  auto store = make();
  const std::string cancelled(512 * 1024, 'c'), wanted(256 * 1024, 'w');
  // Atomic, since the test's thread sets it while the server's thread reads it.
  std::atomic<bool> release{false};
  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  m_server.Get("/cancelled.gguf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(cancelled.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // A quarter goes out and the rest waits for release, at most 5 s,
                               // so the cancelled transfer is still open while the second download
                               // runs from start to finish.
                               if (offset > 0) waitFor([&] { return release.load(); });
                               const std::size_t n = offset == 0 ? cancelled.size() / 4 : cancelled.size() - offset;
                               return sink.write(cancelled.data() + offset, n);
                             });
  });
  m_server.Get("/wanted.gguf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(wanted, "application/octet-stream");
  });
  auto first = model(cancelled);
  first.build.url = "http://127.0.0.1:" + std::to_string(m_port) + "/cancelled.gguf";
  auto second = model(wanted);
  second.build.url = "http://127.0.0.1:" + std::to_string(m_port) + "/wanted.gguf";

  // download() blocks, so the one to be cancelled needs a thread of its own.
  std::thread running([&] { store.download(first); });
  // Waits for counted bytes, so that the cancel hits a transfer that is under way and not one that
  // has yet to begin.
  ASSERT_TRUE(waitFor([&] { return store.transfer() && store.transfer()->written > 0; }));
  store.cancel();
  EXPECT_EQ(store.state(), LocalModelStore::State{});
  store.download(second);
  EXPECT_EQ(store.state(), LocalModelStore::State(LocalModelStore::Ready{second.id}));
  release = true;
  // Once joined, the first download can't change anything any more, so the checks below see its
  // final effect. release has to be set before this, or the join would wait for the handler's time
  // limit.
  running.join();

  EXPECT_EQ(store.state(), LocalModelStore::State(LocalModelStore::Ready{second.id}));
  // Both models have the same file name, so only the content tells whose file this is.
  std::ifstream in(store.modelFile(second), std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == wanted)
      << "the cancelled download's file is in place";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "LocalModels"), fs::directory_iterator()), 1)
      << "the cancelled transfer leaves no partial file";
}

// The refusal comes before anything touches the disk: the folder isn't even made.
TEST_F(LocalModelStoreTest, ModelWithoutDigest_IsNeverFetched) {
  auto store = make();
  store.download(LocalModel::catalogue()[0]);
  ASSERT_TRUE(std::holds_alternative<LocalModelStore::Failed>(store.state()));
  EXPECT_FALSE(fs::exists(dir / "LocalModels"));
}

// The catalogue's model has no published download: its file, put into the folder by hand, is
// taken as the installed model once it reads as a GGUF file, and nothing else is.
TEST_F(LocalModelStoreTest, AFilePutInPlaceByHandIsTakenWhenItIsAModel) {
  const LocalModel placed = LocalModel::catalogue()[0];
  EXPECT_FALSE(placed.downloadable());
  EXPECT_TRUE(model("x").downloadable());
  const std::string folder = (dir / "LocalModels").string();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file there
    LocalModelStore::State state;
    bool installed;
  };
  // The file is judged by the four letters it starts with. "GG" is too short to hold them, and in
  // the last case what follows them needs no valid header.
  const Case cases[] = {
      {"no file", std::nullopt,
       LocalModelStore::Failed{placed.id, "Dorvu can't find Qwen3.5-9B-Q4_K_M.gguf in " + folder + "."}, false},
      {"not a model", std::string("<html>not found</html>"),
       LocalModelStore::Failed{placed.id,
                               "Qwen3.5-9B-Q4_K_M.gguf isn't a GGUF model file. Put the model's own file "
                               "there, then try again."},
       false},
      {"shorter than the file's name", std::string("GG"),
       LocalModelStore::Failed{placed.id,
                               "Qwen3.5-9B-Q4_K_M.gguf isn't a GGUF model file. Put the model's own file "
                               "there, then try again."},
       false},
      {"a GGUF file", std::string("GGUF v3, then the weights"), LocalModelStore::Ready{placed.id}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture, so what the one before left has to go: its file, the saved id
    // and the count.
    fs::remove_all(dir / "LocalModels");
    defaults.remove("localNotesModelID");
    reviews = 0;
    if (c.file) {
      fs::create_directories(dir / "LocalModels");
      std::ofstream(dir / "LocalModels" / placed.fileName, std::ios::binary) << *c.file;
    }
    auto store = make();
    // hasFile() tells only that a file is there, so it is true for the HTML page too.
    EXPECT_EQ(store.hasFile(placed), c.file.has_value());
    store.usePlacedFile(placed);
    EXPECT_EQ(store.state(), c.state);
    EXPECT_EQ(store.installedModel().has_value(), c.installed);
    // string() gives an empty string for a key that isn't set.
    EXPECT_EQ(defaults.string("localNotesModelID"), c.installed ? placed.id : "");
    EXPECT_EQ(reviews, c.installed ? 1 : 0);
    // Whatever it found, the file stays where the user put it.
    EXPECT_EQ(fs::exists(dir / "LocalModels" / placed.fileName), c.file.has_value());
  }
}

TEST_F(LocalModelStoreTest, StalePartialsAreRemovedAtStart) {
  fs::create_directories(dir / "LocalModels");
  std::ofstream(dir / "LocalModels" / "X.partial") << "half";
  std::ofstream(dir / "LocalModels" / "keep.txt") << "mine";
  // Making the store does the cleaning. X is no model of the catalogue, so the ending alone marks
  // a file as a leftover.
  auto store = make();
  EXPECT_FALSE(fs::exists(dir / "LocalModels" / "X.partial"));
  EXPECT_TRUE(fs::exists(dir / "LocalModels" / "keep.txt"));
  store.cancel();  // nothing running: nothing changes
  EXPECT_EQ(store.state(), LocalModelStore::State{});
}

}  // namespace
}  // namespace dorvu::engines
