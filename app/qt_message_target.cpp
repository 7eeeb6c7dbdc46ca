#include "app/qt_message_target.h"

#include <QCoreApplication>

PortMessageEvent::PortMessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(eventType()), message_(message), wParam_(wParam), lParam_(lParam) {}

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
