#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A single pass over a stored transcript document that lifts out the word arrays of its
// paragraphs, so that the much smaller rest can be parsed into a document tree while the
// words stay bytes until someone reads them.
namespace dorvu::wordcut {

struct Cut {
  size_t paragraph = 0;   // index in the "paragraphs" array that the reader sees
  std::string_view json;  // the array, brackets included, inside the document
};

struct Result {
  std::string rest;       // the document with every lifted array replaced by null
  std::vector<Cut> cuts;  // in paragraph order; at most one per paragraph
};

// Fails (nothing lifted) for anything that is not one well-formed JSON value, or that nests
// deeper than the scanner follows; the caller then reads the whole document the ordinary way.
// Only arrays under the last top-level "paragraphs" key, as the last "words" key of an element,
// are lifted: those are the values a tree reader would keep. Keys are compared as written, so
// a key spelt with escapes is simply not lifted.
bool liftWordArrays(std::string_view doc, Result& out);

}  // namespace dorvu::wordcut
