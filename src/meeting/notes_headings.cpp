/*
 * Maps a language code to the fixed texts of notes in that language: of() asks notesLanguage()
 * which language the code means and returns its eight texts.
 */
#include "meeting/notes_headings.h"

namespace dorvu::meeting {

NotesLanguage notesLanguage(std::string_view code) {
  if (code == "sv") return NotesLanguage::Swedish;
  if (code == "nb" || code == "no" || code == "nn") return NotesLanguage::Norwegian;
  return NotesLanguage::English;
}

NotesHeadings NotesHeadings::of(std::string_view code) {
  switch (notesLanguage(code)) {
    // The texts fill NotesHeadings by position, in the order of its fields, so a swapped pair
    // still compiles and shows up under the wrong heading.
    case NotesLanguage::Swedish:
      return {"Sammanfattning", "Beslut",     "Åtgärder",          "Öppna frågor",
              "Inga",           "ej angivet", "Dina anteckningar", "Vad – Vem – När"};
    case NotesLanguage::Norwegian:
      return {"Sammendrag", "Beslutninger", "Oppgaver",     "Åpne spørsmål",
              "Ingen",      "ikke oppgitt", "Dine notater", "Hva – Hvem – Når"};
    case NotesLanguage::English: break;
  }
  return {"Summary", "Decisions",  "Action items", "Open questions",
          "None",    "not stated", "Your notes",   "What – Who – When"};
}

}  // namespace dorvu::meeting
