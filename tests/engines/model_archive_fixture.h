/*
 * Builds model archives for tests: parakeetArchive() makes a list of entries in memory and
 * writeTarGz() turns such a list into a file through libarchive. The manifest's sizes and digests
 * are fixed when the list is made, so a test can add or change entries before writing without the
 * manifest following.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

namespace dorvu::engines::testing {

// Gives 64 lowercase hex digits, the form used in the manifest and in the served checksum files.
inline std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  // Two digits and the terminating zero.
  char b[3];
  for (unsigned char c : digest) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

// One entry of a test archive: a file with content, a folder, or a symbolic link.
struct ArchiveEntry {
  std::string path;
  std::string content;
  enum class Type { File, Folder, Link } type = Type::File;
  std::string linkTarget;
};

// `gzip` false writes a plain tar, which a model download is not.
inline void writeTarGz(const std::filesystem::path& to, const std::vector<ArchiveEntry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, to.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.type == ArchiveEntry::Type::Folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.type == ArchiveEntry::Type::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.linkTarget.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // The size goes into the tar header, so it must be set before the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == ArchiveEntry::Type::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the filter.
  archive_write_close(a);
  archive_write_free(a);
}

// A complete Parakeet model archive: four bundles, the vocabulary, a readme and a stray file,
// with a manifest listing every bundle file. `corrupt` changes one byte after hashing.
inline std::vector<ArchiveEntry> parakeetArchive(const std::string& tag = "v1", bool corrupt = false) {
  std::vector<ArchiveEntry> entries;
  nlohmann::json files = nlohmann::json::array();
  auto add = [&](const std::string& path, std::string content) {
    // Hashed before the content is moved into the entry below.
    files.push_back({{"path", path}, {"size", content.size()}, {"sha256", sha256Hex(content)}});
    entries.push_back({path, std::move(content)});
  };
  for (const char* b : {"Preprocessor", "Encoder", "Decoder", "JointDecisionv3"}) {
    entries.push_back({std::string(b) + ".mlmodelc", "", ArchiveEntry::Type::Folder});
    add(std::string(b) + ".mlmodelc/model.mil", std::string(b) + " weights " + tag);
  }
  add("parakeet_vocab.json", R"({"0":"a"})");
  // Relies on the vocabulary being the last entry so far. The length stays the same, so only the
  // digest disagrees with the manifest.
  if (corrupt) entries.back().content = R"({"0":"b"})";
  entries.push_back({"README.md", "about " + tag});
  entries.push_back({"stray.bin", "not carried over"});
  // The extra braces make "models" an array of one object.
  nlohmann::json manifest{{"models", {{{"id", "test-model"}, {"credit", "Test Lab"}, {"files", files}}}}};
  // Built last, once every digest is known, but placed first in the archive.
  entries.insert(entries.begin(), ArchiveEntry{"manifest.json", manifest.dump()});
  return entries;
}

}  // namespace dorvu::engines::testing
