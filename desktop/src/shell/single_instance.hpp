#pragma once

// One running instance per user: the first launch listens on a unix socket in a private (0700) folder of
// $XDG_RUNTIME_DIR; a later launch connects, hands over its arguments and working directory, and exits.

#include "herald/core/result.hpp"
#include "shell/instance_claim.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace herald::desktop::shell {

class InstanceListener;

struct InstanceClaim {
    // Set when this process is the running instance; empty when another instance took the hand-over.
    std::unique_ptr<InstanceListener> listener;
};

// Becomes the instance, or hands `handover` to the running one. A socket left behind by a dead instance is
// replaced. Fails when neither works (then the program runs on without the single-instance guard).
Result<InstanceClaim> claim_instance(const std::filesystem::path& socket, const Handover& handover,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

class InstanceListener {
public:
    explicit InstanceListener(int fd, std::filesystem::path socket);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Serves later launches from the default main loop; the callback runs on the main thread. Launches by
    // another user are refused.
    void start(std::function<void(Handover)> on_second_instance);

private:
    static int on_ready(int fd, unsigned condition, void* self);

    int m_fd;
    std::filesystem::path m_socket;
    unsigned m_source = 0;
    std::function<void(Handover)> m_callback;
};

} // namespace herald::desktop::shell
