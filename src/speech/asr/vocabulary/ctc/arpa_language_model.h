#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

// Reads a file line by line in 64 KiB chunks. Bytes that are not UTF-8 end the reading.
class ARPALineReader {
 public:
  static std::optional<ARPALineReader> open(const std::filesystem::path& file);
  ARPALineReader(ARPALineReader&& other) noexcept;
  ARPALineReader& operator=(ARPALineReader&&) = delete;
  ~ARPALineReader();

  // The next line trimmed of white space, or nothing at the end.
  std::optional<std::string> readLine();

  static constexpr std::size_t chunkSize = 65536;

 private:
  explicit ARPALineReader(std::FILE* f) : m_file(f) {}
  std::FILE* m_file = nullptr;
  std::string m_buffer;
  bool m_eof = false;
};

// A word bigram model in natural logarithms, from the unigram and bigram sections of an ARPA
// file. Immutable once loaded.
class ARPALanguageModel {
 public:
  struct Entry {
    float logProb = 0;
    float backoff = 0;
    bool operator==(const Entry&) const = default;
  };
  enum class ARPAError { CannotOpen };

  static const float log10ToNat;
  static constexpr float unkLogProb = -23.026f;

  ARPALanguageModel() = default;
  // Only an unopenable file fails ("Cannot open ARPA file: <path>"); malformed lines are
  // skipped with a warning.
  static Result<ARPALanguageModel> load(const std::filesystem::path& file);

  float score(const std::string& word, const std::optional<std::string>& prev) const;

  const std::unordered_map<std::string, Entry>& unigrams() const { return m_unigrams; }
  const std::unordered_map<std::string, std::unordered_map<std::string, Entry>>& bigrams() const { return m_bigrams; }

 private:
  std::unordered_map<std::string, Entry> m_unigrams;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> m_bigrams;
};

}  // namespace sonvexa::vocabulary
