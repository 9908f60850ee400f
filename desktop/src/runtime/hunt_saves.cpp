// The uploads behind the two save commands of the hunt window, and the error keys of their failures.

#include "runtime.hpp"
#include "windows.hpp"

namespace herald::desktop {

namespace {

    // Clears the capture only when it is still the report that was sent: a report copied while the save
    // ran stays pending.
    void clear_sent_capture(RuntimeState& st, std::uint64_t serial)
    {
        if (st.pending_capture && st.pending_capture->serial == serial)
            st.pending_capture.reset();
    }

} // namespace

std::string api_error_key(const std::shared_ptr<Herald>& app, const core::ApiError& error, const SentSave& sent)
{
    switch (error.kind()) {
    case core::ApiError::Kind::Unauthorized: {
        // The report that was sent goes whatever became of its token meanwhile: when another call forgot the
        // device first, or the user paired it again since, it would otherwise stay pending on a device that
        // no longer holds the pairing it was copied under, and hold back updates. A report copied while the
        // save ran stays; so does a pairing made since, which only a 401 for its own token may undo.
        clear_sent_capture(*app->state.lock(), sent.capture_serial);
        forget_device_if_current(app, sent.token);
        return "unauthorized";
    }
    case core::ApiError::Kind::Status:
        switch (error.status_code()) {
        case 400:
            return "invalid";
        case 403:
            return "forbidden";
        case 503:
            return "priceUnavailable";
        default:
            return "offline";
        }
    case core::ApiError::Kind::Http:
        return "offline";
    }
    return "offline";
}

SaveResult upload_hunt_session(const std::shared_ptr<Herald>& app, const std::string& party_id,
    const std::optional<std::string>& hunt_name, bool preferred)
{
    auto capture = take_pending_capture(*app, core::CaptureKind::PartySession);
    if (!capture)
        return tl::unexpected(capture.error());
    core::ApiClient client = api_context(*app);
    auto answer = client.post_hunt_session(party_id, capture->text, hunt_name);
    if (!answer)
        return tl::unexpected(api_error_key(app, answer.error(), SentSave {client.token(), capture->serial}));
    {
        auto st = app->state.lock();
        clear_sent_capture(*st, capture->serial);
        st->settings.lastPartyId = party_id;
        st->settings.preferredPartyHuntName = core::preferred_hunt_name(hunt_name, preferred);
    }
    save_settings(*app);
    return *answer ? "duplicate" : "saved";
}

SaveResult upload_profit_entry(const std::shared_ptr<Herald>& app, const std::string& character,
    const std::optional<std::string>& hunt_name, std::uint32_t prey_wildcards, std::uint32_t boost_coins,
    bool preferred)
{
    auto capture = take_pending_capture(*app, core::CaptureKind::SoloSession);
    if (!capture)
        return tl::unexpected(capture.error());
    core::ApiClient client = api_context(*app);
    auto answer = client.post_profit_entry(character, capture->text, hunt_name, prey_wildcards, boost_coins);
    if (!answer)
        return tl::unexpected(api_error_key(app, answer.error(), SentSave {client.token(), capture->serial}));
    {
        auto st = app->state.lock();
        clear_sent_capture(*st, capture->serial);
        st->settings.lastCharacter = character;
        st->settings.preferredSoloHuntName = core::preferred_hunt_name(hunt_name, preferred);
    }
    save_settings(*app);
    return *answer ? "duplicate" : "saved";
}

} // namespace herald::desktop
