#include "platform/media/mp4_boxes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace dorvu::media {

namespace {

struct Box {
  std::array<char, 4> type{};
  uint64_t payload = 0;  // offset of the first byte after the header
  uint64_t end = 0;      // offset just past the box
  bool is(std::string_view t) const { return std::string_view(type.data(), 4) == t; }
};

class Walker {
 public:
  explicit Walker(const std::filesystem::path& path) : m_in(path, std::ios::binary) {
    std::error_code ec;
    m_size = std::filesystem::file_size(path, ec);
    if (ec) m_in.close();
  }
  bool ok() const { return m_in.is_open(); }
  uint64_t size() const { return m_size; }

  bool readAt(uint64_t at, void* to, size_t n) {
    if (at > m_size || n > m_size - at) return false;
    m_in.clear();
    m_in.seekg(std::streamoff(at));
    return bool(m_in.read(static_cast<char*>(to), std::streamsize(n)));
  }

  // The box at `at`, which must lie wholly inside [at, limit).
  std::optional<Box> box(uint64_t at, uint64_t limit) {
    if (++m_visited > kMaxBoxes || limit > m_size || at > limit || limit - at < 8) return std::nullopt;
    uint8_t h[16];
    if (!readAt(at, h, 8)) return std::nullopt;
    Box b;
    std::memcpy(b.type.data(), h + 4, 4);
    uint64_t size = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
    uint64_t header = 8;
    if (size == 1) {
      if (limit - at < 16 || !readAt(at + 8, h + 8, 8)) return std::nullopt;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    } else if (size == 0) {
      size = limit - at;  // to the end of its parent
    }
    if (size < header || size > limit - at) return std::nullopt;
    b.payload = at + header;
    b.end = at + size;
    return b;
  }

  // Whether the boxes from `at` tile [at, limit) exactly; `found` is set when one of them has
  // the type asked for.
  bool tiles(uint64_t at, uint64_t limit, std::string_view type, bool& found) {
    while (at < limit) {
      auto b = box(at, limit);
      if (!b) return false;
      if (b->is(type)) found = true;
      at = b->end;
    }
    return true;
  }

 private:
  static constexpr int kMaxBoxes = 200000;
  std::ifstream m_in;
  uint64_t m_size = 0;
  int m_visited = 0;
};

bool protectedEntryType(const Box& b) {
  for (std::string_view t : {"enca", "encv", "enct", "encs", "encm", "encf", "drms", "drmi", "drmp", "drmt"})
    if (b.is(t)) return true;
  return false;
}

// The children of a sample entry start after its fixed fields, whose length depends on the
// kind (sound of versions 0 to 2, video); the right start is the one whose boxes fill the entry.
bool entryHasSchemeBox(Walker& w, const Box& entry) {
  for (uint64_t fixed : {28u, 44u, 64u, 78u}) {
    if (entry.end - entry.payload < fixed) continue;
    bool found = false;
    if (w.tiles(entry.payload + fixed, entry.end, "sinf", found) && found) return true;
  }
  return false;
}

bool walk(Walker& w, uint64_t at, uint64_t limit, int depth) {
  if (depth > 8) return false;
  while (at < limit) {
    auto b = w.box(at, limit);
    if (!b) return false;
    if (b->is("pssh")) return true;
    if (b->is("moov") || b->is("trak") || b->is("mdia") || b->is("minf") || b->is("stbl")) {
      if (walk(w, b->payload, b->end, depth + 1)) return true;
    } else if (b->is("stsd")) {
      // Version and flags, then the entry count; the entries themselves are boxes.
      for (uint64_t e = b->payload + 8; e < b->end;) {
        auto entry = w.box(e, b->end);
        if (!entry) break;
        if (protectedEntryType(*entry) || entryHasSchemeBox(w, *entry)) return true;
        e = entry->end;
      }
    }
    at = b->end;
  }
  return false;
}

}  // namespace

bool hasProtectedTracks(const std::filesystem::path& path) {
  Walker w(path);
  if (!w.ok()) return false;
  auto first = w.box(0, w.size());
  if (!first) return false;
  bool family = false;
  for (std::string_view t : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"}) family |= first->is(t);
  return family && walk(w, 0, w.size(), 0);
}

}  // namespace dorvu::media
