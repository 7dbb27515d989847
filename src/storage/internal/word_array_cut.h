#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcript_elements.h"

// A single pass over a stored transcript document that reads its paragraphs directly and lifts
// out their word arrays, so that only the small rest is parsed into a document tree and the
// words stay bytes until someone reads them.
namespace dorvu::wordcut {

struct Cut {
  size_t paragraph = 0;   // index in the "paragraphs" array that the reader sees
  std::string_view json;  // the array, brackets included, inside the document
};

// A paragraph read by the scanner itself; its words, if any, are in `cuts`.
struct ReadParagraph {
  size_t index = 0;
  TranscriptParagraph paragraph;
};

struct Result {
  std::string rest;                       // the document with every lifted array replaced by null, and each
                                          // paragraph read directly replaced by 0
  std::vector<Cut> cuts;                  // in paragraph order; at most one per paragraph
  std::vector<ReadParagraph> paragraphs;  // in paragraph order
};

// Fails (nothing lifted) for anything that is not one well-formed JSON value, or that nests
// deeper than the scanner follows; the caller then reads the whole document the ordinary way.
// A paragraph is read directly only when it is plainly well formed (every required key, the
// right kinds, strings of valid UTF-8 without surrogate escapes, keys without escapes); any
// other is left in `rest` for the ordinary reader and its error handling.
// Only arrays under the last top-level "paragraphs" key, as the last "words" key of an element,
// are lifted: those are the values a tree reader would keep. Keys are compared as written, so
// a key spelt with escapes is simply not lifted.
bool liftWordArrays(std::string_view doc, Result& out);

}  // namespace dorvu::wordcut
