/*
 * Paints the downloader's skin pictures into RGB32 images with QPainter. These are a background
 * with title, captions, panel and progress groove, a striped progress pattern, and each button
 * kind in each look. drawSkinPictures fixes the order: background, progress pattern, then the
 * buttons grouped by kind with the looks in table order, 2 + 5 × 4 = 22 pictures. All text uses
 * one font family at fixed pixel sizes, which needs a QGuiApplication to exist.
 */
#include "tools/sample_content/skin_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <array>

namespace sample_content {

namespace {

const QString kFontFamily = QStringLiteral("NanumGothic");
// The skin's transparent colour; each button image is filled with it first, so whatever the
// rounded shape leaves uncovered stays transparent.
const QColor kTransparent(0xFF, 0x00, 0xFF);

// Pixel size rather than point size keeps the text the same height in pixels whatever the screen's
// resolution.
QFont font(int pixelSize, bool bold = false) {
    QFont result(kFontFamily);
    result.setPixelSize(pixelSize);
    result.setBold(bold);
    return result;
}

struct ButtonLook {
    const char* suffix; // "", "_mo", "_se", "_di"
    QColor fill;
    QColor border;
    QColor text;
    // In pixels, added to both the x and the y of the two text rectangles.
    int textShift; // the pressed state moves its text down and right
};

// The order here is the order of each button's pictures in the list.
const std::array kButtonLooks = {
    ButtonLook{"", QColor(0x2f, 0x6d, 0xb5), QColor(0x9c, 0xc3, 0xf0), QColor(Qt::white), 0},
    ButtonLook{"_mo", QColor(0x4f, 0x93, 0xe0), QColor(Qt::white), QColor(0xff, 0xe6, 0x80), 0},
    ButtonLook{"_se", QColor(0x1b, 0x3f, 0x6b), QColor(0x0d, 0x20, 0x36), QColor(0xd0, 0xd0, 0xd0), 1},
    ButtonLook{"_di", QColor(0x77, 0x77, 0x77), QColor(0x99, 0x99, 0x99), QColor(0xb8, 0xb8, 0xb8), 0},
};

struct ButtonKind {
    const char* name;
    QString korean;
    QString english;
    QSize size;
};

const std::array kButtonKinds = {
    ButtonKind{"start", QStringLiteral("시작"), QStringLiteral("Start"), {76, 32}},
    ButtonKind{"stop", QStringLiteral("중지"), QStringLiteral("Stop"), {76, 32}},
    ButtonKind{"run", QStringLiteral("설치"), QStringLiteral("Install"), {76, 32}},
    ButtonKind{"close", QStringLiteral("닫기"), QStringLiteral("Close"), {76, 32}},
    ButtonKind{"folder", QStringLiteral("폴더"), QStringLiteral("Folder"), {60, 26}},
};

QImage drawButton(const ButtonKind& kind, const ButtonLook& look) {
    QImage image(kind.size, QImage::Format_RGB32);
    image.fill(kTransparent);
    QPainter painter(&image);
    // Hard edges: a blended rim would turn pink instead of transparent.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(look.border, 2));
    painter.setBrush(look.fill);
    // Inset by 1 and shrunk by 3 (76 x 32 gives a 73 x 29 rectangle at (1,1)) so the 2-pixel
    // border stays inside the image; the 7-pixel corner radius leaves the corners in the
    // transparent colour.
    painter.drawRoundedRect(QRect(QPoint(1, 1), kind.size - QSize(3, 3)), 7, 7);

    // Text antialiasing is switched on only after the outline is drawn, so the outline keeps its
    // hard edges.
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(look.text);
    const int half = kind.size.height() / 2;
    // The height is split into a Korean line over an English line. For height 32, half is 16: the
    // upper box starts at y 2 with height 15, and the lower starts at y 16 with height 13, both
    // moved by textShift.
    const QRect upper(look.textShift, look.textShift + 2, kind.size.width(), half - 1);
    const QRect lower(look.textShift, look.textShift + half, kind.size.width(), half - 3);
    // Buttons taller than 30 pixels (the 32-pixel ones) get 13- and 10-pixel labels; the 26-pixel
    // folder button gets 11 and 9.
    painter.setFont(font(kind.size.height() > 30 ? 13 : 11, true));
    painter.drawText(upper, Qt::AlignCenter, kind.korean);
    painter.setFont(font(kind.size.height() > 30 ? 10 : 9));
    painter.drawText(lower, Qt::AlignCenter, kind.english);
    return image;
}

void drawCaption(QPainter& painter, int x, int y, const QString& text) {
    // Right-aligned in a 70-pixel box, so every caption ends at x + 70.
    painter.drawText(QRect(x, y, 70, 14), Qt::AlignRight | Qt::AlignVCenter, text);
}

QImage drawBackground() {
    QImage image(640, 380, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A vertical gradient over the full 380-pixel height, from the top colour to the bottom one.
    QLinearGradient sky(0, 0, 0, 380);
    sky.setColorAt(0, QColor(0x1c, 0x3a, 0x63));
    sky.setColorAt(1, QColor(0x05, 0x10, 0x1e));
    painter.fillRect(image.rect(), sky);

    painter.setPen(QColor(0xf2, 0xc9, 0x4c));
    painter.setFont(font(44, true));
    painter.drawText(QRect(36, 40, 568, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("FALMIRE"));
    painter.setPen(QColor(0xdd, 0xe6, 0xf0));
    painter.setFont(font(16));
    painter.drawText(QRect(40, 100, 568, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("게임 설치 파일 다운로더 · Game Downloader"));

    // The panel under the progress labels, the progress groove and the strip under the buttons.
    painter.setPen(QPen(QColor(0x4a, 0x6a, 0x94), 1));
    painter.setBrush(QColor(0x0b, 0x1a, 0x2e));
    painter.drawRoundedRect(QRect(30, 184, 580, 136), 8, 8);
    painter.setBrush(QColor(0x02, 0x06, 0x0c));
    // The groove at (111, 248) is 285 x 13, a little larger than the 282 x 10 progress pattern.
    painter.drawRect(QRect(111, 248, 285, 13));
    painter.setPen(Qt::NoPen);
    // Alpha 200 lets the sky gradient show faintly through the strip under the buttons.
    painter.setBrush(QColor(0x0b, 0x1a, 0x2e, 200));
    painter.drawRect(QRect(0, 326, 640, 46));

    painter.setPen(QColor(0x9f, 0xb3, 0xcc));
    painter.setFont(font(11));
    drawCaption(painter, 36, 195, QStringLiteral("파일"));
    drawCaption(painter, 36, 213, QStringLiteral("경과 시간"));
    drawCaption(painter, 36, 231, QStringLiteral("남은 시간"));
    drawCaption(painter, 36, 248, QStringLiteral("진행"));
    drawCaption(painter, 200, 195, QStringLiteral("전체 크기"));
    drawCaption(painter, 200, 213, QStringLiteral("받은 크기"));
    drawCaption(painter, 200, 231, QStringLiteral("속도"));
    painter.drawText(QRect(56, 286, 280, 14), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("다운로드 폴더 (Download folder)"));
    return image;
}

QImage drawProgressPattern() {
    QImage image(282, 10, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient glow(0, 0, 0, 10);
    glow.setColorAt(0, QColor(0x9c, 0xf0, 0x6a));
    glow.setColorAt(1, QColor(0x2e, 0x8b, 0x1f));
    painter.fillRect(image.rect(), glow);
    painter.setPen(QPen(QColor(0xd8, 0xff, 0xb0), 3));
    // Starting at x = -10 makes the first diagonal, from (x, 10) to (x + 10, 0), already cover the
    // left edge; a stripe follows every 12 pixels until x passes the width.
    for (int x = -10; x < image.width(); x += 12)
        painter.drawLine(x, 10, x + 10, 0);
    return image;
}

} // namespace

std::vector<SkinPicture> drawSkinPictures() {
    std::vector<SkinPicture> pictures;
    pictures.push_back({"bk_main.jpg", drawBackground()});
    pictures.push_back({"progressbar.jpg", drawProgressPattern()});
    // Kinds in the outer loop, looks in the inner one: btn_start.jpg, btn_start_mo.jpg,
    // btn_start_se.jpg and btn_start_di.jpg come first, then the same four for stop, and so on.
    for (const ButtonKind& kind : kButtonKinds) {
        for (const ButtonLook& look : kButtonLooks)
            pictures.push_back(
                {std::string("btn_") + kind.name + look.suffix + ".jpg", drawButton(kind, look)});
    }
    return pictures;
}

} // namespace sample_content
