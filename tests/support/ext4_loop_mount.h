#pragma once

#include "port/unique_fd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// An ext4 file system made at test time (mkfs.ext4) in an image file, attached to a free loop device and
// mounted at a folder while the object lives, for the tests that need a file system of their own kind (one
// that folds case, say). Only root may attach and mount, and only where the machine has loop devices and the
// kernel knows the file system's features: mounted() is false otherwise, and failure() says why, for the
// test to skip. The destructor unmounts, detaches the loop device and removes the image, whatever the test
// did meanwhile; the loop device detaches itself once unmounted and closed even when the test program is
// killed.
class Ext4LoopMount {
public:
    // An image of `bytes` bytes at `image`, made with the extra mkfs.ext4 options `mkfsOptions` ("-O",
    // "casefold"), mounted at the folder `at` (made when missing).
    Ext4LoopMount(const std::string& image, const std::string& at, std::uint64_t bytes,
                  const std::vector<std::string>& mkfsOptions);
    ~Ext4LoopMount();
    Ext4LoopMount(const Ext4LoopMount&) = delete;
    Ext4LoopMount& operator=(const Ext4LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

private:
    bool MakeImage(std::uint64_t bytes, const std::vector<std::string>& mkfsOptions);
    bool AttachLoopDevice();
    bool Mount();

    std::string image_;
    std::string at_;
    std::string device_;
    port::UniqueFd loop_;
    bool imageMade_ = false;
    bool mounted_ = false;
    std::string failure_;
};

} // namespace test_support
