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
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        // Lossless under the skin's ".jpg" names (the downloader decodes pictures by content): a JPEG
        // bleeds the buttons' magenta corners into their rounded edges, which then show pink rims.
        if (!picture.image.save(&buffer, "PNG") ||
            !archive.add(picture.name,
                         std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size()))))
            return false;
    }
    return archive.close();
}

} // namespace sample_content
