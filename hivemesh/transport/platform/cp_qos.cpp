/*
 * Runs the socket table of one library start. Attach puts a connection into a slot and selects its
 * socket on the notify window under that slot number. The window calls OnSocketEvent or
 * OnDeferredEvent with the slot, and each call is handed to the slot's connection under the
 * library mutex. Detach frees the slot. A 1000 ms timer drives OnTick, which refills the two
 * shared budgets that TakeSharedAllowance and ReturnSharedAllowance draw on and return to, then
 * ticks every connection.
 */
#include "hivemesh/transport/platform/cp_qos.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "hivemesh/transport/platform/cp_qos_context_events.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/plf_socket.h"

#include <algorithm>

cpCQoS* g_pQoS = nullptr;

tzSmartPtr cp_GetLibraryMutex() {
    // When there is no manager the holder is empty, and a cpCMutexGuard built on it locks nothing.
    return g_pQoS != nullptr ? g_pQoS->m_spMutex : tzSmartPtr();
}

cpCQoS::cpCQoS(const tzSmartPtr& mutex) {
    Init(mutex);
}

cpCQoS::~cpCQoS() {
    Shutdown();
}

void cpCQoS::Init(const tzSmartPtr& mutex) {
    m_spMutex = mutex;
    // A fresh budget has a limit of 0, so TakeSharedAllowance grants 0 bytes until the first
    // OnTick sets the limit to perSecond.
    m_receiveBudget = SharedBudget{};
    m_sendBudget = SharedBudget{};
    m_nextSlot = 0;
    m_slots.fill(nullptr);
    // The window gets the mutex kept just above and this manager as its sink, so m_spMutex must be
    // set first.
    plf_CreateNotifyWindow(&m_pNotifyWindow, m_spMutex, this);
    if (m_spTickTimer.CreateInstance(CLSID_cpCTimer)) {
        // The manager itself is the callback argument. If the timer cannot be made there is no
        // tick, so budgets are never refilled and connections never get OnSecondTick.
        m_spTickTimer.As<cpCTimer>()->Start(1000, &cpCQoS::TickCallback, this, CP_TIMER_TAG_SOCKET_MANAGER,
                                            tzSmartPtr{});
    }
}

void cpCQoS::Shutdown() {
    // The timer stops before the window goes, so the window is not destroyed while ticks still
    // arrive.
    if (m_spTickTimer) {
        m_spTickTimer.As<cpCTimer>()->Stop();
        m_spTickTimer = nullptr;
    }
    plf_DestroyNotifyWindow(m_pNotifyWindow);
    m_pNotifyWindow = nullptr;
}

plfSocket* cpCQoS::Attach(cpIQoSContextEvents* context, plfSocket* record) {
    plfSocket* made = nullptr;
    if (record == nullptr) {
        if (tzFailed(plf_Socket_Create(&made, PLF_SOCKET_TCP))) {
            return nullptr;
        }
        record = made;
    }
    // This runs before any refusal, so a record the caller gave stays non-blocking even when it is
    // refused.
    plf_Socket_SetNonBlocking(record);
    {
        // The lock is recursive, so Create can call this while it already holds the library mutex.
        const cpCMutexGuard lock(m_spMutex);
        // A taken hint means every slot but the hint's was taken at the last attach; then the search
        // tells whether one came free since. The hint's own occupant is never overwritten.
        const bool slotFree = m_slots[m_nextSlot] == nullptr || FindFreeSlot();
        if (m_pNotifyWindow != nullptr && slotFree) {
            // The slot number travels with each notification and is how OnSocketEvent finds the
            // connection.
            plf_Socket_SelectOn(m_pNotifyWindow, record, m_nextSlot);
            m_slots[m_nextSlot] = context;
            context->AddRef();
            // Moves the hint past the slot just filled. Example: after filling slot 5 with slot 6
            // free, the hint becomes 6. If every other slot is taken, the hint stays 5, and the
            // next Attach sees it taken and searches again.
            FindFreeSlot();
            return record;
        }
    }
    // Only a socket made here is closed; a caller's record stays open.
    if (made != nullptr) {
        plf_Socket_Close(made);
    }
    return nullptr;
}

void cpCQoS::Detach(plfSocket* record) {
    if (record == nullptr) {
        return;
    }
    const cpCMutexGuard lock(m_spMutex);
    // SelectOff reports the slot the record was selected under; the bounds check guards the table
    // index.
    std::uint32_t slot = 0;
    plf_Socket_SelectOff(m_pNotifyWindow, record, &slot);
    if (slot < kSlotCount && m_slots[slot] != nullptr) {
        cpIQoSContextEvents* context = m_slots[slot];
        m_slots[slot] = nullptr;
        context->Release();
    }
    // The socket is closed even when no occupied slot was found.
    plf_Socket_Close(record);
}

cpIQoSContextEvents* cpCQoS::GetContext(std::uint32_t slot) const {
    return slot < kSlotCount ? m_slots[slot] : nullptr;
}

void cpCQoS::OnSocketEvent(std::uint32_t slot, std::uint32_t code) {
    const cpCMutexGuard lock(m_spMutex);
    // A slot freed by Detach answers null here, so a notification that arrives late is dropped.
    cpIQoSContextEvents* context = GetContext(slot);
    if (context == nullptr) {
        return;
    }
    // A connection that closes inside its own step gives up its slot's reference there; this one keeps it
    // alive until the step has returned.
    const tzSmartPtr hold(context);
    switch (code) {
    case PLF_EVENT_READ:
        context->OnReadable();
        break;
    case PLF_EVENT_WRITE:
        context->OnWritable();
        break;
    case PLF_EVENT_CONNECTED:
        context->OnConnect();
        break;
    case PLF_EVENT_CLOSED:
        context->OnPeerClose();
        break;
    case PLF_EVENT_REFUSED:
        context->OnConnectFailed();
        break;
    case PLF_EVENT_UNREACHABLE:
        // An unreachable host first gets the failure path, then the layers hear of the unreachable
        // host.
        context->OnConnectFailed();
        context->OnHostUnreachable();
        break;
    default:
        break;
    }
}

void cpCQoS::OnDeferredEvent(std::uint32_t slot, plfSocket* record) {
    const cpCMutexGuard lock(m_spMutex);
    cpIQoSContextEvents* context = GetContext(slot);
    if (context == nullptr) {
        return;
    }
    const tzSmartPtr hold(context);
    context->OnDeferredEvent(record);
}

void cpCQoS::OnTick() {
    for (SharedBudget* budget : {&m_receiveBudget, &m_sendBudget}) {
        // Unused bytes are not carried over: each second starts at perSecond with nothing used.
        budget->limit = budget->perSecond;
        budget->used = 0;
    }
    const cpCMutexGuard lock(m_spMutex);
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if (cpIQoSContextEvents* context = m_slots[slot]) {
            const tzSmartPtr hold(context);
            // Each connection is held across its own tick, because a tick may close it and release
            // its slot reference.
            context->OnSecondTick();
        }
    }
}

std::uint32_t cpCQoS::TakeSharedAllowance(std::uint32_t direction, std::uint32_t wanted) {
    SharedBudget& budget = Budget(direction);
    // The comparison keeps `left` from wrapping. Example: limit 1000, used 900, wanted 300 gives
    // left 100, granted 100, used 1000; the next call in that second gets 0.
    const std::uint32_t left = budget.limit > budget.used ? budget.limit - budget.used : 0;
    const std::uint32_t granted = std::min(left, wanted);
    budget.used += granted;
    return granted;
}

void cpCQoS::ReturnSharedAllowance(std::uint32_t direction, std::uint32_t bytes) {
    SharedBudget& budget = Budget(direction);
    // Clamped at zero. Example: used 100 and 150 bytes returned leaves used 0, not a wrapped
    // value.
    budget.used -= std::min(budget.used, bytes);
}

void cpCQoS::SetBudgetsForTesting(std::uint32_t receivePerSecond, std::uint32_t sendPerSecond) {
    m_receiveBudget.perSecond = receivePerSecond;
    m_sendBudget.perSecond = sendPerSecond;
}

void cpCQoS::TickCallback(void* manager) {
    // The timer passes the manager back as a plain pointer.
    static_cast<cpCQoS*>(manager)->OnTick();
}

bool cpCQoS::FindFreeSlot() {
    // Starting at step 1 skips the hint's own slot; the modulo wraps, so with hint 62 of 64 slots
    // the search order is 63, 0, 1, and so on.
    for (std::uint32_t step = 1; step < kSlotCount; ++step) {
        const std::uint32_t slot = (m_nextSlot + step) % kSlotCount;
        if (m_slots[slot] == nullptr) {
            m_nextSlot = slot;
            return true;
        }
    }
    return false;
}

cpCQoS::SharedBudget& cpCQoS::Budget(std::uint32_t direction) {
    // Any direction other than QOS_DIRECTION_SEND uses the receive budget.
    return direction == QOS_DIRECTION_SEND ? m_sendBudget : m_receiveBudget;
}
