#include "updater/installer.hpp"

#include "shell/environment.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace herald::desktop::updater {

namespace {

constexpr const char* kInstallerName = "emberlane-herald-installer";

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

tl::unexpected<Error> errno_failure(std::string_view what, int error)
{
    return fail(ErrorCode::Io, fmt::format("{}: {}", what, std::strerror(error)));
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_failure("could not write the installer", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Runs in the forked grandchild, where only async-signal-safe calls are allowed.
[[noreturn]] void exec_installer(const char* path, char* const* argv, char* const* envp, int devnull, int report)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (devnull >= 0)
        ::dup2(devnull, STDIN_FILENO);
    // Another thread may have forked while the file was still open for writing, and its child may still hold
    // that descriptor for a moment: exec then fails with ETXTBSY, so try again briefly.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ::execve(path, argv, envp);
        if (errno != ETXTBSY)
            break;
        const timespec pause {0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    const int error = errno;
    [[maybe_unused]] auto ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

namespace {

Result<void> write_and_start(
    const std::filesystem::path& path, std::string_view bytes, const std::vector<std::string>& arguments);

} // namespace

Result<std::filesystem::path> start_installer(std::string_view bytes, const std::vector<std::string>& arguments)
{
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string folder_template = (base / "emberlane-herald-update-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) // mkdtemp creates the folder with mode 0700
        return errno_failure("could not create a folder for the installer", errno);
    const std::filesystem::path folder(folder_template);
    const std::filesystem::path path = folder / kInstallerName;
    if (auto started = write_and_start(path, bytes, arguments); !started) {
        // Nothing runs from the folder: leave no downloaded code behind.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return tl::unexpected(started.error());
    }
    return path;
}

namespace {

Result<void> write_and_start(
    const std::filesystem::path& path, std::string_view bytes, const std::vector<std::string>& arguments)
{
    {
        Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (file.get() < 0)
            return errno_failure("could not create the installer file", errno);
        if (auto written = write_all(file.get(), bytes); !written)
            return tl::unexpected(written.error());
        if (::fchmod(file.get(), 0700) != 0)
            return errno_failure("could not make the installer executable", errno);
        if (::fsync(file.get()) != 0)
            return errno_failure("could not write the installer", errno);
    }

    // Everything the children need is prepared before fork: after it, only async-signal-safe calls follow.
    const std::string path_text = path.string();
    std::vector<std::string> argv_text;
    argv_text.push_back(path_text);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The installer is the user's program, not part of this one: it gets the environment that the program
    // was started with, without what the program set for its own libraries, and passes it on to the program
    // that it starts when it is done.
    std::vector<std::string> envp_text = shell::user_environment();
    std::vector<char*> envp;
    for (auto& entry : envp_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return errno_failure("could not start the installer", errno);
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    // Double fork: the installer's parent exits at once, so the installer belongs to init and keeps running
    // after this program has ended, in a session of its own.
    const pid_t middle = ::fork();
    if (middle < 0)
        return errno_failure("could not start the installer", errno);
    if (middle == 0) {
        ::setsid();
        const pid_t installer = ::fork();
        if (installer == 0)
            exec_installer(path_text.c_str(), argv.data(), envp.data(), devnull.get(), write_end.get());
        if (installer < 0) {
            const int error = errno;
            [[maybe_unused]] auto ignored = ::write(write_end.get(), &error, sizeof error);
        }
        ::_exit(0);
    }
    write_end.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) { }

    // The pipe closes without data when exec succeeded (close-on-exec) and carries errno when it failed.
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(read_end.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof error))
        return errno_failure("could not start the installer", error);
    return {};
}

} // namespace

} // namespace herald::desktop::updater
