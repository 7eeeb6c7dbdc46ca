#pragma once

#include "tools/http_server/http_connection.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace http_server {

// The bytes of one response body, sent in parts: a range, or the pieces around a pause.
class Body {
public:
    virtual ~Body() = default;
    virtual std::uint64_t size() const = 0;
    // Sends bytes [offset, offset + length) of the body; false when the connection failed.
    virtual bool send(Connection& connection, std::uint64_t offset, std::uint64_t length) const = 0;
};

// A body held in memory, shared with whoever added it.
class MemoryBody final : public Body {
public:
    explicit MemoryBody(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    explicit MemoryBody(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

    std::uint64_t size() const override { return bytes_->size(); }
    bool send(Connection& connection, std::uint64_t offset, std::uint64_t length) const override;

private:
    std::shared_ptr<const std::string> bytes_;
};

// A regular file opened for one response; sent with sendfile, so memory stays constant for any size.
class FileBody final : public Body {
public:
    // Nothing when the path cannot be opened or is not a regular file. `followLinks` false refuses a
    // symbolic link as the last component.
    static std::unique_ptr<FileBody> open(const std::filesystem::path& path, bool followLinks = true);
    ~FileBody() override;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    std::uint64_t size() const override { return size_; }
    bool send(Connection& connection, std::uint64_t offset, std::uint64_t length) const override;

private:
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    int fd_;
    std::uint64_t size_;
};

} // namespace http_server
