#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dorvu::test {

// The ways a stored file is found damaged: bytes changed, the file cut short, or something
// other than a regular file in its place.
enum class Damage { FlippedBytes, Empty, OneByte, Half, Fifo, DevZeroLink, Folder };

inline const std::vector<Damage>& allDamages() {
  static const std::vector<Damage> all = {Damage::FlippedBytes, Damage::Empty,       Damage::OneByte, Damage::Half,
                                          Damage::Fifo,         Damage::DevZeroLink, Damage::Folder};
  return all;
}

inline const char* damageName(Damage d) {
  switch (d) {
    case Damage::FlippedBytes: return "flipped bytes";
    case Damage::Empty: return "truncated to 0";
    case Damage::OneByte: return "truncated to 1";
    case Damage::Half: return "truncated to half";
    case Damage::Fifo: return "a FIFO";
    case Damage::DevZeroLink: return "a /dev/zero link";
    case Damage::Folder: return "a folder";
  }
  return "?";
}

// True for the forms that leave a regular file with other bytes in it.
inline bool changesBytes(Damage d) {
  return d == Damage::FlippedBytes || d == Damage::Empty || d == Damage::OneByte || d == Damage::Half;
}

// A regular file's bytes (never call it on a FIFO or a device: the read would not end).
inline std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes forms applied to a value held elsewhere (a setting's bytes): the same changes
// damage() makes to a file.
inline std::vector<uint8_t> damagedBytes(std::vector<uint8_t> bytes, Damage d) {
  switch (d) {
    case Damage::FlippedBytes:
      for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] ^= 0x5a;
      if (!bytes.empty()) bytes.back() ^= 0xa5;
      return bytes;
    case Damage::Empty: return {};
    case Damage::OneByte: bytes.resize(std::min<size_t>(bytes.size(), 1)); return bytes;
    case Damage::Half: bytes.resize(bytes.size() / 2); return bytes;
    default: return bytes;
  }
}

inline std::vector<Damage> bytesDamages() {
  return {Damage::FlippedBytes, Damage::Empty, Damage::OneByte, Damage::Half};
}

// Damages the file at `p` in place. The bytes forms need the file to exist; the others replace
// whatever is there.
inline void damage(const std::filesystem::path& p, Damage d) {
  auto bytes = fileBytes(p);
  auto rewrite = [&](const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  std::error_code ec;
  switch (d) {
    // Flipped: every 7th byte and the last, so a checksum, a tag or a parser sees it wherever it
    // looks.
    case Damage::FlippedBytes:
    case Damage::Empty:
    case Damage::OneByte:
    case Damage::Half: rewrite(damagedBytes(std::move(bytes), d)); return;
    case Damage::Fifo:
      std::filesystem::remove_all(p, ec);
      ::mkfifo(p.c_str(), 0600);
      return;
    case Damage::DevZeroLink:
      std::filesystem::remove_all(p, ec);
      std::filesystem::create_symlink("/dev/zero", p, ec);
      return;
    case Damage::Folder:
      std::filesystem::remove_all(p, ec);
      std::filesystem::create_directory(p, ec);
      std::ofstream(p / "inside") << "x";
      return;
  }
}

// What a damaged file left behind, for the checks after a load: set aside, the thing at the path
// is compared with what was put there (a FIFO stays a FIFO wherever it went).
inline bool sameKind(const std::filesystem::path& a, Damage d) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(a, ec);
  switch (d) {
    case Damage::Fifo: return st.type() == std::filesystem::file_type::fifo;
    case Damage::DevZeroLink: return st.type() == std::filesystem::file_type::symlink;
    case Damage::Folder: return st.type() == std::filesystem::file_type::directory;
    default: return st.type() == std::filesystem::file_type::regular;
  }
}

}  // namespace dorvu::test
