#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/http/http_client.h"

namespace dorvu::http {

// What a transfer to a file brought: the HTTP status, the bytes written and the length the
// server announced (-1 when it gave none).
struct FileResponse {
  long status = 0;
  std::int64_t bytes = 0;
  std::int64_t promised = -1;
};

// Streams a GET answer into `to` (created or truncated), whatever its size; `request.method`,
// `maxResponseBytes` and the body are not used. `progress` gets (written, expected; -1 unknown)
// from the transfer thread. Transport failures are errors as for `perform`; the file is left for
// the caller to remove.
Result<FileResponse> download(const Request& request, const std::filesystem::path& to,
                              const std::function<void(std::int64_t written, std::int64_t expected)>& progress = {});

// A HEAD request: the status and the announced length, without a body.
Result<FileResponse> head(const Request& request);

}  // namespace dorvu::http
