#include "app/qt_message_target.h"

#include <QCoreApplication>

PortMessageEvent::PortMessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(eventType()), message_{message, wParam, lParam} {
    made_.store(true, std::memory_order_release);
}

PortMessageEvent::~PortMessageEvent() {
    // Deleted on the receiver's thread, delivered or not: the handover comes before the delete.
    handedOver();
}

const PortMessageEvent::Message& PortMessageEvent::handedOver() const {
    made_.load(std::memory_order_acquire);
    return message_;
}

QEvent::Type PortMessageEvent::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QtMessageTarget::QtMessageTarget(QObject* receiver) {
    // Qt takes the event and deletes it after delivery; postEvent is safe from any thread and keeps the
    // order of the posts for one receiver.
    handle_ =
        port::registerTarget([receiver](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            QCoreApplication::postEvent(receiver, new PortMessageEvent(message, wParam, lParam));
        });
}

QtMessageTarget::~QtMessageTarget() {
    port::unregisterTarget(handle_);
}
