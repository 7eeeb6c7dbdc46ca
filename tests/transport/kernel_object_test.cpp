/*
 * Checks the kernel object model: result codes, reference counting in tzCObject, the tzSmartPtr
 * holder, the class factory and a layer-shaped object with two interfaces. The test classes count
 * AddRef, Release and destruction in shared atomic counters, which the fixture resets after
 * registering Tracked and TestLayer under local ids before each test. Each test then creates
 * objects through the factory or directly and compares the counters with the references it
 * expects, so only what a test does after that reset is counted.
 */
#include "hivemesh/transport/kernel/tz_class_factory.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_result.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kTrackedClassId = 0x7001;
constexpr std::uint32_t kLayerClassId = 0x7002;

std::atomic<int> g_addRefs{0};
std::atomic<int> g_releases{0};
std::atomic<int> g_destroyed{0};

// A kernel object that records every AddRef, Release and its destruction.
class Tracked : public tzCObject<tzIUnknown> {
public:
    ~Tracked() override { ++g_destroyed; }
    // Counts the call, then applies the base class's count change, so the last release still
    // destroys the object.
    tzResult AddRef() override {
        ++g_addRefs;
        return tzCObject::AddRef();
    }
    tzResult Release() override {
        ++g_releases;
        return tzCObject::Release();
    }
};

// A kernel object that only records its destruction, so nothing but its own count synchronises callers.
class Plain : public tzCObject<tzIUnknown> {
public:
    ~Plain() override { ++g_destroyed; }
};

// An object that holds another one: releasing it releases what it holds.
class Parent : public tzCObject<tzIUnknown> {
public:
    ~Parent() override { ++g_destroyed; }
    // Held by value, so destroying the Parent also drops this reference.
    tzSmartPtr child;
};

// Shaped like a protocol layer: a stack interface and a public interface, both tzIUnknown, one count.
class ITestStack : public tzIUnknown {};
class ITestLayer : public tzIUnknown {
public:
    virtual int Ping() = 0;
};

class TestLayer : public tzCObject<ITestStack, ITestLayer> {
public:
    ~TestLayer() override { ++g_destroyed; }
    int Ping() override { return 7; }
    // Answers only the stack interface id, writing the object as its ITestStack base without
    // adding a reference; every other id fails with NW_E_FAIL and leaves out untouched.
    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override {
        if (interfaceId != IID_nwIQoSNetStack) {
            return NW_E_FAIL;
        }
        *out = static_cast<ITestStack*>(this);
        return NW_S_OK;
    }
};

class KernelObjectTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tzRegisterClass<Tracked>(kTrackedClassId));
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        ASSERT_TRUE((tzRegisterClass<TestLayer, ITestLayer>(kLayerClassId)));
        g_addRefs = 0;
        g_releases = 0;
        g_destroyed = 0;
    }
};

TEST(KernelResultTest, SuccessFailureAndSameFailureReadTheRightBits) {
    struct Case {
        tzResult code;
        bool succeeded;
        bool failed;
    };
    // Each success code succeeds, each error code fails, and 0 does neither, so tzFailed is not
    // simply the negation of tzSucceeded.
    const Case cases[] = {
        {TZ_S_OK, true, false},          {PLF_S_OK, true, false},
        {NW_S_OK, true, false},          {UT_S_OK, true, false},
        {TZ_E_NOINTERFACE, false, true}, {PLF_E_FAIL, false, true},
        {PLF_E_WOULDBLOCK, false, true}, {NW_E_FAIL, false, true},
        {UT_E_FAIL, false, true},        {0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(tzSucceeded(c.code), c.succeeded);
        EXPECT_EQ(tzFailed(c.code), c.failed);
    }

    // A would-block is recognised by its low 20 bits whatever family reported it.
    EXPECT_TRUE(tzIsSameFailure(0x8032000A, PLF_E_WOULDBLOCK));
    EXPECT_TRUE(tzIsSameFailure(PLF_E_WOULDBLOCK, PLF_E_WOULDBLOCK));
    EXPECT_FALSE(tzIsSameFailure(PLF_E_INPROGRESS, PLF_E_WOULDBLOCK));
    // 0x8021000A shares its low 16 bits with 0x8032000A but differs in bits 16 to 19, so it falls
    // outside the low-20-bit match.
    EXPECT_FALSE(tzIsSameFailure(0x8021000A, PLF_E_WOULDBLOCK));
}

TEST_F(KernelObjectTest, AddRefAndReleaseAnswerSuccessWhateverTheCountAndTheLastReleaseDestroys) {
    tzIUnknown* object = tzCreateObject(kTrackedClassId);
    ASSERT_NE(object, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(object->AddRef(), TZ_S_OK);
    }
    EXPECT_EQ(object->Release(), TZ_S_OK);
    EXPECT_EQ(object->Release(), TZ_S_OK);
    EXPECT_EQ(g_destroyed, 0);
    // tzCreateObject hands the object out with no reference counted, so after three AddRefs the
    // third Release brings the count to zero and destroys it.
    EXPECT_EQ(object->Release(), TZ_S_OK);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(KernelObjectTest, DefaultQueryInterfaceRefusesEveryIdAndWritesNothing) {
    tzSmartPtr holder;
    ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
    int sentinel = 0;
    for (const std::uint32_t id : {0u, IID_nwIQoSNetStack, CLSID_cpCTimer, kTrackedClassId, 0xFFFFFFFFu}) {
        void* out = &sentinel;
        EXPECT_EQ(holder->QueryInterface(id, &out), TZ_E_NOINTERFACE) << id;
        // out still holds the sentinel's address, so a refusal never writes through it.
        EXPECT_EQ(out, &sentinel) << id;
    }
    EXPECT_FALSE(tzIsNetStackLayer(holder));
}

TEST_F(KernelObjectTest, ConcurrentAddRefAndReleaseKeepAnExactCount) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200000;
    // The holder keeps one reference for the whole test, so the threads' own pairs never bring the
    // count to zero.
    tzSmartPtr holder(new Plain);
    tzIUnknown* object = holder.Get();

    // Balanced pairs from every thread: the holder's reference must keep the object alive throughout.
    {
        // std::jthread joins when destroyed, so leaving each block waits for every thread before
        // the checks run.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([object] {
                for (int i = 0; i < kRounds; ++i) {
                    object->AddRef();
                    object->Release();
                }
            });
        }
    }
    ASSERT_EQ(g_destroyed, 0);

    // Racing increments, then exactly as many releases: not one may be lost.
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([object] {
                for (int i = 0; i < kRounds; ++i) {
                    object->AddRef();
                }
            });
        }
    }
    // 8 x 200000 = 1600000 releases on this thread undo the racing increments one for one; a lost
    // increment would destroy the object early, and the assert says after how many.
    for (int i = 0; i < kThreads * kRounds; ++i) {
        object->Release();
        ASSERT_EQ(g_destroyed, 0) << "destroyed after " << i + 1 << " releases";
    }
    holder = nullptr;
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(KernelObjectTest, CreateInstanceHoldsExactlyOneReferenceThatTheHolderDrops) {
    {
        tzSmartPtr holder;
        ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
        EXPECT_TRUE(holder);
        // CreateInstance makes exactly one AddRef, matching the single Release when the holder
        // goes out of scope.
        EXPECT_EQ(g_addRefs, 1);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(KernelObjectTest, CreateInstanceReleasesWhatWasHeldEvenWhenTheIdIsUnknown) {
    // 8214 names an interface, not a class; CLSID_cpCTimer has no class registered in this program.
    for (const std::uint32_t id : {0x7FFFu, IID_nwIQoSNetStack, CLSID_cpCTimer}) {
        SCOPED_TRACE(id);
        g_destroyed = 0;
        tzSmartPtr holder;
        ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
        // A failed CreateInstance still releases the object already held and leaves the holder
        // empty.
        EXPECT_FALSE(holder.CreateInstance(id));
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_TRUE(holder == nullptr);
    }

    // The same on a holder that holds nothing.
    tzSmartPtr empty;
    EXPECT_FALSE(empty.CreateInstance(IID_nwIQoSNetStack));
    EXPECT_TRUE(empty == nullptr);
}

TEST_F(KernelObjectTest, CreateInstanceOnAFullHolderReplacesTheObject) {
    {
        tzSmartPtr holder;
        ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
        // The second create releases and destroys the first object at once; the second goes when
        // the holder leaves scope.
        ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_TRUE(holder);
    }
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(KernelObjectTest, AssigningTheObjectAlreadyHeldChangesNoCount) {
    tzSmartPtr holder;
    ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
    tzSmartPtr other(holder);
    EXPECT_EQ(g_addRefs, 2);

    const int addRefs = g_addRefs;
    const int releases = g_releases;
    tzSmartPtr& alias = holder;
    // Self-assignment through an alias and assignments between holders of the same object must
    // neither AddRef nor Release.
    holder = alias;
    holder = other;
    other = holder;
    EXPECT_EQ(g_addRefs, addRefs);
    EXPECT_EQ(g_releases, releases);
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(KernelObjectTest, CopiesAndAssignmentsEachHoldTheirOwnReference) {
    tzSmartPtr a;
    tzSmartPtr b;
    ASSERT_TRUE(a.CreateInstance(kTrackedClassId));
    ASSERT_TRUE(b.CreateInstance(kTrackedClassId));
    {
        tzSmartPtr copy(a);
        EXPECT_TRUE(copy == a);
    }
    EXPECT_EQ(g_destroyed, 0);

    b = a; // b's own object goes, a's gains a reference
    EXPECT_EQ(g_destroyed, 1);
    a = nullptr;
    EXPECT_TRUE(a == nullptr);
    EXPECT_EQ(g_destroyed, 1);
    b = nullptr;
    EXPECT_EQ(g_destroyed, 2);

    a = nullptr; // nothing held: nothing happens
    // The four releases are the copy at scope end, b's first object on b = a, then a = nullptr and
    // b = nullptr.
    EXPECT_EQ(g_releases, 4);
}

TEST_F(KernelObjectTest, AssigningFromAHolderInsideTheReleasedObjectKeepsTheNewObject) {
    tzSmartPtr holder(new Parent);
    holder.As<Parent>()->child = tzSmartPtr(new Plain);

    // The parent holds the only other reference to the child, and the source holder lives in the parent.
    holder = holder.As<Parent>()->child;
    EXPECT_EQ(g_destroyed, 1);
    holder = nullptr;
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(KernelObjectTest, FactoryRegistrationRules) {
    const tzCreateFunction other = []() -> tzIUnknown* { return new Plain; };

    EXPECT_TRUE(tzRegisterClass<Tracked>(kTrackedClassId)) << "registering again is harmless";
    EXPECT_FALSE(tzRegisterClass(kTrackedClassId, other)) << "an id keeps its first class";
    EXPECT_FALSE(tzRegisterClass(IID_nwIQoSNetStack, other)) << "an interface id is never a class";
    EXPECT_FALSE(tzRegisterClass(0x7003, nullptr));

    tzSmartPtr holder;
    ASSERT_TRUE(holder.CreateInstance(kTrackedClassId));
    EXPECT_EQ(g_addRefs, 1) << "still the first class";
    EXPECT_EQ(tzCreateObject(0x7003), nullptr);
    EXPECT_EQ(tzCreateObject(IID_nwIQoSNetStack), nullptr);
}

TEST_F(KernelObjectTest, ALayerIsHeldAsItsPublicInterfaceAndSharesOneCount) {
    tzSmartPtr layer;
    // The layer class was registered with ITestLayer, so the holder can be used as that interface.
    ASSERT_TRUE(layer.CreateInstance(kLayerClassId));
    EXPECT_EQ(layer.As<ITestLayer>()->Ping(), 7);
    EXPECT_TRUE(tzIsNetStackLayer(layer));
    EXPECT_FALSE(tzIsNetStackLayer(tzSmartPtr()));

    void* out = nullptr;
    ASSERT_EQ(layer->QueryInterface(IID_nwIQoSNetStack, &out), NW_S_OK);
    auto* stack = static_cast<ITestStack*>(out);

    // A reference taken through the stack interface keeps the object alive after the holder lets go.
    stack->AddRef();
    layer = nullptr;
    EXPECT_EQ(g_destroyed, 0);
    stack->Release();
    EXPECT_EQ(g_destroyed, 1);
}

} // namespace
