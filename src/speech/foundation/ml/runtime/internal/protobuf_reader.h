#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace sonvexa::runtime::internal {

// A minimal reader of the protobuf wire format: enough for model descriptions and tensor files.
// Every read is bounds-checked; a malformed message makes next() return false and sets failed().
class ProtoReader {
 public:
  explicit ProtoReader(std::span<const uint8_t> bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) {}

  struct Field {
    uint32_t number = 0;
    uint32_t wireType = 0;
    uint64_t varint = 0;
    std::span<const uint8_t> bytes;  // length-delimited payload, or the 4/8 fixed bytes
  };

  bool next(Field& f) {
    if (m_failed || m_p == m_end) return false;
    uint64_t key;
    if (!varint(key)) return fail();
    f.number = static_cast<uint32_t>(key >> 3);
    f.wireType = static_cast<uint32_t>(key & 7);
    if (f.number == 0) return fail();
    switch (f.wireType) {
      case 0:
        if (!varint(f.varint)) return fail();
        return true;
      case 1: return fixed(f, 8);
      case 5: return fixed(f, 4);
      case 2: {
        uint64_t len;
        if (!varint(len) || len > static_cast<uint64_t>(m_end - m_p)) return fail();
        f.bytes = {m_p, static_cast<size_t>(len)};
        m_p += len;
        return true;
      }
      default: return fail();
    }
  }

  bool failed() const { return m_failed; }

  static std::string_view text(const Field& f) {
    return {reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()};
  }

  // Packed repeated varints (or a single unpacked one) appended through `emit`.
  template <class Emit>
  static bool packedVarints(const Field& f, Emit emit) {
    if (f.wireType == 0) {
      emit(f.varint);
      return true;
    }
    if (f.wireType != 2) return false;
    ProtoReader r(f.bytes);
    while (r.m_p != r.m_end) {
      uint64_t v;
      if (!r.varint(v)) return false;
      emit(v);
    }
    return true;
  }

 private:
  bool fail() {
    m_failed = true;
    return false;
  }
  bool fixed(Field& f, size_t n) {
    if (static_cast<size_t>(m_end - m_p) < n) return fail();
    f.bytes = {m_p, n};
    m_p += n;
    return true;
  }
  bool varint(uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (m_p == m_end) return false;
      const uint8_t b = *m_p++;
      out |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  const uint8_t* m_p;
  const uint8_t* m_end;
  bool m_failed = false;
};

}  // namespace sonvexa::runtime::internal
