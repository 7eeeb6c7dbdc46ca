// Seeds of the authenticode fuzz target: the tests' tiny PE program, unsigned and signed by a test CA made
// here, and the CA itself as "trusted-roots.pem" (the target trusts it, so that a seed reaches the chain
// check; as an input it is simply no PE file).

#include "fuzz/seeds/seed_maker.h"
#include "tests/support/signed_pe_fixture.h"
#include "tests/support/temp_home.h"

#include <system_error>

bool MakeSeeds(const std::filesystem::path& folder) {
    const test_support::SignedPeFixture fixture =
        test_support::MakeSignedPeFixture(test_support::currentHome().root() / "signed-pe");
    std::error_code error;
    for (const auto& [from, to] :
         {std::pair{fixture.unsignedImage, "unsigned.exe"}, std::pair{fixture.signedImage, "signed.exe"},
          std::pair{fixture.trustedRoots, "trusted-roots.pem"}}) {
        if (!std::filesystem::copy_file(from, folder / to, std::filesystem::copy_options::overwrite_existing,
                                        error))
            return false;
    }
    return true;
}
