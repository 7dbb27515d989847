#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/alive_token.h"
#include "platform/setting.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "storage/transcript_correction.h"
#include "subtitles/subtitle_review.h"
#include "ui/kit/tokens.h"
#include "ui/transcript/transcript_document.h"

namespace dorvu {
class TranscriptStore;
class UserDefaults;
class DictionaryStore;
namespace meeting {
class VoiceProfiles;
struct VoiceProfile;
}  // namespace meeting
namespace transcripts {
class TranscriptPlayer;
class TranslationBackend;
}  // namespace transcripts
}  // namespace dorvu

// The transcript pane of a transcript's screen as plain state and operations: which paragraph or
// note is edited, hovered or flashed, the pending correction, speaker changes with their undo,
// the places to review, what is placed in the text and where it scrolls. Every change fetches the
// stored record, changes only its own fields and stores it; the shown transcript then follows
// from the store. Main thread only; no Qt.
namespace dorvu::ui {

using dorvu::subtitles::ReviewPlace;
using dorvu::subtitles::WordRange;

// The paragraph a place to review is about: its own for words and passages, else the one heard
// at its time.
std::optional<Uuid> reviewParagraph(const ReviewPlace& place, const Transcript& t);

// A saved edit recognised as a correction, offered for the rest of the transcript and the
// dictionary.
struct PendingFix {
  Uuid paragraph;
  TranscriptCorrection correction;
  int64_t fixedHere = 0;
  bool added = false;
  bool operator==(const PendingFix&) const = default;
};

// The paragraphs and voices before a speaker change, to take it back.
struct PaneVoicesUndo {
  Uuid transcriptID;
  std::vector<Transcript::Paragraph> paragraphs;
  std::vector<Transcript::Voice> voices;
  std::string line;
};

enum class AccessoryPlace { BelowText, BelowSpeaker, Trailing };

// One view the pane places in the transcript text.
struct AccessorySpec {
  enum class Kind { EditButton, NoteButtons, EditBox, NoteEditBox, FixPanel, PassageBar, VoiceSuggestion };
  Uuid id;  // paragraph or note
  AccessoryPlace place = AccessoryPlace::BelowText;
  std::string key;
  Kind kind = Kind::EditButton;
  // With FixPanel: the correction shown and the places left to fix.
  std::optional<PendingFix> fix;
  int64_t moreHere = 0;
  // With VoiceSuggestion: the voice and the remembered voice it sounds like.
  std::string voice;
  std::string profileID;
  std::string profileName;
  bool operator==(const AccessorySpec&) const = default;
};

// What the uncertain-word popover shows.
struct WordFixSheet {
  Uuid paragraph;
  WordRange range;
  std::string heard;
  bool canPlay = false;
  bool canEdit = false;
  double from = 0, to = 0;  // the stretch it plays
};

// What the naming popover of a voice shows.
struct NamingSheet {
  Transcript::Voice voice;
  std::string label;
  bool isSaved = false;
  std::vector<std::string> offers;
};

// A paragraph's speaker colour: the accent for the user, for others the colour of the number their
// label shows (the voice's stored number, else its place among the voices).
Tint speakerColor(const Transcript& t, const Transcript::Paragraph& p);

struct TranscriptPaneDeps {
  TranscriptStore& store;
  transcripts::TranscriptPlayer* player = nullptr;
  DictionaryStore* dictionary = nullptr;
  meeting::VoiceProfiles* savedVoices = nullptr;
  UserDefaults* defaults = nullptr;
  // Runs work on the main thread after `seconds`.
  std::function<void(double seconds, std::function<void()>)> after;
  std::function<bool()> reducedMotion;
  // Translates a selection in a popover; without one the text view offers no translation.
  transcripts::TranslationBackend* selectionBackend = nullptr;
  // The lines of the transcript's subtitle translations that the translator flagged, by target
  // language; they join the places to review.
  std::function<std::map<std::string, std::vector<size_t>>(const Uuid&)> translationFlags;
};

class TranscriptPane {
 public:
  static constexpr double kFlashSeconds = 0.35;
  static constexpr double kStretchBefore = 0.6;
  static constexpr double kStretchAfter = 0.4;
  static constexpr double kJustAddedSeconds = 2.0;

  TranscriptPane(TranscriptPaneDeps deps, Uuid transcriptID);
  ~TranscriptPane();
  TranscriptPane(const TranscriptPane&) = delete;
  TranscriptPane& operator=(const TranscriptPane&) = delete;

  // Called after every change of the pane's state or of the shown transcript.
  std::function<void()> changed;

  // Reads the stored record again (the store tells the pane of changes itself).
  void refresh();
  bool exists() const { return m_exists; }
  const Transcript& transcript() const { return m_transcript; }
  const TranscriptPaneDeps& deps() const { return m_d; }
  // The same, shared: one object per version of the shown transcript.
  std::shared_ptr<const Transcript> shared() const;
  bool showsText() const;  // settled: the text view; otherwise the live rows
  bool canEdit() const { return m_transcript.canRerun(); }

  // ---- State ----
  const std::optional<Uuid>& editing() const { return m_editing; }
  const std::string& draft() const { return m_draft; }
  void setDraft(std::string draft) { m_draft = std::move(draft); }
  bool editorFocused() const { return m_editorFocused; }
  const std::optional<Uuid>& hovered() const { return m_hovered; }
  const std::optional<PendingFix>& fix() const { return m_fix; }
  void setPreviewFix(std::optional<PendingFix> fix);
  const std::optional<Uuid>& flash() const { return m_flash; }
  const std::optional<Uuid>& scrollTarget() const { return m_scrollTarget; }
  const std::optional<Uuid>& addedNote() const { return m_addedNote; }
  struct Scroll {
    Uuid id;
    int serial = 0;
    bool operator==(const Scroll&) const = default;
  };
  const std::optional<Scroll>& docScroll() const { return m_docScroll; }
  const std::vector<ReviewPlace>& reviewPlaces() const { return m_reviewPlaces; }
  const std::optional<size_t>& reviewIndex() const { return m_reviewIndex; }
  const std::optional<PaneVoicesUndo>& voicesUndo() const { return m_voicesUndo; }
  const std::optional<std::pair<std::string, Uuid>>& naming() const { return m_naming; }

  // ---- Playback ----
  // The paragraph at the player's position while it plays or has moved.
  std::optional<Uuid> activeParagraph() const;
  bool canPlay() const;
  void play(double seconds);
  void playParagraph(const Transcript::Paragraph& p);
  void playFromNote(const Transcript::UserNote& n);
  void playStretch(double from, double to);
  // A click in the text started playback.
  void guidePlayed();
  // Follows the player: scrolls to the paragraph heard when it changes while playing.
  void playerMoved();

  // ---- Paragraph and note editing ----
  void beginEdit(const Transcript::Paragraph& p);
  void editParagraph(const Uuid& id);
  void saveEdit(const Transcript::Paragraph& asItWas);
  void cancelEdit();
  void beginNoteEdit(const Transcript::UserNote& n);
  void editNoteFromRow(const Transcript::UserNote& n);
  void saveNoteEdit(const Transcript::UserNote& n);
  void finishNoteEdit();
  void noteFocusChanged(bool focused, const Transcript::UserNote& n);
  void deleteNote(const Transcript::UserNote& n);
  // Adds a note at `time` and asks to scroll to it.
  void addNote(double time, const std::string& text);
  void hover(std::optional<Uuid> id);
  void hoverRow(const Uuid& id, bool hovering);

  // ---- The pending correction ----
  int64_t moreHere() const;
  bool dictionaryHasIt() const;    // an enabled entry writes heard as written already
  bool dictionaryTakesIt() const;  // the correction may be added
  void fixMoreHere(int64_t count);
  void addToDictionary();
  void dismissFix();
  // The screen's reduced-motion setting: its panels come and go without animation.
  bool reducesMotion() const { return m_d.reducedMotion && m_d.reducedMotion(); }
  // Whether the correction panel is new since the last ask: it fades in once, not again when a
  // button of it changes what it shows.
  bool takeFixArrival() { return std::exchange(m_fixArriving, false); }

  // ---- Speakers ----
  std::optional<NamingSheet> speakerNamer(const Uuid& paragraph) const;
  void beginNaming(const std::string& voice, const Uuid& paragraph);
  void cancelNaming();
  void nameVoice(const std::string& voice, const std::string& name, bool remember);
  std::vector<std::string> nameOffers() const;
  // The remembered voice an unnamed voice sounds like, when one is remembered: its id and name.
  struct SuggestedVoice {
    std::string profileID;
    std::string name;
  };
  std::optional<SuggestedVoice> suggestion(const Transcript::Voice& voice) const;
  void acceptSuggestion(const std::string& voice, const std::string& profileID);
  void dismissSuggestion(const std::string& voice);
  void markAsYou(const std::string& voice, const std::string& name);
  void mergeSpeaker(const std::string& voice, const std::string& name, const std::string& target);
  void removeSpeaker(const std::string& voice, const std::string& name);
  void undoVoices();
  void closeVoicesUndo();
  std::string displayName(const Transcript::Voice& v) const;

  // ---- Review of unsure places ----
  void refreshReviewPlaces();
  void stepReview(bool forward);
  // The next step starts at the first place again.
  void resetReview() { m_reviewIndex.reset(); }
  std::optional<std::string> reviewCountText() const;
  std::string reviewLine() const;
  void jump(std::optional<Uuid> paragraph);
  void setSubtitleChoice(SubtitleChoice choice, const Uuid& paragraph);
  std::optional<WordFixSheet> uncertainWordFixer(const Uuid& paragraph, int64_t word);
  void markWordsRight(const Uuid& paragraph, WordRange range);
  void fixWords(const std::string& text, const Uuid& paragraph, WordRange range);

  // ---- What the text view is given ----
  std::vector<AccessorySpec> transcriptAccessories() const;
  void requestScroll(std::optional<Uuid> id);
  void setScrollTarget(std::optional<Uuid> id);
  void setSearch(std::unordered_set<Uuid> matches, std::optional<Uuid> current);
  const std::unordered_set<Uuid>& matches() const { return m_matches; }
  const std::optional<Uuid>& currentMatch() const { return m_current; }

  // ---- Title ----
  const std::string& title() const { return m_title; }
  void setTitle(std::string title) { m_title = std::move(title); }
  bool titleEditing() const { return m_titleEditing; }
  void beginTitleEdit();
  void commitTitle();
  void cancelTitleEdit();
  void keepSuggestedTitle();
  void syncTitleField();
  bool offersSuggestedTitle() const;

  // The space bar: toggles playback unless typing or a control has the keyboard; true when it
  // was taken.
  enum class FocusKind { EditableText, Control, Other };
  bool handleSpaceKey(bool modifiers, FocusKind focus, bool keyWindow);

 private:
  void notify();
  void show(Transcript t);
  // Fetches the stored record, lets `change` edit it and stores it; false when it is gone.
  bool changeStored(const std::function<void(Transcript&)>& change);
  void storeVoicesChange(const Transcript& copy);
  void beginVoicesChange(const std::string& line);
  const Transcript::Paragraph* paragraph(const Uuid& id) const;
  const Transcript::UserNote* note(const Uuid& id) const;
  void setGuide(const Setting<bool>& key);

  TranscriptPaneDeps m_d;
  Uuid m_id;
  Transcript m_transcript;
  mutable std::shared_ptr<const Transcript> m_shared;
  bool m_exists = false;
  int m_storeToken = -1;
  bool m_refreshQueued = false;
  AliveToken m_alive;

  std::optional<Uuid> m_editing;
  std::string m_draft;
  bool m_editorFocused = false;
  std::optional<Uuid> m_hovered;
  std::optional<PendingFix> m_fix;
  bool m_fixArriving = false;
  std::optional<PendingFix> m_previewFix;
  std::optional<Uuid> m_flash;
  std::optional<Uuid> m_scrollTarget;
  std::optional<Uuid> m_addedNote;
  std::optional<Scroll> m_docScroll;
  int m_docScrollSerial = 0;
  std::vector<ReviewPlace> m_reviewPlaces;
  std::optional<size_t> m_reviewIndex;
  std::optional<std::pair<std::string, Uuid>> m_naming;
  std::optional<PaneVoicesUndo> m_voicesUndo;
  std::unordered_set<Uuid> m_matches;
  std::optional<Uuid> m_current;
  std::optional<Uuid> m_lastActive;
  std::string m_title;
  bool m_titleEditing = false;
};

// Operations on a transcript's voices that the pane's speaker changes use.
// The voice leaves `voices`; its paragraphs lose it and, with `asYou`, become the user's;
// without it they take the voice of the nearest others' paragraph within 5 s.
Transcript removingVoice(Transcript t, const std::string& voice, bool asYou);

}  // namespace dorvu::ui
