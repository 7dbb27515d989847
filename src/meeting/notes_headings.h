#pragma once

#include <string>
#include <string_view>

namespace dorvu::meeting {

enum class NotesLanguage { Swedish, Norwegian, English };

// "sv" is Swedish; "nb", "no" and "nn" are Norwegian; every other code, "sv-SE" included, is
// English. Compared exactly.
NotesLanguage notesLanguage(std::string_view code);

// The section headings that the program and the AI share, per notes language.
struct NotesHeadings {
  std::string summary;
  std::string decisions;
  std::string actions;
  std::string questions;
  std::string none;
  std::string unknown;       // written where nobody stated a value
  std::string yourNotes;     // heading of the user's own notes the reply left out
  std::string actionFormat;  // the three columns of an action line

  static NotesHeadings of(std::string_view languageCode);
  bool operator==(const NotesHeadings&) const = default;
};

}  // namespace dorvu::meeting
