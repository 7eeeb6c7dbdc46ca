#pragma once

#include "port/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace test_support {

// A file system in an image file, attached to a loop device and mounted, for tests of what a file system
// keeps when it comes up again under another device node (as a USB disk plugged in again does). Each of
// them is let go by its destructor, also when a test fails: a test that makes any of them needs root, and
// skips where the machine refuses (no loop devices in a container, no mkfs.ext4).

// Makes an empty ext4 file system in a new image file of `bytes` (mkfs.ext4, quiet), with the extra options
// `mkfsOptions` ("-O", "casefold", say). False with `error` set when it cannot.
bool MakeExt4Image(const std::string& image, std::uint64_t bytes, std::string& error,
                   const std::vector<std::string>& mkfsOptions = {});

// A free loop device attached to an image file while the object lives: detached when it goes, or, while a
// file system of it is mounted, once that is unmounted (LO_FLAGS_AUTOCLEAR).
class LoopDevice {
public:
    // Nothing, with `error` set, when no loop device can be attached here.
    static std::optional<LoopDevice> Attach(const std::string& image, std::string& error);

    ~LoopDevice() { Detach(); }
    LoopDevice(LoopDevice&&) noexcept = default;
    LoopDevice& operator=(LoopDevice&& other) noexcept {
        Detach();
        device_ = std::move(other.device_);
        path_ = std::move(other.path_);
        return *this;
    }

    // "/dev/loop<n>".
    const std::string& Path() const { return path_; }

private:
    LoopDevice(port::UniqueFd device, std::string path)
        : device_(std::move(device)), path_(std::move(path)) {}
    void Detach();

    port::UniqueFd device_; // invalid once moved from
    std::string path_;
};

// A file system mounted on a folder while the object lives.
class Mount {
public:
    // Mounts the device at `source` (a file system of `type`) on the folder `target`. Nothing, with `error`
    // set, when it cannot.
    static std::optional<Mount> Make(const std::string& source, const std::string& target,
                                     const std::string& type, std::string& error);

    // Unmounts it, lazily when it is busy.
    ~Mount() { LetGo(); }
    Mount(Mount&& other) noexcept
        : target_(std::move(other.target_)), mounted_(std::exchange(other.mounted_, false)) {}
    Mount& operator=(Mount&& other) noexcept {
        LetGo();
        target_ = std::move(other.target_);
        mounted_ = std::exchange(other.mounted_, false);
        return *this;
    }

    // Unmounts it now; false (and it stays mounted until the destructor) when something still uses it.
    bool Unmount();

private:
    explicit Mount(std::string target) : target_(std::move(target)), mounted_(true) {}
    void LetGo();

    std::string target_;
    bool mounted_ = false;
};

} // namespace test_support
