// The hand-off of copied hunt reports and the hunt window.

#include "windows.hpp"

#include "herald/core/log.hpp"

#include <cmath>
#include <limits>
#include <thread>

namespace herald::desktop {

namespace {

    // Unscaled sizes: hunt_window_spec passes them on as they are, while hunt_window_position
    // multiplies them by the monitor's scale.
    constexpr double kInnerWidth = 380;
    constexpr double kInnerHeight = 500;

    // Truncates toward zero and saturates at the limits of a signed 32-bit integer; not a number gives 0.
    std::int32_t to_i32(double value)
    {
        if (std::isnan(value))
            return 0;
        // The limits are tested before the cast because converting a double outside the target
        // range is undefined behaviour.
        if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
            return std::numeric_limits<std::int32_t>::max();
        if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(value);
    }

    // The sum is formed in 64 bits, where three values of 32-bit size cannot overflow, and then
    // clamped.
    std::int32_t saturating_add(std::int64_t a, std::int64_t b, std::int64_t c)
    {
        std::int64_t sum = a + b + c;
        if (sum > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
        if (sum < std::numeric_limits<std::int32_t>::min())
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(sum);
    }

} // namespace

WindowProps hunt_window_spec()
{
    WindowProps props;
    props.label = std::string(kHuntWindowLabel);
    props.page = "index.html?view=hunt";
    props.title = "Emberlane Herald";
    props.width = kInnerWidth;
    props.height = kInnerHeight;
    props.resizable = false;
    props.minimizable = false;
    props.maximizable = false;
    props.always_on_top = true;
    props.skip_taskbar = true;
    // Built hidden so that open_hunt_window can move it into place before it is seen.
    props.visible = false;
    props.background = "#0d0e10";
    return props;
}

std::pair<std::int32_t, std::int32_t> hunt_window_position(const MonitorInfo& monitor)
{
    // 404 and 572 are the inner size plus room for the frame and the taskbar.
    std::int32_t dx = to_i32((kInnerWidth + 24) * monitor.scale);
    std::int32_t dy = to_i32((kInnerHeight + 72) * monitor.scale);
    // On a 2560x1440 monitor at the origin with scale 1.5, dx is 606 and dy is 858, which gives
    // 1954,582. Each offset is widened before the minus sign because the smallest 32-bit value has
    // no 32-bit negation.
    return {saturating_add(monitor.x, monitor.width, -static_cast<std::int64_t>(dx)),
        saturating_add(monitor.y, monitor.height, -static_cast<std::int64_t>(dy))};
}

void accept_capture(const std::shared_ptr<Herald>& app, std::string text, core::CaptureKind kind)
{
    {
        auto st = app->state.lock();
        if (!st->device_token)
            return;
        // The new serial marks this report as a different one even when its text equals the last.
        st->pending_capture = PendingCapture {std::move(text), kind, ++st->capture_serial};
    }
    // Started after the lock is released, since announce_capture takes it again. The thread gets
    // its own copy of the shared pointer, so the Herald outlives the caller's reference.
    std::thread(announce_capture, app).detach();
}

void announce_capture(const std::shared_ptr<Herald>& app)
{
    // The lock lasts for this one statement, so refresh_account runs without it.
    bool known = app->state.lock()->account.has_value();
    if (!known)
        refresh_account(app);
    (void)app->shell().post_to_main([app] { open_hunt_window(app); });
    emit_state_changed(*app);
}

void open_hunt_window(const std::shared_ptr<Herald>& app)
{
    Shell& shell = app->shell();
    if (shell.has_window(kHuntWindowLabel)) {
        (void)shell.show_window(kHuntWindowLabel);
        (void)shell.focus_window(kHuntWindowLabel);
        return;
    }
    auto built = shell.build_window(hunt_window_spec());
    if (!built) {
        herald::log::get("emberlane_herald_lib::windows")
            ->error("could not open the hunt popup: {}", built.error().message);
        return;
    }
    auto monitor = shell.window_monitor(kHuntWindowLabel);
    // Without a known monitor the window is still shown, just not moved.
    if (monitor && *monitor) {
        auto [x, y] = hunt_window_position(**monitor);
        (void)shell.set_window_position(kHuntWindowLabel, x, y);
    }
    (void)shell.show_window(kHuntWindowLabel);
    (void)shell.focus_window(kHuntWindowLabel);
}

void close_hunt_window(Shell& shell) { (void)shell.close_window(kHuntWindowLabel); }

tl::expected<TakenCapture, std::string> take_pending_capture(Herald& app, core::CaptureKind wanted)
{
    auto st = app.state.lock();
    // A report of the other kind counts as none. The text is copied and stays pending, so a failed
    // save can be tried again.
    if (!st->pending_capture || st->pending_capture->kind != wanted)
        return tl::unexpected(std::string("noHunt"));
    return TakenCapture {st->pending_capture->text, st->pending_capture->serial};
}

} // namespace herald::desktop
