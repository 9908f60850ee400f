// Folder watch control and the screenshot pipeline: settled screenshot paths become queued events.

#include "herald/core/log.hpp"
#include "runtime.hpp"
#include "runtime/allocator.hpp"

#include <thread>

namespace herald::desktop {

namespace {

    constexpr std::string_view kLogTarget = "emberlane_herald_lib::runtime";

    // The name in the form the log shows it: None, or Some("...") with quotes, backslashes and control
    // characters escaped.
    std::string debug_name(const std::optional<std::string>& name)
    {
        if (!name)
            return "None";
        std::string out = "Some(\"";
        for (char ch : *name) {
            auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10)
                        out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += "}";
                } else {
                    out += ch;
                }
            }
        }
        out += "\")";
        return out;
    }

    void screenshot_pipeline(std::shared_ptr<Herald> app, core::PathReceiver paths)
    {
        // This thread reads the screenshots' names, and a game on the same cores must never wait for a read; the
        // few events a minute that it queues can wait for a busy core as well.
        core::lower_thread_priority_for_reading();
        while (auto path = paths.recv())
            handle_screenshot(*app, *path);
    }

} // namespace

void start_watcher(const std::shared_ptr<Herald>& app)
{
    stop_watcher(*app);
    std::optional<std::filesystem::path> folder = app->state.lock()->folder;
    if (!folder) {
        emit_state_changed(*app);
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec)) {
        emit_state_changed(*app);
        return;
    }
    auto [sender, receiver] = core::make_channel<std::filesystem::path>();
    auto watcher = core::watch_folder(*folder, sender, app->timings().watch, app->timings().settle);
    if (!watcher) {
        herald::log::get(kLogTarget)->error("cannot watch {}: {}", folder->string(), watcher.error().message);
    } else {
        *app->watcher.lock() = std::move(*watcher);
        *app->watch_sender.lock() = std::move(sender);
        auto st = app->state.lock();
        st->watching = true;
        st->watch_started = app->steady_now();
    }
    std::thread(screenshot_pipeline, app, std::move(receiver)).detach();
    // After a failed start the local sender is the last one, so the new pipeline finds the channel closed.
    sender = core::PathSender();
    emit_state_changed(*app);
}

void stop_watcher(Herald& app)
{
    std::optional<core::Watcher> watcher;
    {
        auto w = app.watcher.lock();
        watcher.swap(*w);
    }
    watcher.reset();
    std::optional<core::PathSender> sender;
    {
        auto s = app.watch_sender.lock();
        sender.swap(*s);
    }
    sender.reset();
    app.state.lock()->watching = false;
}

void handle_screenshot(Herald& app, const std::filesystem::path& path)
{
    if (app.state.lock()->settings.paused)
        return;
    if (!path.has_filename())
        return;
    std::string file_name = path.filename().string();
    auto parsed = core::parse_screenshot_name(file_name, app.zone());
    if (!parsed)
        return;
    auto name = read_event_name(app, path, parsed->kind);
    herald::log::get(kLogTarget)
        ->info("{} {} {}", parsed->character, core::event_kind_wire_name(parsed->kind), debug_name(name));
    {
        auto st = app.state.lock();
        st->last_screenshot_at = parsed->occurred_at;
        st->recent.push_front(RecentEntry {parsed->character, parsed->kind, name, parsed->occurred_at, "queued", {}});
        while (st->recent.size() > kRecentLimit)
            st->recent.pop_back();
    }
    core::QueuedEvent event;
    event.character_name = parsed->character;
    event.kind = parsed->kind;
    event.occurred_at = parsed->occurred_at;
    event.name = std::move(name);
    event.backfill = false;
    std::vector<core::QueuedEvent> events;
    events.push_back(std::move(event));
    enqueue_events(app, std::move(events));
    emit_state_changed(app);
}

std::optional<std::string> read_event_name(const Herald& app, const std::filesystem::path& path, core::EventKind kind)
{
    // Only achievements and bestiary entries carry a name; the other kinds allocate nothing to give back.
    const bool named = kind == core::EventKind::Achievement || kind == core::EventKind::BestiaryUnlocked
        || kind == core::EventKind::BestiaryCompleted;
    if (!named || app.ocr_engines().empty())
        return std::nullopt;
    auto name = core::ocr_event_name(path, kind, app.ocr_engines());
    release_freed_memory();
    return name;
}

void enqueue_events(Herald& app, std::vector<core::QueuedEvent> events)
{
    {
        auto q = app.event_queue.lock();
        for (auto& e : events)
            q->events.push_back(std::move(e));
        core::sort_events(q->events);
        auto saved = core::save_queue(*q);
        if (!saved)
            herald::log::get(kLogTarget)->error("could not save the queue: {}", saved.error().message);
        // The length is published before the queue is free again (the queue lock, then the state lock, as
        // the uploader nests them): an upload that takes the queue next publishes its own, shorter length
        // after this one, never before it.
        app.state.lock()->queue_len = q->events.size();
    }
    wake_uploader(app);
}

void wake_uploader(Herald& app) { app.uploader_wake.lock()->send(core::Wake {}); }

} // namespace herald::desktop
