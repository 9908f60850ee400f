/*
 * Exercises the folder watcher on real temporary folders, first its parts and then the whole. The
 * extension rule, the settling wait and the folder listing are called directly, the batch handler
 * is fed hand-made events, and two fixtures run live watchers, one handing out raw debounced
 * batches and one the finished paths. Results come back over channels, which the tests empty for a
 * fixed stretch of real time. Those stretches have to outlast the debounce delay and the settling
 * pauses, so changing either timing means revisiting the windows here.
 */
#include "herald/core/watch.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace herald::core {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using ::testing::ElementsAre;
    using ::testing::IsEmpty;
    using ::testing::UnorderedElementsAre;

    // A fresh folder per test, removed afterwards.
    class TempFolder {
    public:
        TempFolder()
        {
            // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and
            // it holds the real folder name afterwards.
            std::string pattern = (fs::temp_directory_path() / "herald-watch-XXXXXX").string();
            char* made = ::mkdtemp(pattern.data());
            EXPECT_NE(made, nullptr);
            // Resolves links in the temporary directory's own path, so the paths the tests build
            // contain no link above the test folder. It throws if the folder was not made.
            m_path = fs::canonical(pattern);
        }
        ~TempFolder()
        {
            // The overload with an error code does not report a failed removal by throwing, which
            // would end the program when it left a destructor.
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
        const fs::path& path() const { return m_path; }
        fs::path operator/(const char* name) const { return m_path / name; }

    private:
        fs::path m_path;
    };

    // Replaces the content by default and appends with std::ios::app. The stream is closed on
    // return, so each call is one complete open, write and close as the watcher sees it.
    void write_file(const fs::path& path, std::string_view bytes, std::ios::openmode mode = std::ios::trunc)
    {
        std::ofstream out(path, std::ios::binary | std::ios::out | mode);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Waits out the whole window even after a path has come, so a duplicate or unexpected path
    // shows up as well as a missing one. Paths are kept in order of arrival, repeats included.
    std::vector<fs::path> drain(PathReceiver& receiver, std::chrono::milliseconds window)
    {
        std::vector<fs::path> got;
        auto until = std::chrono::steady_clock::now() + window;
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            // The wait shrinks with each turn: with a window of 1 s and a path after 300 ms, the
            // next wait is at most 700 ms.
            if (auto path = receiver.recv_for(until - now))
                got.push_back(std::move(*path));
        }
        return got;
    }

    // Settling with short pauses, for tests of the settling rule itself.
    constexpr SettleTiming kQuickSettle {30, 10ms};

    TEST(IsPng, ExtensionRule)
    {
        struct Case {
            const char* path;
            bool png;
        };
        // A dot that starts the name does not begin an extension, so ".png" fails, while "..png"
        // passes because its second dot does. A trailing "/" or "/." is looked past, but "/.."
        // names the parent and fails. The accented case has an extension of three bytes, just like
        // "png", so a check of length alone would not do.
        const Case cases[] = {
            {"a.png", true},
            {"dir/2026-01-02_123456789_Knight_LevelUp.PNG", true},
            {"x.Png", true},
            {"..png", true},
            {"a.png.tmp", false},
            {"a.jpg", false},
            {"png", false},
            {".png", false},
            {"dir/.png", false},
            {"..", false},
            {"a.pngx", false},
            {"a.pn", false},
            {"a.p\xC3\xA9", false},
            {"dir.png/", true},
            {"dir.png/.", true},
            {"dir.png/..", false},
            {"/", false},
            {"", false},
        };
        for (const auto& c : cases)
            EXPECT_EQ(is_png(c.path), c.png) << c.path;
    }

    TEST(WaitUntilStable, SendsOnlyRegularFilesWhoseSizeHolds)
    {
        TempFolder folder;
        write_file(folder / "stable.png", "png bytes");
        write_file(folder / "empty.png", "");
        fs::create_directory(folder / "folder.png");
        // Links are followed: this one counts as the regular file it points to, while the dangling
        // one below has nothing to measure.
        fs::create_symlink(folder / "stable.png", folder / "link.png");
        fs::create_symlink(folder / "missing", folder / "dangling.png");

        struct Case {
            const char* name;
            bool sent;
        };
        const Case cases[] = {
            {"stable.png", true},
            {"link.png", true},
            {"empty.png", false},
            {"folder.png", false},
            {"dangling.png", false},
            {"gone.png", false},
        };
        for (const auto& c : cases) {
            // A new channel for each case keeps a path sent late or twice from being counted for
            // the next name.
            auto [sender, receiver] = make_channel<fs::path>();
            // The wait runs on this thread and has made its decision when it returns, so try_recv
            // needs no timeout.
            wait_until_stable(folder / c.name, sender, kQuickSettle);
            auto got = receiver.try_recv();
            EXPECT_EQ(got.has_value(), c.sent) << c.name;
            if (got) {
                // The path arrives as it was given: for link.png that is the link's own name and
                // not stable.png.
                EXPECT_EQ(*got, folder / c.name);
            }
        }
    }

    TEST(WaitUntilStable, NeverSendsAFileThatKeepsGrowing)
    {
        TempFolder folder;
        auto path = folder / "growing.png";
        write_file(path, "x");
        // Read by the writer while this thread sets it, hence atomic.
        std::atomic<bool> done = false;
        std::thread writer([&] {
            while (!done) {
                write_file(path, "more", std::ios::app);
                std::this_thread::sleep_for(5ms);
            }
        });
        auto [sender, receiver] = make_channel<fs::path>();
        // The 60 ms pause is much longer than the writer's 5 ms sleep, so around ten appends fall
        // between two looks at the size. With the 10 ms of kQuickSettle, a writer held up briefly
        // by the scheduler could pass for a settled file.
        wait_until_stable(path, sender, SettleTiming {30, 60ms});
        // Has to come before the join, as the writer loops until it sees the flag.
        done = true;
        writer.join();
        EXPECT_FALSE(receiver.try_recv());
    }

    TEST(WaitUntilStable, WaitsForAFileThatAppearsAndGrowsThenSettles)
    {
        TempFolder folder;
        auto path = folder / "late.png";
        // The file is missing for about 50 ms, then empty for 50 ms, then holds 8 bytes, and
        // finally 17. Neither its absence nor a size of zero may end the wait, or nothing would be
        // on the channel below.
        std::thread writer([&] {
            std::this_thread::sleep_for(50ms);
            write_file(path, "");
            std::this_thread::sleep_for(50ms);
            write_file(path, "part one");
            std::this_thread::sleep_for(50ms);
            write_file(path, " part two", std::ios::app);
        });
        auto [sender, receiver] = make_channel<fs::path>();
        wait_until_stable(path, sender, kQuickSettle);
        // Joined before the checks, because the thread uses the local path by reference and
        // destroying a running std::thread ends the program.
        writer.join();
        EXPECT_EQ(receiver.try_recv(), path);
    }

    TEST(WaitUntilStable, GoneReceiverDropsThePath)
    {
        TempFolder folder;
        write_file(folder / "a.png", "bytes");
        auto [sender, receiver] = make_channel<fs::path>();
        {
            // Moving the receiver into this inner block destroys it at the closing brace while the
            // sender lives on. The settled file then has nobody to go to, and the call must still
            // return normally.
            auto gone = std::move(receiver);
        }
        wait_until_stable(folder / "a.png", sender, kQuickSettle);
        EXPECT_FALSE(sender.receiver_alive());
    }

    // Linux has no share modes, so a file "held without read sharing" is one this process may not open.
    // Root may open anything, hence the unprivileged child.
    TEST(WaitUntilStable, DropsAFileThatCannotBeOpenedOnceSettled)
    {
        TempFolder folder;
        // mkdtemp makes a folder that just its owner may enter. The child may run under another
        // user id, and without this it could reach neither file.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        write_file(folder / "locked.png", "bytes");
        write_file(folder / "open.png", "bytes");
        // Mode 0 forbids opening but not asking for the size, so the file can still settle and is
        // turned away at the opening step.
        ASSERT_EQ(::chmod((folder / "locked.png").c_str(), 0), 0);
        // Set explicitly so that the umask of the test run cannot make the control file unreadable
        // for the child.
        ASSERT_EQ(::chmod((folder / "open.png").c_str(), 0644), 0);

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on each of its paths. That skips destructors, so it does
        // not remove the folder the parent still uses, nor carry on with the remaining tests.
        if (child == 0) {
            // The group is changed first, since after setuid the process no longer has the right
            // to change it. A run that is not root skips both calls. Exit code 10 means the rights
            // could not be given up.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(10);
            auto [sender, receiver] = make_channel<fs::path>();
            wait_until_stable(folder / "locked.png", sender, kQuickSettle);
            if (receiver.try_recv())
                ::_exit(1);
            // The control: a readable file sent under the same conditions shows that the first
            // result came from the file's mode and not from the changed user.
            wait_until_stable(folder / "open.png", sender, kQuickSettle);
            ::_exit(receiver.try_recv() ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False if a signal ended the child, in which case there is no exit code to read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the locked file was sent; 2: the readable one was not";
    }

    TEST(HandleDebouncedEvents, KeepsEachCreatedOrChangedPngOncePerBatch)
    {
        TempFolder folder;
        // All six files exist with content, so a path missing from the result was turned away by
        // its event kind or its name and not by the settling rule.
        for (const char* name : {"a.png", "b.png", "c.png", "d.jpg", "e.png", "f.PNG"})
            write_file(folder / name, "bytes");
        auto event = [](WatchEventKind kind, std::vector<fs::path> paths) {
            WatchEvent e;
            e.kind = kind;
            e.paths = std::move(paths);
            return e;
        };
        // b.png and c.png are good files named just by kinds that do not count, and d.jpg has a
        // counting kind but the wrong name. The event with gone.txt and e.png shows that paths are
        // judged one by one: the first does not hold back the second.
        std::vector<WatchEvent> events {
            event(WatchEventKind::Create, {folder / "a.png"}),
            event(WatchEventKind::Modify,
                {folder / "a.png", folder.path() / "." / ".." / folder.path().filename() / "a.png"}),
            event(WatchEventKind::Modify, {folder.path().string() + "//a.png"}),
            event(WatchEventKind::Remove, {folder / "b.png"}),
            event(WatchEventKind::Access, {folder / "c.png"}),
            event(WatchEventKind::Any, {folder / "c.png"}),
            event(WatchEventKind::Other, {folder / "c.png"}),
            event(WatchEventKind::Modify, {folder / "d.jpg"}),
            event(WatchEventKind::Modify, {folder / "gone.txt", folder / "e.png"}),
            event(WatchEventKind::Create, {folder / "f.PNG"}),
        };
        // Turns the third event into a rename, so the repeated a.png is dropped across different
        // kinds of change too.
        events[2].modify = ModifyKind::Name;
        events[2].rename = RenameMode::Both;

        auto [sender, receiver] = make_channel<fs::path>();
        handle_debounced_events(WatchBatch {events}, sender, kQuickSettle);
        // "dir/./../dir/a.png" differs from "dir/a.png" component by component, so it is a path of its own
        // that happens to name the same file.
        // "dir//a.png" is dropped as equal to "dir/a.png".
        EXPECT_THAT(drain(receiver, 1s),
            UnorderedElementsAre(folder / "a.png", events[1].paths[1], folder / "e.png", folder / "f.PNG"));
    }

    TEST(HandleDebouncedEvents, DropsErrorBatches)
    {
        TempFolder folder;
        write_file(folder / "a.png", "bytes");
        auto [sender, receiver] = make_channel<fs::path>();
        // The error names a file that exists and would settle, so silence here comes from the
        // batch being an error.
        handle_debounced_events(
            WatchBatch {std::vector<WatchError> {{"lost", {folder / "a.png"}}}}, sender, kQuickSettle);
        EXPECT_THAT(drain(receiver, 300ms), IsEmpty());
    }

    TEST(PngFilesIn, ListsPngFilesDirectlyInside)
    {
        TempFolder folder;
        write_file(folder / "a.png", "x");
        // Empty yet listed below: the listing does not apply the size rule that keeps empty files
        // from settling.
        write_file(folder / "B.PNG", "");
        write_file(folder / "c.txt", "x");
        fs::create_directory(folder / "dir.png");
        fs::create_directory(folder / "sub");
        write_file(folder / "sub" / "d.png", "x");
        fs::create_symlink(folder / "a.png", folder / "link.png");
        fs::create_symlink(folder / "nowhere", folder / "dangling.png");
        // A link to a folder is judged by its target, so the PNG name does not get it listed.
        fs::create_symlink(folder / "sub", folder / "sublink.png");

        // Directory iteration has no fixed order, hence the unordered match.
        EXPECT_THAT(
            png_files_in(folder.path()), UnorderedElementsAre(folder / "a.png", folder / "B.PNG", folder / "link.png"));
        // A missing folder, or a file where a folder is expected, gives an empty list and no
        // exception.
        EXPECT_THAT(png_files_in(folder / "missing"), IsEmpty());
        EXPECT_THAT(png_files_in(folder / "a.png"), IsEmpty());
    }

    // The raw debounced watcher: batches as delivered, collected on a channel.
    class DebouncedWatcher : public ::testing::Test {
    protected:
        void SetUp() override
        {
            auto [sender, receiver] = make_channel<WatchBatch>();
            m_batches = std::move(receiver);
            // The callback keeps its own copy of the sender, because the local one ends with SetUp
            // while batches arrive later.
            auto watcher = start_debounced_watcher(
                m_folder.path(), WatchTiming {}, [sender = sender](const WatchBatch& batch) { sender.send(batch); });
            // A fatal failure in SetUp makes the test framework skip the test body, so no test
            // runs against an empty watcher.
            ASSERT_TRUE(watcher) << watcher.error().message;
            m_watcher = std::move(*watcher);
        }

        // Every event delivered within `window`, in delivery order, with the batches they came in.
        std::vector<std::vector<WatchEvent>> batches(std::chrono::milliseconds window)
        {
            std::vector<std::vector<WatchEvent>> got;
            auto until = std::chrono::steady_clock::now() + window;
            for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
                if (auto batch = m_batches.recv_for(until - now)) {
                    // A batch holds either events or errors; error batches are passed over and do
                    // not appear in the result.
                    if (auto* events = std::get_if<std::vector<WatchEvent>>(&*batch))
                        got.push_back(*events);
                }
            }
            return got;
        }

        // Members are destroyed in reverse order: the watcher goes first, then the channel, and
        // the folder is removed last, when nothing watches it any more. Keep the folder first.
        TempFolder m_folder;
        Receiver<WatchBatch> m_batches;
        Watcher m_watcher;
    };

    // Joins the batches in delivery order, for tests that care about the events but not about how
    // they were split.
    std::vector<WatchEvent> flatten(const std::vector<std::vector<WatchEvent>>& batches)
    {
        std::vector<WatchEvent> all;
        for (const auto& b : batches)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    TEST_F(DebouncedWatcher, CreationAbsorbsWritesWithinTheDelayAndLaterChangesComeAgain)
    {
        auto path = m_folder / "shot.png";
        // Taken before the first write, so the event's observed time cannot lie before it.
        auto started = std::chrono::steady_clock::now();
        write_file(path, "first");
        write_file(path, " second", std::ios::app);
        auto first = flatten(batches(900ms));
        std::vector<WatchEvent> first_of_path;
        for (const auto& e : first) {
            // Access events may accompany the writes; they are left out so that the count covers
            // changes alone.
            if (e.kind != WatchEventKind::Access)
                first_of_path.push_back(e);
        }
        // One creation and two writes inside the delay come out as a single Create.
        ASSERT_EQ(first_of_path.size(), 1u);
        EXPECT_EQ(first_of_path[0].kind, WatchEventKind::Create);
        EXPECT_THAT(first_of_path[0].paths, ElementsAre(path));
        EXPECT_GE(first_of_path[0].observed, started);

        // The Create has been delivered by now, so the same file starts afresh and this append is
        // reported as a change of data.
        write_file(path, " third", std::ios::app);
        auto second = flatten(batches(900ms));
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second[0].kind, WatchEventKind::Modify);
        EXPECT_EQ(second[0].modify, ModifyKind::Data);
    }

    TEST_F(DebouncedWatcher, PairsTheTwoHalvesOfARenameAndLeavesSubFoldersAlone)
    {
        fs::create_directory(m_folder / "sub");
        write_file(m_folder / "shot.tmp", "bytes");
        // Called to throw away the events of the setup. Without it the creation of shot.tmp could
        // still be waiting when the rename comes, and the count below would not be about the
        // rename alone.
        batches(800ms);

        fs::rename(m_folder / "shot.tmp", m_folder / "shot.png");
        // Adds nothing to the count below, which shows that the watch does not reach into
        // sub-folders.
        write_file(m_folder / "sub" / "inner.png", "bytes");
        auto events = flatten(batches(900ms));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, WatchEventKind::Modify);
        EXPECT_EQ(events[0].modify, ModifyKind::Name);
        EXPECT_EQ(events[0].rename, RenameMode::Both);
        // The old name comes first, the new one second.
        EXPECT_THAT(events[0].paths, ElementsAre(m_folder / "shot.tmp", m_folder / "shot.png"));
    }

    TEST_F(DebouncedWatcher, RenamesAcrossTheFolderEdgeStandAlone)
    {
        TempFolder outside;
        write_file(outside / "in.png", "bytes");
        write_file(m_folder / "out.png", "bytes");
        batches(800ms);

        // One file moves in and another moves out right after it. Each move shows the watcher one
        // half, and the two halves must not be joined into one rename just because they are
        // neighbours: the first has a new name alone, the second an old name alone.
        fs::rename(outside / "in.png", m_folder / "in.png");
        fs::rename(m_folder / "out.png", outside / "out.png");
        auto events = flatten(batches(900ms));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].rename, RenameMode::To);
        EXPECT_THAT(events[0].paths, ElementsAre(m_folder / "in.png"));
        EXPECT_EQ(events[1].rename, RenameMode::From);
        EXPECT_THAT(events[1].paths, ElementsAre(m_folder / "out.png"));
    }

    TEST(StartDebouncedWatcher, FailsOnAMissingFolder)
    {
        TempFolder folder;
        auto watcher = start_debounced_watcher(folder / "missing", WatchTiming {}, [](const WatchBatch&) {});
        ASSERT_FALSE(watcher);
        // The failure comes back as a value, with the folder's path in the message, and the
        // callback is not needed for it.
        EXPECT_EQ(watcher.error().code, ErrorCode::NotFound);
        EXPECT_NE(watcher.error().message.find("missing"), std::string::npos);
    }

    // The whole road as the pipeline sees it: files written into a real folder, paths on the channel.
    class WatchFolder : public ::testing::Test {
    protected:
        void SetUp() override
        {
            auto [sender, receiver] = make_channel<fs::path>();
            m_paths = std::move(receiver);
            // The sender is moved in, so the fixture keeps none and the watcher's side alone holds
            // the channel open.
            auto watcher = watch_folder(m_folder.path(), std::move(sender));
            ASSERT_TRUE(watcher) << watcher.error().message;
            m_watcher = std::move(*watcher);
        }

        TempFolder m_folder;
        PathReceiver m_paths;
        Watcher m_watcher;
    };

    TEST_F(WatchFolder, AScreenshotWrittenInPiecesIsSentOnce)
    {
        auto path = m_folder / "2026-03-04_101112345_Knight_LevelUp.png";
        {
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < 4; ++i) {
                // The flush makes each 4096-byte piece visible at once; otherwise the stream's
                // buffer would decide when the file grows.
                out << std::string(4096, static_cast<char>('a' + i)) << std::flush;
                std::this_thread::sleep_for(60ms);
            }
        }
        EXPECT_THAT(drain(m_paths, 2500ms), ElementsAre(path));
    }

    TEST_F(WatchFolder, AFileChangedAfterDeliveryIsSentAgain)
    {
        auto path = m_folder / "shot.png";
        write_file(path, "first");
        // Returns as soon as the path comes; a timeout gives nullopt, which is unequal to the path
        // and stops the test here.
        ASSERT_EQ(m_paths.recv_for(3s), path);
        write_file(path, " and more", std::ios::app);
        EXPECT_THAT(drain(m_paths, 2500ms), ElementsAre(path));
    }

    TEST_F(WatchFolder, RenamesIntoAPngNameAreSentAndOutOfOneAreNot)
    {
        write_file(m_folder / "into.tmp", "bytes");
        write_file(m_folder / "away.png", "bytes");
        ASSERT_EQ(m_paths.recv_for(3s), m_folder / "away.png");
        // A quiet stretch before the renames, so that a late repeat of away.png cannot be mistaken
        // for their result. It also shows that into.tmp is not sent.
        ASSERT_THAT(drain(m_paths, 700ms), IsEmpty());

        fs::rename(m_folder / "into.tmp", m_folder / "into.png");
        // Neither name qualifies: away.png no longer exists, and away.txt fails the extension
        // rule.
        fs::rename(m_folder / "away.png", m_folder / "away.txt");
        EXPECT_THAT(drain(m_paths, 2500ms), ElementsAre(m_folder / "into.png"));
    }

    TEST_F(WatchFolder, EmptyFilesSubFoldersAndTheirContentsAreNeverSent)
    {
        write_file(m_folder / "empty.png", "");
        fs::create_directory(m_folder / "x.png");
        write_file(m_folder / "x.png" / "inner.png", "bytes");
        write_file(m_folder / "notes.txt", "bytes");
        // Written last as the control: its arrival shows the watcher was running while the others
        // were passed over.
        write_file(m_folder / "real.png", "bytes");
        EXPECT_THAT(drain(m_paths, 2500ms), ElementsAre(m_folder / "real.png"));
    }

    TEST(WatchFolderLifetime, DroppingTheWatcherStopsDeliveryAndReleasesItsSender)
    {
        TempFolder folder;
        auto [sender, paths] = make_channel<fs::path>();
        // Long settling pauses leave a wide window in which the settling thread runs after the drop.
        auto watcher = watch_folder(folder.path(), std::move(sender), WatchTiming {}, SettleTiming {30, 500ms});
        ASSERT_TRUE(watcher);
        write_file(folder / "settling.png", "bytes");
        // Counting on from there, two settling pauses of 500 ms after 625 ms make about 1.6 s, so
        // a drop at 900 ms falls between delivery and sending.
        std::this_thread::sleep_for(900ms); // delivered after at most 625 ms, sent after about 1.6 s
        *watcher = Watcher();
        // Written once the watcher is gone, so it must not turn up in either receive below.
        write_file(folder / "after.png", "bytes");
        EXPECT_EQ(paths.recv_for(3s), folder / "settling.png");
        // With the handler's sender and the settling thread's gone, the channel closes.
        EXPECT_EQ(paths.recv_for(3s), std::nullopt);
        // The nullopt above could also be a timeout; closed() shows that the last sender is really
        // gone.
        EXPECT_TRUE(paths.closed());
    }

} // namespace
} // namespace herald::core
