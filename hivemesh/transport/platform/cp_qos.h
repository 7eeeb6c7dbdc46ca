#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/plf_notify_window.h"

#include <array>
#include <cstdint>

class cpIQoSContextEvents;
struct plfSocket;

// The socket manager of a library start (one instance, g_pQoS): owns the hidden notify window, keeps a
// table of 64 connection slots whose sockets report to that window, routes each socket notification and
// deferred event to the connection of its slot under the library mutex, and once a second refills the two
// shared bandwidth budgets and gives every connection its per-second tick.
class cpCQoS : public plfINotifySink {
public:
    static constexpr std::uint32_t kSlotCount = PLF_SOCKET_SLOTS;
    // Bytes per second of each shared budget (receive and send).
    static constexpr std::uint32_t kBudgetPerSecond = 0x6400000;

    // Keeps the library mutex, makes the notify window on the calling thread and starts the 1000 ms tick.
    // Made on the library thread while it holds the library mutex (see Init).
    explicit cpCQoS(const tzSmartPtr& mutex);
    // Shuts down and drops the mutex and the timer. Connections still in the table keep their slots.
    virtual ~cpCQoS();
    cpCQoS(const cpCQoS&) = delete;
    cpCQoS& operator=(const cpCQoS&) = delete;

    // What the constructor does, with the library mutex held.
    virtual void Init(const tzSmartPtr& mutex) REQUIRES(g_libraryMutex);
    // Stops the tick and ends the notify window.
    virtual void Shutdown();

    // Puts the connection into a free slot with the record's notifications on, and adds a reference to it.
    // Without a record a TCP socket is made. Answers the record used, or null when the connection is
    // refused: every slot is taken, no socket could be made, or the notify window is missing. A record
    // made here is closed again on refusal; a record the caller gave stays the caller's.
    plfSocket* Attach(cpIQoSContextEvents* context, plfSocket* record);

    // Stops the record's notifications, releases the connection of its slot, closes the socket and frees
    // the record.
    void Detach(plfSocket* record);

    // The connection in the slot, or null (empty slot, slot out of range). No reference is added.
    cpIQoSContextEvents* GetContext(std::uint32_t slot) const REQUIRES(g_libraryMutex);

    // From the notify window: hands the event to the slot's connection; dropped for an empty slot.
    void OnSocketEvent(std::uint32_t slot, std::uint32_t code) override;
    void OnDeferredEvent(std::uint32_t slot, plfSocket* record) override;

    // Every 1000 ms: refills the shared budgets, then ticks every connection in slot order.
    void OnTick();

    // The shared budget of a direction (QOS_DIRECTION_RECEIVE or QOS_DIRECTION_SEND): grants at most
    // `wanted` bytes of what is left in the current second, and takes back bytes granted but not moved.
    std::uint32_t TakeSharedAllowance(std::uint32_t direction, std::uint32_t wanted);
    void ReturnSharedAllowance(std::uint32_t direction, std::uint32_t bytes);

    // Changes the bytes per second of the shared budgets, from the next refill on. Tests use it to reach a
    // spent budget without moving 100 MiB.
    void SetBudgetsForTesting(std::uint32_t receivePerSecond, std::uint32_t sendPerSecond);

    // The library mutex; subsystem code reaches it through g_pQoS.
    tzSmartPtr m_spMutex;

private:
    struct SharedBudget {
        std::uint32_t perSecond = kBudgetPerSecond;
        std::uint32_t limit = 0;
        std::uint32_t used = 0;
    };

    static void TickCallback(void* manager);

    // The next free slot after the hint, wrapping round; it becomes the hint. False (hint unchanged) when
    // every other slot is taken.
    bool FindFreeSlot() REQUIRES(g_libraryMutex);

    SharedBudget& Budget(std::uint32_t direction);

    tzSmartPtr m_spTickTimer;
    plfNotifyWindow* m_pNotifyWindow = nullptr;
    std::array<cpIQoSContextEvents*, kSlotCount> m_slots GUARDED_BY(g_libraryMutex){};
    std::uint32_t m_nextSlot GUARDED_BY(g_libraryMutex) = 0;
    SharedBudget m_receiveBudget;
    SharedBudget m_sendBudget;
};

// The socket manager of the running library start; null when there is none.
extern cpCQoS* g_pQoS;

// The library mutex of the running library start; an empty holder (which locks nothing) when there is none.
tzSmartPtr cp_GetLibraryMutex();
