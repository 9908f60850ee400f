// The import of the screenshots that already lay in the folder when the offer was accepted.

#include "runtime.hpp"

namespace herald::desktop {

namespace {
    constexpr std::size_t kBatchSize = 25;
}

void backfill_worker(std::shared_ptr<Herald> app, std::vector<BackfillFile> files)
{
    // The import reads the names of hundreds of screenshots, none of them urgent: a game on the same cores must
    // never wait for it.
    core::lower_thread_priority_for_reading();
    const std::uint64_t total = files.size();
    std::uint64_t done = 0;
    std::vector<core::QueuedEvent> batch;
    for (auto& file : files) {
        ++done;
        core::QueuedEvent event;
        event.character_name = file.parsed.character;
        event.kind = file.parsed.kind;
        event.occurred_at = file.parsed.occurred_at;
        event.name = read_event_name(*app, file.path, file.parsed.kind);
        event.backfill = true;
        batch.push_back(std::move(event));
        if (batch.size() == kBatchSize || done == total) {
            enqueue_events(*app, std::exchange(batch, {}));
            app->state.lock()->backfill_progress = std::pair {done, total};
            emit_state_changed(*app);
        }
    }
    app->state.lock()->backfill_progress.reset();
    emit_state_changed(*app);
}

} // namespace herald::desktop
