/*
 * Builds ext4 images and mounts them through loop devices, for tests run as root. MakeExt4Image
 * creates the image file and runs mkfs.ext4 on it. LoopDevice::Attach binds the image to a free
 * loop device, and Mount::Make mounts that device's path on a folder. Each step reports its error
 * text instead of failing the test, and each owning object undoes its step when it is destroyed.
 * With autoclear, the device also detaches at unmount, so the two objects may go in either order.
 */
#include "tests/support/loop_mount.h"

#include "tests/support/spawned_program.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

// How often an attach takes the next free loop device when another program took the one it was given first.
constexpr int kAttachTries = 16;

std::string ErrorText(const std::string& step) {
    // Call this right after the failing call, before anything else can change errno.
    return step + ": " + std::strerror(errno);
}

// The mkfs.ext4 program in the folders where Debian keeps it; empty when there is none.
std::string FindMakeExt4() {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string path = std::string(folder) + "mkfs.ext4";
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace

bool MakeExt4Image(const std::string& image, std::uint64_t bytes, std::string& error,
                   const std::vector<std::string>& mkfsOptions) {
    const std::string program = FindMakeExt4();
    if (program.empty()) {
        error = "no mkfs.ext4";
        return false;
    }
    // O_EXCL makes the open fail when the image already exists, so an old image is never reused;
    // ftruncate then gives the file its full size without writing it.
    const port::UniqueFd file(open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.valid() || ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
        error = ErrorText("cannot make " + image);
        return false;
    }
    SpawnedProgram::Options options;
    // -q silences mkfs and -F lets it work on a regular file without asking; the image path must
    // come last, after the extra options.
    options.arguments = {"-q", "-F"};
    options.arguments.insert(options.arguments.end(), mkfsOptions.begin(), mkfsOptions.end());
    options.arguments.push_back(image);
    options.environment = CurrentEnvironment();
    SpawnedProgram mkfs(program, options);
    // Two minutes bounds a hung mkfs; a timeout, a signal or a nonzero exit all count as failure,
    // and the image file is left in place.
    const std::optional<int> status = mkfs.WaitForEnd(std::chrono::minutes(2));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        error = "mkfs.ext4 failed";
        return false;
    }
    return true;
}

std::optional<LoopDevice> LoopDevice::Attach(const std::string& image, std::string& error) {
    const port::UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const port::UniqueFd backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!control.valid() || !backing.valid()) {
        error = ErrorText(control.valid() ? "cannot open " + image : "no /dev/loop-control");
        return std::nullopt;
    }
    for (int tries = 0; tries < kAttachTries; ++tries) {
        // LOOP_CTL_GET_FREE names a free device but does not reserve it, so another program can
        // configure it before this one does.
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = ErrorText("no free loop device");
            return std::nullopt;
        }
        std::string path = "/dev/loop" + std::to_string(number);
        port::UniqueFd device(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!device.valid()) {
            error = ErrorText("cannot open " + path);
            return std::nullopt;
        }
        loop_config config{};
        // LOOP_CONFIGURE binds the backing file and sets the flags in one call; the device keeps
        // its own reference, so `backing` may close when Attach returns.
        config.fd = static_cast<std::uint32_t>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
            return LoopDevice(std::move(device), std::move(path));
        }
        // EBUSY means the device was taken between the two ioctls. It is the only error that leads
        // to another try, and the device just opened is closed as `device` goes out of scope.
        if (errno != EBUSY) {
            error = ErrorText("cannot attach " + path);
            return std::nullopt;
        }
    }
    error = "every free loop device was taken by another program first";
    return std::nullopt;
}

void LoopDevice::Detach() {
    if (device_.valid()) {
        // Detached now, or once the file system on it is unmounted.
        ioctl(device_.get(), LOOP_CLR_FD, 0);
        device_.reset();
    }
}

std::optional<Mount> Mount::Make(const std::string& source, const std::string& target,
                                 const std::string& type, std::string& error) {
    if (mount(source.c_str(), target.c_str(), type.c_str(), 0, nullptr) != 0) {
        error = ErrorText("cannot mount " + source + " on " + target);
        return std::nullopt;
    }
    return Mount(target);
}

void Mount::LetGo() {
    // When a plain unmount fails, MNT_DETACH unmounts the target lazily, so the object never
    // leaves it mounted; the kernel finishes once the last user goes.
    if (mounted_ && !Unmount()) {
        umount2(target_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

bool Mount::Unmount() {
    // On an object already unmounted or moved from, this does nothing and returns true.
    if (mounted_ && umount2(target_.c_str(), 0) == 0) {
        mounted_ = false;
    }
    return !mounted_;
}

} // namespace test_support
