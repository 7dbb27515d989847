#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "storage/transcript.h"

class QWidget;

namespace dorvu {
class TranscriptStore;
}

// The developer command that draws the views in which a film's subtitles are reviewed, filled
// with two sample films, to PNG files in light and dark.
namespace dorvu::ui::subtitles {

// Draws review-sv, review-sv-kept, review-no, word-fix and passage in both appearances into
// `folder`, in the interface's language ("en" or "sv", from the program's catalogue, with the
// pages' locale to match), reports "rendered to <folder>" on `err` and answers 0; another language
// answers 64. Needs a QApplication (made offscreen when there is none). Missing fixtures leave
// their pictures out.
int renderSubtitleReview(const std::filesystem::path& folder, std::ostream& err,
                         const std::filesystem::path& fixtures = {}, const std::string& language = "en");

// A sample transcript from "<language>.words.json" in the fixture folder, saved into the store;
// nothing when the file cannot be read or decoded.
std::optional<Transcript> loadSubtitleFixture(const std::string& language, TimingQuality timing,
                                              const std::string& model, const std::filesystem::path& from,
                                              TranscriptStore& store);

// The word fixer of the "word-fix" pictures on the card colour, with an example company name as
// the heard words.
std::unique_ptr<QWidget> wordFixPicture();

// The folder of the samples in the source tree the program was built from.
std::filesystem::path subtitleFixtureFolder();

}  // namespace dorvu::ui::subtitles
