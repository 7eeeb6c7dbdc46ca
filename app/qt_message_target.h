#pragma once

#include "port/window.h"

#include <QEvent>
#include <atomic>
#include <cstdint>

class QObject;

// A window message carried as a Qt event.
class PortMessageEvent : public QEvent {
public:
    PortMessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    ~PortMessageEvent() override;
    PortMessageEvent(const PortMessageEvent&) = delete;
    PortMessageEvent& operator=(const PortMessageEvent&) = delete;

    // The event type every PortMessageEvent has (registered once).
    static QEvent::Type eventType();

    std::uint32_t message() const { return handedOver().message; }
    std::uintptr_t wParam() const { return handedOver().wParam; }
    std::intptr_t lParam() const { return handedOver().lParam; }

private:
    struct Message {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

    // The event is made on the posting thread and read and deleted on the receiver's. Qt's event queue
    // orders the two under locks of its own, which ThreadSanitizer does not see; the release and acquire
    // of `made_` order them where it does.
    const Message& handedOver() const;

    Message message_;
    std::atomic<bool> made_{false};
};

// A port message target whose posts reach a QObject: a post from any thread queues a PortMessageEvent for
// the receiver with QCoreApplication::postEvent, so messages arrive on the receiver's thread in the order
// they were posted, also inside nested modal loops. The library's WM_HIVEMESH_EVENT and the dialog's own
// private messages travel this way.
class QtMessageTarget {
public:
    // The receiver must outlive the target (make the target a member of the receiver, for example).
    explicit QtMessageTarget(QObject* receiver);
    // Unregisters the target: later posts answer false.
    ~QtMessageTarget();
    QtMessageTarget(const QtMessageTarget&) = delete;
    QtMessageTarget& operator=(const QtMessageTarget&) = delete;

    // The handle to give to Hivemesh_InitializeEX and to port::postMessage.
    port::WindowHandle handle() const { return handle_; }

private:
    port::WindowHandle handle_ = 0;
};
