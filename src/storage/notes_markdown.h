#pragma once

#include <string>
#include <vector>

#include "storage/notes_store.h"

namespace dorvu {

// All notes as one Markdown task list, newest created first, ticked when completed: the title
// line "# Dorvu notes", an empty line, then "- [ ] yyyy-MM-dd HH:mm text" per note in local
// time, each text on one line (its lines trimmed and joined by one space). Markdown in a note
// is written as it stands. Ends with one line feed.
std::string notesMarkdown(const std::vector<DorvuNote>& notes);

}  // namespace dorvu
