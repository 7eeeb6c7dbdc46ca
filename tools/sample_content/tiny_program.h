#pragma once

#include <vector>

namespace sample_content {

// The bytes of a tiny unsigned 32-bit Windows program (PE32): headers and one section with a few
// instructions. Code-signing tools sign it like any installer; it never runs here.
std::vector<unsigned char> tinyProgramImage();

} // namespace sample_content
