#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace dorvu {

// Where a piece of work runs. Stores take the executors they use so that tests can drive them
// with a ManualQueue and drain it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> work) = 0;
  virtual bool isCurrent() const = 0;
};

// A named serial queue on a thread of its own: work runs one piece at a time, in posting order.
class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;  // finishes the work already posted, then stops
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work) override;
  bool isCurrent() const override;
  const std::string& label() const { return m_label; }

  // Runs `work` on the queue and waits for it. Must not be called from the queue itself.
  void sync(const std::function<void()>& work);
  // Waits until everything posted before this call has run.
  void waitIdle();

 private:
  void run();

  std::string m_label;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_work;
  bool m_stopping = false;
  std::thread m_thread;
};

// Work posted here runs only when a test (or an event loop) drains it, on the draining thread.
class ManualQueue final : public Executor {
 public:
  void post(std::function<void()> work) override;
  bool isCurrent() const override;
  // Runs posted work, including work posted while draining, until none is left. Returns the count.
  int drain();
  bool empty() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::function<void()>> m_work;
  std::thread::id m_drainer;
};

}  // namespace dorvu
