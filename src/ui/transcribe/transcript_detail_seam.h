#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "platform/uuid.h"
#include "storage/transcript.h"
#include "ui/main/navigation.h"

namespace dorvu {
class DictionaryStore;
class TranscriptStore;
class UserDefaults;
namespace media {
class MediaPlayer;
}
namespace meeting {
class VoiceProfiles;
}
}  // namespace dorvu

// The place beside the list where the selected transcript is shown. The page asks one factory
// for it; the transcript detail screen will be that factory once it exists. Until then the
// transcript window's view stands in: title, playback bar and the transcript, opened at a
// search hit.
namespace dorvu::ui {

struct DetailRequest {
  Uuid transcript;
  std::optional<SearchJump> jump;
  // The page's Transcribe guide, on a tab; none: the screen shows the guide over its window.
  std::function<void(TranscribeGuideTab)> onGuide;
  std::function<void()> onDeleted;
  std::function<void(const Uuid&)> onOpenTranscript;
};

struct DetailView {
  QWidget* widget = nullptr;  // owned by the parent it was made under
  // A new search hit for the transcript shown (or none).
  std::function<void(const std::optional<SearchJump>&)> setJump;
};

using TranscriptDetailFactory = std::function<DetailView(const DetailRequest&, QWidget* parent)>;

struct StandInDetailDeps {
  TranscriptStore& store;
  DictionaryStore* dictionary = nullptr;
  std::function<meeting::VoiceProfiles*()> voices;
  UserDefaults* defaults = nullptr;
  std::function<std::unique_ptr<media::MediaPlayer>()> player;
  std::function<void(double seconds, std::function<void()>)> after;
  std::function<bool()> reducedMotion;
};

// The transcript window's view as the page's detail.
TranscriptDetailFactory standInDetail(StandInDetailDeps deps);

// The paragraphs whose text holds every word of the query, ignoring case and diacritics, in
// paragraph order: where a search hit opens.
std::vector<Uuid> paragraphsMatching(const Transcript& t, const std::string& query);

}  // namespace dorvu::ui
