// Small files that hold deeply nested JSON: the peak memory and time of each loader the program
// runs on them, against a plain unbounded parse of the same document bytes (what those loaders
// did before they refused nesting deeper than they can walk). Each load runs in a fresh process
// of its own (this program started again), so its peak resident memory (wait4's ru_maxrss) is its
// own; the table gives the peak of a process that loads nothing beside it.
//
//   hostile_json_bench [--rounds N] [--keep FOLDER]
//
// The inputs, made here: a recording package whose transcript inflates to 19 MB of "[", the
// notes templates setting holding 11 MB of "[", an 8 MiB word list of "[" handed to the dictionary
// import, a statistics table of 4 MiB of "[", and a transcript file of 10 MB of "[" handed to
// the render command.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictionary/dictionary_actions.h"
#include "dictionary/dictionary_store.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/stats_store.h"
#include "transcripts/recording_package.h"
#include "ui/render/render_samples.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvu;
using SteadyClock = std::chrono::steady_clock;

// Compares the memory and time of the program's JSON loaders with a plain parse, on generated
// files made of opening brackets. main writes the inputs, then starts this executable again for
// each load; the child copies its input, runs one loader and prints a time and an outcome, which
// the parent reads through a pipe. Memory comes from the resource usage collected when the child
// is waited for. Parent and child both build the list from cases() and agree on an entry by its
// name, and measure reduces several runs to one table row.
constexpr size_t kPackageDepth = 19'000'000;
constexpr size_t kTemplatesDepth = 11'000'000;
// The documents consist only of "[", so the byte count is also the nesting depth: here 8 ×
// 1,048,576 = 8,388,608 levels.
constexpr size_t kWordListDepth = size_t(8) << 20;
constexpr size_t kStatsDepth = size_t(4) << 20;
constexpr size_t kTranscriptDepth = 10'000'000;

// ---- Making the inputs ----

void put16(std::string& s, uint16_t v) {
  // Zip stores numbers low byte first: 0x0102 is written as 02 01.
  s += char(v & 0xff);
  s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}

// Negative window bits select raw deflate with no zlib header or checksum, the form a zip entry
// holds.
std::string deflateRaw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // With room for the worst case, one deflate call with Z_FINISH can complete the stream; the
  // string is then cut to the bytes really written.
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

// A zip of deflated entries, as the phone app writes its packages.
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // body collects the local headers and data, dir the matching central directory records. They
  // grow side by side and are joined at the end, because a zip's directory follows its entries.
  std::string body, dir;
  for (const auto& [name, data] : entries) {
    const std::string stored = deflateRaw(data);
    // The checksum covers the original bytes, not the deflated ones.
    const auto crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    // Taken before the header is appended, so it is the position of this entry's local header,
    // which the directory record must point at.
    const auto offset = uint32_t(body.size());
    // Local header: signature, version 20 (2.0), no flags, method 8 for deflate, and a zero time
    // and date. The checksum, both sizes and the name length follow, then an extra field of length
    // zero.
    put32(body, 0x04034B50);
    put16(body, 20);
    put16(body, 0);
    put16(body, 8);
    put32(body, 0);
    put32(body, crc);
    put32(body, uint32_t(stored.size()));
    put32(body, uint32_t(data.size()));
    put16(body, uint16_t(name.size()));
    put16(body, 0);
    body += name + stored;
    // The directory record repeats the local header's fields and adds a creator version, comment
    // length, disk number, attributes and the offset. The checksum and sizes must match those in
    // the local header.
    put32(dir, 0x02014B50);
    put16(dir, 20);
    put16(dir, 20);
    put16(dir, 0);
    put16(dir, 8);
    put32(dir, 0);
    put32(dir, crc);
    put32(dir, uint32_t(stored.size()));
    put32(dir, uint32_t(data.size()));
    put16(dir, uint16_t(name.size()));
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, 0);
    put32(dir, offset);
    dir += name;
  }
  std::string out = body + dir;
  // End record: two disk numbers, the entry count for this disk and in total, then the directory's
  // size and offset. The offset is body.size(), since the directory starts right where the entries
  // stop.
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint16_t(entries.size()));
  put16(out, uint16_t(entries.size()));
  put32(out, uint32_t(dir.size()));
  put32(out, uint32_t(body.size()));
  put16(out, 0);
  return out;
}

void writeFile(const fs::path& file, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes have been handed to the
  // system on return.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<uint8_t> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const char* const kManifest =
    R"({"format":"dorvurec","version":1,"id":"0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11","title":"Standup",)"
    R"("createdAt":"2026-03-01T09:30:00Z","language":"en","modelID":"revovuvavo","app":"phone"})";

// A settings file holding one data setting, written by the settings store itself.
void writeSetting(const fs::path& file, const std::string& key, const std::string& bytes) {
  UserDefaults d(file, file.parent_path() / "managed.json");
  d.setData(key, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void makeInputs(const fs::path& dir) {
  // The file names written below must match the input names in cases(), which a child uses to find
  // its copy.
  fs::create_directories(dir);
  writeFile(dir / "hostile.dorvurec",
            zip({{"manifest.json", kManifest}, {"transcript.json", std::string(kPackageDepth, '[')}}));
  writeSetting(dir / "templates.json", settings::kNotesTemplatesCustom.key(), std::string(kTemplatesDepth, '['));
  writeFile(dir / "words.csv", std::string(kWordListDepth, '['));
  writeSetting(dir / "stats.json", StatsStore::kModeCountsKey, std::string(kStatsDepth, '['));
  writeFile(dir / "transcript.json", std::string(kTranscriptDepth, '['));
}

// ---- The loads, each in a process of its own ----

// What a load found, in a few words.
using Load = std::function<std::string(const fs::path& input)>;

std::string plainParse(const std::vector<uint8_t>& bytes) {
  // The last argument turns exceptions off, so bad input comes back as a discarded value. The
  // brackets are never closed, so these inputs end as "not JSON", but only after the parser has
  // built the nesting up to the last byte.
  const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  return doc.is_discarded() ? "not JSON" : "parsed";
}

// Returns an empty string on success, with the bytes moved into out; otherwise a message that the
// caller passes on as its outcome.
std::string settingBytes(const fs::path& file, const std::string& key, std::vector<uint8_t>& out) {
  UserDefaults d(file, file.parent_path() / "managed.json");
  auto bytes = d.data(key);
  if (!bytes) return "no setting";
  out = std::move(*bytes);
  return {};
}

struct Case {
  // Both the table label and the key a child looks up, so names must be unique.
  std::string name;
  std::string input;  // file in the inputs folder
  Load bounded;       // the program's loader
  Load plain;         // the same document bytes through the plain parse
};

// Called in the parent for the table and again in each child to find its loader, since functions
// cannot be passed on a command line. The list must therefore come out the same in both processes.
std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"recording package (.dorvurec)", "hostile.dorvurec",
                  [](const fs::path& f) {
                    auto p = transcripts::RecordingPackage::open(f);
                    return p ? std::string("opened") : "refused: " + p.error().message;
                  },
                  [](const fs::path& f) {
                    // Reads the package in steps, directory and then entry, so that only the JSON
                    // parsing differs from a plain document. The entry is read with the default
                    // package limit for JSON.
                    auto entries = transcripts::ZipEntry::readCentralDirectory(f);
                    if (!entries) return std::string("no directory");
                    for (const auto& e : *entries)
                      if (e.name == "transcript.json") {
                        auto bytes = transcripts::ZipEntry::readData(e, f, transcripts::PackageLimits{}.json);
                        return bytes ? plainParse(*bytes) : std::string("unreadable entry");
                      }
                    return std::string("no transcript");
                  }});
  list.push_back({"setting notesTemplatesCustom", "templates.json",
                  [](const fs::path& f) {
                    UserDefaults d(f, f.parent_path() / "managed.json");
                    meeting::NotesTemplates templates(d);
                    // Only the number is a result; the words after it are fixed text.
                    return std::to_string(templates.custom().size()) + " templates, rest set aside";
                  },
                  [](const fs::path& f) {
                    std::vector<uint8_t> bytes;
                    if (auto missing = settingBytes(f, settings::kNotesTemplatesCustom.key(), bytes); !missing.empty())
                      return missing;
                    return plainParse(bytes);
                  }});
  list.push_back({"dictionary import (.csv)", "words.csv",
                  [](const fs::path& f) {
                    // The store gets its own settings and log folder next to the input copy, so it
                    // starts empty and disappears with the scratch folder.
                    const fs::path folder = f.parent_path() / "dictionary";
                    fs::create_directories(folder);
                    UserDefaults d(folder / "settings.json", folder / "managed.json");
                    DorvuLogger log(DorvuLogger::Options{folder / "Logs", true});
                    DictionaryStore store(DictionaryStore::Deps{d, log, {}, {}});
                    // Reading the file is part of the timed work here, as it is in the plain
                    // variant below.
                    auto bytes = readWholeFile(f, DictionaryActions::kMaxImportBytes);
                    if (!bytes) return "unread: " + bytes.error().message;
                    auto counts = store.importFile(*bytes);
                    return counts ? std::to_string(counts->added) + " added" : "refused: " + counts.error().message;
                  },
                  [](const fs::path& f) { return plainParse(readFile(f)); }});
  list.push_back({"statistics table", "stats.json",
                  [](const fs::path& f) {
                    UserDefaults d(f, f.parent_path() / "managed.json");
                    StatsStore stats(d, StatsStore::Clock::now());
                    return std::to_string(stats.counts(StatsStore::kModeCountsKey).size()) + " counts";
                  },
                  [](const fs::path& f) {
                    std::vector<uint8_t> bytes;
                    if (auto missing = settingBytes(f, StatsStore::kModeCountsKey, bytes); !missing.empty())
                      return missing;
                    return plainParse(bytes);
                  }});
  list.push_back({"render --transcript", "transcript.json",
                  [](const fs::path& f) {
                    auto paragraphs = ui::render::readParagraphs(f);
                    return paragraphs ? std::to_string(paragraphs->size()) + " paragraphs" : std::string("refused");
                  },
                  [](const fs::path& f) { return plainParse(readFile(f)); }});
  return list;
}

// In the child: runs one load on a copy of its input (loaders may set damaged settings aside)
// and prints "<milliseconds> <outcome>".
int runChild(const std::string& name, const std::string& mode, const fs::path& dir) {
  for (const Case& c : cases()) {
    if (c.name != name) continue;
    // The process id keeps each run's scratch folder apart from the others.
    const fs::path scratch = dir / ("run-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path input = scratch / c.input;
    fs::copy_file(dir / c.input, input);
    // The clock starts after the copy and stops before the clean-up, so it covers just the loader,
    // including the stores it constructs.
    const auto start = SteadyClock::now();
    const std::string outcome = mode == "bounded" ? c.bounded(input) : c.plain(input);
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    std::error_code ec;
    // Passing an error code keeps a failed removal from throwing, which would lose the result
    // before it is printed.
    fs::remove_all(scratch, ec);
    // The parent reads this line back as a number followed by free text, so the time has to come
    // first.
    std::cout << ms << " " << outcome << std::endl;
    return 0;
  }
  // Not an entry in cases(), so the loop above falls through to here; this run supplies the figure
  // for a process that loads nothing.
  if (name == "nothing") {
    std::cout << "0 -" << std::endl;
    return 0;
  }
  // An unknown name ends with a non-zero status, which the parent shows as "failed".
  return 2;
}

struct Run {
  double peakMB = 0;
  double ms = 0;
  std::string outcome;
};

// Starts one child, collects its output, then its exit status and resource usage. Failures are
// reported in the outcome and not thrown, so one bad run does not stop the table.
Run runInChild(const std::string& self, const std::string& name, const std::string& mode, const fs::path& dir) {
  int out[2];
  if (pipe(out) != 0) return {0, 0, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the write end of the pipe; the original descriptors are
    // then no longer needed.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // The four arguments after the program name are the exact form main recognises as child mode.
    execl(self.c_str(), self.c_str(), "--child", name.c_str(), mode.c_str(), dir.c_str(), nullptr);
    // Reached only if execl fails. _exit leaves without running the parent's exit handlers or
    // flushing output buffers copied by fork.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // output.
  close(out[1]);
  std::string text;
  char buffer[512];
  // Reads to the end before waiting, so a child with much to print cannot block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.peakMB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  std::istringstream line(text);
  // "12.5 refused: too deep" gives 12.5 and "refused: too deep"; std::ws drops the space between
  // them.
  line >> r.ms;
  std::getline(line >> std::ws, r.outcome);
  // A bad exit replaces whatever was printed. With no output at all the time reads as 0, so the
  // outcome is what tells such a run apart from a fast one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    r.outcome = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "failed";
  return r;
}

// The median by time of `rounds` runs; the peak is the largest seen.
Run measure(const std::string& self, const std::string& name, const std::string& mode, const fs::path& dir,
            int rounds) {
  std::vector<Run> runs;
  for (int i = 0; i < rounds; ++i) runs.push_back(runInChild(self, name, mode, dir));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  // With three rounds this is index 1, the middle run; with two it is the slower one. The outcome
  // shown is also this run's.
  Run median = runs[runs.size() / 2];
  // The peak is raised to the largest over the rounds, so time and memory in one row may come from
  // different runs.
  for (const Run& r : runs) median.peakMB = std::max(median.peakMB, r.peakMB);
  return median;
}

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Checked before anything else, so a child neither creates inputs nor starts children of its
  // own.
  if (args.size() == 4 && args[0] == "--child") return runChild(args[1], args[2], args[3]);
  int rounds = 3;
  std::optional<fs::path> keep;
  // Options are read in pairs: a last argument without a partner and unknown names are ignored.
  // atoi gives 0 for text that is not a number, and max raises that to one round, which measure
  // needs to have a median.
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--rounds") rounds = std::max(1, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--keep") keep = args[i + 1];
  }
  // The settings stores and the logger must not reach the user's own files.
  setenv("DORVU_TEST_HOST", "1", 1);
  char pattern[] = "/tmp/dorvu-hostile-json-XXXXXX";
  // mkdtemp fills in the pattern and creates the folder. With --keep the inputs are written to the
  // given folder, replacing files of the same names.
  const fs::path dir = keep ? *keep : fs::path(mkdtemp(pattern));
  makeInputs(dir);
  // Resolves to the path of the running executable, so the children start the same program however
  // it was called.
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  // The mode is not used for this name, and one round is enough to print the idle peak.
  const Run idle = measure(self, "nothing", "bounded", dir, 1);
  std::cout << "A process that loads nothing peaks at " << fixed(idle.peakMB, 1) << " MB; each line is one load in a"
            << " process of its own, time the median of " << rounds << " (peak the largest).\n\n";
  std::cout << "| input | file | before: peak MB | before: s | after: peak MB | after: s | after: outcome |\n";
  std::cout << "|---|---|---|---|---|---|---|\n";
  for (const Case& c : cases()) {
    // The plain parse fills the "before" columns and the program's loader the "after" columns.
    const Run before = measure(self, c.name, "plain", dir, rounds);
    const Run after = measure(self, c.name, "bounded", dir, rounds);
    std::error_code ec;
    // This is the size on disk, so the package shows its deflated size and not the 19 MB its
    // transcript inflates to.
    const auto size = fs::file_size(dir / c.input, ec);
    std::cout << "| " << c.name << " | " << fixed(double(size) / 1024.0, 1) << " KB | " << fixed(before.peakMB, 0)
              << " | " << fixed(before.ms / 1000.0, 2) << " | " << fixed(after.peakMB, 0) << " | "
              << fixed(after.ms / 1000.0, 3) << " | " << after.outcome << " |" << std::endl;
    // Anything else means the plain run never got a verdict from the parser, for example because
    // it was killed or found no setting, so its figures need this note.
    if (before.outcome != "parsed" && before.outcome != "not JSON")
      std::cout << "  (before: " << before.outcome << ")" << std::endl;
  }
  // Only the temporary folder is deleted; one named with --keep stays with its inputs.
  if (!keep) fs::remove_all(dir);
  return 0;
}
