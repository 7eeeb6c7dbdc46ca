#include "app/app_icon.h"
#include "app/main_dialog.h"
#include "app/skin_archive.h"
#include "tests/app/fake_hivemesh.h"
#include "tests/app/qt_test_app.h"
#include "tests/app/scripted_message_boxes.h"
#include "tests/support/temp_home.h"
#include "tools/sample_content/skin_archive_writer.h"

#include <QEnterEvent>
#include <QFile>
#include <QFontInfo>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>

namespace app_test {
namespace {

const QColor kBackground(0x20, 0x30, 0x80);
const QColor kBarPattern(0x30, 0xE0, 0x30);
const QRgb kCornerMagenta = 0xFF00FF;
const QSize kButtonPicture(40, 20);

QImage Solid(QSize size, QColor color) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    return picture;
}

// The colour of a button's picture in one state: every button and state differs.
QColor ButtonColor(int button, int state) {
    return QColor(0x40 + 0x20 * button, 0x40 + 0x30 * state, 0xF0);
}

// A skin whose pictures are plain colours; each button picture has a magenta 6 x 6 corner.
SkinPictures GeneratedSkin() {
    SkinPictures skin;
    skin[QStringLiteral("bk_main.jpg")] = Solid({640, 380}, kBackground);
    skin[QStringLiteral("progressbar.jpg")] = Solid({8, 3}, kBarPattern);
    const char* suffixes[] = {"", "_mo", "_se", "_di"};
    int button = 0;
    for (const SkinButtonPlace& place : kSkinButtonPlaces) {
        for (int state = 0; state < 4; ++state) {
            QImage picture = Solid(kButtonPicture, ButtonColor(button, state));
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    picture.setPixel(x, y, kCornerMagenta | 0xFF000000u);
            skin[QStringLiteral("btn_%1%2.jpg")
                     .arg(QLatin1String(place.pictureName), QLatin1String(suffixes[state]))] = picture;
        }
        ++button;
    }
    return skin;
}

class SkinnedDialogTest : public testing::Test {
protected:
    SkinnedDialogTest() {
        qtApp();
        dialog_ = std::make_unique<CRAZUrezuzorerDlg>(DownloaderArguments{}, "test - Falmire Downloader",
                                                      library_, &boxes_);
    }

    QImage Grab() { return dialog_->grab().toImage(); }
    DownloadView& View() { return *dialog_; }

    FakeHivemesh library_;
    ScriptedMessageBoxes boxes_;
    std::unique_ptr<CRAZUrezuzorerDlg> dialog_;
};

// The window stays hidden until the skin is applied, then shows at (0, 0) with 640 x 380 pixels: the
// background, every button's picture at its place (the disabled Stop and Run their disabled picture) with
// the background through the magenta corner, and the labels' texts in their colours and fonts.
TEST_F(SkinnedDialogTest, AppliedSkinShowsPicturesAtTheirPlaces) {
    EXPECT_FALSE(dialog_->isVisible());
    dialog_->ApplySkinPictures(GeneratedSkin());
    ASSERT_TRUE(dialog_->isVisible());
    EXPECT_EQ(dialog_->geometry(), QRect(0, 0, 640, 380));

    const QImage shot = Grab();
    EXPECT_EQ(shot.pixelColor(5, 5), kBackground);
    EXPECT_EQ(shot.pixelColor(600, 100), kBackground);
    int button = 0;
    for (const SkinButtonPlace& place : kSkinButtonPlaces) {
        SCOPED_TRACE(place.pictureName);
        const bool enabled = place.button != DialogButton::Run && place.button != DialogButton::Stop;
        EXPECT_EQ(dialog_->Button(place.button)->geometry(), QRect(place.place, kButtonPicture));
        EXPECT_EQ(shot.pixelColor(place.place + QPoint(20, 10)), ButtonColor(button, enabled ? 0 : 3));
        EXPECT_EQ(shot.pixelColor(place.place + QPoint(2, 2)), kBackground);
        ++button;
    }

    DialogTexts texts;
    texts.currentFile = "[1/2]game.bin";
    texts.percent = "50%";
    texts.notice = "NOTICE";
    View().ShowTexts(texts);
    const QImage withTexts = Grab();
    const struct {
        QPoint place;
        const char* text;
    } labels[] = {{{112, 195}, "[1/2]game.bin"}, {{404, 249}, "50%"}};
    for (const auto& label : labels) {
        SCOPED_TRACE(label.text);
        auto* shown = dynamic_cast<CTransparentStatic*>(dialog_->childAt(label.place + QPoint(1, 1)));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text().toStdString(), label.text);
        EXPECT_EQ(QFontInfo(shown->font()).family(), QStringLiteral("NanumGothic"));
        EXPECT_EQ(QFontInfo(shown->font()).pixelSize(), 12);
        // Light text straight on the background picture.
        bool light = false;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 100; ++x)
                light = light || withTexts.pixelColor(label.place + QPoint(x, y)).lightness() > 0xC0;
        EXPECT_TRUE(light);
        EXPECT_EQ(withTexts.pixelColor(label.place + QPoint(99, 0)), kBackground);
    }
    // The notice is yellow on black as far as its text reaches, the background beyond.
    EXPECT_EQ(withTexts.pixelColor(56, 256), QColor(Qt::black));
    EXPECT_EQ(withTexts.pixelColor(56 + 399, 256), kBackground);
    bool yellow = false;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 100; ++x) {
            const QColor c = withTexts.pixelColor(56 + x, 256 + y);
            yellow = yellow || (c.red() > 0xC0 && c.green() > 0xC0 && c.blue() < 0x40);
        }
    EXPECT_TRUE(yellow);
}

// The bar covers (282 - 2) / 100 pixels per percent of its inner width with its pattern, from x 1 and
// rows 1 to 7 of its 10; the rest shows the background.
TEST_F(SkinnedDialogTest, ProgressBarFillsItsShareWithThePattern) {
    dialog_->ApplySkinPictures(GeneratedSkin());
    const QRect bar(113, 250, 282, 10);
    EXPECT_EQ(dialog_->ProgressBar()->geometry(), bar);
    EXPECT_EQ(dialog_->ProgressBar()->BarText(), QStringLiteral("%d%%"));
    const struct {
        int percent;
        int fill;
    } cases[] = {{0, 0}, {50, 140}, {100, 280}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        View().SetProgressPosition(c.percent);
        const QImage shot = Grab();
        const QPoint inner = bar.topLeft() + QPoint(1, 1);
        if (c.fill > 0) {
            EXPECT_EQ(shot.pixelColor(inner), kBarPattern);
            EXPECT_EQ(shot.pixelColor(inner + QPoint(c.fill - 1, 6)), kBarPattern);
        }
        EXPECT_EQ(shot.pixelColor(inner + QPoint(c.fill, 0)), kBackground);
        EXPECT_EQ(shot.pixelColor(inner + QPoint(0, 7)), kBackground);
        EXPECT_EQ(shot.pixelColor(bar.topLeft()), kBackground);
    }
    // Positions outside the range are held at its ends.
    CProgressST& progress = *dialog_->ProgressBar();
    EXPECT_EQ(progress.SetBarPos(150), 100);
    EXPECT_EQ(progress.value(), 100);
    progress.SetBarPos(-5);
    EXPECT_EQ(progress.value(), 0);
}

// A button whose pictures are missing, or one of them undecodable, stays a plain button: its own size,
// a white face and its caption; buttons with pictures show no caption.
TEST_F(SkinnedDialogTest, ButtonsWithoutUsablePicturesArePlainCaptionedButtons) {
    SkinPictures onlyBackground;
    onlyBackground[QStringLiteral("bk_main.jpg")] = Solid({640, 380}, kBackground);
    SkinPictures undecodableStart = GeneratedSkin();
    undecodableStart[QStringLiteral("btn_start_mo.jpg")] = QImage();
    const struct {
        const char* name;
        SkinPictures skin;
        bool stopHasPictures;
    } cases[] = {{"missing", onlyBackground, false}, {"undecodable", undecodableStart, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_ = std::make_unique<CRAZUrezuzorerDlg>(DownloaderArguments{}, "t", library_, &boxes_);
        dialog_->ApplySkinPictures(c.skin);
        EXPECT_EQ(dialog_->geometry(), QRect(0, 0, 640, 380));
        const CButtonST& start = *dialog_->Button(DialogButton::Start);
        EXPECT_EQ(start.geometry(), QRect(184, 332, 80, 30));
        EXPECT_EQ(start.text().toStdString(), "시작");
        const QImage shot = Grab();
        EXPECT_EQ(shot.pixelColor(186, 334), QColor(Qt::white));
        int captionPixels = 0;
        for (int y = 332; y < 362; ++y)
            for (int x = 184; x < 264; ++x)
                captionPixels += shot.pixelColor(x, y).lightness() < 0xC0;
        EXPECT_GT(captionPixels, 10);
        EXPECT_EQ(dialog_->Button(DialogButton::Stop)->text().isEmpty(), c.stopHasPictures);
    }
    EXPECT_EQ(dialog_->ProgressBar()->BarText(), QStringLiteral("%d%%"));
}

// The sample skin, unpacked from the archive that the sample content writes, leaves no magenta rim
// around any button in any state: every pixel of a button is the picture or the background beneath.
TEST_F(SkinnedDialogTest, SampleSkinButtonsShowNoMagentaRim) {
    const std::filesystem::path archive = test_support::currentHome().root() / "skin_img.zip";
    ASSERT_TRUE(sample_content::writeSkinArchive(archive));
    QFile file(QString::fromStdString(archive.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    dialog_->ApplySkinPictures(UnpackSkin(file.readAll(), QStringLiteral("falmire")));
    const auto magentaRim = [](QColor c) {
        return c.red() > 120 && c.blue() > 120 && c.green() + 60 < std::min(c.red(), c.blue());
    };
    const auto showState = [](CButtonST& button, int state) {
        button.setEnabled(state != 3);
        button.setDown(state == 2);
        if (state == 1) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(&button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&button, &leave);
        }
    };
    for (const SkinButtonPlace& place : kSkinButtonPlaces) {
        CButtonST& button = *dialog_->Button(place.button);
        ASSERT_TRUE(button.text().isEmpty()) << place.pictureName;
        for (int state = 0; state < 4; ++state) {
            SCOPED_TRACE(testing::Message() << place.pictureName << " state " << state);
            showState(button, state);
            const QImage shot = Grab();
            int rim = 0;
            const QRect area = button.geometry();
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    rim += magentaRim(shot.pixelColor(x, y));
            EXPECT_EQ(rim, 0);
        }
    }
}

// The shown window carries the application's icon (the sample's), which the desktop shows in its task
// bar and window list.
TEST_F(SkinnedDialogTest, TheWindowCarriesTheApplicationIcon) {
    dialog_->ApplySkinPictures(GeneratedSkin());
    ASSERT_NE(dialog_->windowHandle(), nullptr);
    const QIcon shown = dialog_->windowHandle()->icon();
    ASSERT_FALSE(shown.isNull());
    const QImage expected = FalmireIcon().pixmap(32).toImage();
    EXPECT_FALSE(expected.isNull());
    EXPECT_EQ(shown.pixmap(32).toImage(), expected);
}

// Dragging the background moves the window; a maximise request is undone; the wheel scrolls the
// agreement picture four rows per notch within its range.
TEST_F(SkinnedDialogTest, DragMaximiseAndWheel) {
    dialog_->ApplySkinPictures(GeneratedSkin());
    QWidget* surface = dialog_->childAt(300, 100);
    ASSERT_NE(surface, nullptr);
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
        QMouseEvent event(type, surface->mapFromGlobal(QPointF(global)), QPointF(global), Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &event);
    };
    send(QEvent::MouseButtonPress, {300, 100}, Qt::LeftButton);
    send(QEvent::MouseMove, {350, 130}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {350, 130}, Qt::NoButton);
    EXPECT_EQ(dialog_->pos(), QPoint(50, 30));

    dialog_->setWindowState(Qt::WindowMaximized);
    EXPECT_FALSE(dialog_->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(dialog_->size(), QSize(640, 380));

    const struct {
        int delta;
        int offset;
    } wheels[] = {{-240, 8}, {120, 4}, {360, 0}, {-120 * 100, 345}};
    for (const auto& wheel : wheels) {
        QWheelEvent event(QPointF(300, 100), QPointF(300, 100), QPoint(), QPoint(0, wheel.delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(dialog_.get(), &event);
        EXPECT_EQ(dialog_->AgreementScrollBar()->value(), wheel.offset);
        EXPECT_EQ(dialog_->AgreementImage()->ScrollOffset(), wheel.offset);
    }
}

} // namespace
} // namespace app_test
