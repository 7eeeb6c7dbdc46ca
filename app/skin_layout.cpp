/*
 * Turns the skin's picture map into what the skinned window needs: the four state pictures of a
 * named button, looked up as "btn_<name>" with ".jpg", "_mo.jpg", "_se.jpg" and "_di.jpg", and a
 * blank page for the agreement area.
 */
#include "app/skin_layout.h"

#include <QPainter>

std::optional<SkinButtonPictures> FindButtonPictures(const SkinPictures& pictures, const QString& name) {
    const QString base = QStringLiteral("btn_") + name;
    const auto normal = pictures.find(base + QStringLiteral(".jpg"));
    const auto hover = pictures.find(base + QStringLiteral("_mo.jpg"));
    const auto pressed = pictures.find(base + QStringLiteral("_se.jpg"));
    const auto disabled = pictures.find(base + QStringLiteral("_di.jpg"));
    const auto end = pictures.end();
    for (const auto& found : {normal, hover, pressed, disabled}) {
        if (found == end || found->second.isNull())
            return std::nullopt;
    }
    return SkinButtonPictures{normal->second, hover->second, pressed->second, disabled->second};
}

QImage AgreementPicture() {
    QImage page(kAgreementImageSize, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    // Shrunk by one pixel so the grey frame lies on the last row and column of the 592x447 page
    // rather than outside it.
    painter.drawRect(page.rect().adjusted(0, 0, -1, -1));
    return page;
}
