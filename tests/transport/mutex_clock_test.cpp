/*
 * Checks two platform services. The first is a mutex made through the class registry, which its
 * holding thread can lock again and which another thread gets once every lock is released. The
 * second is a clock that splits wall time into seconds and milliseconds. The clock test drives a
 * manual clock and checks the stamp, the whole seconds and the elapsed milliseconds computed in
 * unsigned 32-bit arithmetic.
 */
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/plf_time.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "tests/port/message_loop_support.h"

#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(LibraryMutex, IsMadeByClassIdAndIsRecursiveForItsHolder) {
    ASSERT_TRUE(plf_RegisterTransportClasses());
    ASSERT_TRUE(plf_RegisterTransportClasses()) << "a second library start registers again";
    tzSmartPtr mutex;
    // Registering the classes first lets CreateInstance make the mutex by its class id.
    ASSERT_TRUE(mutex.CreateInstance(CLSID_cpCMutex));
    cpCMutex* lock = mutex.As<cpCMutex>();

    EXPECT_EQ(lock->Lock(), PLF_S_OK);
    {
        const cpCMutexGuard again(mutex); // the holder takes it again without waiting
    }
    EXPECT_EQ(lock->Unlock(), PLF_S_OK);
    // The user data call only has to report success here.
    EXPECT_EQ(lock->SetUserData(7), PLF_S_OK);

    // Once every lock is given back, another thread gets it.
    auto other = std::async(std::launch::async, [&] {
        const cpCMutexGuard guard(mutex);
        return true;
    });
    // The other thread can only finish within kEventWait if the outer lock and the guard's lock
    // were both given back.
    ASSERT_EQ(other.wait_for(test_support::kEventWait), std::future_status::ready);
}

TEST(PlatformClock, SplitsTheWallClockIntoSecondsAndMilliseconds) {
    test_support::ManualClock clock; // 3600.000 s after 1970
    // 3600.000 s plus 123.456 s gives 3723.456, so seconds 3723 and milliseconds 456; plf_GetTime
    // gives the same whole seconds.
    clock.advance(123456ms);
    const plfTimeStamp stamp = plf_GetTimeStamp();
    EXPECT_EQ(stamp.seconds, 3723u);
    EXPECT_EQ(stamp.milliseconds, 456u);
    EXPECT_EQ(plf_GetTime(), 3723u);

    clock.advance(1644ms); // 3725.100
    // From 3723.456 to 3725.100 is 1644 ms.
    EXPECT_EQ(plf_GetElapsedMs(stamp), 1644u);
    // A stamp at 3725.900 lies 800 ms ahead; -800 in unsigned 32-bit arithmetic is 0xFFFFFFFF -
    // 799.
    EXPECT_EQ(plf_GetElapsedMs(plfTimeStamp{3725, 900}), 0xFFFFFFFFu - 799) << "a stamp in the future wraps";
}

} // namespace
