/*
 * Registers a factory that looks up the meetings and their notes each time the page is asked for,
 * not at registration.
 */
#include "app/todo_page.h"

#include "app/meeting_services.h"
#include "app/notes_services.h"
#include "ui/main/page_registry.h"
#include "ui/notes/commitments_views.h"

namespace dorvu::app {

void registerTodoPage(ui::PageRegistry& pages, const std::unique_ptr<MeetingServices>& meetings,
                      std::function<void(double, std::function<void()>)> later) {
  // The capture refers to the unique_ptr itself, so it may be filled after this call but must
  // outlive the factory.
  pages.add(ui::SidebarItem::Notes, [&meetings, later](ui::NavigationState& nav) -> QWidget* {
    NotesServices* notes = meetings ? meetings->notes() : nullptr;
    if (!notes) return nullptr;
    // A passing confirmation (done, added to the reminders) goes after four seconds.
    auto hideLater = [later](std::function<void()> hide) {
      if (later) later(4, std::move(hide));
    };
    return new ui::CommitmentsPage({notes->commitments(), &notes->reminders(), &nav, &notes->store(), hideLater});
  });
}

}  // namespace dorvu::app
