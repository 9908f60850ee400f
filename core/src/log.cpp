/*
 * Hands out named loggers that share one set of sinks and one UTC line layout. A logger is built
 * on the first request for its name and kept in a registry, so later requests get the same object.
 * Replacing the sinks reaches loggers already handed out as well as those created afterwards. Both
 * paths hold the registry's mutex throughout.
 */
#include "herald/core/log.hpp"

#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace herald::log {
namespace {

// Writes the level as one capitalised word ("INFO", "WARN"), which spdlog's own flags do not offer.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace: name = "TRACE"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::warn: name = "WARN"; break;
        // Critical messages land here too and print as ERROR.
        default: name = "ERROR"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

struct Registry {
    std::mutex mutex;
    // Guarded by mutex.
    std::vector<spdlog::sink_ptr> sinks {std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    // The transparent std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void apply_layout(spdlog::logger& logger)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag has to be added before set_pattern, which compiles the pattern with the flags known
    // at that moment.
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    logger.set_formatter(std::move(formatter));
}

std::shared_ptr<spdlog::logger> get(std::string_view target)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) {
        return it->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    apply_layout(*logger);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks = std::move(sinks);
    for (auto& [name, logger] : r.loggers) {
        logger->sinks() = r.sinks;
        // spdlog keeps the formatter in the sinks, not in the logger, so the new sinks need the
        // layout set again.
        apply_layout(*logger);
    }
}

} // namespace herald::log
