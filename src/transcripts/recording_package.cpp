/*
 * Opens a zipped recording from the phone into a transcript and imports it into the store, sound
 * included. Opening reads the directory at the archive's end, admits the entries by name and
 * stated size, then unpacks and parses the two JSON entries in memory; the sound is unpacked
 * later, straight to disk. Both ways of unpacking pass through one streaming routine that enforces
 * the size limit and the checksum. An import is a chain of callbacks around one shared run, which
 * hops between the main executor and the worker and is used by one of them at a time. The ids
 * under way sit in one process-wide set, entered after the duplicate tests and left when the run
 * ends.
 */
#include "transcripts/recording_package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "meeting/example_meeting.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// As read by u32, low byte first: in the file this one is the bytes 50 4B 05 06.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr int64_t kEndRecord = 22;
// The end record may be followed by a comment whose length is a 16-bit field, so the record starts
// within the last 22 + 65535 = 65557 bytes of the archive.
constexpr int64_t kTailWindow = kEndRecord + 65535;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kInflateOut = 65536;

std::string describe(PackageFailure f) {
  switch (f) {
    case PackageFailure::NewerVersion:
      return i18nc("Error when opening a recording from the iPhone",
                   "Made with a newer Dorvu. Update Dorvu to open it.");
    case PackageFailure::TooLarge:
      return i18nc("Error when opening a recording from the iPhone", "The recording is larger than Dorvu can open.");
    case PackageFailure::NotAPackage:
      return i18nc("Error when opening a recording from the iPhone",
                   "This isn't a recording from Dorvu on the iPhone.");
    case PackageFailure::CannotSave:
      return i18nc("Error when opening a recording from the iPhone",
                   "Dorvu can't save transcripts right now. Try again after restarting Dorvu.");
    // These three have no sentence of their own and share the one after the switch; the code and
    // the value in the Error still tell them apart.
    case PackageFailure::UnsafeName:
    case PackageFailure::Missing:
    case PackageFailure::Damaged: break;
  }
  return i18nc("Error when opening a recording from the iPhone", "The recording is damaged and can't be opened.");
}

// `value` is the detail beside the user's text: an entry's name, or the version number of a newer
// package.
Error failure(PackageFailure f, const std::string& value = {}) { return Error::of(f, describe(f), value); }

uint32_t u32(const uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would not
  // fit an int. Reading byte by byte also works at any alignment and on any host byte order.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A failure of the file system on a file that did open, told in the system's own words.
Error fileSystemError(const fs::path& file, const char* what) {
  // Read before anything else can change errno. Callers set errno to 0 before the call that may
  // fail, so 0 here means that no reason was given, and EIO keeps the error from carrying the code
  // for success.
  const int code = errno ? errno : EIO;
  return Error::of(std::errc(code), std::strerror(code), file.string() + ": " + what);
}

// Names are UTF-8 by intent; bytes that are not come out as U+FFFD, so that no malformed name
// reaches a log line or a stored record.
std::string nameText(const uint8_t* bytes, size_t n) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes), n);
  std::string out;
  // decodeUtf8 moves `i` on by itself, which is why the loop has no step of its own.
  for (size_t i = 0; i < raw.size();) appendUtf8(out, decodeUtf8(raw, i));
  return out;
}

struct File {
  std::FILE* f = nullptr;
  fs::path path;
  // A failed open leaves `f` null; the methods below use it untested, so callers check it first.
  explicit File(const fs::path& p) : f(std::fopen(p.c_str(), "rb")), path(p) {}
  ~File() {
    if (f) std::fclose(f);
  }
  std::optional<int64_t> size() {
    // Leaves the position at the end of the file; whoever reads next has to seek first.
    if (std::fseek(f, 0, SEEK_END) != 0) return std::nullopt;
    long s = std::ftell(f);
    return s < 0 ? std::nullopt : std::optional<int64_t>(s);
  }
  Result<void> seek(int64_t at) {
    errno = 0;
    if (std::fseek(f, long(at), SEEK_SET) != 0) return fail(fileSystemError(path, "seek failed"));
    return {};
  }
  // Exactly `n` bytes at `at`, or fewer when the file ends.
  Result<std::vector<uint8_t>> read(int64_t at, int64_t n) {
    if (auto s = seek(at); !s) return fail(s.error());
    // The whole buffer is allocated before reading, so `n` must be bounded by the caller: here it
    // is 30 for a header, at most 65557 for the tail and at most kMaxDirectoryBytes for the
    // directory.
    std::vector<uint8_t> out(static_cast<size_t>(n));
    errno = 0;
    size_t got = std::fread(out.data(), 1, out.size(), f);
    if (std::ferror(f)) return fail(fileSystemError(path, "read failed"));
    // A short read is no error here; callers compare the length they got with the one they need.
    out.resize(got);
    return out;
  }
};

// Streams an entry's bytes through `sink`, counting and checking them.
Result<void> streamEntry(const ZipEntry& e, const fs::path& archive, int64_t limit,
                         const std::function<Result<void>(const uint8_t*, size_t)>& sink) {
  // Method 0 is stored and 8 is deflate; nothing else can be unpacked here.
  if (e.encrypted || (e.method != 0 && e.method != 8)) return fail(failure(PackageFailure::Damaged, e.name));
  File file(archive);
  if (!file.f) return fail(failure(PackageFailure::NotAPackage));
  // An unknown size counts as 0, which the range test below then refuses, as the data starts at
  // byte 30 or later.
  int64_t size = file.size().value_or(0);
  auto header = file.read(e.localHeaderOffset, 30);
  if (!header) return fail(header.error());
  if (header->size() < 30 || u32(header->data()) != kLocalSignature)
    return fail(failure(PackageFailure::Damaged, e.name));
  // The name and extra lengths come from the local header, because its extra field may differ in
  // length from the directory's. With the header at 0, a 13-byte name and no extra field, the data
  // starts at 43.
  int64_t dataStart = e.localHeaderOffset + 30 + u16(header->data() + 26) + u16(header->data() + 28);
  // The sum is made in 64 bits from fields of at most 32 bits, so it cannot overflow.
  if (dataStart + e.compressedSize > size) return fail(failure(PackageFailure::Damaged, e.name));
  if (auto s = file.seek(dataStart); !s) return s;

  int64_t count = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  auto output = [&](const uint8_t* p, size_t n) -> Result<void> {
    count += int64_t(n);
    // Tested on the bytes really produced and before they are handed on, so `sink` never gets more
    // than `limit` bytes, whatever size the directory states.
    if (count > limit) return fail(failure(PackageFailure::TooLarge, e.name));
    crc = crc32(crc, p, uInt(n));
    return sink(p, n);
  };
  std::vector<uint8_t> in(kChunk);
  int64_t left = e.compressedSize;
  if (e.method == 0) {
    // Stored bytes are the content itself, so both stated sizes must agree.
    if (e.compressedSize != e.size) return fail(failure(PackageFailure::Damaged, e.name));
    while (left > 0) {
      errno = 0;
      // Never asks for more than is left of the entry, as the next entry's header may follow
      // directly.
      size_t got = std::fread(in.data(), 1, size_t(std::min<int64_t>(left, kChunk)), file.f);
      if (std::ferror(file.f)) return fail(fileSystemError(archive, "read failed"));
      // The range test passed, yet the file ended early, as when it is shortened while being read;
      // without this the loop would not end.
      if (got == 0) return fail(failure(PackageFailure::Damaged, e.name));
      if (auto r = output(in.data(), got); !r) return r;
      left -= int64_t(got);
    }
  } else {
    z_stream z{};
    // Negative window bits select raw deflate, as zip stores it: no zlib header and no checksum of
    // its own, hence the CRC kept above.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(failure(PackageFailure::Damaged, e.name));
    std::vector<uint8_t> out(kInflateOut);
    int status = Z_OK;
    // From here to inflateEnd failures are put in `result` and leave by the loop's end or a break;
    // a return in between would leak the decompressor's state.
    Result<void> result;
    while (result && status != Z_STREAM_END) {
      // With all input handed over the decompressor may still hold output that did not fit the
      // last buffer: it is asked again until it ends the stream or can make no more progress.
      if (z.avail_in == 0 && left > 0) {
        size_t got = std::fread(in.data(), 1, size_t(std::min<int64_t>(left, kChunk)), file.f);
        if (got == 0) {
          result = fail(failure(PackageFailure::Damaged, e.name));
          break;
        }
        left -= int64_t(got);
        z.next_in = in.data();
        z.avail_in = uInt(got);
      }
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the buffers given, so it is not a
      // failure yet; the next round may bring more input.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        result = fail(failure(PackageFailure::Damaged, e.name));
        break;
      }
      size_t produced = out.size() - z.avail_out;
      if (produced > 0) result = output(out.data(), produced);
      else if (status == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;  // the stream ends early
    }
    inflateEnd(&z);
    if (!result) return result;
    // Input that ran out before the final block ends the loop with Z_BUF_ERROR and is refused
    // here.
    if (status != Z_STREAM_END) return fail(failure(PackageFailure::Damaged, e.name));
  }
  // Size and CRC are known only at the end, when `sink` has already taken the bytes. Whoever
  // passes a sink must drop its output on failure: readData discards its vector, extractAudio its
  // partial file.
  if (count != e.size || uint32_t(crc) != e.crc) return fail(failure(PackageFailure::Damaged, e.name));
  return {};
}

// A stretch of no length, such as 3.0 to 3.0, passes.
bool validTimes(double start, double end) {
  return std::isfinite(start) && std::isfinite(end) && start >= 0 && start <= end;
}

// What the manifest lacks stays empty here; the defaults are chosen in RecordingPackage::open.
struct Manifest {
  std::optional<Uuid> id;
  std::optional<std::string> title, language, modelID;
  std::optional<double> createdAt, duration;
};

// The order of the tests decides what the user is told: foreign JSON is not a package, and a newer
// version is named before the other fields, whose form may have changed, are judged.
Result<Manifest> readManifest(const std::vector<uint8_t>& bytes) {
  json doc = parseUntrustedJson(bytes);
  if (doc.is_discarded() || !doc.is_object()) return fail(failure(PackageFailure::NotAPackage));
  auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || *format != "dorvurec")
    return fail(failure(PackageFailure::NotAPackage));
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_number()) return fail(failure(PackageFailure::Damaged, "manifest.json"));
  // Only the whole part counts: 1.9 is read as version 1, 2.3 as a newer one, and 0.5 becomes 0
  // and is refused.
  double v = std::trunc(version->get<double>());
  if (!(v >= 1)) return fail(failure(PackageFailure::Damaged, "manifest.json"));
  // The cap keeps the conversion to an integer defined for a number such as 1e300.
  if (v > 1) return fail(failure(PackageFailure::NewerVersion, std::to_string(int64_t(std::min(v, 1e15)))));
  Manifest m;
  // A missing id is allowed, but one that is present and malformed refuses the package; replacing
  // it quietly would defeat the duplicate tests.
  if (auto id = doc.find("id"); id != doc.end()) {
    std::optional<Uuid> parsed;
    if (id->is_string() && id->get<std::string>().size() == 36) parsed = Uuid::parse(id->get<std::string>());
    if (!parsed) return fail(failure(PackageFailure::Damaged, "manifest.json"));
    m.id = parsed;
  }
  // A value of another type counts as absent and does not refuse the package.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  m.title = text("title");
  m.modelID = text("modelID");
  // An empty language counts as absent too, so that the default applies.
  if (auto l = text("language"); l && !l->empty()) m.language = l;
  if (auto c = text("createdAt")) m.createdAt = meeting::parseIso8601(*c);
  if (auto d = doc.find("duration"); d != doc.end() && d->is_number()) {
    double x = d->get<double>();
    // A negative duration is dropped; the end of the last paragraph then stands in for it.
    if (std::isfinite(x) && x >= 0) m.duration = x;
  }
  return m;
}

bool blank(const std::string& s) { return unicode::trimWhitespace(s).empty(); }

// The ids whose import has passed the duplicate tests and not yet ended, for the whole process.
struct ImportsInFlight {
  std::mutex mutex;
  std::set<Uuid> ids;

  // Test and claim in one locked step: true only for the caller that put the id in, false for
  // others until it leaves.
  bool enter(const Uuid& id) {
    std::lock_guard lock(mutex);
    return ids.insert(id).second;
  }
  void leave(const Uuid& id) {
    std::lock_guard lock(mutex);
    ids.erase(id);
  }
};

ImportsInFlight& importsInFlight() {
  static ImportsInFlight imports;
  return imports;
}

// One package's import, carried from step to step between the main executor and the worker.
struct ImportRun {
  TranscriptStore& store;
  fs::path file;
  KeepAudio keep;
  // Both executors are held by reference and must outlive the run.
  Executor& main;
  Executor& work;
  RecordingPackage::Limits limits;
  std::function<void(RecordingPackage::Imported)> done;
  std::optional<RecordingPackage> package;
  Transcript transcript;
  // True while this run holds its transcript's id in the set. A run refused as a duplicate never
  // sets it, and so cannot release the id that belongs to the other import.
  bool inFlight = false;

  // For a run that is dropped without finish, as when an executor discards its work: the id is
  // freed, though `done` is not called.
  ~ImportRun() {
    if (inFlight) importsInFlight().leave(transcript.id);
  }
  void finish(RecordingPackage::Imported result) {
    if (inFlight) importsInFlight().leave(transcript.id);
    // Cleared so that the destructor does not release the id a second time, when a later import
    // may hold it.
    inFlight = false;
    if (auto d = std::move(done)) d(std::move(result));
  }
};

// Runs `heavy` on the worker, then `then` with its result on the main executor. The worker hands
// the run on and keeps nothing of it.
template <class Heavy, class Then>
void offMain(std::shared_ptr<ImportRun> run, Heavy heavy, Then then) {
  // Taken before the call, because `run` is moved into the closure and is null afterwards; the
  // same goes for `main` below.
  Executor& work = run->work;
  work.post([run = std::move(run), heavy = std::move(heavy), then = std::move(then)]() mutable {
    // `heavy` gets the run by reference and nothing is posted to the main executor until it
    // returns, so the run needs no lock.
    auto result = heavy(*run);
    Executor& main = run->main;
    main.post([run = std::move(run), result = std::move(result), then = std::move(then)]() mutable {
      then(std::move(run), std::move(result));
    });
  });
}

void saveImport(std::shared_ptr<ImportRun> run) {
  using Outcome = RecordingPackage::Outcome;
  Transcript& t = run->transcript;
  // Another road may have stored the same id while the key was asked for or the sound copied.
  if (run->store.transcript(t.id)) return run->finish(std::pair{Outcome::AlreadyImported, t.id});
  // Comes after the copy of the sound, so a stored transcript does not name a sound file that is
  // still being written.
  run->store.save(t);
  DorvuLogger::shared().info("DorvuRecImport: imported " + t.id.str() + " (" + std::to_string(t.paragraphs.size()) +
                             " paragraphs, audio: " + (t.audioFile ? "true" : "false") + ")");
  run->finish(std::pair{Outcome::Imported, t.id});
}

void copyImportSound(std::shared_ptr<ImportRun> run) {
  if (run->keep == KeepAudio::Never || !run->package->audio) return saveImport(std::move(run));
  // The folder is named by the id alone, so nothing of the package can place a file elsewhere.
  const fs::path folder = run->store.folder(run->transcript.id);
  // The folder was worked out beforehand and is captured by value, so the worker does not have to
  // touch the store.
  offMain(
      std::move(run),
      [folder](ImportRun& r) -> Result<void> {
        // Told as the file system tells it; whatever stands in the folder's place is left alone.
        if (auto made = createPrivateFolder(folder); !made) return fail(made.error());
        auto copied = r.package->extractAudio(folder / "audio.m4a");
        std::error_code ec;
        // Reached only once the folder call has succeeded. Its own error is ignored, so that the
        // reason the copy failed is the one told.
        if (!copied) fs::remove_all(folder, ec);
        return copied;
      },
      [](std::shared_ptr<ImportRun> r, Result<void> copied) {
        if (!copied) return r->finish(fail(copied.error()));
        // Set only after a complete copy; until then the transcript claims no sound.
        r->transcript.audioFile = "audio.m4a";
        saveImport(std::move(r));
      });
}

}  // namespace

// The entries as the directory states them, in its order. Names, methods and sizes are not judged
// here, apart from the 64-bit markers; that is left to open and streamEntry.
Result<std::vector<ZipEntry>> ZipEntry::readCentralDirectory(const fs::path& archive) {
  File file(archive);
  if (!file.f) return fail(failure(PackageFailure::NotAPackage));
  auto size = file.size();
  if (!size || *size < kEndRecord) return fail(failure(PackageFailure::NotAPackage));
  int64_t window = std::min(*size, kTailWindow);
  auto tail = file.read(*size - window, window);
  if (!tail) return fail(tail.error());
  if (int64_t(tail->size()) < window) return fail(failure(PackageFailure::NotAPackage));
  std::optional<int64_t> at;
  // Searches backwards from the last place a whole record fits, so the signature nearest the end
  // wins. For a file of 100000 bytes the window starts at 34443 and `i` at 65535; without an
  // archive comment the first look finds it.
  for (int64_t i = window - kEndRecord; i >= 0; --i)
    if (u32(tail->data() + i) == kEndSignature) {
      at = i;
      break;
    }
  if (!at) return fail(failure(PackageFailure::NotAPackage));
  const uint8_t* end = tail->data() + *at;
  uint16_t entries = u16(end + 10);
  uint32_t dirSize = u32(end + 12), dirOffset = u32(end + 16);
  // Fields of all ones mark a Zip64 archive, whose real numbers stand in another record that is
  // not read here. The sum is made in 64 bits, as two 32-bit values could wrap around and pass.
  if (entries == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF ||
      int64_t(dirOffset) + int64_t(dirSize) > *size || entries > kMaxEntries || dirSize > kMaxDirectoryBytes)
    return fail(failure(PackageFailure::NotAPackage));
  std::vector<ZipEntry> out;
  // An empty archive is no error at this level; open refuses it for want of a manifest.
  if (entries == 0) return out;
  auto dir = file.read(dirOffset, dirSize);
  if (!dir) return fail(dir.error());
  if (dir->size() < dirSize) return fail(failure(PackageFailure::NotAPackage));
  size_t pos = 0;
  for (uint16_t k = 0; k < entries; ++k) {
    // 46 is the fixed part of a directory record; it must lie wholly inside before any field is
    // read.
    if (pos + 46 > dir->size() || u32(dir->data() + pos) != kCentralSignature)
      return fail(failure(PackageFailure::NotAPackage));
    const uint8_t* h = dir->data() + pos;
    size_t n = u16(h + 28), m = u16(h + 30), c = u16(h + 32);
    // Only the name is read, so only the name is tested. Extra field and comment are skipped by
    // the step below; should they run past the end, the next round's test refuses.
    if (pos + 46 + n > dir->size()) return fail(failure(PackageFailure::NotAPackage));
    ZipEntry e;
    e.name = nameText(h + 46, n);
    // Bit 0 of the flags marks an encrypted entry.
    e.encrypted = (u16(h + 8) & 1) != 0;
    e.method = u16(h + 10);
    e.crc = u32(h + 16);
    uint32_t compressed = u32(h + 20), size32 = u32(h + 24), local = u32(h + 42);
    if (compressed == 0xFFFFFFFF || size32 == 0xFFFFFFFF || local == 0xFFFFFFFF)
      return fail(failure(PackageFailure::TooLarge, e.name));
    e.compressedSize = compressed;
    e.size = size32;
    e.localHeaderOffset = local;
    out.push_back(std::move(e));
    // A 13-byte name with no extra field and no comment moves on by 59 bytes.
    pos += 46 + n + m + c;
  }
  return out;
}

bool ZipEntry::isSafeName(std::string_view name) {
  // Emptiness is tested first, which is what allows name[0] at the end. Two dots are refused
  // anywhere, so "a..b" fails as well.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos && name[0] != '~';
}

Result<std::vector<uint8_t>> ZipEntry::readData(const ZipEntry& e, const fs::path& archive, int64_t limit) {
  // Grows with what is really unpacked, not by the stated size, and is returned only once size and
  // CRC have matched.
  std::vector<uint8_t> out;
  auto r = streamEntry(e, archive, limit, [&](const uint8_t* p, size_t n) -> Result<void> {
    out.insert(out.end(), p, p + n);
    return {};
  });
  if (!r) return fail(r.error());
  return out;
}

// `out` remains the caller's to close. Success means that the bytes were handed to stdio; a
// failure while flushing shows only at the close.
Result<void> ZipEntry::writeData(const ZipEntry& e, const fs::path& archive, int64_t limit, std::FILE* out) {
  return streamEntry(e, archive, limit, [out](const uint8_t* p, size_t n) -> Result<void> {
    errno = 0;
    if (std::fwrite(p, 1, n, out) != n) return fail(fileSystemError("the sound's working file", "write failed"));
    return {};
  });
}

// All or nothing: one malformed paragraph or word refuses the whole transcript.
Result<std::vector<Transcript::Paragraph>> RecordingPackage::paragraphs(const std::vector<uint8_t>& bytes) {
  auto damaged = [] { return fail(failure(PackageFailure::Damaged, "transcript.json")); };
  json doc = parseUntrustedJson(bytes);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("paragraphs") || !doc["paragraphs"].is_array())
    return damaged();
  std::vector<Transcript::Paragraph> out;
  auto number = [](const json& o, const char* k) -> std::optional<double> {
    auto it = o.find(k);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  for (const auto& wp : doc["paragraphs"]) {
    if (!wp.is_object()) return damaged();
    auto s = number(wp, "start"), e = number(wp, "end");
    auto text = wp.find("text");
    if (!s || !e || text == wp.end() || !text->is_string() || !validTimes(*s, *e)) return damaged();
    Transcript::Paragraph p;
    p.start = *s;
    p.end = *e;
    p.text = text->get<std::string>();
    auto words = wp.find("words");
    // Missing and null both mean no word list, while an empty array gives an empty one; open
    // treats either as not exactly timed.
    if (words != wp.end() && !words->is_null()) {
      if (!words->is_array()) return damaged();
      std::vector<TimedWord> list;
      for (const auto& w : *words) {
        if (!w.is_object()) return damaged();
        auto ws = number(w, "start"), we = number(w, "end");
        auto wt = w.find("text");
        if (!ws || !we || wt == w.end() || !wt->is_string() || !validTimes(*ws, *we)) return damaged();
        list.push_back({wt->get<std::string>(), *ws, *we, std::nullopt});
      }
      p.words = WordList(std::move(list));
    } else {
      p.words = WordList(std::nullopt);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<RecordingPackage> RecordingPackage::open(const fs::path& file, Limits limits) {
  auto entries = ZipEntry::readCentralDirectory(file);
  if (!entries) return fail(entries.error());
  std::optional<ZipEntry> manifest, transcript, audio;
  for (const auto& e : *entries) {
    // Applies to every entry, even those that are ignored below.
    if (!ZipEntry::isSafeName(e.name)) return fail(failure(PackageFailure::UnsafeName, e.name));
    std::optional<ZipEntry>* slot = e.name == "manifest.json"     ? &manifest
                                    : e.name == "transcript.json" ? &transcript
                                    : e.name == "audio.m4a"       ? &audio
                                                                  : nullptr;
    // Other names at the top level are skipped, so extra files do not refuse a package.
    if (!slot) continue;
    // A second entry of the same name is refused, as it would be unclear which one counts.
    if (*slot || e.encrypted) return fail(failure(PackageFailure::Damaged, e.name));
    // Refuses early on the stated size; streamEntry holds the real bytes to the limit again.
    if (e.size > (slot == &audio ? limits.audio : limits.json)) return fail(failure(PackageFailure::TooLarge, e.name));
    *slot = e;
  }
  if (!manifest) return fail(failure(PackageFailure::NotAPackage));
  auto manifestBytes = ZipEntry::readData(*manifest, file, limits.json);
  if (!manifestBytes) return fail(manifestBytes.error());
  auto m = readManifest(*manifestBytes);
  if (!m) return fail(m.error());
  // Asked only after the manifest has been read, so a newer package that lacks this entry is still
  // reported as newer.
  if (!transcript) return fail(failure(PackageFailure::Missing, "transcript.json"));
  auto transcriptBytes = ZipEntry::readData(*transcript, file, limits.json);
  if (!transcriptBytes) return fail(transcriptBytes.error());
  auto paras = paragraphs(*transcriptBytes);
  if (!paras) return fail(paras.error());

  Transcript t;
  // A package without an id gets a new one at each opening, so importing it twice gives two
  // transcripts.
  t.id = m->id.value_or(Uuid::random());
  // A missing or blank title gives way to the file's name: "Monday.dorvurec" becomes "Monday".
  t.title = m->title && !blank(*m->title) ? *m->title : file.stem().string();
  t.createdAt = m->createdAt ? Date::fromUnix(*m->createdAt) : Date::now();
  t.source.file = TranscriptSource::File{file.string(), std::nullopt, false};
  // A stated duration wins, even 0. Without one, paragraphs ending at 4.0 and 9.5 give 9.5, and no
  // paragraphs give 0.
  t.duration = m->duration ? *m->duration : paras->empty() ? 0 : paras->back().end;
  t.language = m->language.value_or("sv");
  t.modelID = m->modelID.value_or("");
  // A single paragraph without words makes the whole timing approximate, and so does an empty
  // transcript, for which all_of alone would answer true.
  bool allTimed = !paras->empty() && std::ranges::all_of(*paras, [](auto& p) { return p.words && !p.words->empty(); });
  t.timing = allTimed ? TimingQuality::Exact : TimingQuality::Approximate;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  t.paragraphs = std::move(*paras);
  t.titleSource = TitleSource::Automatic;
  // Only the sound's directory entry is kept. extractAudio opens the archive again by its path, so
  // the file must still be there by then.
  return RecordingPackage{std::move(t), audio, file, limits};
}

Result<void> RecordingPackage::extractAudio(const fs::path& destination) const {
  // Succeeds without creating a file, so a caller that goes on to name the sound file must check
  // `audio` first, as copyImportSound does.
  if (!audio) return {};
  fs::path partial = destination;
  partial += ".partial";
  std::error_code ec;
  fs::remove(partial, ec);
  // The mode lets only the owner read and write, and it counts only when the file is created;
  // hence a leftover is removed first.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  // Once fdopen succeeds the descriptor belongs to `out` and is closed with it; only after its
  // failure is it closed here.
  if (!out && fd >= 0) ::close(fd);
  if (!out) return fail(failure(PackageFailure::CannotSave));
  auto r = ZipEntry::writeData(*audio, archive, limits.audio, out);
  errno = 0;
  // Closing writes out what stdio still buffers, so a full disk may show only here. It happens on
  // failure too, and an earlier error is kept over this one.
  bool closed = std::fclose(out) == 0;
  if (r && !closed) r = fail(fileSystemError(partial, "close failed"));
  if (r) {
    // The destination is touched only when the partial file is complete, checked and closed.
    fs::remove(destination, ec);
    fs::rename(partial, destination, ec);
    if (ec) r = fail(Error::of(std::errc(ec.value()), ec.message(), partial.string() + ": rename failed"));
  }
  // After a failed copy, close or rename no partial file is meant to stay; an error of this
  // removal is ignored in favour of the first.
  if (!r) fs::remove(partial, ec);
  return r;
}

void RecordingPackage::importInto(TranscriptStore& store, const fs::path& file, KeepAudio keep, Executor& main,
                                  Executor& work, std::function<void(Imported)> done, Limits limits) {
  // The run is shared because std::function needs closures that can be copied; it is moved from
  // step to step, so one step owns it at a time.
  auto run = std::make_shared<ImportRun>(ImportRun{store, file, keep, main, work, limits, std::move(done)});
  // Until the store has loaded, an earlier import of the package cannot be known.
  store.whenLoaded([run]() mutable {
    offMain(
        std::move(run), [](ImportRun& r) { return open(r.file, r.limits); },
        [](std::shared_ptr<ImportRun> r, Result<RecordingPackage> package) {
          if (!package) return r->finish(fail(package.error()));
          const Uuid id = package->transcript.id;
          // The duplicate tests and the entry into the set run here together, so that two imports
          // of one package started at once cannot both pass.
          if (r->store.transcript(id) || !importsInFlight().enter(id))
            return r->finish(std::pair{Outcome::AlreadyImported, id});
          // From here on finish or the destructor gives the id back, whichever way the run ends.
          r->inFlight = true;
          // The run works on its own copy, which later gains the sound's file name; the package is
          // kept for its audio entry.
          r->transcript = package->transcript;
          r->package = std::move(*package);
          // A transcript the store could not seal would be lost at the quit: refused before
          // anything is written. Asking for the key may wait on the keyring; the worker asks
          // without the store, which may end meanwhile.
          auto key = r->store.keyQuestion();
          offMain(
              std::move(r), [key = std::move(key)](ImportRun&) { return key(); },
              [](std::shared_ptr<ImportRun> run, bool key) {
                // Nothing is on disk yet at this point, so there is nothing to clean up, and
                // finish frees the id.
                if (!key) return run->finish(fail(failure(PackageFailure::CannotSave)));
                // The same package imported, deleted and imported again in one run: the store
                // takes the id again, once the removal of the deleted folder has run, so that it
                // cannot take the new sound.
                if (!run->store.forgetDeletion(run->transcript.id)) return copyImportSound(std::move(run));
                // Taken first, as the run is moved into the closure on the next line.
                TranscriptStore& store = run->store;
                store.afterQueuedWork([run = std::move(run)]() mutable { copyImportSound(std::move(run)); });
              });
        });
  });
}

}  // namespace dorvu::transcripts
