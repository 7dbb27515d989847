#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvexa::runtime::fuzz {

// Parses the bytes as a program and plans every function (constants are folded, so kernels run
// on whatever the text holds). Weight files are never opened.
void programInput(const uint8_t* data, size_t size);
// Reads the bytes as a weight file, a binary description and a metadata text.
void weightInput(const uint8_t* data, size_t size);

}  // namespace sonvexa::runtime::fuzz
