#pragma once

// Small POSIX file helpers shared by the two files the program rewrites in place (queue.jsonl and
// settings.json), which both write a temporary file, flush it to disk and rename it over the old one.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace herald::core::posix {

// Owns a file descriptor and closes it on every way out of a scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) noexcept
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    void reset() noexcept;

private:
    int m_fd;
};

// Writes every byte, retrying short writes and interrupted calls; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// "could not write /path/queue.tmp: No space left on device"
std::string system_error_text(std::string_view what, const std::filesystem::path& path, int error);

} // namespace herald::core::posix
