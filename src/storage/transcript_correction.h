#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/regular_expression.h"
#include "storage/transcript_elements.h"

namespace dorvu {

// What the correction needs to know of a personal-dictionary entry.
struct DictionaryTermsView {
  std::vector<std::string> allTerms;  // the term, then its aliases
  std::optional<std::string> replacement;
  bool enabled = true;
};

// A new dictionary entry as the correction proposes it; the dictionary turns it into its own
// record (no aliases, spacing kept, case not matched, enabled, never used, purpose spelling).
struct DictionaryEntryDraft {
  Uuid id = Uuid::random();
  std::string term;
  std::optional<std::string> replacement;
  std::optional<std::string> language;
  Date createdAt = Date::now();
  bool operator==(const DictionaryEntryDraft&) const = default;
};

// A hand edit recognised as a word correction: the recogniser wrote `heard`, the user wants
// `written`.
struct TranscriptCorrection {
  std::string heard;
  std::string written;

  bool operator==(const TranscriptCorrection&) const = default;

  // A correction when one to three adjacent words changed, and more than punctuation.
  static std::optional<TranscriptCorrection> from(std::string_view before, std::string_view after);

  // Places of `heard` (any case, as whole words) that do not already read as `written`.
  std::vector<RegularExpression::Range> matches(std::string_view text) const;
  size_t count(const std::vector<TranscriptParagraph>& paragraphs) const;
  // Every match replaced; word times realigned so untouched words keep theirs.
  std::vector<TranscriptParagraph> applied(const std::vector<TranscriptParagraph>& paragraphs) const;

  bool isWorthAdding(const std::vector<DictionaryTermsView>& entries) const;
  bool isInDictionary(const std::vector<DictionaryTermsView>& entries) const;
  DictionaryEntryDraft dictionaryEntry(const std::optional<std::string>& language) const;
};

// The text without any character of the Unicode punctuation class.
std::string strippingPunctuation(std::string_view text);

}  // namespace dorvu
