#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"
#include "storage/transcript.h"
#include "transcripts/transcription_queue.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu

namespace dorvu::transcripts {

// Why a recording package from the phone app is refused. Every length, offset and count read
// from the archive is checked; names must lie at the archive's top level.
enum class PackageFailure { NewerVersion, UnsafeName, TooLarge, Missing, Damaged, NotAPackage, CannotSave };

// One entry of a zip archive's central directory.
struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  int64_t compressedSize = 0, size = 0, localHeaderOffset = 0;
  bool encrypted = false;

  static constexpr int64_t kMaxEntries = 1000;
  static constexpr int64_t kMaxDirectoryBytes = 1'000'000;

  static Result<std::vector<ZipEntry>> readCentralDirectory(const std::filesystem::path& archive);
  static bool isSafeName(std::string_view name);
  // The uncompressed bytes (stored or raw deflate), never more than `limit`, checked against the
  // stated size and CRC.
  static Result<std::vector<uint8_t>> readData(const ZipEntry& e, const std::filesystem::path& archive, int64_t limit);
  static Result<void> writeData(const ZipEntry& e, const std::filesystem::path& archive, int64_t limit, std::FILE* out);
};

// The largest uncompressed entries a package may hold.
struct PackageLimits {
  int64_t json = 20 * 1024 * 1024;
  int64_t audio = int64_t(2) * 1024 * 1024 * 1024;
  bool operator==(const PackageLimits&) const = default;
};

// A recording package (".dorvurec"): a zip with "manifest.json", "transcript.json" and an
// optional "audio.m4a", opened into a finished transcript.
struct RecordingPackage {
  using Limits = PackageLimits;
  enum class Outcome { Imported, AlreadyImported };

  Transcript transcript;
  std::optional<ZipEntry> audio;
  std::filesystem::path archive;
  Limits limits;

  // Reads nothing but the directory and the two JSON entries; writes nothing.
  static Result<RecordingPackage> open(const std::filesystem::path& file, Limits limits = {});
  // Streams the audio through "<destination>.partial"; the destination never holds a partial file.
  Result<void> extractAudio(const std::filesystem::path& destination) const;
  static Result<std::vector<Transcript::Paragraph>> paragraphs(const std::vector<uint8_t>& json);

  using Imported = Result<std::pair<Outcome, Uuid>>;

  // Stores the package's transcript (done) with its sound as "audio.m4a" in the transcript's
  // folder unless the keep-audio setting is never. A package whose id is stored already, or being
  // imported, is not written again. Called on `main`, the store's executor: the duplicate tests,
  // the save and `done` run there, while the opening, the key and the copy of the sound, which can
  // take seconds for a long recording, run on `work`.
  static void importInto(TranscriptStore& store, const std::filesystem::path& file, KeepAudio keep, Executor& main,
                         Executor& work, std::function<void(Imported)> done, Limits limits = {});
};

}  // namespace dorvu::transcripts
