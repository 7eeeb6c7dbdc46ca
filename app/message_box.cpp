#include "app/message_box.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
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
        return {{"확인", QMessageBox::AcceptRole, MessageBoxAnswer::Ok}};
    case MessageBoxButtons::OkCancel:
        return {{"확인", QMessageBox::AcceptRole, MessageBoxAnswer::Ok},
                {"취소", QMessageBox::RejectRole, MessageBoxAnswer::Cancel}};
    case MessageBoxButtons::YesNo:
        return {{"예", QMessageBox::YesRole, MessageBoxAnswer::Yes},
                {"아니요", QMessageBox::NoRole, MessageBoxAnswer::No}};
    case MessageBoxButtons::RetryCancel:
        return {{"다시 시도", QMessageBox::AcceptRole, MessageBoxAnswer::Retry},
                {"취소", QMessageBox::RejectRole, MessageBoxAnswer::Cancel}};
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
    QMessageBox box(qtIconOf(icon), QString::fromStdString(caption), QString::fromStdString(text),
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
