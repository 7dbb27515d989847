// Downloads one file of a repository from $REGISTRY_URL and reports on a pipe once the given
// number of bytes is on disk, so that a test can kill it at that point.
//   models_fetch_helper <repo> <path> <size> <destination> <notify-fd> <notify-after-bytes>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

#include "speech/models/model_hub.h"

int main(int argc, char** argv) {
  using namespace sonvexa::models;
  if (argc != 7) return 2;
  const RemoteFile file{argv[2], std::atoll(argv[3]), std::nullopt};
  const int notifyFd = std::atoi(argv[5]);
  const long long notifyAfter = std::atoll(argv[6]);
  bool notified = false;
  DownloadConfig config;
  config.minStallBytes = 0;  // the test holds the transfer still on purpose
  auto r = ModelHub::downloadFile(file, argv[1], argv[4], "main", false, config, nullptr, [&](int64_t bytes, int64_t) {
    if (!notified && bytes >= notifyAfter) {
      notified = true;
      char c = 'x';
      [[maybe_unused]] auto n = ::write(notifyFd, &c, 1);
    }
  });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 1;
  }
  return 0;
}
