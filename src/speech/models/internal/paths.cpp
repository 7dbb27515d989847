/*
 * Vets a relative path in two stages: first its text, segment by segment, then the place it
 * resolves to on disk. File system failures met on the way pass through fileError.
 */
#include "speech/models/internal/paths.h"

#include <cerrno>

namespace sonvexa::models::internal {

bool isSafeRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The bound is inclusive: for "a/" start reaches 2, the size, and the empty last segment is
  // still seen and refused.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

Result<std::filesystem::path> destinationInside(const std::filesystem::path& root, const std::string& relative) {
  namespace fs = std::filesystem;
  if (!isSafeRelativePath(relative)) return fail(HubError::unsafePath(relative));
  std::error_code ec;
  // Links are resolved in the part that exists; the rest need not exist yet.
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return fail(fileError(ec, root));
  const fs::path target = fs::weakly_canonical(root / relative, ec);
  if (ec) return fail(fileError(ec, root / relative));
  auto b = base.begin();
  auto t = target.begin();
  // Comparing whole components keeps "/data/ab" from passing as a child of "/data/a".
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return fail(HubError::unsafePath(relative));
  }
  // A target equal to the root itself is refused too.
  if (t == target.end()) return fail(HubError::unsafePath(relative));
  return root / relative;
}

HubError fileError(const std::error_code& ec, const std::filesystem::path& path) {
  FileFailure kind = FileFailure::Other;
  if (ec == std::errc::no_such_file_or_directory) kind = FileFailure::NoSuchFile;
  return HubError::fileSystem(kind, path.string(), ec.message() + ": " + path.string());
}

}  // namespace sonvexa::models::internal
