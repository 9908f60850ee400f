#include "updates.hpp"

#include "updater/updater.hpp"

#include "herald/core/log.hpp"

#include <exception>
#include <optional>
#include <thread>

namespace herald::desktop {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("emberlane_herald_lib::updates"); }

void wait(const UpdateLoopOptions& options, std::chrono::milliseconds duration)
{
    if (options.sleep_for)
        options.sleep_for(duration);
    else
        std::this_thread::sleep_for(duration);
}

void warn_failed(const Error& error) { logger()->warn("update check failed: {}", error.message); }

// The updater is built afresh for every check, so that a configuration it cannot use is reported on every
// cycle like any other failure.
Result<std::optional<updater::Update>> check_for_update(Shell& shell, const updater::UpdateSettings& settings)
{
    auto built = updater::Updater::build(settings, shell.version());
    if (!built)
        return tl::unexpected(built.error());
    return built->check();
}

} // namespace

UpdateCycleOutcome run_update_cycle(Shell& shell, const UpdateLoopOptions& options)
{
    auto checked = check_for_update(shell, options.settings);
    if (!checked) {
        warn_failed(checked.error());
        return UpdateCycleOutcome::Failed;
    }
    if (!*checked)
        return UpdateCycleOutcome::NothingOffered;
    const updater::Update& update = **checked;
    logger()->info("updating {} to {}", update.current_version, update.version);

    auto downloaded = update.download();
    if (!downloaded) {
        warn_failed(downloaded.error());
        return UpdateCycleOutcome::Failed;
    }

    // The look at the capture and the install are not one step: a report copied after the last look does
    // not hold the install back.
    while (options.capture_pending && options.capture_pending())
        wait(options, options.timings.capture_recheck);

    Result<void> installed;
    {
        // The installer's bytes are released as soon as the install step has returned.
        const std::string bytes = std::move(*downloaded);
        installed = update.install(bytes);
    }
    if (!installed) {
        warn_failed(installed.error());
        return UpdateCycleOutcome::Failed;
    }
    shell.exit(0);
    return UpdateCycleOutcome::Installed;
}

void update_loop(Shell& shell, UpdateLoopOptions options)
{
    wait(options, options.timings.initial_delay);
    while (true) {
        // Nothing may escape a thread's entry point; an unexpected failure counts as a failed cycle.
        try {
            run_update_cycle(shell, options);
        } catch (const std::exception& e) {
            warn_failed(Error {ErrorCode::Internal, e.what()});
        } catch (...) {
            warn_failed(Error {ErrorCode::Internal, "unknown failure"});
        }
        wait(options, options.timings.between_cycles);
    }
}

} // namespace herald::desktop
