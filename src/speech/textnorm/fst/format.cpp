/*
 * Converts a Machine to the bytes of an OpenFst binary file and back, and packs such bytes into a
 * gzip member and unpacks them. Storing runs write_binary and then gzip_member; loading runs
 * gunzip_member and then read_binary, so both directions have to agree on the order and width of
 * the fields. No state is kept between calls. Loading stops at the first mismatch and returns it
 * as a LoadError.
 */
#include "speech/textnorm/fst/format.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace sonvexa::textnorm::fst {

namespace {

constexpr int32_t kMagic = 0x7eb2fdd6;
constexpr int32_t kVersion = 2;

// Copies the value as it lies in memory, so the output has the host's byte order and exactly
// sizeof(T) bytes. Callers name T explicitly: a deduced type of another width would shift all
// fields after it.
template <typename T>
void put(std::string& out, T v) {
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  out.append(buf, sizeof(T));
}

// A 32-bit length and then the bytes without a terminator: "vector" takes 4 + 6 bytes.
void put_string(std::string& out, std::string_view s) {
  put<int32_t>(out, static_cast<int32_t>(s.size()));
  out.append(s);
}

// A cursor over bytes it does not own, so the buffer has to outlive it. pos_ stays at or below
// bytes_.size(); otherwise the unsigned subtractions below would wrap around.
class Reader {
 public:
  explicit Reader(std::string_view b) : bytes_(b) {}
  template <typename T>
  bool get(T& v) {
    if (bytes_.size() - pos_ < sizeof(T)) return false;
    // Copied and not cast, because a field can start at an offset that is not aligned for T.
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool get_string(std::string& s) {
    int32_t n = 0;
    // The sign is tested before the cast, which would turn -1 into a huge length. get() has
    // already moved pos_ past the length, so the remainder counts only the text.
    if (!get(n) || n < 0 || static_cast<size_t>(n) > bytes_.size() - pos_) return false;
    s.assign(bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Bytes of the smallest possible state record and arc record, for plausibility checks of counts.
constexpr size_t kStateBytes = sizeof(float) + sizeof(int64_t);
constexpr size_t kArcBytes = 3 * sizeof(int32_t) + sizeof(float);

}  // namespace

std::string write_binary(const Machine& m) {
  std::string out;
  put<int32_t>(out, kMagic);
  put_string(out, "vector");
  put_string(out, "standard");
  put<int32_t>(out, kVersion);
  put<int32_t>(out, 0);   // flags: no symbol tables
  put<uint64_t>(out, 0);  // properties: not relied on
  put<int64_t>(out, m.start);
  put<int64_t>(out, static_cast<int64_t>(m.states.size()));
  put<int64_t>(out, 0);  // number of arcs: not relied on
  for (const auto& s : m.states) {
    put<float>(out, s.final_weight);
    put<int64_t>(out, static_cast<int64_t>(s.arcs.size()));
    for (const auto& a : s.arcs) {
      put<int32_t>(out, a.ilabel);
      put<int32_t>(out, a.olabel);
      put<float>(out, a.weight);
      put<int32_t>(out, a.next);
    }
  }
  return out;
}

std::variant<Machine, LoadError> read_binary(std::string_view bytes) {
  Reader r(bytes);
  int32_t magic = 0, version = 0, flags = 0;
  uint64_t properties = 0;
  int64_t start = 0, nstates = 0, narcs = 0;
  std::string type, arc_type;
  if (!r.get(magic) || magic != kMagic) return LoadError{"bad magic number"};
  if (!r.get_string(type) || type != "vector") return LoadError{"not a vector transducer"};
  if (!r.get_string(arc_type) || arc_type != "standard") return LoadError{"not standard arcs"};
  if (!r.get(version) || version != kVersion) return LoadError{"unsupported file version"};
  if (!r.get(flags) || flags != 0) return LoadError{"unexpected symbol tables or alignment"};
  // properties and narcs are read only to move the cursor past them; write_binary stores 0 for
  // both.
  if (!r.get(properties) || !r.get(start) || !r.get(nstates) || !r.get(narcs)) return LoadError{"truncated header"};
  // Tested before the resize, so a damaged count cannot ask for a huge allocation. Dividing avoids
  // an overflowing product: with 30 bytes left, 30 / 12 allows at most 2 states.
  if (nstates < 0 || static_cast<uint64_t>(nstates) > r.remaining() / kStateBytes)
    return LoadError{"state count does not fit the data"};
  // A start of -1 means no start state and passes only for a machine without states.
  if (start < -1 || start >= nstates || (nstates > 0 && start < 0)) return LoadError{"start state out of range"};
  Machine m;
  m.start = start;
  m.states.resize(static_cast<size_t>(nstates));
  for (auto& s : m.states) {
    int64_t count = 0;
    if (!r.get(s.final_weight) || !r.get(count)) return LoadError{"truncated state"};
    // Infinity has to pass, since it marks a state that is not final.
    if (std::isnan(s.final_weight)) return LoadError{"final weight is not a number"};
    if (count < 0 || static_cast<uint64_t>(count) > r.remaining() / kArcBytes)
      return LoadError{"arc count does not fit the data"};
    s.arcs.resize(static_cast<size_t>(count));
    for (auto& a : s.arcs) {
      if (!r.get(a.ilabel) || !r.get(a.olabel) || !r.get(a.weight) || !r.get(a.next)) return LoadError{"truncated arc"};
      // Compared with the count from the header, because an arc may lead to a state that has not
      // been read yet.
      if (a.next < 0 || a.next >= nstates) return LoadError{"arc to a state that does not exist"};
      if (a.ilabel < 0 || a.ilabel > 255 || a.olabel < 0 || a.olabel > 255) return LoadError{"label is not a byte"};
      if (std::isnan(a.weight)) return LoadError{"arc weight is not a number"};
    }
  }
  if (r.remaining() != 0) return LoadError{"trailing bytes after the last state"};
  return m;
}

std::string gzip_member(std::string_view name, std::string_view content) {
  std::string out;
  // Header: magic, deflate, FNAME flag, no time, no extra flags, OS 3 (Unix).
  const unsigned char header[] = {0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0, 0, 3};
  out.append(reinterpret_cast<const char*>(header), sizeof(header));
  out.append(name);
  out.push_back('\0');
  z_stream z{};
  // Negative window bits select raw deflate, as the gzip header and trailer are written by hand
  // around it.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so a single call with Z_FINISH is enough; the
  // unused end is cut off afterwards.
  std::string deflated(deflateBound(&z, static_cast<uLong>(content.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  deflate(&z, Z_FINISH);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  out += deflated;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  put<uint32_t>(out, crc);
  put<uint32_t>(out, static_cast<uint32_t>(content.size()));
  return out;
}

std::variant<std::string, LoadError> gunzip_member(std::string_view member) {
  z_stream z{};
  // 15 + 16: expect a gzip wrapper and check its trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return LoadError{"decoder did not start"};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[32768];
  int rc = Z_OK;
  // Each pass empties one buffer: 80,000 bytes of content arrive as 32,768, 32,768 and 14,464.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof(buffer);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_OK || rc == Z_STREAM_END) out.append(buffer, sizeof(buffer) - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the member did
  }
  // Unread input also counts as damage, so bytes after the member, even a second member, are
  // refused.
  const bool complete = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) return LoadError{"bad compressed data"};
  return out;
}

}  // namespace sonvexa::textnorm::fst
