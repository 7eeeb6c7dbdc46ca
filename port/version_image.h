#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Finding the version block inside a program image (see version_info.h). Internal to port/ and its fuzz
// target.

namespace port {

// The bytes of a program image, read at offsets. The image is untrusted: readers check every range
// against size() before they read.
class ProgramImage {
public:
    virtual ~ProgramImage() = default;
    virtual std::uint64_t size() const = 0;
    // Reads `length` bytes at `offset`; false when they are not all there.
    virtual bool readAt(std::uint64_t offset, void* out, std::size_t length) const = 0;
};

// An image held in memory.
class MemoryProgramImage final : public ProgramImage {
public:
    MemoryProgramImage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, void* out, std::size_t length) const override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The version block of an ELF image (its section ".hm_version") or a PE image (its RT_VERSION resource),
// cut to the length its root node gives. Empty when the image has none, or when the block's root length
// is shorter than a node header or longer than the bytes found.
std::vector<std::uint8_t> findVersionBlock(const ProgramImage& image);

} // namespace port
