#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Big-endian fields of the engine's files on disk (aria2's control file, the part-file record), read and
// written in order. The reader takes untrusted bytes: a read past the end fails, and so does every read
// after it.
class nwBigEndianReader {
public:
    nwBigEndianReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // A number of `bytes` bytes (at most 8).
    bool Read(std::uint64_t& value, std::size_t bytes) {
        if (bytes > size_ - offset_) {
            offset_ = size_;
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value = value << 8 | data_[offset_++];
        }
        return true;
    }
    template <class Number> bool ReadInto(Number& value, std::size_t bytes) {
        std::uint64_t read = 0;
        if (!Read(read, bytes)) {
            return false;
        }
        value = static_cast<Number>(read);
        return true;
    }
    // `count` bytes from here, or false when fewer are left.
    bool Take(std::uint64_t count, std::string& out) {
        if (count > size_ - offset_) {
            offset_ = size_;
            return false;
        }
        out.assign(reinterpret_cast<const char*>(data_ + offset_), static_cast<std::size_t>(count));
        offset_ += static_cast<std::size_t>(count);
        return true;
    }
    bool AtEnd() const { return offset_ == size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// Appends `value` as `bytes` big-endian bytes.
inline void nwPutBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}
