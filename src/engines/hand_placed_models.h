#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "platform/result.h"

namespace dorvu::engines {

// A whisper.cpp model put by hand into a folder the whisper engine looks in, as
// "ggml-<id>.bin": listed under its file's name and run by the whisper engine like the
// catalogue's whisper models.
struct HandPlacedModel {
  std::string id;  // the file's name without "ggml-" and ".bin"
  std::filesystem::path file;
  std::uintmax_t bytes = 0;
  bool inModelsFolder = false;  // ours to remove; a system folder's file is not
  // Why the file cannot be used, as the Speech Models page says it; none: it can.
  std::optional<std::string> problem;

  std::string fileName() const { return file.filename().string(); }
  bool usable() const { return !problem; }
  // The record the engines take: the whisper.cpp family, the file's name as its label. A model
  // whose name marks it English-only (".en") always runs in English, as it knows no other.
  WhisperModel model() const;
  bool operator==(const HandPlacedModel&) const = default;
};

// What is read of the folders and files, so that a folder of thousands of files or a huge or
// truncated file costs no more than a glance.
struct HandPlacedLimits {
  std::size_t maxEntries = 4096;  // directory entries looked at, per folder
  std::size_t maxModels = 64;     // hand-placed models listed in all
  std::size_t maxIDBytes = 64;
  // Smaller than the smallest quantised whisper.cpp model: an empty or cut-off copy.
  std::uintmax_t minBytes = std::uintmax_t(1) << 20;
  // Larger than any whisper.cpp model, even unquantised.
  std::uintmax_t maxBytes = std::uintmax_t(16) << 30;
};

// The id of a hand-placed file's name: "ggml-" + id + ".bin" with an id of letters, digits,
// ".", "-" and "_" within the limit; nothing for any other name.
std::optional<std::string> handPlacedID(std::string_view fileName, const HandPlacedLimits& limits = {});

// Why a file cannot be a whisper.cpp model: not a plain file, unreadable, outside the size
// limits, or not beginning with the ggml magic. Reads at most the first four bytes. `bytes`
// gets the file's size when it could be read.
std::optional<std::string> handPlacedProblem(const std::filesystem::path& file, std::uintmax_t* bytes = nullptr,
                                             const HandPlacedLimits& limits = {});

// The hand-placed models of every folder the whisper engine looks in, one per id: the file
// `ModelLocations::filePath` would run. Ids of the catalogue are left out (their files have
// names of their own). Sorted by file name; unreadable folders are passed over.
std::vector<HandPlacedModel> findHandPlacedModels(const ModelLocations& locations, const HandPlacedLimits& limits = {});

// The hand-placed models of some folders, looked for again only when a folder or a file found
// has changed (its time or size): a page that redraws four times a second reads a few stamps,
// not the folders. Not thread-safe.
class HandPlacedList {
 public:
  explicit HandPlacedList(ModelLocations locations, HandPlacedLimits limits = {});
  const std::vector<HandPlacedModel>& current();

 private:
  struct Stamp {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> time;
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::vector<Stamp> stamps() const;

  ModelLocations m_locations;
  HandPlacedLimits m_limits;
  std::optional<std::vector<Stamp>> m_stamps;
  std::vector<HandPlacedModel> m_models;
};

// The ids of the usable hand-placed models of the standard folders (`ModelLocations::standard`),
// in the order the Speech Models page lists them. The folders are looked at again only when one
// of them or a file found there has changed. Any thread.
std::vector<std::string> usableHandPlacedIDs();

// The hand-placed model of one id, checked; nothing for a catalogue id, a name that is none, or
// no file.
std::optional<HandPlacedModel> handPlacedModel(const ModelLocations& locations, std::string_view id,
                                               const HandPlacedLimits& limits = {});

// The model an id stands for without looking at any file: the catalogue's, else the whisper.cpp
// model a hand-placed "ggml-<id>.bin" would be. Whether that file is there is the installed
// test's to say; nothing for an id that could name neither.
std::optional<WhisperModel> namedModel(std::string_view id);

// The model an id names: the catalogue's, else a usable hand-placed file's. UnknownModel when
// neither has it; HandPlacedRefused, with the file's problem, for a file that cannot be used.
Result<WhisperModel> speechModel(std::string_view id, const std::optional<ModelLocations>& locations);

}  // namespace dorvu::engines
