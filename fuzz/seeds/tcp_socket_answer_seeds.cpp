// The seed corpus of tcp_socket_answer_fuzzer: datagrams of the kernel's answers about TCP sockets, as the
// kernel writes them: the answer about one socket of each family, a list of listeners with its end, the
// refusal of a question about a socket that is not there, and a list that broke off.

#include "fuzz/fuzz_files.h"
#include "fuzz/seeds/seed_maker.h"
#include "tests/support/tcp_socket_answer_bytes.h"

#include <cerrno>

bool MakeSeeds(const std::filesystem::path& folder) {
    constexpr std::uint32_t kSequence = 3;
    const port::TcpSocketFacts client{port::tcpEndpointOf({port::loopbackAddress(), 50000}),
                                      port::tcpEndpointOf({port::loopbackAddress(), 38006}),
                                      port::kTcpStateEstablished, 1000, 53511};
    const port::TcpSocketFacts listener{
        port::tcpEndpointOf({port::loopbackAddress(), 38006}), {}, port::kTcpStateListen, 1000, 53412};
    port::TcpSocketFacts anyAddress = listener;
    anyAddress.local = port::tcpEndpointOf({0, 38006});
    bool written = true;
    written &= fuzz_support::WriteFile(folder / "one_ipv4_socket",
                                       test_support::SocketMessage(client, kSequence, 0, AF_INET));
    written &= fuzz_support::WriteFile(folder / "one_ipv6_client_of_an_ipv4_listener",
                                       test_support::SocketMessage(client, kSequence));
    written &=
        fuzz_support::WriteFile(folder / "listeners_and_the_end",
                                test_support::SocketMessage(listener, kSequence, NLM_F_MULTI, AF_INET) +
                                    test_support::SocketMessage(anyAddress, kSequence, NLM_F_MULTI, AF_INET) +
                                    test_support::EndMessage(kSequence));
    written &=
        fuzz_support::WriteFile(folder / "no_such_socket", test_support::ErrorMessage(kSequence, -ENOENT));
    written &= fuzz_support::WriteFile(folder / "a_late_answer_then_a_list_that_broke_off",
                                       test_support::SocketMessage(client, kSequence - 1) +
                                           test_support::EndMessage(kSequence, -EINTR));
    return written;
}
