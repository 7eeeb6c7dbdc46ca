// The Authenticode check of a downloaded installer: the input is the program file, checked from a memory
// file. The trusted roots are the test CA that signed the seeds (made beside them), so that a signed seed
// and its mutations reach the chain check.

#include "port/authenticode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One memory file for the whole run, rewritten with each input and read back through its /proc path.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz-program", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& Hold(const std::uint8_t* data, std::size_t size) const {
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) {
            std::perror("memory file");
            std::abort();
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MemoryFile file;
    port::verifyAuthenticode(file.Hold(data, size), HIVEMESH_FUZZ_SEED_FOLDER "/trusted-roots.pem");
    return 0;
}
