#pragma once

// The claim half of the single-instance guard, on plain POSIX sockets so that the small launcher can run it
// before the program's large libraries are loaded: become the instance (a listening socket), or hand the
// launch over to the running one.

#include "herald/core/result.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop::shell {

// The application identifier, which names the per-user socket folder.
inline constexpr std::string_view kProgramIdentifier = "app.emberlane.herald";

struct Handover {
    std::vector<std::string> arguments;
    std::string working_directory;
};

// $XDG_RUNTIME_DIR/IDENTIFIER/instance.sock, else a folder of the user's own under the temporary folder.
std::filesystem::path instance_socket_path(std::string_view identifier);

// The bytes of a hand-over on the wire, and back. Decoding refuses anything malformed.
std::string encode_handover(const Handover& handover);
Result<Handover> decode_handover(std::string_view bytes);

struct ClaimOutcome {
    bool handed_over = false; // another instance took the launch: exit 0
    int listen_fd = -1;       // else the listening socket of this, the running instance
};

// Becomes the instance, or hands `handover` to the running one. A socket left behind by a dead instance is
// replaced. Fails when neither works (then the program runs on without the single-instance guard).
Result<ClaimOutcome> claim_instance_socket(const std::filesystem::path& socket, const Handover& handover,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The running instance's side of one connection: the launch's message, then the acknowledgement.
Result<Handover> read_handover_message(int fd, std::chrono::milliseconds limit);
bool acknowledge_handover(int fd);

} // namespace herald::desktop::shell
