#pragma once

#include "herald/core/channel.hpp"
#include "herald/core/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace herald::core {

// The path channel that feeds the screenshot pipeline: file paths alone, unbounded, many senders, one
// receiver. The runtime creates it with `make_channel<std::filesystem::path>()`, keeps one sender, hands
// one to `watch_folder` and gives the receiver to the pipeline. The receiver sees the channel closed
// only when the runtime's sender, the watcher's (gone when the watcher is dropped) and those of all
// settling threads still running are gone.
using PathSender = Sender<std::filesystem::path>;
using PathReceiver = Receiver<std::filesystem::path>;

// What the debounced watcher reports. Only the top-level kind matters to the handler; the sub-kinds say
// what the system reported, for the log and for tests.
enum class WatchEventKind { Any, Access, Create, Modify, Remove, Other };
enum class CreateKind { Any, File, Folder, Other };
enum class ModifyKind { Any, Data, Metadata, Name, Other };
enum class RenameMode { Any, To, From, Both };

struct WatchEvent {
    WatchEventKind kind = WatchEventKind::Any;
    CreateKind create = CreateKind::Any; // meaningful when kind is Create
    ModifyKind modify = ModifyKind::Any; // meaningful when kind is Modify
    RenameMode rename = RenameMode::Any; // meaningful when modify is Name
    // One path, or for a rename whose two halves were paired the old path and then the new one.
    std::vector<std::filesystem::path> paths;
    std::chrono::steady_clock::time_point observed;
};

struct WatchError {
    std::string message;
    std::vector<std::filesystem::path> paths;
};

// One delivery of the watcher: a list of events or a list of errors, never both.
using WatchBatch = std::variant<std::vector<WatchEvent>, std::vector<WatchError>>;

// The watcher's timings; the defaults are the program's. Tests inject shorter ones.
struct WatchTiming {
    // An event is delivered at the first check at which it is at least this old.
    std::chrono::milliseconds delay {500};
    // The delivery thread checks for due events this often.
    std::chrono::milliseconds tick {125};
};

// The settling thread's timings; the defaults are the program's.
struct SettleTiming {
    int max_reads = 30;
    std::chrono::milliseconds pause {200};
};

// A running debounced watch of one folder (not recursive). Move-only. While it exists, batches are
// delivered to its handler on the watcher's own thread. Dropping it stops the watch: the thread is
// woken at once and ends, then the handler (and any sender it owns) is dropped; no batch is delivered
// after the destructor has returned. A settling thread already started keeps running on its own.
//
// The handler must not drop the watcher that calls it.
class Watcher {
public:
    Watcher();
    Watcher(Watcher&&) noexcept;
    Watcher& operator=(Watcher&&) noexcept;
    ~Watcher();

    struct Impl;

private:
    friend Result<Watcher> start_debounced_watcher(
        const std::filesystem::path&, WatchTiming, std::function<void(const WatchBatch&)>);
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The debounced watcher on inotify. Events of one path within the delay merge: while the first pending
// event of a path is its creation, or its arrival under that name through a rename, further creations
// of that path and its changes other than renames are dropped. The two halves of a rename inside the
// folder (paired by inotify's move cookie) become one event carrying the old and the new path.
// Fails (with the system's reason) when inotify cannot be set up or `folder` cannot be watched.
Result<Watcher> start_debounced_watcher(
    const std::filesystem::path& folder, WatchTiming timing, std::function<void(const WatchBatch&)> handler);

// Starts watching `folder` with `handle_debounced_events` as the handler, which takes ownership of
// `sender`. Called by the runtime on its own thread; returns the watcher or the watcher's error.
Result<Watcher> watch_folder(const std::filesystem::path& folder, PathSender sender);
Result<Watcher> watch_folder(
    const std::filesystem::path& folder, PathSender sender, WatchTiming timing, SettleTiming settle);

// The handler of each batch: drops error batches; keeps, from create and modify events, the PNG paths
// not yet kept from this batch, and starts one detached settling thread per kept path, each with its own
// copy of `sender`. Returns without waiting for them.
void handle_debounced_events(const WatchBatch& batch, const PathSender& sender, SettleTiming settle = {});

// The body of one settling thread: waits until three successive reads of the file's size agree on a
// non-zero size (at most `max_reads` reads, `pause` apart), checks that the file opens for reading, and
// sends `path`. Gives up silently otherwise; a gone receiver drops the path.
void wait_until_stable(std::filesystem::path path, PathSender sender, SettleTiming settle = {});

// True when the last component's extension is "png" in any case of the ASCII letters.
bool is_png(const std::filesystem::path& path);

// The PNG files directly inside `folder` (symbolic links followed, folders left out), in the order the
// system lists them; empty when the folder cannot be listed.
std::vector<std::filesystem::path> png_files_in(const std::filesystem::path& folder);

} // namespace herald::core
