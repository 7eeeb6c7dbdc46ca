#include "tools/sample_content/skin_archive_writer.h"

#include "tools/sample_content/skin_pictures.h"
#include "tools/sample_content/zip_writer.h"

#include <QBuffer>
#include <QByteArray>
#include <string_view>

namespace sample_content {

bool writeSkinArchive(const std::filesystem::path& path) {
    ZipWriter archive(path);
    if (!archive.isOpen())
        return false;
    for (const SkinPicture& picture : drawSkinPictures()) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Full quality keeps the magenta of the buttons' corners close to the exact transparent colour.
        if (!picture.image.save(&buffer, "JPG", 100) ||
            !archive.add(picture.name,
                         std::string_view(jpeg.constData(), static_cast<std::size_t>(jpeg.size()))))
            return false;
    }
    return archive.close();
}

} // namespace sample_content
