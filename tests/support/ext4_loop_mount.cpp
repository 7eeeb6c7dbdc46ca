/*
 * Builds a throwaway ext4 file system for a test in three steps that the constructor runs in
 * order. MakeImage creates and sizes the image file and runs mkfs.ext4 on it. AttachLoopDevice
 * binds the image to a free loop device, and Mount mounts that device at the folder. Each step
 * leaves its reason in failure_ when it fails. imageMade_, loop_ and mounted_ record how far the
 * steps got, and the destructor undoes just those steps in reverse order.
 */
#include "tests/support/ext4_loop_mount.h"

#include "tests/support/spawned_program.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/loop.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

namespace fs = std::filesystem;

// How often a free loop device is asked for again when another process attached it first.
constexpr int kAttachTries = 8;

std::string ErrorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string FindMkfs() {
    for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace

Ext4LoopMount::Ext4LoopMount(const std::string& image, const std::string& at, std::uint64_t bytes,
                             const std::vector<std::string>& mkfsOptions)
    : image_(image), at_(at) {
    // Without root every later step would fail, so none is tried and mounted_ stays false.
    if (geteuid() != 0) {
        failure_ = "only root attaches loop devices and mounts";
        return;
    }
    // The && chain runs each step only when the one before succeeded, so failure_ holds the reason
    // of the first step that failed.
    mounted_ = MakeImage(bytes, mkfsOptions) && AttachLoopDevice() && Mount();
}

Ext4LoopMount::~Ext4LoopMount() {
    // The destructor unmounts first, detaches the loop device next and removes the image last. A
    // mount that is still busy is detached lazily instead.
    if (mounted_ && umount2(at_.c_str(), 0) != 0) {
        umount2(at_.c_str(), MNT_DETACH);
    }
    if (loop_.valid()) {
        ioctl(loop_.get(), LOOP_CLR_FD, 0);
    }
    if (imageMade_) {
        unlink(image_.c_str());
    }
}

bool Ext4LoopMount::MakeImage(std::uint64_t bytes, const std::vector<std::string>& mkfsOptions) {
    const std::string mkfs = FindMkfs();
    if (mkfs.empty()) {
        failure_ = "no mkfs.ext4 on this machine";
        return false;
    }
    // O_EXCL refuses a file already at the path, so imageMade_ stays false and the destructor
    // never removes a file that this object did not create.
    const port::UniqueFd file(open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    imageMade_ = file.valid();
    // ftruncate extends the new empty file to `bytes` bytes, which read back as zeros.
    if (!imageMade_ || ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
        failure_ = ErrorText("cannot make the image " + image_);
        return false;
    }
    // -q quiets mkfs.ext4 and -F makes it format a regular file without asking. The caller's
    // options come next, and the image path goes last.
    std::vector<std::string> arguments{"-q", "-F"};
    arguments.insert(arguments.end(), mkfsOptions.begin(), mkfsOptions.end());
    arguments.push_back(image_);
    SpawnedProgram program(mkfs, SpawnedProgram::Options{.arguments = arguments,
                                                         .environment = CurrentEnvironment(),
                                                         .workingFolder = {},
                                                         .outputFile = image_ + ".mkfs.log"});
    const std::optional<int> status = program.WaitForEnd(std::chrono::minutes(1));
    // The log beside the image only catches mkfs output and is removed once the program ends,
    // whatever the result.
    unlink((image_ + ".mkfs.log").c_str());
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        failure_ = "mkfs.ext4 cannot make the file system (too old for its options?)";
        return false;
    }
    return true;
}

bool Ext4LoopMount::AttachLoopDevice() {
    const port::UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const port::UniqueFd image(open(image_.c_str(), O_RDWR | O_CLOEXEC));
    if (!control.valid() || !image.valid()) {
        failure_ = ErrorText("no loop devices on this machine");
        return false;
    }
    // LOOP_CTL_GET_FREE only names a device. Another process can attach that device before
    // LOOP_SET_FD does, which then fails with EBUSY and a fresh number is asked for, up to
    // kAttachTries times.
    for (int tries = 0; tries < kAttachTries; ++tries) {
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            failure_ = ErrorText("no free loop device");
            return false;
        }
        device_ = "/dev/loop" + std::to_string(number);
        port::UniqueFd loop(open(device_.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop.valid()) {
            failure_ = ErrorText("cannot open " + device_);
            return false;
        }
        if (ioctl(loop.get(), LOOP_SET_FD, image.get()) == 0) {
            loop_ = std::move(loop);
            // Detached by the kernel once unmounted and closed, whatever ends the test program.
            loop_info64 info{};
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            ioctl(loop_.get(), LOOP_SET_STATUS64, &info);
            return true;
        }
        if (errno != EBUSY) {
            failure_ = ErrorText("cannot attach " + device_);
            return false;
        }
    }
    failure_ = "every free loop device was taken by another process first";
    return false;
}

bool Ext4LoopMount::Mount() {
    std::error_code ignored;
    // Errors here are ignored, because a missing folder shows up as the mount failing below.
    fs::create_directories(at_, ignored);
    if (mount(device_.c_str(), at_.c_str(), "ext4", 0, nullptr) != 0) {
        failure_ = ErrorText("the kernel does not mount the file system");
        return false;
    }
    return true;
}

} // namespace test_support
