#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <set>

#include "meeting_fixture.h"
#include "platform/atomic_file.h"
#include "support/small_disk.h"
#include "transcripts/recording_package.h"

using namespace dorvu;
using namespace dorvu::test;
using namespace dorvu::transcripts;
namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  std::string data;
  uint16_t method = 8;
  std::optional<uint32_t> crc;   // a wrong CRC when set
  std::optional<uint32_t> size;  // a stated size that lies when set
  uint16_t flags = 0;
};

void put16(std::string& s, uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}

std::string deflateRaw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(in.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip archive of the entries, as the phone app writes them.
std::string zip(const std::vector<Entry>& entries, const std::string& comment = "") {
  std::string body, dir;
  for (const auto& e : entries) {
    std::string stored = e.method == 8 ? deflateRaw(e.data) : e.data;
    uint32_t crc =
        e.crc.value_or(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()))));
    uint32_t offset = uint32_t(body.size());
    put32(body, 0x04034B50);
    put16(body, 20);
    put16(body, e.flags);
    put16(body, e.method);
    put32(body, 0);
    put32(body, crc);
    put32(body, uint32_t(stored.size()));
    put32(body, e.size.value_or(uint32_t(e.data.size())));
    put16(body, uint16_t(e.name.size()));
    put16(body, 0);
    body += e.name + stored;
    put32(dir, 0x02014B50);
    put16(dir, 20);
    put16(dir, 20);
    put16(dir, e.flags);
    put16(dir, e.method);
    put32(dir, 0);
    put32(dir, crc);
    put32(dir, uint32_t(stored.size()));
    put32(dir, e.size.value_or(uint32_t(e.data.size())));
    put16(dir, uint16_t(e.name.size()));
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, 0);
    put32(dir, offset);
    dir += e.name;
  }
  std::string out = body + dir;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint16_t(entries.size()));
  put16(out, uint16_t(entries.size()));
  put32(out, uint32_t(dir.size()));
  put32(out, uint32_t(body.size()));
  put16(out, uint16_t(comment.size()));
  return out + comment;
}

const std::string kManifest =
    R"({"format":"dorvurec","version":1,"id":"0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11","title":"Standup",)"
    R"("createdAt":"2026-03-01T09:30:00Z","language":"en","modelID":"revovuvavo","app":"phone"})";
const std::string kTranscript =
    R"({"paragraphs":[{"start":0,"end":2.5,"text":"Hello there.","words":[{"start":0,"end":1,"text":"Hello"},)"
    R"({"start":1.2,"end":2.5,"text":"there."}]}]})";
const std::string kAudio(100000, 'a');

fs::path write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

using Imported = RecordingPackage::Imported;
constexpr auto kDeadline = std::chrono::seconds(60);

// The import as the program runs it: started on the store's executor, its heavy steps on a
// worker; none when it has not answered by the deadline.
std::optional<Imported> importNow(QueueFixture& f, const fs::path& file, KeepAudio keep) {
  SerialQueue work("package-import");
  auto answer = std::make_shared<std::promise<Imported>>();
  auto future = answer->get_future();
  f.main.post([&f, &work, file, keep, answer] {
    RecordingPackage::importInto(*f.store, file, keep, f.main, work, [answer](Imported r) { answer->set_value(r); });
  });
  if (future.wait_for(kDeadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// A worker whose work the test runs, one piece at a time, on a thread it chooses.
class HeldWork final : public Executor {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard l(m_mutex);
    m_work.push_back(std::move(work));
    m_posted.notify_all();
  }
  bool isCurrent() const override { return false; }
  bool waitForWork() {
    std::unique_lock l(m_mutex);
    return m_posted.wait_for(l, kDeadline, [&] { return !m_work.empty(); });
  }
  size_t waiting() {
    std::lock_guard l(m_mutex);
    return m_work.size();
  }
  // Runs the first piece on a thread of its own and returns that thread's id.
  std::thread::id runOneElsewhere() {
    std::function<void()> work;
    {
      std::lock_guard l(m_mutex);
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    std::thread::id ranOn;
    std::thread([&] {
      ranOn = std::this_thread::get_id();
      work();
      work = nullptr;
    }).join();
    return ranOn;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_work;
};

TEST(RecordingPackageTest, OpensAndImportsOnce) {
  TempDir dir;
  auto file = write(dir / "Weekly.dorvurec", zip({{"manifest.json", kManifest},
                                                  {"notes.txt", "ignored"},
                                                  {"transcript.json", kTranscript},
                                                  {"audio.m4a", kAudio}},
                                                 std::string(65535, 'c')));
  auto p = RecordingPackage::open(file);
  ASSERT_TRUE(p) << p.error().message << " " << p.error().detail;
  const Transcript& t = p->transcript;
  EXPECT_EQ(t.id.str(), "0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11");
  EXPECT_EQ(t.title, "Standup");
  EXPECT_EQ(t.language, "en");
  EXPECT_EQ(t.timing, TimingQuality::Exact);
  EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Done);
  EXPECT_DOUBLE_EQ(t.duration, 2.5);
  EXPECT_NEAR(t.createdAt.unixSeconds(), 1772357400, 1);
  ASSERT_EQ(t.paragraphs.size(), 1u);
  EXPECT_EQ(t.paragraphs[0].words->size(), 2u);

  QueueFixture f(dir / "store");
  for (auto [expected, keep] : {std::pair{RecordingPackage::Outcome::Imported, KeepAudio::Always},
                                {RecordingPackage::Outcome::AlreadyImported, KeepAudio::Always}}) {
    const auto r = importNow(f, file, keep);
    ASSERT_TRUE(r) << "answered";
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->first, expected);
  }
  fs::path folder = dir / "store" / t.id.str();
  std::ifstream audio(folder / "audio.m4a", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(audio), {}), kAudio);
  EXPECT_FALSE(fs::exists(folder / "audio.m4a.partial"));
  EXPECT_EQ(f.stored(t.id).audioFile, "audio.m4a");
}

// The package of a transcript the user deleted earlier in the same run is stored again, with its
// sound in a fresh folder; without the store's key nothing is written at all.
TEST(RecordingPackageTest, APackageImportedDeletedAndImportedAgainIsStored) {
  TempDir dir;
  auto file = write(dir / "Weekly.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", kAudio}}));
  QueueFixture f(dir / "store");
  const Uuid id = *Uuid::parse("0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11");
  const fs::path folder = dir / "store" / id.str();
  for (const char* round : {"first", "after the delete"}) {
    SCOPED_TRACE(round);
    const auto r = importNow(f, file, KeepAudio::Always);
    ASSERT_TRUE(r) << "answered";
    ASSERT_TRUE(*r) << (*r).error().message;
    EXPECT_EQ((*r)->first, RecordingPackage::Outcome::Imported);
    f.written();
    EXPECT_EQ(f.stored(id).audioFile, "audio.m4a");
    EXPECT_TRUE(fs::exists(folder / "transcript.json")) << "saved, not dropped";
    std::ifstream audio(folder / "audio.m4a", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(audio), {}), kAudio);
    f.main.sync([&] { f.store->remove(id); });
  }
}

// A long recording's package is read and its sound copied away from the store's executor, which
// keeps turning meanwhile; the duplicate tests, the save and the answer stay on the executor.
TEST(RecordingPackageTest, TheReadingAndTheCopyRunOnTheWorkerAndTheSaveOnTheStoresExecutor) {
  TempDir dir;
  const std::string sound(8 * 1024 * 1024, 's');
  auto file = write(dir / "Long.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", sound, 0}}));
  QueueFixture f(dir / "store");
  const Uuid id = *Uuid::parse("0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11");
  const fs::path folder = dir / "store" / id.str();
  std::thread::id mainThread;
  f.main.sync([&] { mainThread = std::this_thread::get_id(); });

  HeldWork work;
  std::mutex lock;
  std::condition_variable answered;
  std::optional<Imported> answer;
  std::thread::id answeredOn;
  f.main.post([&] {
    RecordingPackage::importInto(*f.store, file, KeepAudio::Always, f.main, work, [&](Imported r) {
      std::lock_guard l(lock);
      answer = r;
      answeredOn = std::this_thread::get_id();
      answered.notify_all();
    });
  });
  // Each piece of work waits for the worker while the store's executor runs other work.
  for (const char* step : {"opening", "the key", "the sound"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(work.waitForWork());
    f.main.sync([&] {
      EXPECT_FALSE(f.store->transcript(id)) << "nothing is saved before the worker's work";
      EXPECT_FALSE(fs::exists(folder / "audio.m4a")) << "the sound is not copied here";
    });
    EXPECT_NE(work.runOneElsewhere(), mainThread);
  }
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(answered.wait_for(l, kDeadline, [&] { return answer.has_value(); }));
  }
  EXPECT_EQ(work.waiting(), 0u);
  EXPECT_EQ(answeredOn, mainThread);
  ASSERT_TRUE(*answer) << (*answer).error().message;
  EXPECT_EQ((*answer)->first, RecordingPackage::Outcome::Imported);
  EXPECT_EQ(f.stored(id).audioFile, "audio.m4a");
  EXPECT_EQ(fs::file_size(folder / "audio.m4a"), sound.size());
}

// Two imports of one package started together: one stores it, the other finds it under way.
TEST(RecordingPackageTest, TwoImportsOfOnePackageAtOnceStoreItOnce) {
  TempDir dir;
  auto file = write(dir / "Weekly.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", kAudio}}));
  QueueFixture f(dir / "store");
  SerialQueue first("first"), second("second");
  std::mutex lock;
  std::condition_variable answered;
  std::vector<Imported> answers;
  f.main.post([&] {
    for (Executor* work : {static_cast<Executor*>(&first), static_cast<Executor*>(&second)})
      RecordingPackage::importInto(*f.store, file, KeepAudio::Always, f.main, *work, [&](Imported r) {
        std::lock_guard l(lock);
        answers.push_back(r);
        answered.notify_all();
      });
  });
  std::unique_lock l(lock);
  ASSERT_TRUE(answered.wait_for(l, kDeadline, [&] { return answers.size() == 2; }));
  std::multiset<RecordingPackage::Outcome> outcomes;
  for (const Imported& r : answers) {
    ASSERT_TRUE(r) << r.error().message;
    outcomes.insert(r->first);
  }
  EXPECT_EQ(outcomes, (std::multiset{RecordingPackage::Outcome::Imported, RecordingPackage::Outcome::AlreadyImported}));
}

// The program may end while an import's key is still to be asked on the worker: the loop has
// stopped and the store is gone when the worker asks, and the question reaches nothing of it.
TEST(RecordingPackageTest, TheKeyAskedAfterTheStoreHasGoneReachesNothingOfIt) {
  TempDir dir;
  auto file = write(dir / "Weekly.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", kAudio}}));
  SerialQueue main("main");
  std::unique_ptr<TranscriptStore> store;
  std::promise<void> loaded;
  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, dir / "store", fixedKey, DorvuLogger::shared()}, false);
    store->whenLoaded([&] { loaded.set_value(); });
  });
  ASSERT_EQ(loaded.get_future().wait_for(kDeadline), std::future_status::ready);

  // The loop as it ends: work handed to it afterwards is let go of where it was handed.
  struct EndingLoop final : Executor {
    Executor& loop;
    std::atomic<bool> ended = false;
    explicit EndingLoop(Executor& l) : loop(l) {}
    void post(std::function<void()> work) override {
      if (!ended) loop.post(std::move(work));
    }
    bool isCurrent() const override { return loop.isCurrent(); }
  } loop(main);
  HeldWork work;
  std::atomic<bool> answered = false;
  main.post([&] {
    RecordingPackage::importInto(*store, file, KeepAudio::Always, loop, work, [&](Imported) { answered = true; });
  });
  ASSERT_TRUE(work.waitForWork());
  work.runOneElsewhere();  // the opening
  ASSERT_TRUE(work.waitForWork()) << "the key is asked next";
  loop.ended = true;
  main.sync([&] { store.reset(); });
  work.runOneElsewhere();
  EXPECT_FALSE(answered) << "nothing comes back to the ended loop";
  EXPECT_EQ(work.waiting(), 0u);
}

TEST(RecordingPackageTest, WithoutTheStoreKeyNothingIsImported) {
  TempDir dir;
  auto file = write(dir / "Weekly.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", kAudio}}));
  QueueFixture f(dir / "store", [] { return std::optional<crypto::SymmetricKey>(); });
  const auto r = importNow(f, file, KeepAudio::Always);
  ASSERT_TRUE(r) << "answered";
  ASSERT_FALSE(*r);
  EXPECT_TRUE((*r).error().is(PackageFailure::CannotSave));
  EXPECT_EQ((*r).error().message, "Dorvu can't save transcripts right now. Try again after restarting Dorvu.");
  f.main.sync([&] { EXPECT_TRUE(f.store->transcripts().empty()); });
  EXPECT_FALSE(fs::exists(dir / "store" / "0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11"));
}

TEST(RecordingPackageTest, RefusedPackages) {
  struct Case {
    const char* name;
    std::string bytes;
    PackageFailure failure;
    std::string value;
  };
  auto withManifest = [](std::string manifest) {
    return zip({{"manifest.json", manifest}, {"transcript.json", kTranscript}});
  };
  const std::vector<Case> cases = {
      {"not a zip", "hello, this is no archive at all", PackageFailure::NotAPackage, ""},
      {"no entries", zip({}), PackageFailure::NotAPackage, ""},
      {"manifest only", zip({{"manifest.json", kManifest}}), PackageFailure::Missing, "transcript.json"},
      {"entry in a folder", zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"x/audio.m4a", "a"}}),
       PackageFailure::UnsafeName, "x/audio.m4a"},
      {"climbing out", zip({{"../../evil", "a"}, {"manifest.json", kManifest}}), PackageFailure::UnsafeName,
       "../../evil"},
      // A name that is not UTF-8 is told with U+FFFD in place of the bytes that are not.
      {"name of broken bytes", zip({{"x/\xff\xfe", "a"}, {"manifest.json", kManifest}}), PackageFailure::UnsafeName,
       "x/\uFFFD\uFFFD"},
      {"two sounds", zip({{"manifest.json", kManifest}, {"audio.m4a", "a"}, {"audio.m4a", "b"}}),
       PackageFailure::Damaged, "audio.m4a"},
      {"encrypted", zip({{"manifest.json", kManifest, 8, {}, {}, 1}}), PackageFailure::Damaged, "manifest.json"},
      {"newer", withManifest(R"({"format":"dorvurec","version":2})"), PackageFailure::NewerVersion, "2"},
      {"version as text", withManifest(R"({"format":"dorvurec","version":"1"})"), PackageFailure::Damaged,
       "manifest.json"},
      {"format in capitals", withManifest(R"({"format":"DorvuRec","version":1})"), PackageFailure::NotAPackage, ""},
      {"bad id", withManifest(R"({"format":"dorvurec","version":1,"id":"nope"})"), PackageFailure::Damaged,
       "manifest.json"},
      {"paragraph ends before it starts",
       zip({{"manifest.json", kManifest}, {"transcript.json", R"({"paragraphs":[{"start":3,"end":2,"text":"x"}]})"}}),
       PackageFailure::Damaged, "transcript.json"},
      {"stored sizes differ", zip({{"manifest.json", kManifest, 0, {}, 5}, {"transcript.json", kTranscript}}),
       PackageFailure::Damaged, "manifest.json"},
      {"wrong CRC", zip({{"manifest.json", kManifest, 8, 1234}, {"transcript.json", kTranscript}}),
       PackageFailure::Damaged, "manifest.json"},
      // A directory that understates what the entry inflates to cannot make the reader go on.
      {"understated size", zip({{"manifest.json", kManifest, 8, {}, 10}, {"transcript.json", kTranscript}}),
       PackageFailure::Damaged, "manifest.json"},
      {"huge stated size", zip({{"manifest.json", kManifest, 8, {}, 0xFFFFFFFF}}), PackageFailure::TooLarge,
       "manifest.json"},
      // Well formed but nested past any package's need: refused before a tree is built of it.
      {"deep manifest",
       withManifest(R"({"format":"dorvurec","version":1,"x":)" + std::string(100, '[') + std::string(100, ']') + "}"),
       PackageFailure::NotAPackage, ""},
      {"deep transcript",
       zip({{"manifest.json", kManifest},
            {"transcript.json", R"({"paragraphs":[{"start":0,"end":1,"text":"x","x":)" + std::string(100, '[') +
                                    std::string(100, ']') + "}]}"}}),
       PackageFailure::Damaged, "transcript.json"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = RecordingPackage::open(write(dir / "p.dorvurec", c.bytes));
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is(c.failure)) << p.error().message << " " << p.error().detail;
    EXPECT_EQ(p.error().detail, c.value);
  }
  // A truncated archive.
  std::string whole = zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}});
  EXPECT_FALSE(RecordingPackage::open(write(dir / "cut.dorvurec", whole.substr(0, whole.size() - 30))));
}

TEST(RecordingPackageTest, LimitsAndFallbacks) {
  TempDir dir;
  RecordingPackage::Limits limits;
  limits.json = int64_t(kManifest.size() > kTranscript.size() ? kManifest.size() : kTranscript.size());
  auto file =
      write(dir / "Fallback Title.dorvurec", zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}}));
  EXPECT_TRUE(RecordingPackage::open(file, limits));  // a size equal to the limit opens
  limits.json -= 1;
  auto over = RecordingPackage::open(file, limits);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(PackageFailure::TooLarge));

  auto bare = write(
      dir / "Fallback Title.dorvurec",
      zip({{"manifest.json", R"({"format":"dorvurec","version":1.5,"title":" \n","language":"","duration":-4})", 0},
           {"transcript.json",
            R"({"paragraphs":[{"start":0,"end":4,"text":"a"},{"start":4,"end":9,"text":"b","words":null}]})"},
           {"audio.m4a", "zz", 12}}));
  auto p = RecordingPackage::open(bare);
  ASSERT_TRUE(p) << p.error().detail;
  EXPECT_EQ(p->transcript.title, "Fallback Title");
  EXPECT_EQ(p->transcript.language, "sv");
  EXPECT_DOUBLE_EQ(p->transcript.duration, 9);
  EXPECT_EQ(p->transcript.timing, TimingQuality::Approximate);
  // An unknown compression method stops only the extraction, which leaves nothing behind.
  auto extracted = p->extractAudio(dir / "out.m4a");
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error().is(PackageFailure::Damaged));
  EXPECT_FALSE(fs::exists(dir / "out.m4a"));
  EXPECT_FALSE(fs::exists(dir / "out.m4a.partial"));
}

// A title of Unicode blanks alone (no-break and ideographic spaces, a line separator) is no
// title: the package is named by its file.
TEST(RecordingPackageTest, ATitleOfUnicodeBlanksGivesTheFileName) {
  TempDir dir;
  auto file = write(dir / "Monday.dorvurec",
                    zip({{"manifest.json", R"({"format":"dorvurec","version":1,"title":"\u00a0\u3000\u2028"})"},
                         {"transcript.json", kTranscript}}));
  auto p = RecordingPackage::open(file);
  ASSERT_TRUE(p) << p.error().detail;
  EXPECT_EQ(p->transcript.title, "Monday");
}

// A sound that inflates to whole output buffers (zeros compress to almost nothing) still ends
// its stream: the decompressor is asked for what it holds after the last input.
TEST(RecordingPackageTest, CompressedSoundThatFillsWholeBuffersIsExtracted) {
  TempDir dir;
  for (size_t size : {size_t(65536), size_t(65536) * 16, size_t(1048581), size_t(1048584), size_t(1000003)}) {
    SCOPED_TRACE(size);
    const std::string sound(size, '\0');
    auto file = write(dir / "p.dorvurec",
                      zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", sound}}));
    auto p = RecordingPackage::open(file);
    ASSERT_TRUE(p) << p.error().detail;
    auto extracted = p->extractAudio(dir / "out.m4a");
    ASSERT_TRUE(extracted) << extracted.error().message << " " << extracted.error().detail;
    std::ifstream in(dir / "out.m4a", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sound);
  }
}

// A full disk is told in the system's own words, not as a store that cannot save; nothing of the
// sound is left behind.
// The sound's folder that cannot be made is told as the file system tells it; what stands in
// its place is not the import's to remove.
TEST(RecordingPackageTest, AFolderThatCannotBeMadeIsToldInTheFileSystemsWords) {
  TempDir dir;
  auto file = write(dir / "Weekly.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", kAudio}}));
  QueueFixture f(dir / "store");
  const fs::path inTheWay = write(dir / "store" / "0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11", "not a folder");
  const auto r = importNow(f, file, KeepAudio::Always);
  ASSERT_TRUE(r) << "answered";
  ASSERT_FALSE(*r);
  EXPECT_TRUE((*r).error().is(FileError::WriteFailed)) << (*r).error().message;
  EXPECT_NE((*r).error().detail.find("create folder"), std::string::npos) << (*r).error().detail;
  f.main.sync([&] { EXPECT_TRUE(f.store->transcripts().empty()); });
  EXPECT_TRUE(fs::is_regular_file(inTheWay));
}

TEST(RecordingPackageTest, AFullDiskWhileExtractingIsToldAsSuch) {
  SmallDisk disk(256 * 1024);
  DORVU_NEEDS_SMALL_DISK(disk);
  TempDir dir;
  std::string sound(1024 * 1024, '\0');
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = char((i * 7919) >> 3);
  auto file = write(dir / "p.dorvurec",
                    zip({{"manifest.json", kManifest}, {"transcript.json", kTranscript}, {"audio.m4a", sound, 0}}));
  auto p = RecordingPackage::open(file);
  ASSERT_TRUE(p) << p.error().detail;
  auto extracted = p->extractAudio(disk / "audio.m4a");
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error().is(std::errc::no_space_on_device)) << extracted.error().message;
  EXPECT_EQ(extracted.error().message, std::strerror(ENOSPC));
  EXPECT_FALSE(fs::exists(disk / "audio.m4a"));
  EXPECT_FALSE(fs::exists(disk / "audio.m4a.partial"));
}

}  // namespace
