// Pairing the device with the user's account, the step after pairing, and forgetting the device.

#include "herald/core/log.hpp"
#include "herald/core/pairing.hpp"
#include "runtime.hpp"

#include <thread>

namespace herald::desktop {

namespace {

    constexpr std::string_view kLogTarget = "emberlane_herald_lib::runtime";

    void set_offline_and_emit(Herald& app)
    {
        app.state.lock()->offline = true;
        emit_state_changed(app);
    }

    void pairing_loop(std::shared_ptr<Herald> app)
    {
        auto log = herald::log::get(kLogTarget);
        // One client without a token for the whole life of the thread.
        core::ApiClient client(app->server_url(), app->version());
        client.set_timeout(app->timings().api_timeout);

        std::optional<core::PairingStart> current;
        for (;;) {
            auto start = client.pair_start();
            if (start) {
                current = std::move(*start);
                break;
            }
            log->warn("pairing start failed: {}", start.error().message());
            set_offline_and_emit(*app);
            std::this_thread::sleep_for(app->timings().pairing_retry);
        }

        auto poll_failed = [&](const core::ApiError& error) {
            log->warn("pairing poll failed: {}", error.message());
            set_offline_and_emit(*app);
        };
        auto new_code = [&] {
            auto start = client.pair_start();
            if (start)
                current = std::move(*start);
            else
                poll_failed(start.error());
        };

        for (;;) {
            {
                auto st = app->state.lock();
                st->offline = false;
                if (current)
                    st->phase = PairingPhase {PairingPhaseKind::Pairing, current};
                else
                    st->phase = PairingPhase {PairingPhaseKind::Ready, std::nullopt};
            }
            emit_state_changed(*app);
            if (!current)
                break;
            std::this_thread::sleep_for(app->timings().pairing_poll);
            auto outcome = client.pair_claim(*current);
            if (!outcome) {
                poll_failed(outcome.error());
                continue;
            }
            switch (outcome->kind) {
            case core::ClaimOutcome::Kind::Pending:
                break;
            case core::ClaimOutcome::Kind::Expired:
            case core::ClaimOutcome::Kind::Invalid:
                new_code();
                break;
            case core::ClaimOutcome::Kind::Paired:
                if (core::store_device_token(app->credential_service(), outcome->token))
                    current.reset();
                else
                    new_code();
                break;
            }
        }

        // The state takes the token as the credential store holds it, not as the claim answered it.
        auto stored = core::read_device_token(app->credential_service());
        app->state.lock()->device_token = std::move(stored);
        app->pairing_running.store(false);
        on_paired(app);
    }

} // namespace

void start_pairing(const std::shared_ptr<Herald>& app)
{
    if (app->pairing_running.exchange(true))
        return;
    std::thread(pairing_loop, app).detach();
}

void on_paired(const std::shared_ptr<Herald>& app)
{
    app->state.lock()->phase = PairingPhase {PairingPhaseKind::Ready, std::nullopt};
    refresh_account(app);
    start_watcher(app);
    wake_uploader(*app);
    emit_state_changed(*app);
}

void forget_device(const std::shared_ptr<Herald>& app)
{
    core::delete_device_token(app->credential_service());
    {
        auto st = app->state.lock();
        st->device_token.reset();
        st->account.reset();
        st->phase = PairingPhase {};
    }
    stop_watcher(*app);
    emit_state_changed(*app);
    start_pairing(app);
}

bool forget_device_if_current(const std::shared_ptr<Herald>& app, const std::optional<std::string>& used_token)
{
    // A token replaces another only through a forgetting and a pairing that the user completes, which takes
    // at least one poll of the service, so no new token arrives between this look and the forgetting.
    if (app->state.lock()->device_token != used_token)
        return false;
    forget_device(app);
    return true;
}

} // namespace herald::desktop
