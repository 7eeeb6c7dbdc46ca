#include "app/skinned_button.h"
#include "tests/app/qt_test_app.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <gmock/gmock.h>

namespace app_test {
namespace {

const QColor kParentColor(0x80, 0x80, 0x80);
const QRgb kMagenta = 0xFF00FF;

// Magenta as a JPEG gives it back.
const QRgb kJpegMagenta = 0xFF00FE;

// A 20 x 10 picture of one colour with a 4 x 4 block at its top-left corner whose pixels are, in a
// chequer, exact magenta and magenta as a JPEG gives it back.
QImage StatePicture(QColor color) {
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(color);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, ((x + y) % 2 == 0 ? kMagenta : kJpegMagenta) | 0xFF000000u);
    return picture;
}

const QColor kNormal(0x10, 0xA0, 0x10);
const QColor kHover(0x10, 0x10, 0xA0);
const QColor kPressed(0xA0, 0x10, 0x10);
const QColor kDisabled(0xA0, 0xA0, 0x10);

// A skinned button on a grey parent, as the main dialog sets its buttons up.
class SkinnedButtonTest : public testing::Test {
protected:
    SkinnedButtonTest() {
        parent_.setAutoFillBackground(true);
        QPalette colors = parent_.palette();
        colors.setColor(QPalette::Window, kParentColor);
        parent_.setPalette(colors);
        parent_.resize(60, 40);
    }

    CButtonST& MakeButton(bool checkBox, bool allStates = true) {
        auto* button = new CButtonST(&parent_, checkBox);
        button->move(10, 10);
        const QImage none;
        button->SetStateBitmaps(StatePicture(kNormal), kMagenta, allStates ? StatePicture(kHover) : none,
                                kMagenta, allStates ? StatePicture(kPressed) : none, kMagenta,
                                allStates ? StatePicture(kDisabled) : none, kMagenta);
        button->SetFrame(false, true);
        button->SetTransparentBackground(false);
        button->FitToImage();
        button->show();
        parent_.show();
        return *button;
    }

    // The colour at (x, y) of the button, as the parent shows it.
    QColor At(int x, int y) { return parent_.grab().toImage().pixelColor(10 + x, 10 + y); }

    static void Enter(CButtonST& button) {
        QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
        QCoreApplication::sendEvent(&button, &enter);
    }
    static void Leave(CButtonST& button) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
    }

    QApplication& app_ = qtApp(); // made before the widgets
    QWidget parent_;
};

// Each state shows its own picture; magenta shows the parent; a pressed push button's picture moves one
// pixel right and down, a checked box shows the pressed picture in place.
TEST_F(SkinnedButtonTest, EachStateShowsItsPicture) {
    struct Case {
        const char* name;
        bool checkBox;
        void (*act)(CButtonST&);
        QColor center;
        QColor lastRowFirstColumn; // shows whether the picture moved
    };
    const Case cases[] = {
        {"normal", false, [](CButtonST&) {}, kNormal, kNormal},
        {"hover", false, [](CButtonST& b) { Enter(b); }, kHover, kHover},
        {"hover ended", false,
         [](CButtonST& b) {
             Enter(b);
             Leave(b);
         },
         kNormal, kNormal},
        {"pressed", false, [](CButtonST& b) { b.setDown(true); }, kPressed, kParentColor},
        {"disabled", false, [](CButtonST& b) { b.setEnabled(false); }, kDisabled, kDisabled},
        {"checked", true, [](CButtonST& b) { b.SetCheckState(1, true); }, kPressed, kPressed},
        {"checked then clicked", true,
         [](CButtonST& b) {
             b.SetCheckState(1, true);
             b.click();
         },
         kNormal, kNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CButtonST& button = MakeButton(c.checkBox);
        EXPECT_EQ(button.size(), QSize(20, 10));
        c.act(button);
        EXPECT_EQ(At(10, 5), c.center);
        EXPECT_EQ(At(0, 9), c.lastRowFirstColumn);
        EXPECT_EQ(At(2, 2), kParentColor); // magenta is transparent,
        EXPECT_EQ(At(3, 2), kParentColor); // also as a JPEG gives it back
        delete &button;
    }
}

// A push button never keeps a check; disabling ends the hover.
TEST_F(SkinnedButtonTest, PushButtonIgnoresChecksAndDisablingEndsHover) {
    CButtonST& button = MakeButton(false);
    button.SetCheckState(1, true);
    EXPECT_FALSE(button.isChecked());
    Enter(button);
    EXPECT_TRUE(button.IsHovered());
    button.setEnabled(false);
    EXPECT_FALSE(button.IsHovered());
}

// With only a normal picture, the other states show no picture at all, only the parent.
TEST_F(SkinnedButtonTest, StateWithoutPictureShowsNone) {
    CButtonST& button = MakeButton(false, false);
    Enter(button);
    EXPECT_EQ(At(10, 5), kParentColor);
    Leave(button);
    EXPECT_EQ(At(10, 5), kNormal);
    button.setDown(true);
    EXPECT_EQ(At(10, 5), kParentColor);
}

// A real JPEG gives a flat magenta area back only nearly magenta: all of it still shows the parent, and
// the picture's own colour stays.
TEST_F(SkinnedButtonTest, MagentaAreaOfARealJpegIsTransparent) {
    QImage drawn(48, 32, QImage::Format_RGB32);
    drawn.fill(kNormal);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            drawn.setPixel(x, y, kMagenta | 0xFF000000u);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(drawn.save(&buffer, "JPG", 75));
    const QImage decoded = QImage::fromData(jpeg);
    ASSERT_NE(decoded.pixel(4, 4), kMagenta | 0xFF000000u); // not given back exactly

    auto* button = new CButtonST(&parent_);
    button->move(10, 10);
    button->SetStateBitmaps(decoded, kMagenta, {}, kMagenta, {}, kMagenta, {}, kMagenta);
    button->SetFrame(false, true);
    button->SetTransparentBackground(false);
    button->FitToImage();
    button->show();
    parent_.show();
    const QImage shot = parent_.grab().toImage();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(shot.pixelColor(10 + x, 10 + y), kParentColor) << x << "," << y;
    const QColor body = shot.pixelColor(10 + 36, 10 + 24);
    EXPECT_LT(std::abs(body.green() - kNormal.green()), 16);
    EXPECT_LT(std::abs(body.red() - kNormal.red()), 16);
}

} // namespace
} // namespace app_test
