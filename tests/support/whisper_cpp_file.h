#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace dorvu::test {

// A file laid out as whisper.cpp writes its models: the ggml magic (0x67676d6c, little-endian),
// then `content`, then zeros up to `bytes`. The stand-in whisper-server reads how it behaves
// from `content`.
inline std::filesystem::path writeWhisperCppFile(const std::filesystem::path& file, const std::string& content = "{}",
                                                 std::uintmax_t bytes = std::uintmax_t(1) << 20) {
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "lmgg" << content;
  }
  if (std::filesystem::file_size(file) < bytes) std::filesystem::resize_file(file, bytes);
  return file;
}

// A file put by hand in the `models` folder under the name the program looks for, ggml-<id>.bin:
// a whisper.cpp model, or (`model` false) two MiB of text that is none.
inline std::filesystem::path placeHandModel(const std::filesystem::path& models, const std::string& id, bool model) {
  const auto file = models / ("ggml-" + id + ".bin");
  if (model) return writeWhisperCppFile(file);
  std::filesystem::create_directories(models);
  std::ofstream(file) << std::string(2 << 20, 'x');
  return file;
}

}  // namespace dorvu::test
