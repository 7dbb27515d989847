#pragma once

#include <functional>
#include <vector>

#include "platform/unsaved_changes.h"

namespace dorvu::test {

// A board of failed saves connected as the program connects it, with the program's side kept
// here: how often the user was told, and the retries asked for, run when the test says.
struct DrivenBoard {
  UnsavedChanges board;
  int told = 0;
  std::vector<std::function<void()>> asked;

  DrivenBoard() {
    board.connect([this] { ++told; }, [this](double, std::function<void()> work) { asked.push_back(std::move(work)); });
  }
  // The time asked for has come: the retries run (not those they ask for in turn).
  void retriesRun() {
    auto due = std::move(asked);
    asked.clear();
    for (auto& work : due) work();
  }
};

}  // namespace dorvu::test
