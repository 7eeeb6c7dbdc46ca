#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace sample_content {

struct SkinPicture {
    std::string name; // the entry name in the skin archive
    QImage image;
};

// Every picture the downloader's skin names: the 640 x 380 background, the progress-bar pattern and the
// four states (normal, mouse over, pressed, disabled) of the start, stop, run, close and folder buttons,
// whose corners are magenta (0xFF00FF), the skin's transparent colour.
std::vector<SkinPicture> drawSkinPictures();

} // namespace sample_content
