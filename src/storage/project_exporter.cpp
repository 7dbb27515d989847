/*
 * Keeps Markdown copies of finished transcripts in step with the store and library, in the export
 * folders of projects and in one folder for every transcript. A change is debounced into sync(),
 * which plans jobs on the main thread; write() carries each out, inline or on a queue, and
 * record() saves what came of it in the library. Planning order matters: the project jobs come
 * first, since the second planner reads their names. m_made remembers the fingerprint of each
 * planned copy, and m_syncing and m_writing keep passes from overlapping, with m_syncAfter asking
 * for one more. Digests in the records tell an untouched copy from one the user edited, so edits
 * are neither overwritten nor deleted.
 */
#include "storage/project_exporter.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/crypto/digest.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"

namespace dorvu {

namespace fs = std::filesystem;

namespace {

// Limits the title or project name alone: the day, a number such as " (2)" and ".md" are added
// afterwards, so a file name can be longer.
constexpr size_t kMaxNameCharacters = 100;
// Also a marker: the planners and write() recognise a copy that was put beside an edited one by
// this ending, so changing it would cut them off from records already saved.
constexpr std::string_view kConflictEnding = " (Dorvu).md";
// A copy is a transcript's text; a file far larger than any transcript is not one of ours.
constexpr uint64_t kMaxCopyBytes = 64 * 1024 * 1024;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// The characters that would make a name a path, or trouble in Markdown links, become "-".
std::string cleaned(std::string s) {
  for (std::string_view bad : {"/", ":", "\\", "\n", "#", "^", "[", "]", "|"}) s = replaceAll(std::move(s), bad, "-");
  return unicode::prefixCharacters(unicode::trimSpacesTabs(s), kMaxNameCharacters);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Gives the names found so far when the folder cannot be listed, and an empty set when it does not
// exist yet, which suits a subfolder still to be made.
std::set<std::string> entryNames(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

// Brings two spellings of one folder to the same text, links in the existing part followed, so
// that folders can be compared as strings. On an error the path is only tidied, without asking the
// disk.
std::string resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : r).string();
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates.
bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces; 9 marks a byte that cannot
    // start a character.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    // A sequence cut off by the end of the text is refused here, before the loop below reads s[i +
    // k]. For a single byte the bound is one higher, so the last character passes.
    if (n == 9 || i + n >= s.size() + (n ? 0 : 1)) return false;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 2 and the mask 0x0F, so
    // cp goes 0x2, 0x82, 0x20AC.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The least code point that needs n continuation bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// None for a file that is missing, too large or not UTF-8. The callers then leave the file alone:
// write() reports a failure to be tried again, remove() counts it as kept.
std::optional<std::string> readText(const fs::path& file) {
  auto bytes = readWholeFile(file, kMaxCopyBytes);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!isUtf8(text)) return std::nullopt;
  return text;
}

// Looks at the entry itself without following it, so a link whose target is gone still counts as
// present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void hashInto(uint64_t& h, std::string_view s) {
  // FNV-1a over the bytes, then a separator so that fields cannot run into each other.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  // 0xFF does not occur in UTF-8, so the fields "ab", "c" and "a", "bc" give different input to
  // the hash.
  h = (h ^ 0xFF) * 1099511628211ull;
}

}  // namespace

ProjectExporter::ProjectExporter() = default;

ProjectExporter::~ProjectExporter() {
  // Ended before the observers go, so callbacks that check the token do nothing from here on.
  m_alive.end();  // a pass still on the queue holds nothing else of this object
  if (m_store && m_storeToken) m_store->removeObserver(m_storeToken);
  if (m_library && m_libraryToken) m_library->removeObserver(m_libraryToken);
}

// May be called again: the observers of the earlier store and library are taken off first, while
// the old pointers are still held. Token 0 stands for no observer. Without `later` nothing is
// observed and no first sync is scheduled; a pass then runs only when asked for.
void ProjectExporter::attach(TranscriptStore& store, ProjectLibrary& library, FolderProvider everyTranscriptFolder,
                             Later later) {
  if (m_store && m_storeToken) m_store->removeObserver(m_storeToken);
  if (m_library && m_libraryToken) m_library->removeObserver(m_libraryToken);
  m_store = &store;
  m_library = &library;
  m_everyFolder = std::move(everyTranscriptFolder);
  m_later = std::move(later);
  m_storeToken = m_libraryToken = 0;
  if (!m_later) return;
  m_storeToken = store.addObserver([this] { changed(); });
  m_libraryToken = library.addObserver([this] { changed(); });
  changed();
}

void ProjectExporter::changed() {
  // Bursts of saves settle into one sync 2 s after the last of them.
  const uint64_t generation = ++m_generation;
  // Earlier timers are not cancelled, they just find themselves outdated: after three quick
  // changes the callbacks carry 1, 2 and 3 while m_generation is 3, so only the last one syncs.
  m_later(kSettleSeconds, [this, alive = m_alive.weak(), generation] {
    auto still = alive.lock();
    if (still && *still && generation == m_generation) sync();
  });
}

// With day text D and the title "Plan" the name is "D Plan.md", or "D Plan (2).md" when that is
// taken, then "(3)" and so on. The caller must add the answer to `taken` before naming the next
// transcript.
std::string ProjectExporter::fileName(const Transcript& t, const std::set<std::string>& taken) {
  const std::string base = TranscriptExporter::dayText(t.createdAt) + " " + cleaned(t.title);
  std::string name = base + ".md";
  for (int n = 2; taken.contains(name); ++n) name = base + " (" + std::to_string(n) + ").md";
  return name;
}

// Makes one folder name of a project name. Separators are already replaced by cleaned(); dropping
// the leading dots turns ".." into nothing, which becomes "Inbox", so the result cannot climb out
// of the root.
std::string ProjectExporter::safeName(const std::optional<std::string>& name) {
  std::string s = cleaned(name.value_or(""));
  while (!s.empty() && s.front() == '.') s.erase(0, 1);
  return s.empty() ? "Inbox" : s;
}

// "Work/D Plan.md" becomes "Work/D Plan (Dorvu).md": the subfolder stays and the ending replaces
// the extension.
std::string ProjectExporter::conflictName(const std::string& name) {
  const fs::path p(name);
  return (p.parent_path() / p.stem()).string() + std::string(kConflictEnding);
}

// Answers the full path of `relative` below `folder`, or none if it would lead elsewhere. The
// folder must exist, as canonical() fails otherwise; the file and its subfolders need not. Names
// are checked first as text, then against the disk, because a name without ".." can still pass
// through a link.
std::optional<fs::path> ProjectExporter::inside(const fs::path& folder, const std::string& relative) {
  const fs::path rel(relative);
  if (relative.empty() || rel.is_absolute() || rel.has_root_name() || !rel.has_filename()) return std::nullopt;
  for (const auto& part : rel)
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path target = root / rel;
  // A subfolder on the way may be a link that leads elsewhere.
  const fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
  if (ec) return std::nullopt;
  // Compares component by component, so /a/bc is not taken to lie in /a/b. The parent is inside
  // when all of root was matched.
  auto [r, p] = std::ranges::mismatch(root, parent);
  if (r != root.end()) return std::nullopt;
  // The file itself must not be a link either: writing replaces it, reading would follow it.
  const auto st = fs::symlink_status(target, ec);
  if (fs::is_symlink(st)) return std::nullopt;
  return target;
}

uint64_t ProjectExporter::fingerprint(const Transcript& t, const std::vector<std::string>& projects) const {
  uint64_t h = 14695981039346656037ull;
  hashInto(h, t.title);
  hashInto(h, std::to_string(t.createdAt.sinceReference));
  hashInto(h, std::to_string(t.duration));
  hashInto(h, std::to_string(t.paragraphs.size()));
  hashInto(h, t.edited ? "1" : "0");
  hashInto(h, t.summaries.empty() ? std::string("-") : t.summaries.back().id.str());
  hashInto(h, std::to_string(t.attendees.size()));
  for (const auto& a : t.attendees) hashInto(h, a);
  hashInto(h, std::to_string(projects.size()));
  for (const auto& p : projects) hashInto(h, p);
  auto name = firstName ? firstName() : std::nullopt;
  hashInto(h, name ? "+" + *name : std::string("-"));
  return h;
}

// Adds a job for each finished, non-empty transcript filed in a project whose export folder exists
// and whose copy may be out of date. A folder that is not there is noted as missing and skipped
// rather than created.
void ProjectExporter::planProjects(std::vector<Job>& jobs) {
  std::set<Uuid> missing;
  const auto& transcripts = m_store->transcripts();
  auto user = firstName ? firstName() : std::nullopt;
  for (const auto& project : m_library->projects()) {
    if (!project.exportFolder) continue;
    if (!isDirectory(*project.exportFolder)) {
      missing.insert(project.id);
      continue;
    }
    const fs::path folder(*project.exportFolder);
    const std::string suffix = "|" + project.id.str();
    // Names on disk and names in the records are both taken: a recorded copy may have been deleted
    // by the user, and its name still belongs to that transcript.
    std::set<std::string> taken = entryNames(folder);
    for (const auto& [key, record] : m_library->exported())
      if (key.ends_with(suffix)) taken.insert(record.file);
    // Older transcripts claim a name first.
    for (auto it = transcripts.rbegin(); it != transcripts.rend(); ++it) {
      const Transcript& t = *it;
      if (!m_library->isFiled(t.id, project.id) || t.status.kind != TranscriptStatus::Kind::Done ||
          t.paragraphs.empty())
        continue;
      const std::string key = t.id.str() + suffix;
      std::vector<std::string> names;
      for (const auto& p : m_library->projects(t.id)) names.push_back(p.name);
      const uint64_t print = fingerprint(t, names);
      std::optional<ExportRecord> record;
      if (auto r = m_library->exported().find(key); r != m_library->exported().end()) record = r->second;
      // A transcript's own name must be free for it, or it would be renamed to "(2)" at the next
      // pass. For a record "D Plan (Dorvu).md" the plain "D Plan.md" is freed too, so the job
      // keeps that name and write() can recognise the conflict copy.
      if (record) {
        taken.erase(record->file);
        if (record->file.ends_with(kConflictEnding))
          taken.erase(record->file.substr(0, record->file.size() - kConflictEnding.size()) + ".md");
      }
      const std::string name = fileName(t, taken);
      taken.insert(name);
      // A record made in another folder (the project's folder changed) is no copy here yet.
      if (auto made = m_made.find(key); made != m_made.end() && made->second == print && record &&
                                        record->file == name &&
                                        (!record->folder || *record->folder == folder.lexically_normal().string()))
        continue;
      // Noted before the copy is written; a failed write erases the key again, so the next pass
      // plans it anew. A record under the conflict name does not equal `name`, so it is planned at
      // each pass and, if nothing changed, ends at the quick check in write().
      m_made[key] = print;
      jobs.push_back({key, folder, TranscriptExporter::markdown(t, user, names, std::nullopt, services), name, record});
    }
  }
  m_missingFolders = std::move(missing);
}

// Answers true only when a folder is set but is not there; no folder set is no fault and gives
// false. Must run after planProjects() with the same list, since takenIn() reads the jobs already
// planned.
bool ProjectExporter::planEveryTranscript(std::vector<Job>& jobs) {
  auto path = m_everyFolder ? m_everyFolder() : std::nullopt;
  if (!path) return false;
  if (!isDirectory(*path)) return true;
  const fs::path root(*path);
  std::vector<std::string> recorded;
  for (const auto& [key, record] : m_library->exported())
    if (key.ends_with("|all")) recorded.push_back(record.file);
  std::map<std::string, Uuid> projectFolders;  // resolved export folder → project
  for (const auto& p : m_library->projects())
    if (p.exportFolder) projectFolders[resolved(*p.exportFolder)] = p.id;
  std::map<std::string, std::set<std::string>> takenBySubfolder;
  // The taken names of a subfolder, gathered at first use and then kept for the pass, so names
  // handed out earlier in it count. A project may export into this very subfolder: the names of
  // its planned jobs are added, as those files may not be on disk yet.
  auto takenIn = [&](const std::string& sub) -> std::set<std::string>& {
    auto [it, fresh] = takenBySubfolder.try_emplace(sub);
    if (fresh) {
      it->second = entryNames(root / sub);
      for (const auto& f : recorded)
        if (f.starts_with(sub + "/")) it->second.insert(f.substr(sub.size() + 1));
      const std::string here = resolved(root / sub);
      for (const auto& j : jobs)
        if (resolved(j.folder) == here) it->second.insert(j.name);
    }
    return it->second;
  };
  auto user = firstName ? firstName() : std::nullopt;
  const auto& transcripts = m_store->transcripts();
  for (auto it = transcripts.rbegin(); it != transcripts.rend(); ++it) {
    const Transcript& t = *it;
    if (t.status.kind != TranscriptStatus::Kind::Done || t.paragraphs.empty()) continue;
    const std::string key = t.id.str() + "|all";
    // The first of the transcript's projects that still exists decides the subfolder; ids of
    // deleted projects are passed over, and without any the copy goes to "Inbox".
    std::optional<Project> first;
    if (auto m = m_library->members().find(t.id.str()); m != m_library->members().end())
      for (const auto& id : m->second)
        if (auto uuid = Uuid::parse(id); uuid && (first = m_library->project(*uuid))) break;
    const std::string sub = safeName(first ? std::optional(first->name) : std::nullopt);
    // The subfolder is itself the export folder of a project that holds this transcript, so that
    // project's copy already lands there and a second would stand beside it.
    if (auto owner = projectFolders.find(resolved(root / sub));
        owner != projectFolders.end() && m_library->isFiled(t.id, owner->second))
      continue;
    // The first project's own folder serves instead. If that folder is missing the transcript
    // still gets its copy here.
    if (first && first->exportFolder && isDirectory(*first->exportFolder)) continue;
    std::vector<std::string> names;
    for (const auto& p : m_library->projects(t.id)) names.push_back(p.name);
    const uint64_t print = fingerprint(t, names);
    std::optional<ExportRecord> record;
    if (auto r = m_library->exported().find(key); r != m_library->exported().end()) record = r->second;
    auto& taken = takenIn(sub);
    // Only a record in the same subfolder frees its name. After a project is renamed the record
    // points to the old subfolder; the new name is chosen afresh and write() deals with the old
    // file.
    if (record && record->file.starts_with(sub + "/")) {
      const std::string rest = record->file.substr(sub.size() + 1);
      taken.erase(rest);
      if (rest.ends_with(kConflictEnding)) taken.erase(rest.substr(0, rest.size() - kConflictEnding.size()) + ".md");
    }
    const std::string file = fileName(t, taken);
    const std::string name = sub + "/" + file;
    taken.insert(file);
    // A record made in another folder (the folder was changed) is no copy here yet.
    if (auto made = m_made.find(key); made != m_made.end() && made->second == print && record && record->file == name &&
                                      (!record->folder || *record->folder == root.lexically_normal().string()))
      continue;
    m_made[key] = print;
    jobs.push_back({key, root, TranscriptExporter::markdown(t, user, names, std::nullopt, services), name, record});
  }
  return false;
}

// Plans on the main thread and then writes, on the queue when writeOn() gave one, else right here.
// A call during another pass is not lost: it sets m_syncAfter and the pass starts a new one at its
// end.
void ProjectExporter::sync() {
  if (!m_store || !m_library) return;
  if (m_syncing || m_writing) {
    m_syncAfter = true;  // the pass under way may have planned from an older state
    return;
  }
  std::vector<Job> jobs;
  planProjects(jobs);
  m_everyMissing = planEveryTranscript(jobs);
  if (m_io && !jobs.empty()) {
    m_writing = true;
    // The outcome goes into m_finished, which is shared with the job, before the main thread is
    // told. finishWrites() can therefore pick it up without waiting for that message.
    m_io->post([jobs = std::move(jobs), finished = m_finished, toMain = m_toMain, this, alive = m_alive.weak()] {
      Outcome outcome;
      for (const auto& job : jobs) {
        auto w = write(job);
        if (w.written) outcome.written.push_back(std::move(*w.written));
        else if (w.failed) outcome.failed.push_back(job.key);
      }
      {
        std::lock_guard lock(finished->mutex);
        finished->outcomes.push_back(std::move(outcome));
      }
      // Only the main thread looks at the exporter, and only while it lives.
      toMain([this, alive] {
        if (isAlive(alive)) collect();
      });
    });
    return;
  }
  std::vector<Written> written;
  for (const auto& job : jobs) {
    auto w = write(job);
    if (w.written) written.push_back(std::move(*w.written));
    else if (w.failed) m_made.erase(job.key);  // planned again next time
  }
  record(written);
}

void ProjectExporter::writeOn(SerialQueue& io, Post toMain) {
  m_io = &io;
  m_toMain = std::move(toMain);
}

void ProjectExporter::collect() {
  std::vector<Outcome> outcomes;
  {
    std::lock_guard lock(m_finished->mutex);
    outcomes.swap(m_finished->outcomes);
  }
  // finishWrites() may have collected already. The message that arrives later then finds nothing
  // and must return here, or it would clear m_writing for a pass started since.
  if (outcomes.empty()) return;
  for (const auto& outcome : outcomes) {
    for (const auto& key : outcome.failed) m_made.erase(key);
    record(outcome.written);
  }
  // Cleared after recording, as the next plan reads the records, and before sync(), which would
  // otherwise only set m_syncAfter again.
  m_writing = false;
  if (m_syncAfter && !m_syncing) {
    m_syncAfter = false;
    sync();
  }
}

// Blocks the calling thread until the queue is idle, and collects in place of the message to the
// main thread, which cannot run meanwhile.
void ProjectExporter::finishWrites() {
  // A recorded pass may plan the next one: wait until nothing is left on the way.
  while (m_io && m_writing) {
    m_io->waitIdle();
    collect();
  }
}

void ProjectExporter::record(const std::vector<Written>& written) {
  std::vector<std::pair<std::string, ExportRecord>> records;
  std::vector<Copy> orphans;
  for (const auto& w : written) {
    // A key is the transcript id, "|", then a project id or "all"; the part before the bar tells
    // whether the transcript still exists.
    const auto id = Uuid::parse(w.key.substr(0, w.key.find('|')));
    if (id && m_store->transcript(*id)) {
      records.emplace_back(w.key, w.record);
    } else if (w.record.folder) {
      // Deleted while its copy was on the way: nobody would ever find that copy again.
      if (auto file = inside(*w.record.folder, w.record.file)) orphans.push_back({*file, *w.record.folder, w.record});
    }
  }
  // Saved once for the pass: a thousand copies are a thousand records.
  m_library->setExportRecords(records);
  if (orphans.empty()) return;
  if (m_io) m_io->post([orphans = std::move(orphans)] { remove(orphans); });
  else remove(orphans);
}

// Like sync(), but with progress and a report. While another such pass runs, this call plans
// nothing: `done` is told at once with none planned, and a plain sync() follows the running pass.
void ProjectExporter::syncInBackground(Post background, Post toMain,
                                       std::function<void(size_t done, size_t total)> progress,
                                       std::function<void(const SyncReport&)> done) {
  SyncReport report;
  finishWrites();  // planned from what the last pass recorded
  if (!m_store || !m_library || m_syncing || !background || !toMain) {
    if (m_syncing) m_syncAfter = true;
    report.everyFolderMissing = m_everyMissing;
    if (done) done(report);
    return;
  }
  auto jobs = std::make_shared<std::vector<Job>>();
  planProjects(*jobs);
  m_everyMissing = planEveryTranscript(*jobs);
  report.planned = jobs->size();
  report.everyFolderMissing = m_everyMissing;
  m_syncing = true;
  if (progress) progress(0, jobs->size());
  auto alive = m_alive.weak();
  background([this, alive, jobs, toMain, progress, done, report]() mutable {
    struct Outcome {
      std::vector<Written> written;
      std::vector<std::string> failed;  // the keys planned again next time
    };
    auto outcome = std::make_shared<Outcome>();
    for (size_t i = 0; i < jobs->size(); ++i) {
      const Job& job = (*jobs)[i];
      std::string failure;
      auto w = write(job, &failure);
      if (w.written) {
        outcome->written.push_back(std::move(*w.written));
      } else if (w.failed) {
        outcome->failed.push_back(job.key);
        // A copy that could not be read back fails without a reason: it is planned again but not
        // listed in the report.
        if (!failure.empty()) report.failures.push_back(std::move(failure));
      }
      if (progress)
        toMain([alive, progress, i, total = jobs->size()] {
          if (auto still = alive.lock(); still && *still) progress(i + 1, total);
        });
    }
    report.written = outcome->written.size();
    toMain([this, alive, outcome, done, report] {
      auto still = alive.lock();
      if (!still || !*still) return;
      // The failed keys and the records are settled before m_syncing falls, so a pass begun from
      // `done` or by m_syncAfter plans from the new state.
      for (const auto& key : outcome->failed) m_made.erase(key);
      record(outcome->written);
      m_syncing = false;
      if (done) done(report);
      if (m_syncAfter) {
        m_syncAfter = false;
        sync();
      }
    });
  });
}

// Decides from the record and the file on disk what to do with one copy. Three answers: empty when
// nothing changed, a record to save, or failed, which makes the caller plan the job again. The
// steps are chosen first and carried out below, each path being checked again just before its use.
ProjectExporter::Wrote ProjectExporter::write(const Job& job, std::string* failure) {
  const std::string digest = crypto::sha256Hex(job.content);
  const auto& record = job.record;
  const std::string folderPath = job.folder.lexically_normal().string();
  auto pathOf = [&](const std::string& relative) { return inside(job.folder, relative); };
  auto failed = [failure](const std::string& why) -> Wrote {
    DorvuLogger::shared().warn("ProjectExporter: couldn't write a Markdown copy: " + why);
    if (failure) *failure = why;
    return {std::nullopt, true};
  };
  if (!pathOf(job.name)) return failed(i18n("%1 is not inside %2", job.name, folderPath));

  const std::string conflict = conflictName(job.name);
  std::optional<fs::path> recorded = record ? pathOf(record->file) : std::nullopt;
  if (record && !recorded) return failed(i18n("%1 is not inside %2", record->file, folderPath));
  // Quick check: nothing changed since our last write.
  if (record && record->produced == digest && record->format == 1 &&
      (record->file == job.name || record->file == conflict) && present(*recorded))
    return {};

  std::optional<std::string> onDisk;
  if (record && present(*recorded)) {
    auto text = readText(*recorded);
    if (!text) return {std::nullopt, true};  // tried again on the next run
    onDisk = crypto::sha256Hex(*text);
  }
  // Once a conflict copy exists it is the one kept up to date, and the edited file under the plain
  // name is left to the user.
  const std::string target = record && record->file == conflict ? conflict : job.name;
  std::vector<std::pair<bool, std::string>> steps;  // (write, path); false removes
  std::string final = target;
  bool keep = false;
  if (!record) {
    steps.push_back({true, job.name});
    final = job.name;
  } else if (!onDisk) {
    if (record->folder == folderPath) {
      final = record->file;  // the user deleted the copy: not written again here
      keep = true;
    } else {
      steps.push_back({true, target});
    }
  } else if (*onDisk == record->expected()) {
    if (record->file != target) steps.push_back({false, record->file});
    if (!(record->file == target && record->expected() == digest)) steps.push_back({true, target});
  } else if (record->file != target) {
    steps.push_back({true, target});  // the edited file keeps its old name
  } else if (!record->format || *record->format < 1 || record->produced == digest ||
             target.ends_with(kConflictEnding)) {
    keep = true;
  } else {
    steps.push_back({true, conflictName(target)});
    final = conflictName(target);
  }

  for (const auto& [isWrite, relative] : steps) {
    auto path = pathOf(relative);
    if (!path) return failed(i18n("%1 is not inside %2", relative, folderPath));
    std::error_code ec;
    if (!isWrite) {
      fs::remove(*path, ec);
      if (ec) return failed(ec.message());
      continue;
    }
    // The copies hold meeting notes: a folder made for them is the user's alone, like the files.
    if (auto made = createPrivateFolder(path->parent_path()); !made) return failed(made.error().detail);
    // Created folders are checked again: a link may have appeared on the way.
    if (!pathOf(relative)) return failed(i18n("%1 is not inside %2", relative, folderPath));
    if (auto w = writeFileAtomically(*path, job.content); !w) return failed(w.error().detail);
  }
  // When the file is kept, sha256 still describes what was last written there, so the user's edit
  // goes on being seen as one, while `produced` takes the new digest and marks this text as dealt
  // with.
  ExportRecord out{final, keep && record ? record->sha256 : digest, 1, digest, folderPath};
  return {Written{job.key, std::move(out)}, false};
}

// Pairs the transcript's records with the folders set now, not with the folder stored in the
// record. A record whose project is gone or has no export folder is left out.
std::vector<std::pair<std::string, ExportRecord>> ProjectExporter::recordsWithFolders(const Uuid& transcript) const {
  std::vector<std::pair<std::string, ExportRecord>> out;
  if (!m_library) return out;
  const std::string prefix = transcript.str() + "|";
  for (const auto& [key, record] : m_library->exported()) {
    if (!key.starts_with(prefix)) continue;
    const std::string rest = key.substr(prefix.size());
    std::optional<std::string> folder;
    if (rest == "all") {
      folder = m_everyFolder ? m_everyFolder() : std::nullopt;
    } else if (auto id = Uuid::parse(rest)) {
      if (auto p = m_library->project(*id)) folder = p->exportFolder;
    }
    if (folder) out.emplace_back(*folder, record);
  }
  return out;
}

std::vector<ProjectExporter::Copy> ProjectExporter::copies(const Uuid& transcript) const {
  std::vector<Copy> out;
  for (const auto& [folder, record] : recordsWithFolders(transcript))
    if (auto file = inside(folder, record.file)) out.push_back({*file, fs::path(folder), record});
  return out;
}

// Unlike copies(), judges the names as text and does not touch the disk, so copies in a folder
// that cannot be reached at the moment are answered too.
std::vector<ProjectExporter::Copy> ProjectExporter::recordedCopies(const Uuid& transcript) const {
  std::vector<Copy> out;
  for (const auto& [folder, record] : recordsWithFolders(transcript)) {
    const fs::path rel(record.file);
    bool plain = !record.file.empty() && !rel.is_absolute() && !rel.has_root_name();
    for (const auto& part : rel) plain = plain && part != ".." && part != "." && !part.empty();
    if (plain) out.push_back({fs::path(folder) / rel, fs::path(folder), record});
  }
  return out;
}

std::vector<ProjectExporter::Copy> ProjectExporter::existingCopies(const Uuid& transcript) const {
  auto all = copies(transcript);
  std::erase_if(all, [](const Copy& c) { return !present(c.file); });
  return all;
}

std::pair<int, int> ProjectExporter::removeCopies(const Uuid& transcript) {
  finishWrites();  // a copy still being written is removed too
  return remove(existingCopies(transcript));
}

// Deletes a copy only while its content still has the digest expected by its record. Answers how
// many were removed and how many kept, which together make up the whole list.
std::pair<int, int> ProjectExporter::remove(const std::vector<Copy>& copies) {
  int removed = 0, kept = 0;
  for (const auto& c : copies) {
    auto text = readText(c.file);
    if (!text || crypto::sha256Hex(*text) != c.record.expected()) {
      ++kept;  // the user's now
      continue;
    }
    std::error_code ec;
    if (fs::remove(c.file, ec) && !ec) {
      ++removed;
    } else {
      DorvuLogger::shared().warn("ProjectExporter: couldn't remove a Markdown copy: " + ec.message());
      ++kept;
    }
  }
  return {removed, kept};
}

}  // namespace dorvu
