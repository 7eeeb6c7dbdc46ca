#include "app/agreement_dialog.h"
#include "tests/app/qt_test_app.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <gmock/gmock.h>
#include <optional>
#include <vector>

namespace {

// Records what a consent dialog asked of its owner.
struct RecordingOwner {
    std::vector<bool> buttonStates;
    int closes = 0;

    AgreementOwner Owner() {
        return {[this](bool enabled) { buttonStates.push_back(enabled); }, [this] { ++closes; }};
    }
};

// Presses the button named `text` of the next message box once it is shown.
void AnswerNextBox(const QString& text) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text)
                button->click();
        }
        poll->deleteLater();
    });
    poll->start(1);
}

class AgreementDialogTest : public testing::Test {
protected:
    AgreementDialogTest() { app_test::qtApp(); }
    RecordingOwner owner_;
};

TEST_F(AgreementDialogTest, HtmlDialogAgreesOrLeavesAndIgnoresKeys) {
    CAgreeHtmlDlg agree(owner_.Owner());
    agree.show();
    EXPECT_EQ(agree.LabelText().toStdString(), "상기 주의사항과 정보 수집에 동의합니다.");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&agree, &escape);
    EXPECT_TRUE(agree.isVisible());

    agree.OnAgree();
    EXPECT_EQ(agree.result(), QDialog::Accepted);
    EXPECT_THAT(owner_.buttonStates, testing::ElementsAre(true));
    EXPECT_EQ(owner_.closes, 0);

    CAgreeHtmlDlg leave(owner_.Owner());
    leave.show();
    leave.OnExit();
    EXPECT_EQ(leave.result(), QDialog::Rejected);
    EXPECT_EQ(owner_.closes, 1);
}

TEST_F(AgreementDialogTest, PlainDialogClosesTheOwnerOnlyAfterConfirmation) {
    CAgreeDlg dialog(owner_.Owner());
    dialog.show();
    EXPECT_FALSE(dialog.ConsentText().isEmpty());

    AnswerNextBox(QStringLiteral("취소"));
    dialog.OnExit();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(owner_.closes, 0);

    AnswerNextBox(QStringLiteral("확인"));
    dialog.OnExit();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(owner_.closes, 1);
    EXPECT_TRUE(owner_.buttonStates.empty());
}

} // namespace
