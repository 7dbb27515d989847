#include "engines/cancellable_run.h"

#include <future>
#include <memory>

namespace dorvu::engines {

bool runCancellable(const std::function<bool(ai::CancelFlag&)>& work, std::stop_token caller) {
  // Shared, so that a stop callback racing the end of the run never touches a dead flag.
  auto flag = std::make_shared<ai::CancelFlag>();
  std::stop_callback onStop(caller, [flag] { flag->cancel(); });
  auto answer = std::async(std::launch::async, [flag, &work] { return work(*flag); });
  return answer.get();
}

}  // namespace dorvu::engines
