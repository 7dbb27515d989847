#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The subtitle wizard's steps and the user's choices.
namespace dorvu::subtitles {

struct SubtitleFlow {
  enum class Step { File = 0, What = 1, Working = 2, Review = 3, Share = 4 };
  static std::string title(Step step);

  struct Choices {
    std::optional<std::filesystem::path> file;
    bool isVideo = true;
    std::string language;
    std::string names;  // as typed: names and special words in the film
    std::string about;  // what the film is about
    bool original = true;
    std::vector<std::string> translations;  // in the order they were ticked

    // The film's language first when `original`, then the translations other than it.
    std::vector<std::string> languages() const;
    bool operator==(const Choices&) const = default;
  };
};

}  // namespace dorvu::subtitles
