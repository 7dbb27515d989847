#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace dorvu::app::test {

// A download folder on 127.0.0.1 with one file: it is sent up to `sent` of its `size` bytes and
// then held until the test lets it go, when the connection ends. Any other file is not there.
// Every request is counted.
class HeldDownload {
 public:
  HeldDownload(std::string file, size_t size, size_t sent) : m_file(std::move(file)) {
    m_server.Get(".*", [this, size, sent](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      if (req.path != "/models/" + m_file) {
        res.status = 404;
        return;
      }
      res.set_content_provider(size, "application/octet-stream",
                               [this, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent) {
                                   const std::string piece(std::min<size_t>(10'000, sent - offset), 'n');
                                   return sink.write(piece.data(), piece.size());
                                 }
                                 std::unique_lock lock(m_lock);
                                 m_held = true;
                                 m_cv.notify_all();
                                 m_cv.wait(lock, [this] { return m_released; });
                                 return false;
                               });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~HeldDownload() {
    release();
    m_server.stop();
    m_thread.join();
  }
  HeldDownload(const HeldDownload&) = delete;
  HeldDownload& operator=(const HeldDownload&) = delete;

  // The download address the developer setting "debugModelBaseURL" takes.
  std::string folder() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/models/"; }
  void release() {
    std::lock_guard lock(m_lock);
    m_released = true;
    m_cv.notify_all();
  }
  // Whether a transfer has reached the held part.
  bool held() {
    std::lock_guard lock(m_lock);
    return m_held;
  }

  std::atomic<int> requests{0};

 private:
  std::string m_file;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_held = false, m_released = false;
};

}  // namespace dorvu::app::test
