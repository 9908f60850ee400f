// flush_queue of 10,000 events against the loopback stand-in of the service, beside the floor of the same
// work done with bare calls: 200 POSTs of the same batch bodies with a fresh libcurl handle each, and 200
// rewrites of the same shrinking queue file with write, fsync and rename.

#include "dev_service.hpp"

#include "herald/core/api.hpp"
#include "herald/core/queue.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace herald::core;
using Clock = std::chrono::steady_clock;

// Times the library's queue upload against a hand-written equivalent and prints both with their
// ratio. Events are generated once, and the floor's request bodies and file contents are derived
// from that same list, so both sides handle the same data. Each round then saves a full queue,
// times flush_queue, and times the bare POST and rewrite pairs. The lowest time of each side is
// kept across rounds, and any failed step ends the run with exit code 1 before results are
// printed.
constexpr std::size_t kEvents = 10'000;
constexpr int kRounds = 3;

// Builds the same list on every run, since each field derives from the index alone. Event 9,999
// gets kind 9,999 % 9 = 0, second 9,999 of the first day and 999 ms; the day would advance only
// from index 86,400.
std::vector<QueuedEvent> make_events()
{
    static const char* const kNames[] = {"Aldric Stormvale", "Mira Thornbloom", "Kael Ashgrove", "Sena Vyr"};
    std::vector<QueuedEvent> events;
    events.reserve(kEvents);
    for (std::size_t i = 0; i < kEvents; ++i) {
        QueuedEvent e;
        e.character_name = kNames[i % 4];
        e.kind = static_cast<EventKind>(i % kEventKindCount);
        e.occurred_at = make_event_time({2026, 12, 1}, 0, 0, 0, 0);
        e.occurred_at.seconds = static_cast<std::int32_t>(i % 86'400);
        e.occurred_at.days += static_cast<std::int64_t>(i / 86'400);
        e.occurred_at.nanos = static_cast<std::int32_t>((i % 1000) * 1'000'000);
        if (e.kind == EventKind::Achievement || e.kind == EventKind::BestiaryUnlocked)
            e.name = "Rotworm Queen";
        e.backfill = i % 7 == 0;
        events.push_back(std::move(e));
    }
    return events;
}

// Returning the full byte count tells libcurl that the data was consumed; a smaller count would
// abort the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool bare_post(const std::string& url, const std::string& token, const std::string& body)
{
    CURL* h = curl_easy_init();
    // curl_slist_append copies the string, so the temporary may die at the end of this statement.
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the body, so `body` must outlive the perform call
    // below.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    bool ok = curl_easy_perform(h) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return ok;
}

bool bare_rewrite(const std::filesystem::path& path, const std::string& text)
{
    auto tmp = path;
    // "floor.jsonl" becomes "floor.tmp" in the same directory, which keeps the rename within one
    // file system.
    tmp.replace_extension("tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The order matters: the data is synced before the rename puts it under the final name. A
    // short write counts as failure, while the empty text after the last batch passes as 0 == 0.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0
        && ::rename(tmp.c_str(), path.c_str()) == 0;
    ::close(fd);
    return ok;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

int main()
{
    CurlGlobal curl;
    herald::devservice::DevService service;
    if (!service.start()) {
        std::fprintf(stderr, "upload_bench: the stand-in did not start\n");
        return 1;
    }
    // Every round posts the same events again; answer them all as accepted rather than as duplicates.
    service.set_detect_duplicates(false);
    auto dir = std::filesystem::temp_directory_path() / fmt::format("upload_bench.{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto events = make_events();

    // The floor's inputs are built outside the timing: the batch bodies and the file after each batch.
    std::vector<std::string> bodies;
    std::vector<std::string> files;
    // At 200 batches of 50 events, files[0] holds the 9,950 lines left after the first batch and
    // files[199] is empty.
    for (std::size_t offset = 0; offset < events.size(); offset += kUploadBatchSize) {
        std::size_t n = std::min(kUploadBatchSize, events.size() - offset);
        bodies.push_back(events_request_body(std::span(events).subspan(offset, n)));
        std::string text;
        for (std::size_t i = offset + n; i < events.size(); ++i)
            text += queued_event_line(events[i]) + "\n";
        files.push_back(std::move(text));
    }

    double best_flush = 1e9;
    double best_floor = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        EventQueue queue {dir / "queue.jsonl", events};
        // Saved before the clock starts, so the initial full write is not part of the measurement.
        if (!save_queue(queue)) {
            std::fprintf(stderr, "upload_bench: could not write the queue\n");
            return 1;
        }
        ApiClient client(service.base_url(), "0.2.1");
        client.set_token(service.token());
        auto start = Clock::now();
        auto report = flush_queue(queue, client);
        double flush = seconds_since(start);
        // A partial upload would look faster than a complete one, so its time is never used.
        if (!report || report->processed != kEvents) {
            std::fprintf(stderr, "upload_bench: flush_queue did not upload every event\n");
            return 1;
        }
        best_flush = std::min(best_flush, flush);

        auto floor_path = dir / "floor.jsonl";
        std::string url = service.base_url() + "/api/herald/events";
        start = Clock::now();
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (!bare_post(url, service.token(), bodies[i]) || !bare_rewrite(floor_path, files[i])) {
                std::fprintf(stderr, "upload_bench: the floor's bare calls failed\n");
                return 1;
            }
        }
        best_floor = std::min(best_floor, seconds_since(start));
        service.clear_requests();
    }
    std::filesystem::remove_all(dir);

    std::printf("upload_bench: flush_queue of %zu events in %zu requests (best of %d)\n", kEvents, bodies.size(),
        kRounds);
    std::printf("  flush_queue            %8.1f ms   %10.0f events/s\n", best_flush * 1e3, kEvents / best_flush);
    std::printf("  floor (bare POST+fsync)%8.1f ms   %10.0f events/s\n", best_floor * 1e3, kEvents / best_floor);
    // The two minima may come from different rounds; 0.3 s against 0.2 s prints 1.50 x.
    std::printf("  ratio to the floor     %8.2f x\n", best_flush / best_floor);
    return 0;
}
