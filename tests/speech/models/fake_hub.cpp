/*
 * Runs a small HTTP server on the loopback interface that answers like a model hub, with folder
 * listings and file downloads. The constructor starts an accept thread, and each connection gets
 * its own thread that reads one request, records it, takes the next scripted action for its path
 * and then answers. Scripted actions can replace the answer, cut it short, slow it down or hold it
 * open. One mutex guards the files, scripts, recorded requests and counters that tests and
 * connection threads share, and a condition variable signals stalls and their release. The
 * destructor wakes whatever is blocked and joins the threads.
 */
#include "fake_hub.h"

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace sonvexa::models::test {
namespace {

constexpr int64_t kPatternSize = 1000003;  // prime, so the pattern never lines up with chunks

// Built once, on first use; the language makes that initialisation thread-safe, so connection
// threads may call it at the same time. The fixed seed gives the same bytes in each run.
const std::string& pattern() {
  static const std::string p = [] {
    std::string s(kPatternSize, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : s) {
      // A 32-bit xorshift step. The state must not start at zero, because zero would map to itself
      // and fill the pattern with one value.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x & 0xFF);
    }
    return s;
  }();
  return p;
}

// One send may take only part of the data, so it loops until the rest is gone. MSG_NOSIGNAL turns
// a closed peer into a false result instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, std::string_view s) { return sendAll(fd, s.data(), s.size()); }

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Builds the status line and headers up to the blank line. Without a length no Content-Length is
// written, and the client can find the end of the body only by the close. Each answer announces
// that close, since a connection carries one request.
std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 std::optional<int64_t> length) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [n, v] : headers) h += n + ": " + v + "\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

// Turns "a%2Fb" into "a/b". A percent sign with fewer than two characters after it is copied as it
// stands, and a plus sign is not treated as a space.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char may
  // hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Gives the same byte that generated() has at this offset, so one position can be checked without
// building the file.
char FakeHub::generatedByte(int64_t offset) { return pattern()[offset % kPatternSize]; }

// Copies runs of the pattern and wraps at its end. For offset 1000000 and size 5, the first pass
// takes 3 bytes up to the end and the second takes 2 from the start.
std::string FakeHub::generated(int64_t offset, int64_t size) {
  std::string out;
  out.reserve(static_cast<size_t>(size));
  while (size > 0) {
    const int64_t at = offset % kPatternSize;
    const int64_t n = std::min(size, kPatternSize - at);
    out.append(pattern(), static_cast<size_t>(at), static_cast<size_t>(n));
    offset += n;
    size -= n;
  }
  return out;
}

std::string FakeHub::sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, as hex digests are written; the 32 bytes of SHA-256 become 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The socket listens and the port is known before the accept thread starts, so baseURL() is usable
// once construction ends. A client that connects before the first accept waits in the backlog.
FakeHub::FakeHub() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so hubs running side by side do not collide;
  // getsockname reads the choice back below.
  addr.sin_port = 0;
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 64) != 0) {
    throw std::runtime_error("fake hub cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

// The stop flag is set before the listening socket is shut down, so the accept loop sees it when
// accept fails. The accept thread is joined before the connection list is taken, as it could still
// add to that list.
FakeHub::~FakeHub() {
  m_stopping = true;
  releaseStalls();
  ::shutdown(m_listenFd, SHUT_RDWR);
  ::close(m_listenFd);
  m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    // Wakes threads blocked in recv or send. The joins happen after the lock is released, because
    // each connection thread needs this mutex to finish and would otherwise deadlock.
    for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(m_connections);
  }
  for (auto& t : threads) t.join();
}

std::string FakeHub::baseURL() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void FakeHub::addFile(const std::string& repo, const std::string& revision, const std::string& path,
                      std::string content, std::string etag, bool listSha256) {
  File f;
  // Must run before the content is moved away on the next line. The default tag is the first 16
  // hex digits of the hash, in quotes, so changed content gets a new tag.
  if (etag.empty()) etag = "\"" + sha256Hex(content).substr(0, 16) + "\"";
  f.content = std::move(content);
  f.etag = std::move(etag);
  f.listSha256 = listSha256;
  std::lock_guard lock(m_mutex);
  m_files[repo + "/" + revision + "/" + path] = std::move(f);
}

// Stores a size and no bytes, so a very large file costs no memory. The tag depends on the size
// alone, so two generated files of equal size share it.
void FakeHub::addGeneratedFile(const std::string& repo, const std::string& revision, const std::string& path,
                               int64_t size) {
  File f;
  f.generatedSize = size;
  f.etag = "\"generated-" + std::to_string(size) + "\"";
  std::lock_guard lock(m_mutex);
  m_files[repo + "/" + revision + "/" + path] = std::move(f);
}

// The text is kept as given and parsed when the folder is listed, which lets a test add entries
// that no stored file would produce.
void FakeHub::addRawListingEntry(const std::string& repo, const std::string& revision, const std::string& folder,
                                 std::string json) {
  std::lock_guard lock(m_mutex);
  m_rawEntries[repo + "/" + revision + "/" + folder].push_back(std::move(json));
}

// Zero or a negative number puts the whole listing on one page.
void FakeHub::setPageSize(int entries) {
  std::lock_guard lock(m_mutex);
  m_pageSize = entries;
}

void FakeHub::setFileHeaders(std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard lock(m_mutex);
  m_fileHeaders = std::move(headers);
}

void FakeHub::setSendETag(bool on) {
  std::lock_guard lock(m_mutex);
  m_sendETag = on;
}

// Adds to whatever is still queued for the path. The path is compared as it arrives, still
// percent-encoded and without its query.
void FakeHub::script(const std::string& addressPath, std::vector<HubAction> actions) {
  std::lock_guard lock(m_mutex);
  auto& q = m_scripts[addressPath];
  for (auto& a : actions) q.push_back(std::move(a));
}

// Returns a copy made under the lock, so the caller can walk it while connections go on recording.
std::vector<RecordedRequest> FakeHub::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// Counts requests as they arrive, including those a script drops or fails.
size_t FakeHub::fileRequests() const {
  size_t n = 0;
  for (const auto& r : requests()) n += r.target.find("/resolve/") != std::string::npos ? 1 : 0;
  return n;
}

// Ignores the query, so all pages of one listing count under the same path.
std::vector<RecordedRequest> FakeHub::requestsTo(const std::string& addressPath) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.target.substr(0, r.target.find('?')) == addressPath) out.push_back(r);
  }
  return out;
}

int FakeHub::maxConcurrentFileAnswers() const {
  std::lock_guard lock(m_mutex);
  return m_maxActiveFiles;
}

// Returns at once if an answer has already stalled, because the count is not lowered when a stall
// ends.
void FakeHub::waitForStall() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_stalled > 0; });
}

bool FakeHub::waitForStall(std::chrono::milliseconds deadline) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, deadline, [&] { return m_stalled > 0; });
}

// The flag stays set, so an answer that reaches its stall point later does not block either.
void FakeHub::releaseStalls() {
  std::lock_guard lock(m_mutex);
  m_released = true;
  m_cv.notify_all();
}

// Each request uses up one action. An empty result, for an unknown path or a used-up queue, means
// the request is served normally.
std::optional<HubAction> FakeHub::nextAction(const std::string& addressPath) {
  std::lock_guard lock(m_mutex);
  auto it = m_scripts.find(addressPath);
  if (it == m_scripts.end() || it->second.empty()) return std::nullopt;
  HubAction a = std::move(it->second.front());
  it->second.pop_front();
  return a;
}

void FakeHub::acceptLoop() {
  while (!m_stopping) {
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (m_stopping) return;
      continue;
    }
    // Held while the descriptor and its thread are both added, so the destructor sees either both
    // or neither.
    std::lock_guard lock(m_mutex);
    m_openFds.push_back(fd);
    m_connections.emplace_back([this, fd] {
      handle(fd);
      std::lock_guard inner(m_mutex);
      // The descriptor leaves the list before it is closed, under the same lock. Otherwise the
      // destructor could shut down a number the system had already given to something else.
      m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
      ::close(fd);
    });
  }
}

// Reads up to the blank line after the headers and ignores any body. A peer that closes before
// that point leaves no record.
void FakeHub::handle(int fd) {
  std::string buffer;
  char chunk[4096];
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  RecordedRequest req;
  size_t lineEnd = buffer.find("\r\n");
  std::string line = buffer.substr(0, lineEnd);
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and
  // 6, which gives the two characters "/a".
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  req.target = line.substr(s1 + 1, s2 - s1 - 1);
  size_t pos = lineEnd + 2;
  while (pos < buffer.size()) {
    size_t e = buffer.find("\r\n", pos);
    if (e == pos || e == std::string::npos) break;
    std::string h = buffer.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      // Header names ignore case, so they are stored in lower case and looked up that way, as with
      // "range" below. A repeated header keeps its last value.
      req.headers[lower(h.substr(0, colon))] = v;
    }
    pos = e + 2;
  }
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the action is chosen, so even a dropped request is visible to the test.
    m_requests.push_back(req);
  }
  const std::string path = req.target.substr(0, req.target.find('?'));
  const std::string query =
      req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
  HubAction action = nextAction(path).value_or(HubAction::serve());
  // Nothing is sent; the connection thread closes the socket once this returns, and the client
  // sees an empty answer.
  if (action.kind == HubAction::Kind::Drop) return;
  if (action.kind == HubAction::Kind::Status) {
    sendAll(fd, head(action.status, action.headers, static_cast<int64_t>(action.body.size())) + action.body);
    return;
  }
  // Leaves out the length, unlike the case above, so the client cannot tell a complete body from a
  // broken one by counting.
  if (action.kind == HubAction::Kind::Unsized) {
    sendAll(fd, head(action.status, action.headers, std::nullopt) + action.body);
    return;
  }
  if (action.kind == HubAction::Kind::Trickle) {
    if (!sendAll(fd, head(action.status, action.headers, std::nullopt))) return;
    // Sends up to two bytes every 100 ms for at most 600 rounds, about a minute, wrapping round
    // the body. A body of 5 is read at 0, 2, 4, 1, 3. The stop flag is checked each round so that
    // the destructor does not wait for the whole minute.
    for (size_t i = 0; i < 600 && !m_stopping && !action.body.empty(); ++i) {
      const size_t at = (2 * i) % action.body.size();
      if (!sendAll(fd, action.body.substr(at, 2))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return;
  }
  static const std::string kApi = "/api/models/";
  if (path.rfind(kApi, 0) == 0) {
    serveListing(fd, path.substr(kApi.size()), query);
    return;
  }
  // /<owner>/<name>/resolve/<revision>/<path>
  const std::string decoded = percentDecode(path.substr(1));
  size_t r = decoded.find("/resolve/");
  if (r == std::string::npos) {
    sendAll(fd, head(404, {}, 0));
    return;
  }
  const std::string repo = decoded.substr(0, r);
  // The marker "/resolve/" is nine characters long. What remains is "revision/path", so the key
  // passed on has the same form as the one addFile stores.
  const std::string rest = decoded.substr(r + 9);
  serveFile(fd, repo + "/" + rest, req, action);
}

// Lists one folder level. Files further down appear as a single directory entry, so a client must
// ask again for each sub-folder.
void FakeHub::serveListing(int fd, const std::string& rest, const std::string& query) {
  // <owner>/<name>/tree/<revision>[/<folder>]
  size_t t = rest.find("/tree/");
  if (t == std::string::npos) {
    sendAll(fd, head(404, {}, 0));
    return;
  }
  const std::string repo = rest.substr(0, t);
  std::string after = percentDecode(rest.substr(t + 6));
  size_t slash = after.find('/');
  const std::string revision = after.substr(0, slash);
  // Without a slash the whole text is the revision and the listing is of the top level.
  const std::string folder = slash == std::string::npos ? "" : after.substr(slash + 1);
  const std::string prefix = repo + "/" + revision + "/";

  std::vector<nlohmann::json> entries;
  int pageSize = 0;
  {
    std::lock_guard lock(m_mutex);
    pageSize = m_pageSize;
    std::set<std::string> dirs;
    for (const auto& [key, file] : m_files) {
      if (key.rfind(prefix, 0) != 0) continue;
      std::string p = key.substr(prefix.size());
      // The added slash keeps folder "a" from matching files under "ab".
      if (!folder.empty() && p.rfind(folder + "/", 0) != 0) continue;
      std::string inside = folder.empty() ? p : p.substr(folder.size() + 1);
      size_t s = inside.find('/');
      if (s != std::string::npos) {
        std::string dir = (folder.empty() ? "" : folder + "/") + inside.substr(0, s);
        // The set lets a directory through once: "a/x/1" and "a/x/2" both yield "a/x", and the
        // second is skipped.
        if (dirs.insert(dir).second) entries.push_back({{"type", "directory"}, {"path", dir}});
        continue;
      }
      nlohmann::json e{{"type", "file"}, {"path", p}, {"size", file.size()}};
      if (file.listSha256) e["lfs"] = {{"oid", sha256Hex(file.content)}, {"size", file.size()}};
      entries.push_back(e);
    }
    // Raw entries come after the real ones and count towards the page size like them.
    auto raw = m_rawEntries.find(prefix + folder);
    if (raw != m_rawEntries.end()) {
      for (const auto& j : raw->second) entries.push_back(nlohmann::json::parse(j));
    }
  }
  size_t start = 0;
  if (query.rfind("cursor=", 0) == 0) start = std::stoul(query.substr(7));
  // The cursor is the index of the first entry on the page. Five entries with a page size of 2
  // give 0 to 2, then cursor 2 for 2 to 4, then cursor 4 for the last one, which carries no Link
  // header.
  size_t end = pageSize > 0 ? std::min(entries.size(), start + static_cast<size_t>(pageSize)) : entries.size();
  nlohmann::json page = nlohmann::json::array();
  for (size_t i = start; i < end; ++i) page.push_back(entries[i]);
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  if (end < entries.size()) {
    headers.emplace_back(
        "Link", "<" + baseURL() + "/api/models/" + rest + "?cursor=" + std::to_string(end) + ">; rel=\"next\"");
  }
  const std::string body = page.dump();
  sendAll(fd, head(200, headers, static_cast<int64_t>(body.size())) + body);
}

void FakeHub::serveFile(int fd, const std::string& key, const RecordedRequest& req, const HubAction& action) {
  File file;
  std::vector<std::pair<std::string, std::string>> extra;
  bool sendETag = true;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(key);
    if (it == m_files.end()) {
      const std::string body = "Entry not found";
      sendAll(fd, head(404, {}, static_cast<int64_t>(body.size())) + body);
      return;
    }
    // Copied so that sending runs without the lock and a slow client does not hold up other
    // connections.
    file = it->second;
    extra = m_fileHeaders;
    sendETag = m_sendETag;
  }
  const int64_t size = file.size();
  int64_t from = 0;
  int status = 200;
  auto range = req.header("range");
  auto ifRange = req.header("if-range");
  // A range is honoured only if there is no If-Range or it equals the current tag. Otherwise the
  // client holds part of a different file and gets all of it again with status 200.
  if (range && range->rfind("bytes=", 0) == 0 && (!ifRange || *ifRange == file.etag)) {
    // Parsing stops at the dash, so "bytes=100-" gives 100. An end position is ignored, and the
    // answer runs to the end of the file.
    from = std::stoll(range->substr(6));
    if (from >= size) {
      sendAll(fd, head(416, {{"Content-Range", "bytes */" + std::to_string(size)}}, 0));
      return;
    }
    status = 206;
  }
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/octet-stream"}};
  if (sendETag) headers.emplace_back("ETag", file.etag);
  for (auto& h : extra) headers.push_back(h);
  if (status == 206) {
    // The last position is inclusive: for a size of 10 and a start of 4 this says "bytes 4-9/10",
    // with a Content-Length of 6.
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  }
  // An answer counts as active until just before its last byte goes out: the client cannot
  // have the whole file, and so cannot start its next request, while the answer still counts.
  struct Active {
    FakeHub& hub;
    bool counted = true;
    explicit Active(FakeHub& h) : hub(h) {
      std::lock_guard lock(hub.m_mutex);
      // The increment happens inside the comparison, so the highest count includes this answer.
      hub.m_maxActiveFiles = std::max(hub.m_maxActiveFiles, ++hub.m_activeFiles);
    }
    void release() {
      // Makes a second call harmless: the destructor calls this again after the early release
      // below, and also covers each return on a failed send.
      if (!counted) return;
      counted = false;
      std::lock_guard lock(hub.m_mutex);
      --hub.m_activeFiles;
    }
    ~Active() { release(); }
  } active(*this);
  // Announces the full remaining length even if the action stops earlier, so the client can tell
  // that bytes are missing.
  if (!sendAll(fd, head(status, headers, size - from))) return;
  int64_t limit = size;
  if (action.kind == HubAction::Kind::TruncateAfter || action.kind == HubAction::Kind::StallAfter) {
    // The limit counts from the start of this answer, not of the file: with a start of 100 and 50
    // bytes, sending stops at 150.
    limit = std::min(size, from + action.bytes);
  }
  constexpr int64_t kChunk = 1 << 20;
  std::string buf;
  for (int64_t at = from; at < limit;) {
    const int64_t n = std::min(kChunk, limit - at);
    // A size of zero or more marks a generated file, whose bytes are made chunk by chunk instead
    // of being held whole.
    if (file.generatedSize >= 0) {
      buf = generated(at, n);
    } else {
      buf.assign(file.content, static_cast<size_t>(at), static_cast<size_t>(n));
    }
    // Reached only when the answer runs to the real end of the file. One cut short before that
    // stays counted until this method returns, so a stalled answer still counts as active.
    if (at + n == size && !buf.empty()) {
      if (!sendAll(fd, std::string_view(buf).substr(0, buf.size() - 1))) return;
      active.release();
      if (!sendAll(fd, std::string_view(buf).substr(buf.size() - 1))) return;
    } else if (!sendAll(fd, buf)) {
      return;
    }
    at += n;
  }
  // Wakes waitForStall, then keeps the connection open and silent until the release; the remaining
  // bytes are not sent afterwards. The lock ends with this block, before the active count is
  // dropped, which takes the same mutex.
  if (action.kind == HubAction::Kind::StallAfter) {
    std::unique_lock lock(m_mutex);
    ++m_stalled;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_released; });
  }
}

}  // namespace sonvexa::models::test
