/*
 * Small POSIX helpers: closing an owned descriptor, writing a whole buffer, and turning an errno
 * value into readable text.
 */
#include "herald/core/posix_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace herald::core::posix {

void UniqueFd::reset() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal that interrupts the write before any byte went out is no failure, so the
            // same bytes are tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string system_error_text(std::string_view what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

} // namespace herald::core::posix
