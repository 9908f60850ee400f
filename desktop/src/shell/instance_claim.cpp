/*
 * Lets one process own a Unix socket as the running instance, while later launches pass it their
 * working directory and arguments. claim_instance_socket first tries to connect and hand over;
 * only when nobody listens does it bind the path itself and return the listening descriptor. On an
 * accepted connection the owner uses read_handover_message and then acknowledge_handover, which is
 * what the waiting launch needs to succeed. A message is a 4-byte length followed by the body from
 * encode_handover.
 */
#include "shell/instance_claim.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace herald::desktop::shell {

namespace {

// Limit for the body length that a launch announces, checked by the reader before it collects the
// rest.
constexpr std::size_t kMaxHandover = 256 * 1024;
constexpr char kAck = 'k';

// Closes its descriptor on every way out of a scope; release() hands ownership to the caller and
// leaves -1, which the destructor ignores.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Lowest byte first whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

bool get_u32(std::string_view& in, std::uint32_t& value)
{
    if (in.size() < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended
        // and set all the higher bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    in.remove_prefix(4);
    return true;
}

bool get_text(std::string_view& in, std::string& text)
{
    std::uint32_t size = 0;
    // The length is compared with what is left after its own four bytes, so a text can't reach
    // past the end of the input.
    if (!get_u32(in, size) || in.size() < size) {
        return false;
    }
    text.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

// The folder must be ours and private, or another user could stand in for the running instance.
Result<void> ensure_private_dir(const std::filesystem::path& dir)
{
    // Makes only the last folder of the path, so its parent must exist. A folder that is already
    // there is fine, but still has to pass the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(ErrorCode::Io, "cannot create " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
    // leads to a folder of this user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return fail(ErrorCode::Io, dir.string() + " is not a folder of this user");
    }
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return fail(ErrorCode::Io, "cannot make " + dir.string() + " private");
    }
    return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string text = socket.string();
    // A length equal to the array is refused too, because the copy below includes the terminating
    // null.
    if (text.size() >= sizeof(address.sun_path)) {
        return fail(ErrorCode::Invalid, "socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p {fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    // A hang-up also counts as readable; the recv that follows then reports it. A timeout gives 0
    // and so false.
    return r > 0;
}

enum class Connect { HandedOver, NoInstance, Failed };

Connect hand_over(const sockaddr_un& address, const Handover& handover, std::chrono::milliseconds timeout)
{
    Fd fd {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (fd.fd < 0) {
        return Connect::Failed;
    }
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Refused means a socket file without a listener, ENOENT no file at all. Only these two
        // let the caller take over the path; other errors must not, since an instance may still be
        // there.
        return (errno == ECONNREFUSED || errno == ENOENT) ? Connect::NoInstance : Connect::Failed;
    }
    std::string message;
    auto body = encode_handover(handover);
    put_u32(message, static_cast<std::uint32_t>(body.size()));
    message += body;
    if (!write_all(fd.fd, message)) {
        return Connect::Failed;
    }
    // The running instance acknowledges once it has queued the hand-over for its main thread.
    char ack = 0;
    if (!wait_readable(fd.fd, timeout) || ::recv(fd.fd, &ack, 1, 0) != 1 || ack != kAck) {
        return Connect::Failed;
    }
    return Connect::HandedOver;
}

} // namespace

std::filesystem::path instance_socket_path(std::string_view identifier)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base;
    // A relative or unset XDG_RUNTIME_DIR is passed over. The fallback lies in the shared
    // temporary folder, so the user id in its name keeps users apart.
    if (runtime && *runtime == '/') {
        base = std::filesystem::path(runtime) / std::string(identifier);
    } else {
        base = std::filesystem::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(::getuid()));
    }
    return base / "instance.sock";
}

// Each text follows its own length, so it may hold any byte. Folder "/a" with the one argument "x"
// takes 4 + 2 + 4 + 4 + 1 = 15 bytes.
std::string encode_handover(const Handover& handover)
{
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(handover.working_directory.size()));
    out += handover.working_directory;
    put_u32(out, static_cast<std::uint32_t>(handover.arguments.size()));
    for (const auto& argument : handover.arguments) {
        put_u32(out, static_cast<std::uint32_t>(argument.size()));
        out += argument;
    }
    return out;
}

Result<Handover> decode_handover(std::string_view bytes)
{
    Handover handover;
    std::uint32_t count = 0;
    // Each argument needs at least its 4-byte length, so a count above the number of bytes left
    // can't be true and is refused before the loop.
    if (!get_text(bytes, handover.working_directory) || !get_u32(bytes, count) || count > bytes.size()) {
        return fail(ErrorCode::Parse, "malformed hand-over");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string argument;
        if (!get_text(bytes, argument)) {
            return fail(ErrorCode::Parse, "malformed hand-over");
        }
        handover.arguments.push_back(std::move(argument));
    }
    // Bytes left over mean that the lengths don't match the content, so the whole message is
    // refused.
    if (!bytes.empty()) {
        return fail(ErrorCode::Parse, "malformed hand-over");
    }
    return handover;
}

// Gives {true, -1} when a running instance took the hand-over, or {false, descriptor} when this
// process is now the instance; the caller then owns that listening descriptor.
Result<ClaimOutcome> claim_instance_socket(
    const std::filesystem::path& socket, const Handover& handover, std::chrono::milliseconds timeout)
{
    if (auto dir = ensure_private_dir(socket.parent_path()); !dir) {
        return tl::unexpected(dir.error());
    }
    auto address = socket_address(socket);
    if (!address) {
        return tl::unexpected(address.error());
    }
    // Two launches at the same moment: the one that loses the bind finds the winner on its next connect.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (hand_over(*address, handover, timeout)) {
        case Connect::HandedOver:
            return ClaimOutcome {true, -1};
        // An instance that is there but fails to answer is an error; its socket is not taken from
        // it.
        case Connect::Failed:
            return fail(ErrorCode::Io, "the running instance did not take the hand-over");
        case Connect::NoInstance:
            break;
        }
        Fd fd {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (fd.fd < 0) {
            return fail(ErrorCode::Io, std::string("socket: ") + std::strerror(errno));
        }
        // A socket file nobody answers on is left from an instance that died.
        ::unlink(socket.c_str());
        if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
            if (errno == EADDRINUSE) {
                // Another launch bound the path first; fd closes here and the next round tries to
                // hand over to that launch.
                continue;
            }
            return fail(ErrorCode::Io, std::string("bind: ") + std::strerror(errno));
        }
        ::chmod(socket.c_str(), 0600);
        if (::listen(fd.fd, 8) != 0) {
            return fail(ErrorCode::Io, std::string("listen: ") + std::strerror(errno));
        }
        return ClaimOutcome {false, fd.release()};
    }
    return fail(ErrorCode::Io, "could not become the running instance");
}

Result<Handover> read_handover_message(int fd, std::chrono::milliseconds limit)
{
    std::string buffer;
    std::uint32_t expected = 0;
    bool have_size = false;
    char chunk[4096];
    // The total is only known once four bytes are in, and they may arrive split or together with
    // the body. A body of 15 bytes ends the loop at 19; the sum is done in size_t.
    while (!have_size || buffer.size() < std::size_t(expected) + 4) {
        if (!wait_readable(fd, limit)) {
            return fail(ErrorCode::Io, "the launch sent nothing in time");
        }
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(ErrorCode::Io, "the launch closed the connection");
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (!have_size && buffer.size() >= 4) {
            std::string_view head(buffer);
            // Can't fail here, as four bytes are present. It advances only the local view, so the
            // buffer keeps its prefix until the substr at the end.
            get_u32(head, expected);
            have_size = true;
            if (expected > kMaxHandover) {
                return fail(ErrorCode::Invalid, "hand-over too large");
            }
        }
    }
    return decode_handover(std::string_view(buffer).substr(4, expected));
}

// Sends the single byte that hand_over waits for; without it the launch reports a failure after
// its timeout.
bool acknowledge_handover(int fd) { return write_all(fd, std::string_view(&kAck, 1)); }

} // namespace herald::desktop::shell
