#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/alive_token.h"
#include "platform/uuid.h"
#include "storage/project_library.h"
#include "storage/transcript_exporter.h"

namespace dorvu {

class SerialQueue;
class TranscriptStore;

// Keeps a Markdown copy of every finished transcript in the export folder of each project that
// holds it, and optionally in one folder for every transcript (a subfolder per first project,
// "Inbox" for none). What was written is recorded in the library with its digest: a copy the
// user edited is never written over (new content goes beside it, named "… (Dorvu).md"), and a
// copy the user deleted is not written again. Every path is checked to stay inside its chosen
// folder. Planned on the main thread; the files are written there too unless writeOn() hands them
// to a queue of their own (each is flushed to disk twice, which a thousand copies make seconds).
class ProjectExporter {
 public:
  using FolderProvider = std::function<std::optional<std::string>()>;
  using Post = std::function<void(std::function<void()>)>;
  // Runs work on the main thread after a number of seconds.
  using Later = std::function<void(double seconds, std::function<void()> work)>;
  static constexpr double kSettleSeconds = 2.0;

  struct Copy {
    std::filesystem::path file;
    std::filesystem::path folder;
    ExportRecord record;
  };

  ProjectExporter();
  ~ProjectExporter();
  ProjectExporter(const ProjectExporter&) = delete;
  ProjectExporter& operator=(const ProjectExporter&) = delete;

  // The transcripts, the projects and the every-transcript folder (none: off). With `later`, a
  // sync follows 2 s after the transcripts or the library last changed.
  void attach(TranscriptStore& store, ProjectLibrary& library, FolderProvider everyTranscriptFolder, Later later = {});
  // Plans the copies that are due and writes them: now, or on the queue given to writeOn().
  void sync();
  // From now on sync() hands the files to `io`, one pass at a time, and records what was written
  // through `toMain` (which runs work on this thread). `io` outlives the exporter.
  void writeOn(SerialQueue& io, Post toMain);
  // Waits for the copies handed to the queue and records them now: before quitting, and before
  // a transcript's copies are removed.
  void finishWrites();

  // A full pass that keeps the interface free, for when the user changes the every-transcript
  // folder: planned now, the files written through `background`, then the records, the progress
  // (copies done of those planned) and the outcome back through `toMain`. A sync asked for
  // meanwhile waits and follows it.
  struct SyncReport {
    size_t planned = 0;
    size_t written = 0;
    std::vector<std::string> failures;  // why each copy that could not be written failed
    bool everyFolderMissing = false;
  };
  void syncInBackground(Post background, Post toMain, std::function<void(size_t done, size_t total)> progress,
                        std::function<void(const SyncReport&)> done);
  bool syncing() const { return m_syncing; }

  // The user's first name for the notes' own actions, and the export's hooks.
  std::function<std::optional<std::string>()> firstName;
  ExportServices services;

  const std::set<Uuid>& missingFolders() const { return m_missingFolders; }
  bool everyTranscriptFolderMissing() const { return m_everyMissing; }

  // The recorded copies of a transcript in folders that are still set.
  std::vector<Copy> copies(const Uuid& transcript) const;
  // The same whether or not the folders and files are still there: the paths are made without
  // touching the disk, and a record that would lead out of its folder is left out.
  std::vector<Copy> recordedCopies(const Uuid& transcript) const;
  std::vector<Copy> existingCopies(const Uuid& transcript) const;
  // Removes the transcript's copies the user has not changed; answers (removed, kept).
  std::pair<int, int> removeCopies(const Uuid& transcript);
  // The same for copies listed before the transcript was deleted (which forgets their records).
  std::pair<int, int> removeCopies(const std::vector<Copy>& copies) {
    finishWrites();
    return remove(copies);
  }

  // "yyyy-MM-dd Title.md", numbered " (2)" onwards while the name is taken.
  static std::string fileName(const Transcript& t, const std::set<std::string>& taken);
  // A project name made safe as one folder name; "Inbox" when nothing is left.
  static std::string safeName(const std::optional<std::string>& name);
  static std::string conflictName(const std::string& name);
  // folder/relative when the relative path stays inside the folder, symbolic links followed for
  // the folders on the way; nothing otherwise.
  static std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::string& relative);

 private:
  struct Job {
    std::string key;
    std::filesystem::path folder;
    std::string content;
    std::string name;
    std::optional<ExportRecord> record;
  };
  struct Written {
    std::string key;
    ExportRecord record;
  };
  // What one job came to: a record to store, nothing (the copy was current already), or a failure
  // that has the job planned again.
  struct Wrote {
    std::optional<Written> written;
    bool failed = false;
  };
  // What a pass on the queue did, waiting for this thread to record it.
  struct Outcome {
    std::vector<Written> written;
    std::vector<std::string> failed;  // the keys planned again next time
  };
  struct Finished {
    std::mutex mutex;
    std::vector<Outcome> outcomes;
  };

  void changed();
  void planProjects(std::vector<Job>& jobs);
  bool planEveryTranscript(std::vector<Job>& jobs);
  uint64_t fingerprint(const Transcript& t, const std::vector<std::string>& projects) const;
  // Touches only the job and the file system, so it may run away from the interface; a copy
  // that could not be written names why in `failure`.
  static Wrote write(const Job& job, std::string* failure = nullptr);
  void record(const std::vector<Written>& written);
  void collect();
  static std::pair<int, int> remove(const std::vector<Copy>& copies);
  // Each export record of the transcript with the folder chosen for it now.
  std::vector<std::pair<std::string, ExportRecord>> recordsWithFolders(const Uuid& transcript) const;

  TranscriptStore* m_store = nullptr;
  ProjectLibrary* m_library = nullptr;
  FolderProvider m_everyFolder;
  Later m_later;
  int m_storeToken = 0;
  int m_libraryToken = 0;
  uint64_t m_generation = 0;
  AliveToken m_alive;
  std::map<std::string, uint64_t> m_made;  // copy key → fingerprint when last planned
  std::set<Uuid> m_missingFolders;
  bool m_everyMissing = false;
  bool m_syncing = false;
  bool m_syncAfter = false;
  SerialQueue* m_io = nullptr;
  Post m_toMain;
  bool m_writing = false;  // a pass handed to m_io is not recorded yet
  std::shared_ptr<Finished> m_finished = std::make_shared<Finished>();
};

}  // namespace dorvu
