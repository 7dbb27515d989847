#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "meeting/auto_notes.h"
#include "meeting/commitments.h"
#include "meeting/notes_layout.h"
#include "storage/transcript.h"

// What the notes view of a transcript shows: a header that says how and when the notes were
// written, one row per line of the notes (headings, paragraphs with seek links, points with done
// marks and clock chips), the names in doubt and the actions under them. Plain values.
namespace dorvu::ui {

struct NotesSpan {
  enum class Tone { Primary, Secondary };
  std::string text;
  Tone tone = Tone::Primary;
  bool semibold = false;
  std::optional<double> seek;  // a clock label that plays from there
  bool operator==(const NotesSpan&) const = default;
};

struct NotesRow {
  enum class Kind { Heading, Paragraph, Point };
  Kind kind = Kind::Paragraph;
  int line = 0;  // among the non-empty lines, as the done marks count them
  std::vector<NotesSpan> spans;
  // Points:
  std::optional<meeting::Commitments::LineTick> tick;  // none: a plain bullet
  bool done = false;
  std::string markHelp;
  std::string markAccessibility;
  std::vector<meeting::NotesLayout::Time> chips;
  bool operator==(const NotesRow&) const = default;
};

struct TranscriptNotesInputs {
  TranscriptSummary summary;
  std::vector<Transcript::Paragraph> paragraphs;
  std::vector<Transcript::UserNote> userNotes;  // only when the notes were written with them
  std::optional<Uuid> transcriptID;             // without it no line gets a done mark
  std::optional<std::string> firstName;
  bool drafting = false;
  bool hasFollowUpAction = false;
  bool followUpOnThisComputer = false;
  bool canRemindMine = false;
  std::optional<std::string> tasksLine;
  bool actionsInHeader = false;
  std::function<bool(const std::string& key)> isDone;
};

struct TranscriptNotesModel {
  std::string factsLine;                      // "Board · written on your computer 14:05"
  std::optional<std::string> followUpButton;  // "Follow-up Email" or "Show Email"
  std::string followUpHelp;
  bool showsDrafting = false;
  bool showsCopy = false;
  std::vector<NotesRow> rows;
  std::optional<std::string> flaggedLine;
  bool showsRemindMine = false;
  bool showsShare = false;
  std::optional<std::string> tasksLine;
  std::string shareText;  // the notes with the user's own actions named after them

  static TranscriptNotesModel make(const TranscriptNotesInputs& in);
  // The spans of a text: dimmed where it does not repeat the user's notes (when there are any),
  // clock references as seek links.
  static std::vector<NotesSpan> spans(const std::string& text, const std::vector<Transcript::UserNote>& userNotes,
                                      const std::vector<Transcript::Paragraph>& paragraphs);
  // The paragraph a clock chip quotes: the last that starts at most half a second after it.
  static std::optional<Transcript::Paragraph> paragraphAt(double seconds,
                                                          const std::vector<Transcript::Paragraph>& paragraphs);
  // "14:05", local time.
  static std::string clockTime(Date date);
};

// The card while a meeting has no notes yet: why automatic notes wait or failed, and its buttons.
struct AutoNotesLineModel {
  enum class Button { WriteNow, DontWrite, TryAgain };
  std::optional<std::string> symbol;  // "clock" for a wait
  std::string text;
  std::vector<Button> buttons;

  static std::optional<AutoNotesLineModel> make(std::optional<meeting::AutoNotes::Wait> wait,
                                                std::optional<ai::LocalNotesFailure> failure, bool canWriteNow);
  static std::string title(Button b);
  static std::string help(Button b);
};

}  // namespace dorvu::ui
