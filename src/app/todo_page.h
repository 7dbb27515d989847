#pragma once

#include <functional>
#include <memory>

namespace dorvu::ui {
class PageRegistry;
}

namespace dorvu::app {

class MeetingServices;

// The To-Do page: the commitments of the meetings' notes, open and completed, and the
// suggestions. It shows once the meetings' notes are there (after the store has loaded).
void registerTodoPage(ui::PageRegistry& pages, const std::unique_ptr<MeetingServices>& meetings,
                      std::function<void(double seconds, std::function<void()>)> later);

}  // namespace dorvu::app
