#include "app/message_box.h"

#include "app/texts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct ButtonSpec {
    const char* text;
    QMessageBox::ButtonRole role;
    MessageBoxAnswer answer;
};

std::vector<ButtonSpec> buttonsOf(MessageBoxButtons buttons) {
    switch (buttons) {
    case MessageBoxButtons::Ok:
        return {{kOkButtonText, QMessageBox::AcceptRole, MessageBoxAnswer::Ok}};
    case MessageBoxButtons::OkCancel:
        return {{kOkButtonText, QMessageBox::AcceptRole, MessageBoxAnswer::Ok},
                {kCancelButtonText, QMessageBox::RejectRole, MessageBoxAnswer::Cancel}};
    case MessageBoxButtons::YesNo:
        return {{kYesButtonText, QMessageBox::YesRole, MessageBoxAnswer::Yes},
                {kNoButtonText, QMessageBox::NoRole, MessageBoxAnswer::No}};
    case MessageBoxButtons::RetryCancel:
        return {{kRetryButtonText, QMessageBox::AcceptRole, MessageBoxAnswer::Retry},
                {kCancelButtonText, QMessageBox::RejectRole, MessageBoxAnswer::Cancel}};
    }
    return {};
}

QMessageBox::Icon qtIconOf(MessageBoxIcon icon) {
    switch (icon) {
    case MessageBoxIcon::Information:
        return QMessageBox::Information;
    case MessageBoxIcon::Error:
        return QMessageBox::Critical;
    case MessageBoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// A QMessageBox whose text keeps its lines, as the desktop's own boxes do. QMessageBox wraps a text
// wider than half the screen (at most 500 pixels) at any break opportunity, which splits a size
// ("2.19 / MB") or a Korean phrase over two lines; this box grows to the width of its longest line instead
// and breaks only at the text's own line ends. A line wider than the screen still wraps, at the screen's
// width.
//
// QMessageBox sizes itself on its show and on every layout request; this box widens it after each.
class OneLineMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible())
            FitTextLines();
        return handled;
    }

    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        FitTextLines();
        // QDialog centred the box over its owner at its wrapped size; centre it again at its own.
        if (!event->spontaneous() && !testAttribute(Qt::WA_Moved)) {
            adjustPosition(parentWidget());
            setAttribute(Qt::WA_Moved, false);
        }
    }

private:
    void FitTextLines() {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label == nullptr || layout() == nullptr)
            return;
        label->setWordWrap(false);
        layout()->activate();
        int boxWidth = std::max(width(), layout()->totalMinimumSize().width());
        // The window's frame is drawn outside its width.
        const int widest = screen()->availableGeometry().width() - (frameGeometry().width() - width());
        if (boxWidth > widest) {
            label->setWordWrap(true);
            boxWidth = widest;
            layout()->activate();
        }
        const int boxHeight = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(boxWidth)
                                                            : layout()->totalMinimumSize().height();
        setFixedSize(boxWidth, boxHeight);
        // The label's and the size's changes asked for another layout pass, which would wrap it again.
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    }
};

} // namespace

QtMessageBoxService::QtMessageBoxService(QWidget* owner) : owner_(owner) {}

MessageBoxAnswer QtMessageBoxService::show(const std::string& text, const std::string& caption,
                                           MessageBoxButtons buttons, MessageBoxIcon icon) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return MessageBoxAnswer::None;
    if (QThread::currentThread() == application->thread())
        return showOnGuiThread(text, caption, buttons, icon);
    // Qt hands the call to the GUI thread and back through locks of its own, which ThreadSanitizer cannot
    // see; this lock, taken on both sides one after the other (never waited for), makes the hand-over of
    // the texts and of the answer visible to it.
    std::mutex handOver;
    MessageBoxAnswer answer = MessageBoxAnswer::None;
    handOver.lock();
    handOver.unlock();
    QMetaObject::invokeMethod(
        application,
        [&] {
            const std::lock_guard lock(handOver);
            answer = showOnGuiThread(text, caption, buttons, icon);
        },
        Qt::BlockingQueuedConnection);
    const std::lock_guard lock(handOver);
    return answer;
}

MessageBoxAnswer QtMessageBoxService::showOnGuiThread(const std::string& text, const std::string& caption,
                                                      MessageBoxButtons buttons, MessageBoxIcon icon) {
    OneLineMessageBox box(qtIconOf(icon), QString::fromStdString(caption), QString::fromStdString(text),
                          QMessageBox::NoButton, owner_.data());
    std::vector<std::pair<QPushButton*, MessageBoxAnswer>> answers;
    for (const ButtonSpec& spec : buttonsOf(buttons)) {
        QPushButton* button = box.addButton(QString::fromUtf8(spec.text), spec.role);
        answers.emplace_back(button, spec.answer);
    }
    box.setDefaultButton(answers.front().first);
    // Esc answers like the last button (Ok alone, Cancel, No).
    box.setEscapeButton(answers.back().first);
    box.exec();
    for (const auto& [button, answer] : answers) {
        if (box.clickedButton() == button)
            return answer;
    }
    return MessageBoxAnswer::None;
}
