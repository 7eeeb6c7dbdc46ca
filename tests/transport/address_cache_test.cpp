/*
 * Checks the ordering rules of cpCAddressCache with scripted cases over one host. Each case gets a
 * fresh cache and a fresh ScriptedResolver, which installs itself as the port resolver while it
 * lives and counts every resolution. A Get step can therefore check the returned flag, the address
 * and how many resolutions the cache has made so far. A ManualClock moves only on Wait steps, so
 * the 5 s re-resolution and 30 s failure limits are probed one second on either side.
 */
#include "hivemesh/transport/platform/cp_address_cache.h"
#include "port/resolver.h"
#include "tests/port/message_loop_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <gmock/gmock.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::uint32_t A = htonl(0x0A000001); // 10.0.0.1
const std::uint32_t B = htonl(0x0A000002); // 10.0.0.2
const std::uint32_t C = htonl(0x0A000003); // 10.0.0.3
// An address of 0 serves both as the expectation of no address and as the default for steps that
// carry none.
constexpr std::uint32_t kNone = 0;

// Answers each host with the addresses the script gives it, and counts the resolutions.
class ScriptedResolver : public port::Resolver {
public:
    ScriptedResolver() { port::setResolverForTesting(this); }
    ~ScriptedResolver() override { port::setResolverForTesting(nullptr); }

    std::vector<std::uint32_t> resolveIPv4(const std::string& host) override {
        ++resolutions;
        // operator[] adds an empty list for a host without a script, so such a host resolves to no
        // addresses but is still counted.
        return answers[host];
    }

    std::map<std::string, std::vector<std::uint32_t>> answers;
    int resolutions = 0;
};

// One step of a case: ask for an address, mark one, let time pass, or change what the resolver answers.
struct Step {
    enum Kind { Get, Good, Failed, Wait, Answers } kind;
    std::uint32_t address = kNone;           // Get: the answer expected (kNone: no address); Good, Failed
    int resolutions = 0;                     // Get: resolutions so far, counted from the case's start
    std::vector<std::uint32_t> answers = {}; // Answers
    std::chrono::seconds wait{0};            // Wait
    // Only the Get and Failed factories take a port; every other step keeps 80.
    std::uint32_t port = 80;
};

Step Get(std::uint32_t expected, int resolutions, std::uint32_t port = 80) {
    return Step{Step::Get, expected, resolutions, {}, 0s, port};
}
Step Good(std::uint32_t address) {
    // The remaining members keep their defaults, so a Good mark is always for port 80.
    return Step{Step::Good, address};
}
Step Failed(std::uint32_t address, std::uint32_t port = 80) {
    return Step{Step::Failed, address, 0, {}, 0s, port};
}
Step Wait(std::chrono::seconds seconds) {
    return Step{Step::Wait, kNone, 0, {}, seconds};
}
Step Answers(std::vector<std::uint32_t> addresses) {
    return Step{Step::Answers, kNone, 0, std::move(addresses)};
}

// The cache's ordering rules, each case a script over one host on a clock that moves only when told to.
TEST(AddressCache, OrderingRules) {
    // Trace of the second case: the first Get resolves (count 1) and returns A. After A fails and
    // 4 s pass, B comes back with no new resolution. One more second reaches 5 s, the host is
    // resolved again (count 2), and A is returned first once more.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the first address first; a failed one goes behind the rest without a resolution",
         {Answers({A, B}), Get(A, 1), Failed(A), Get(B, 1), Get(B, 1)}},
        {"after 5 s without a good address the host is resolved again; the new ones go before the failed",
         {Answers({A, B}), Get(A, 1), Failed(A), Wait(4s), Get(B, 1), Wait(1s), Get(A, 2), Failed(A),
          Get(B, 2)}},
        {"a good address is answered without resolving until it fails",
         {Answers({A, B}), Get(A, 1), Good(B), Wait(60s), Get(B, 1), Failed(B), Get(A, 2)}},
        {"a host that does not resolve is tried again after 5 s",
         {Answers({}), Get(kNone, 1), Wait(4s), Get(kNone, 1), Wait(1s), Answers({C}), Get(C, 2)}},
        {"two ports of a host are two entries",
         {Answers({A, B}), Get(A, 1, 80), Failed(A, 80), Get(A, 2, 81), Get(B, 2, 80)}},
        {"marks for a host:port never asked for change nothing",
         {Answers({A, B}), Good(B), Failed(A), Get(A, 1)}},
        {"an address failed within 30 s survives a resolution that no longer gives it",
         {Answers({A, B}), Get(A, 1), Failed(A), Answers({B}), Wait(10s), Get(B, 2), Failed(B), Get(A, 2)}},
        {"an address failed more than 30 s ago is dropped by the next resolution",
         {Answers({A, B}), Get(A, 1), Failed(A), Answers({B}), Wait(31s), Get(B, 2), Failed(B), Get(B, 2)}},
    };
    // One clock serves every case, and its time keeps moving across them, while each case gets its
    // own cache.
    test_support::ManualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built per case, so the resolution counts in the script start at zero and no entry
        // carries over from an earlier case.
        cpCAddressCache cache;
        ScriptedResolver resolver;
        const std::string host = "agent.test";
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            switch (step.kind) {
            case Step::Get: {
                // Starts at a value no case expects, so a Get that expects kNone also proves the
                // cache wrote 0 into the output.
                std::uint32_t address = 0xFFFFFFFF;
                // The call returns true exactly when the case expects an address.
                EXPECT_EQ(cache.GetAddress(host.c_str(), step.port, &address), step.address != kNone);
                EXPECT_EQ(address, step.address);
                EXPECT_EQ(resolver.resolutions, step.resolutions);
                break;
            }
            case Step::Good:
                cache.MarkGood(host.c_str(), step.port, step.address);
                break;
            case Step::Failed:
                cache.MarkFailed(host.c_str(), step.port, step.address);
                break;
            case Step::Wait:
                clock.advance(step.wait);
                break;
            case Step::Answers:
                resolver.answers[host] = step.answers;
                break;
            }
        }
    }
}

} // namespace
