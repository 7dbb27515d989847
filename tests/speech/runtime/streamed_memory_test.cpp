#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {
namespace {

// The flags the system keeps for the mapping holding `p` (its VmFlags line in smaps), or
// nothing when no mapping holds it.
std::optional<std::string> mappingFlags(const void* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find("VmFlags:") == 0) {
      if (inside) return line.substr(8) + " ";
      continue;
    }
    if (head >> std::hex >> from >> dash >> to && dash == '-') inside = at >= from && at < to;
  }
  return std::nullopt;
}

bool askedForHugePages(const void* p) {
  const auto flags = mappingFlags(p);
  return flags && flags->find(" hg ") != std::string::npos;
}

// Weight matrices and large values are streamed through for every output row; from 2 MiB up
// they live in mappings the system is asked to back with huge pages, smaller ones stay on the
// heap, and freeing a large one gives its mapping back.
TEST(StreamedMemoryTest, LargeBuffersAskForHugePagesAndAreGivenBack) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "this system has no transparent huge pages";
  uintptr_t gone = 0;
  for (const size_t bytes : {kHugePageBytes, 5 * kHugePageBytes + 4096 + 6}) {
    StreamedVector<uint16_t> v(bytes / 2, uint16_t{7});
    EXPECT_TRUE(askedForHugePages(v.data())) << bytes;
    EXPECT_TRUE(askedForHugePages(v.data() + v.size() - 1)) << bytes;
    EXPECT_EQ(v.front(), 7);
    EXPECT_EQ(v.back(), 7);
    gone = reinterpret_cast<uintptr_t>(v.data());
  }
  EXPECT_FALSE(mappingFlags(reinterpret_cast<const void*>(gone))) << "a freed buffer's mapping stays";

  StreamedVector<uint8_t> small(kHugePageBytes / 4, uint8_t{1});
  EXPECT_FALSE(askedForHugePages(small.data()));

  // Values of an op's size come from the shared pool of large buffers, which allocates the same way.
  const Tensor t = Tensor::uninitialised(DType::Fp32, {1024, 1024});
  EXPECT_TRUE(askedForHugePages(t.f32()));
}

}  // namespace
}  // namespace sonvexa::runtime
