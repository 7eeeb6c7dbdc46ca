#pragma once

#include <filesystem>

namespace sample_content {

// Writes every skin picture as a PNG entry (under the skin's ".jpg" names) at the top level of a new ZIP
// archive; false when a picture could not be encoded or the archive not written. Needs a QGuiApplication
// (drawing text).
bool writeSkinArchive(const std::filesystem::path& archive);

} // namespace sample_content
