#pragma once

#include <functional>
#include <utility>

#include "subtitles/subtitle_flow_model.h"

namespace dorvu::subtitles {

// A subscription of the model: ends (the remover runs) when it is released.
struct SubtitleFlowModel::Subscription {
  explicit Subscription(std::function<void()> end) : m_end(std::move(end)) {}
  ~Subscription() {
    if (m_end) m_end();
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  std::function<void()> m_end;
};

}  // namespace dorvu::subtitles
