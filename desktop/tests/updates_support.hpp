/*
 * Gives the update tests real files and signatures to work on. A TempDir comes first,
 * make_key_pair fills it and sign_file uses the pair; both run the tool through run_program and
 * turn a non-zero result into an exception. A KeyPair holds only paths, so the folder must outlive
 * its use. The log sink and the shell record what the code under test does, for the test to read
 * afterwards.
 */
#pragma once

// Helpers shared by the update tests: a private temporary folder, the `minisign` tool for signing fixtures
// with a throwaway key pair, a log capture, and a recording shell whose exit() only records.

#include "test_shell.hpp"

#include "herald/core/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace herald::desktop::testing {

// Owns one folder and deletes it with its contents at the end of its life. Copying is disabled
// because the first copy destroyed would remove the folder under the other.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the buffer must be writable and
        // m_path is taken only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "herald-updates-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a program without a shell, standard input from /dev/null, and gives its exit status.
inline int run_program(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // argv points into these strings, so the copy must live until the spawn call returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output is dropped, but standard error is left alone so the tool's complaints show
    // in the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit statuses are never negative, so -1 can only mean a failed spawn or a program that did
    // not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A throwaway minisign key pair made by the real tool.
struct KeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;

    std::string public_text() const { return read_file(public_file); }
};

// The -W option makes a key without a password, so signing needs no prompt. Pairs in the same
// folder need different names.
inline KeyPair make_key_pair(const TempDir& dir, const std::string& name)
{
    KeyPair keys {dir / (name + ".pub"), dir / (name + ".key")};
    const int rc = run_program({"minisign", "-G", "-W", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
    if (rc != 0)
        throw std::runtime_error("minisign -G failed");
    return keys;
}

// Signs a file with the real tool and gives the .minisig text. `legacy` makes an "Ed" signature, else "ED".
inline std::string sign_file(const KeyPair& keys, const std::filesystem::path& file, bool legacy = false,
    const std::string& trusted_comment = "")
{
    // The path depends only on the signed file, so signing it again replaces the earlier
    // signature.
    const auto sig = file.string() + ".minisig";
    std::vector<std::string> args {"minisign", "-S", "-s", keys.secret_file.string(), "-m", file.string(), "-x", sig};
    if (legacy)
        args.push_back("-l");
    if (!trusted_comment.empty()) {
        args.push_back("-t");
        args.push_back(trusted_comment);
    }
    if (run_program(args) != 0)
        throw std::runtime_error("minisign -S failed");
    return read_file(sig);
}

inline std::string base64_of(const std::string& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
        // neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // One byte left gives two characters and two pads, two bytes give three and one: "a" becomes
    // "YQ==" and "ab" becomes "YWI=".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

inline std::string from_base64(std::string_view text)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            continue; // padding and line ends
        // Each character adds six bits and a byte leaves once eight are waiting. For "YQ==", 24
        // and 16 make 1552 with 12 bits; shifting right by 4 gives 97, "a", and the last four bits
        // are dropped.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// The second line of a minisign file (the key or signature line).
inline std::string second_line(const std::string& text)
{
    // Without a line break, npos + 1 wraps to 0 and the whole text is returned.
    auto rest = text.substr(text.find('\n') + 1);
    return rest.substr(0, rest.find('\n'));
}

// Collects the log lines of every target.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string target;
        std::string text;
    };

    // Returns a copy made under the lock, so a test can walk it while other threads still log.
    std::vector<Line> lines()
    {
        std::lock_guard l(m_lines_mutex);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::lock_guard l(m_lines_mutex);
        // The message only views its name and payload, so both are copied to outlast the call.
        m_lines.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
            std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override { }

private:
    std::mutex m_lines_mutex;
    std::vector<Line> m_lines;
};

inline std::shared_ptr<CaptureSink> capture_log()
{
    auto sink = std::make_shared<CaptureSink>();
    herald::log::set_sinks({sink});
    return sink;
}

// The test shell, with exit() recorded instead of ending the test process.
class UpdateTestShell : public TestShell {
public:
    std::atomic<int> exits {0};
    std::atomic<int> exit_code {-1};
    void exit(int code) override
    {
        // The code is stored before the count rises, so a thread that sees the new count also
        // finds a code set.
        exit_code = code;
        ++exits;
    }
};

} // namespace herald::desktop::testing
