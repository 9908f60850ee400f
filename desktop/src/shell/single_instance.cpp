/*
 * Settles whether this process becomes the running instance and, if so, serves the launches that
 * come later. claim_instance turns a won socket into a listener, which from then on owns the
 * descriptor and the socket file. After start, the GLib main loop calls on_ready for a waiting
 * connection, which checks the peer, reads its message, acknowledges it and only then runs the
 * callback.
 */
#include "shell/single_instance.hpp"

#include "herald/core/log.hpp"
#include "shell/guard.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace herald::desktop::shell {

Result<InstanceClaim> claim_instance(
    const std::filesystem::path& socket, const Handover& handover, std::chrono::milliseconds timeout)
{
    auto outcome = claim_instance_socket(socket, handover, timeout);
    if (!outcome) {
        return tl::unexpected(outcome.error());
    }
    // A null listener is a success: the caller tells the two outcomes apart by it, while an error
    // means that neither worked.
    if (outcome->handed_over) {
        return InstanceClaim {};
    }
    return InstanceClaim {std::make_unique<InstanceListener>(outcome->listen_fd, socket)};
}

InstanceListener::InstanceListener(int fd, std::filesystem::path socket)
    : m_fd(fd)
    , m_socket(std::move(socket))
{
}

InstanceListener::~InstanceListener()
{
    // The watch goes before the descriptor is closed, or the main loop would poll a closed or
    // reused number.
    if (m_source) {
        g_source_remove(m_source);
    }
    ::close(m_fd);
    ::unlink(m_socket.c_str());
}

void InstanceListener::start(std::function<void(Handover)> on_second_instance)
{
    m_callback = std::move(on_second_instance);
    // A second start only swaps the callback. The watch holds a bare pointer to this object.
    if (!m_source) {
        m_source = g_unix_fd_add(m_fd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceListener::on_ready), this);
    }
}

int InstanceListener::on_ready(int, unsigned, void* data)
{
    auto* self = static_cast<InstanceListener*>(data);
    int client = ::accept4(self->m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        // Returning G_SOURCE_REMOVE here would end the watch, and later launches would go
        // unanswered.
        return G_SOURCE_CONTINUE;
    }
    ucred peer {};
    socklen_t length = sizeof(peer);
    // The kernel supplies these credentials, not the peer's message; a failed query counts as a
    // refusal.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        herald::log::get("emberlane_herald_lib::shell")->warn("refused a hand-over from another user");
        ::close(client);
        return G_SOURCE_CONTINUE;
    }
    // A launch writes its few bytes at once; a peer that stalls is dropped rather than waited for.
    auto handover = read_handover_message(client, std::chrono::milliseconds(2000));
    if (handover) {
        acknowledge_handover(client);
    }
    ::close(client);
    if (handover && self->m_callback) {
        guarded("the second-instance handler", [&] { self->m_callback(std::move(*handover)); });
    }
    return G_SOURCE_CONTINUE;
}

} // namespace herald::desktop::shell
