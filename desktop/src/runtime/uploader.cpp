// The uploader thread: moves queued events to the service, with back-off while it cannot be reached.

#include "runtime.hpp"

#include <algorithm>

namespace herald::desktop {

namespace {

    // Entries carry no identifier, so character, kind and time together stand for the event. Two
    // events that agree in all three cannot be told apart here, and the search from the front then
    // picks the newer entry.
    bool recent_entry_matches(const RecentEntry& entry, const core::QueuedEvent& event)
    {
        return entry.character == event.character_name && entry.type == event.kind
            && entry.occurred_at == event.occurred_at;
    }

} // namespace

void set_recent_status(std::deque<RecentEntry>& recent, const core::QueuedEvent& event, std::string status,
    std::optional<std::string> reason)
{
    auto it = std::find_if(
        recent.begin(), recent.end(), [&](const RecentEntry& entry) { return recent_entry_matches(entry, event); });
    // The list is capped at kRecentLimit, so the entry of an event that waited long in the queue
    // may already be gone.
    if (it == recent.end())
        return;
    it->status = std::move(status);
    it->reason = std::move(reason);
}

void uploader_loop(std::shared_ptr<Herald> app, core::Receiver<core::Wake> wake)
{
    auto refresh_instant = std::chrono::steady_clock::now();
    std::uint32_t failures = 0;
    for (;;) {
        // With the default timings, one failure gives 5 s, two give 10 s, and seven give 320 s,
        // capped to 300 s.
        auto timeout = uploader_wait(failures, app->timings());
        if (app->options().on_uploader_wait)
            app->options().on_uploader_wait(timeout);
        wake.recv_for(timeout);
        if (wake.closed())
            return;

        if (!app->state.lock()->device_token)
            continue;

        auto now = std::chrono::steady_clock::now();
        // The instant is moved before the call, so a refresh that fails also waits the full
        // interval before the next try.
        if (now - refresh_instant > app->timings().account_refresh) {
            refresh_instant = now;
            refresh_account(app);
        }

        // One client serves the whole pass, so after a 401 its token is the one the service
        // refused, even if another was stored meanwhile.
        core::ApiClient client = api_context(*app);
        tl::expected<core::FlushReport, core::FlushError> result;
        {
            // This block ends before the result is handled, so the state lock below is taken
            // without the queue lock.
            auto q = app->event_queue.lock();
            if (q->events.empty())
                continue;
            result = core::flush_queue(*q, client);
            // The only nesting of the program's locks: the queue first, then the state.
            app->state.lock()->queue_len = q->events.size();
        }

        if (!result) {
            if (result.error() == core::FlushError::Unauthorized) {
                forget_device_if_current(app, client.token());
                failures = 0;
            } else {
                app->state.lock()->offline = true;
                // Stops at the maximum, because wrapping to 0 would select the idle wait.
                if (failures < UINT32_MAX)
                    ++failures;
            }
        } else {
            {
                auto st = app->state.lock();
                st->offline = false;
                for (const auto& event : result->accepted)
                    set_recent_status(st->recent, event, "sent", std::nullopt);
                for (const auto& [event, reason] : result->rejected) {
                    set_recent_status(st->recent, event, "rejected", reason);
                    // Each character name is added once, however many of its events are rejected.
                    if (reason == "not_verified"
                        && std::find(st->unverified.begin(), st->unverified.end(), event.character_name)
                            == st->unverified.end())
                        st->unverified.push_back(event.character_name);
                }
            }
            failures = 0;
        }
        emit_state_changed(*app);
    }
}

} // namespace herald::desktop
