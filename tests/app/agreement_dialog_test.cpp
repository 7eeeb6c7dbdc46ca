#include "app/agree_dialog.h"
#include "app/agree_html_dialog.h"
#include "app/app_settings.h"
#include "app/url_handler.h"
#include "tests/app/event_loop.h"
#include "tests/app/qt_test_app.h"
#include "tests/app/scripted_message_boxes.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QWheelEvent>
#include <gmock/gmock.h>
#include <optional>
#include <vector>

namespace app_test {
namespace {

// Records what a consent dialog asked of its owner window.
class RecordingOwner {
public:
    RecordingOwner() : window_((qtApp(), nullptr)) {}

    AgreementOwner Owner() {
        QFont bold;
        bold.setPixelSize(13);
        bold.setBold(true);
        return {&window_, bold, [this](bool enabled) { buttonStates.push_back(enabled); },
                [this] { ++closes; }};
    }

    QWidget window_;
    std::vector<bool> buttonStates;
    int closes = 0;
};

class RecordingUrlHandler : public UrlHandler {
public:
    bool OpenUrl(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held = Qt::NoButton) {
    const QPointF local(at);
    QMouseEvent event(type, local, target->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

void Click(QWidget* target, QPoint at) {
    SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, at);
}

// Drags from `from` by `by` with the left button held, in `target`'s coordinates.
void Drag(QWidget* target, QPoint from, QPoint by) {
    SendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(target, QEvent::MouseMove, from + by, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, from + by);
}

void PressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

// The link underlines and the hand-cursor areas follow the first visible line of the consent text.
TEST(ConsentLinkTest, UnderlinesAndHandAreasFollowTheFirstVisibleLine) {
    const struct {
        int line;
        std::optional<QLine> first;
        std::optional<QLine> second;
    } underlines[] = {
        {0, std::nullopt, std::nullopt},
        {7, std::nullopt, std::nullopt},
        {8, QLine(275, 170, 530, 170), std::nullopt},
        {10, QLine(275, 140, 530, 140), std::nullopt},
        {11, QLine(275, 125, 530, 125), QLine(5, 185, 85, 185)},
        {12, QLine(275, 110, 530, 110), QLine(5, 170, 85, 170)},
    };
    for (const auto& c : underlines) {
        SCOPED_TRACE(c.line);
        const ConsentUnderlines lines = ConsentUnderlinesFor(c.line);
        EXPECT_EQ(lines.first, c.first);
        EXPECT_EQ(lines.second, c.second);
    }

    const struct {
        int line;
        QPoint point;
        bool hand;
    } hands[] = {
        {9, {400, 170}, false},                          // the link line's area, not yet
        {10, {400, 165}, true},                          // (305, 155)-(540, 175) at line 10
        {10, {305, 165}, false},                         // borders are outside
        {10, {400, 175}, false}, {10, {40, 160}, false}, // the contact line's area, not yet
        {11, {40, 160}, true},                           // (0, 155)-(80, 175) at line 11
        {11, {400, 150}, true},                          // (305, 140)-(540, 160) at line 11
        {12, {400, 150}, false},                         // moved up with the text
        {12, {400, 130}, true},
    };
    for (const auto& c : hands) {
        SCOPED_TRACE(testing::Message() << c.line << " " << c.point.x() << "," << c.point.y());
        EXPECT_EQ(IsOverConsentLink(c.line, c.point), c.hand);
    }

    const QString text = QString::fromUtf8(kConsentText);
    EXPECT_EQ(text.mid(kConsentLinkStart, kConsentLinkEnd - kConsentLinkStart),
              QStringLiteral("<정보 수집 동의 안내 웹 페이지: Agree.htm>"));
    EXPECT_EQ(text.left(kConsentLinkStart).count(QLatin1Char('\n')), 17);
    EXPECT_TRUE(SelectionOpensConsentPage(759, 759));
    EXPECT_TRUE(SelectionOpensConsentPage(770, 788));
    EXPECT_FALSE(SelectionOpensConsentPage(758, 770));
    EXPECT_FALSE(SelectionOpensConsentPage(760, 789));
}

class PlainAgreementDialogTest : public testing::Test {
protected:
    PlainAgreementDialogTest() {
        qtApp();
        owner_.window_.move(100, 50);
        dialog_.emplace(owner_.Owner(), boxes_, urls_);
        dialog_->show();
    }

    CAgreeEdit& Edit() { return *dialog_->Edit(); }
    void ScrollTo(int line) { Edit().verticalScrollBar()->setValue(line); }
    QColor At(QPoint point) { return dialog_->grab().toImage().pixelColor(point); }

    // The middle of character `position` of the text, in the viewport's coordinates.
    QPoint CharacterMiddle(int position) {
        QTextCursor cursor(Edit().document());
        cursor.setPosition(position);
        const QRect before = Edit().cursorRect(cursor);
        cursor.setPosition(position + 1);
        return QPoint((before.left() + Edit().cursorRect(cursor).left()) / 2, before.center().y());
    }

    RecordingOwner owner_;
    ScriptedMessageBoxes boxes_;
    RecordingUrlHandler urls_;
    std::optional<CAgreeDlg> dialog_;
};

// The window opens beside its owner with the text, the label in the owner's bold font, and the link
// underlined where it scrolls into view: two black rows under the link text, none before line 8.
TEST_F(PlainAgreementDialogTest, UnderlinesTheLinkAsItScrollsIntoView) {
    EXPECT_EQ(dialog_->pos(), QPoint(120, 150));
    EXPECT_EQ(dialog_->size(), QSize(602, 254));
    EXPECT_EQ(Edit().toPlainText(), QString::fromUtf8(kConsentText));
    EXPECT_EQ(dialog_->Label()->text().toStdString(), "상기 주의사항과 정보 수집에 동의합니다.");
    EXPECT_TRUE(dialog_->Label()->font().bold());
    EXPECT_EQ(dialog_->Label()->font().pixelSize(), 13);
    EXPECT_EQ(Edit().verticalScrollBar()->maximum(), kConsentLastFirstLine);

    for (const int line : {0, 7, 8, 10, 12, 9}) {
        SCOPED_TRACE(line);
        ScrollTo(line);
        const ConsentUnderlines expected = ConsentUnderlinesFor(line);
        EXPECT_EQ(dialog_->Underlines().first, expected.first);
        EXPECT_EQ(dialog_->Underlines().second, expected.second);
        if (expected.first) {
            const int y = expected.first->y1();
            EXPECT_EQ(At({528, y}), QColor(Qt::black));
            EXPECT_EQ(At({528, y - 1}), QColor(Qt::black));
            // The link text itself stands just above its underline.
            const QPoint link = Edit().viewport()->mapTo(&*dialog_, CharacterMiddle(kConsentLinkStart + 5));
            EXPECT_GT(link.y(), y - kConsentLinePitch);
            EXPECT_LT(link.y(), y);
            EXPECT_GT(link.x(), 275);
        } else {
            EXPECT_EQ(At({528, 170}), QColor(Qt::white));
        }
    }
}

// The wheel moves three lines a notch; key releases and scrolling report the line as well.
TEST_F(PlainAgreementDialogTest, WheelAndKeysMoveTheUnderlines) {
    const auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(100, 50), Edit().viewport()->mapToGlobal(QPointF(100, 50)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Edit().viewport(), &event);
    };
    wheel(-240);
    EXPECT_EQ(Edit().FirstVisibleLine(), 6);
    EXPECT_FALSE(dialog_->Underlines().first);
    wheel(-120);
    EXPECT_EQ(dialog_->Underlines().first, ConsentUnderlinesFor(9).first);
    wheel(-120 * 5);
    EXPECT_EQ(Edit().FirstVisibleLine(), kConsentLastFirstLine);
    EXPECT_EQ(dialog_->Underlines().second, ConsentUnderlinesFor(12).second);

    Edit().setFocus();
    PressKey(&Edit(), Qt::Key_PageUp);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageUp, Qt::NoModifier);
    QCoreApplication::sendEvent(&Edit(), &release);
    EXPECT_LT(Edit().FirstVisibleLine(), 8);
    EXPECT_FALSE(dialog_->Underlines().first);
}

// The cursor turns into a hand over the link areas; a click on the link text asks the URL handler for
// the consent page, a click elsewhere asks nothing.
TEST_F(PlainAgreementDialogTest, LinkShowsAHandAndOpensTheConsentPage) {
    QWidget* viewport = Edit().viewport();
    const QPoint inBoxToViewport = -viewport->geometry().topLeft();
    const Qt::CursorShape normal = viewport->cursor().shape();
    ScrollTo(10);
    SendMouse(viewport, QEvent::MouseMove, QPoint(400, 165) + inBoxToViewport);
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
    SendMouse(viewport, QEvent::MouseMove, QPoint(40, 165) + inBoxToViewport);
    EXPECT_EQ(viewport->cursor().shape(), normal);
    ScrollTo(11);
    SendMouse(viewport, QEvent::MouseMove, QPoint(40, 165) + inBoxToViewport);
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);

    ScrollTo(12);
    Click(viewport, CharacterMiddle(kConsentLinkStart - 10));
    EXPECT_TRUE(urls_.opened.empty());
    Click(viewport, CharacterMiddle(kConsentLinkStart + 12));
    EXPECT_THAT(urls_.opened, testing::ElementsAre(std::string(ConsentPageUrl())));
    EXPECT_THAT(urls_.opened.front(), testing::EndsWith("/Agree.htm"));
}

// Agreeing gives the owner its buttons back; leaving asks first and, once confirmed (also by Esc), gives
// the buttons back and closes the owner. The surface drags the window.
TEST_F(PlainAgreementDialogTest, AgreeLeaveAndDrag) {
    Drag(&*dialog_, {300, 230}, {-30, 20});
    EXPECT_EQ(dialog_->pos(), QPoint(90, 170));

    boxes_.Answer({MessageBoxAnswer::Cancel});
    PressKey(&*dialog_, Qt::Key_Escape);
    EXPECT_TRUE(dialog_->isVisible());
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "프로그램을 종료합니다.");
    EXPECT_EQ(boxes_.Boxes()[0].caption, "Falmire Downloader");
    EXPECT_EQ(boxes_.Boxes()[0].buttons, MessageBoxButtons::OkCancel);

    dialog_->OnExit();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_THAT(owner_.buttonStates, testing::ElementsAre(true));
    EXPECT_EQ(owner_.closes, 0); // posted
    EXPECT_EQ(RunUntil([&] { return owner_.closes == 1; }), LoopEnd::Met);

    CAgreeDlg agreed(owner_.Owner(), boxes_, urls_);
    agreed.show();
    agreed.OnAgree();
    EXPECT_EQ(agreed.result(), QDialog::Accepted);
    EXPECT_THAT(owner_.buttonStates, testing::ElementsAre(true, true));
    EXPECT_EQ(owner_.closes, 1);
}

class HtmlAgreementDialogTest : public testing::Test {
protected:
    HtmlAgreementDialogTest() {
        qtApp();
        owner_.window_.setWindowFlags(Qt::FramelessWindowHint);
        owner_.window_.setGeometry(100, 50, 640, 380);
        owner_.window_.show();
        dialog_.emplace(owner_.Owner(), &owner_.window_);
        dialog_->show();
    }

    // Clicks the page's element whose text starts `text`.
    void ClickPageText(const QString& text) {
        QTextBrowser& page = *dialog_->Page();
        const QTextCursor found = page.document()->find(text);
        ASSERT_FALSE(found.isNull());
        QTextCursor inside(page.document());
        inside.setPosition(found.selectionStart() + 2);
        Click(page.viewport(), page.cursorRect(inside).center());
    }

    RecordingOwner owner_;
    std::optional<CAgreeHtmlDlg> dialog_;
};

TEST_F(HtmlAgreementDialogTest, PageButtonsAgreeOrLeave) {
    EXPECT_EQ(dialog_->Label()->text().toStdString(), "상기 주의사항과 정보 수집에 동의합니다.");
    EXPECT_EQ(dialog_->Label()->geometry(), QRect(30, 270, 400, 14));
    EXPECT_TRUE(dialog_->Label()->font().bold());
    EXPECT_FALSE(dialog_->Page()->toPlainText().isEmpty());

    ClickPageText(QStringLiteral("동의합니다"));
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_THAT(owner_.buttonStates, testing::ElementsAre(true));

    dialog_.reset();
    dialog_.emplace(owner_.Owner(), &owner_.window_);
    dialog_->show();
    ClickPageText(QStringLiteral("동의하지 않습니다"));
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(RunUntil([&] { return owner_.closes == 1; }), LoopEnd::Met);
}

// Keys never end the dialog: Esc and Enter are swallowed on the dialog and on its page.
TEST_F(HtmlAgreementDialogTest, KeysAreSwallowed) {
    for (QWidget* target : {static_cast<QWidget*>(&*dialog_), static_cast<QWidget*>(dialog_->Page()),
                            dialog_->Page()->viewport()}) {
        for (const int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Tab}) {
            PressKey(target, key);
            EXPECT_TRUE(dialog_->isVisible());
        }
    }
    EXPECT_TRUE(owner_.buttonStates.empty());
    EXPECT_EQ(owner_.closes, 0);
}

// The window's close acts as the exit button: the owner's buttons come back and the owner is closed.
TEST_F(HtmlAgreementDialogTest, TitleBarCloseLeavesLikeTheExitButton) {
    dialog_->close();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_THAT(owner_.buttonStates, testing::ElementsAre(true));
    EXPECT_EQ(RunUntil([&] { return owner_.closes == 1; }), LoopEnd::Met);
}

// The owner keeps its place 50 pixels left of and 45 above the dialog when the dialog moves, also when a
// press on the page drags it.
TEST_F(HtmlAgreementDialogTest, OwnerFollowsTheMovedDialog) {
    EXPECT_EQ(dialog_->geometry().topLeft(), QPoint(150, 95));
    dialog_->move(300, 200);
    EXPECT_EQ(
        RunUntil([&] { return owner_.window_.pos() == dialog_->geometry().topLeft() - QPoint(50, 45); }),
        LoopEnd::Met);

    const QPoint before = dialog_->geometry().topLeft();
    QTextBrowser& page = *dialog_->Page();
    Drag(page.viewport(), {page.viewport()->width() - 5, 5}, {40, 25});
    EXPECT_EQ(RunUntil([&] { return dialog_->geometry().topLeft() == before + QPoint(40, 25); }),
              LoopEnd::Met);
    EXPECT_EQ(RunUntil([&] { return owner_.window_.pos() == before + QPoint(-10, -20); }), LoopEnd::Met);
    EXPECT_EQ(dialog_->result(), 0);
}

} // namespace
} // namespace app_test
