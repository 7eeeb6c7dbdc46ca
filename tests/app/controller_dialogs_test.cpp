#include "app/loading_dialog.h"
#include "app/message_box.h"
#include "tests/app/controller_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QScreen>
#include <QThread>
#include <future>
#include <thread>

namespace app_test {
namespace {

// Presses the button with `text` of the message box once one is shown, and notes the box's buttons and
// the thread it runs on.
class BoxPresser {
public:
    explicit BoxPresser(QString text) {
        poll_.setInterval(1);
        QObject::connect(&poll_, &QTimer::timeout, [this, text] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || pressed_)
                return;
            pressed_ = true;
            onGuiThread_ = QThread::currentThread() == qApp->thread();
            for (QAbstractButton* button : box->buttons()) {
                buttonTexts_.push_back(button->text().toStdString());
                if (button->text() == text)
                    target_ = button;
            }
            caption_ = box->windowTitle().toStdString();
            icon_ = box->icon();
            if (onShown)
                onShown(*box);
            if (target_ != nullptr)
                target_->click();
        });
        poll_.start();
    }

    // Looks at the box before the button is pressed.
    std::function<void(QMessageBox&)> onShown;
    std::vector<std::string> buttonTexts_;
    std::string caption_;
    QMessageBox::Icon icon_ = QMessageBox::NoIcon;
    bool onGuiThread_ = false;

private:
    QTimer poll_;
    QAbstractButton* target_ = nullptr;
    bool pressed_ = false;
};

TEST(MessageBoxServiceTest, KoreanButtonsAnswerWhatWasPressed) {
    qtApp();
    struct Case {
        MessageBoxButtons buttons;
        MessageBoxIcon icon;
        const char* press;
        std::vector<std::string> texts;
        MessageBoxAnswer answer;
        QMessageBox::Icon qtIcon;
    };
    const Case cases[] = {
        {MessageBoxButtons::Ok,
         MessageBoxIcon::None,
         "확인",
         {"확인"},
         MessageBoxAnswer::Ok,
         QMessageBox::NoIcon},
        {MessageBoxButtons::YesNo,
         MessageBoxIcon::Information,
         "아니요",
         {"예", "아니요"},
         MessageBoxAnswer::No,
         QMessageBox::Information},
        {MessageBoxButtons::RetryCancel,
         MessageBoxIcon::Error,
         "다시 시도",
         {"다시 시도", "취소"},
         MessageBoxAnswer::Retry,
         QMessageBox::Critical},
        {MessageBoxButtons::RetryCancel,
         MessageBoxIcon::Error,
         "취소",
         {"다시 시도", "취소"},
         MessageBoxAnswer::Cancel,
         QMessageBox::Critical},
    };
    QtMessageBoxService boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        BoxPresser presser(QString::fromUtf8(c.press));
        EXPECT_EQ(boxes.show("본문", "제목", c.buttons, c.icon), c.answer);
        EXPECT_THAT(presser.buttonTexts_, testing::UnorderedElementsAreArray(c.texts));
        EXPECT_EQ(presser.caption_, "제목");
        EXPECT_EQ(presser.icon_, c.qtIcon);
    }
}

// A box is as wide as its text's longest line, as the desktop's boxes are: QMessageBox's own limit of
// about 500 pixels would break a folder's message inside its size ("2.19 / MB") or a word ("실행할 / 수").
// Only the text's own line ends break it; a line wider than the screen wraps at the screen's width.
TEST(MessageBoxServiceTest, EachLineOfTheTextStaysWholeUnlessItIsWiderThanTheScreen) {
    qtApp();
    const std::string folder = "/home/falmire-player/Download/falmire-collectors-edition-with-extras/";
    struct Case {
        std::string text;
        bool widerThanTheScreen;
    };
    const Case cases[] = {
        {"해당 디스크(" + folder + ")의 공간이 부족(2.19 MB)합니다.", false},
        {"해당 파일(" + folder + "FalmireSetup.exe)을 실행할 수 없습니다.", false},
        {"Falmire Collector's Edition with Extras and Soundtrack 다운로드를 실패했습니다.\n잠시 후에 다시 "
         "시도해주십시요.",
         false},
        {"해당 디스크(" + folder +
             "and/a/folder/below/it/that/goes/on/for/a/while/longer/than/any/screen/"
             "is/wide/because/it/names/ever/more/folders/below/the/one/before/)의 공간이 부족(2.19 "
             "MB)합니다.",
         true},
    };
    QtMessageBoxService boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromStdString(c.text);
        BoxPresser presser(QStringLiteral("확인"));
        bool shown = false;
        presser.onShown = [&](QMessageBox& box) {
            shown = true;
            auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            const QFontMetrics metrics = label->fontMetrics();
            const QRect textArea = label->contentsRect();
            const int laidOut = metrics.boundingRect(textArea, Qt::TextWordWrap, text).height();
            const int ownLines = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, text).height();
            const QRect screen = box.screen()->availableGeometry();
            // Each case has a line that QMessageBox alone wraps: wider than half the screen (at most 500).
            ASSERT_GT(metrics.boundingRect(QRect(), 0, text).width(), std::min(screen.width() / 2, 500));
            EXPECT_TRUE(screen.contains(box.frameGeometry()));
            if (c.widerThanTheScreen) {
                EXPECT_GT(laidOut, ownLines);
                EXPECT_EQ(box.frameGeometry().width(), screen.width());
            } else {
                EXPECT_EQ(laidOut, ownLines);
                EXPECT_GE(textArea.width(), metrics.boundingRect(QRect(), 0, text).width());
            }
        };
        EXPECT_EQ(boxes.show(c.text, "Falmire Downloader", MessageBoxButtons::Ok, MessageBoxIcon::None),
                  MessageBoxAnswer::Ok);
        EXPECT_TRUE(shown);
    }
}

// A box asked for on a worker thread runs on the GUI thread while the worker waits for its answer.
TEST(MessageBoxServiceTest, BoxFromAWorkerThreadRunsOnTheGuiThread) {
    qtApp();
    QtMessageBoxService boxes;
    BoxPresser presser(QString::fromUtf8("예"));
    std::promise<MessageBoxAnswer> answer;
    std::future<MessageBoxAnswer> answered = answer.get_future();
    std::thread worker([&] {
        answer.set_value(
            boxes.show("본문", "Falmire Downloader", MessageBoxButtons::YesNo, MessageBoxIcon::None));
    });
    EXPECT_EQ(RunUntil([&] { return answered.wait_for(0s) == std::future_status::ready; }), LoopEnd::Met);
    worker.join();
    EXPECT_EQ(answered.get(), MessageBoxAnswer::Yes);
    EXPECT_TRUE(presser.onGuiThread_);
}

// Once the application quits, a box ends at once and gives no answer, which callers take as Cancel or No.
TEST(MessageBoxServiceTest, BoxAfterTheQuitGivesNoAnswer) {
    qtApp();
    QtMessageBoxService boxes;
    QCoreApplication::exit(0);
    EXPECT_EQ(boxes.show("본문", "제목", MessageBoxButtons::RetryCancel, MessageBoxIcon::Error),
              MessageBoxAnswer::None);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST(LoadingDialogTest, AnimatesAndShowsItsTextUntilClosed) {
    qtApp();
    CNowLoading loading;
    loading.show();
    EXPECT_TRUE(loading.IsAnimating());
    EXPECT_EQ(loading.Text().toStdString(), "다운로드 받은 파일을 검사하고 설치를 실행중입니다.");
    QMovie animation(":/falmire/loading.gif");
    EXPECT_EQ(animation.frameCount(), 12);
    for (int frame = 0; frame < animation.frameCount(); ++frame) {
        ASSERT_TRUE(animation.jumpToFrame(frame));
        EXPECT_EQ(animation.currentImage().size(), QSize(64, 64));
    }
    loading.close();
    EXPECT_FALSE(loading.IsAnimating());
}

} // namespace
} // namespace app_test
