/*
 * Builds the sinks for standard output and a rotating file, and gives them to the shared log
 * whether or not the file opens.
 */
#include "shell/logging.hpp"

#include "herald/core/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace herald::desktop::shell {

Result<std::filesystem::path> install_logging(const std::filesystem::path& folder, std::size_t limit)
{
    std::vector<spdlog::sink_ptr> sinks {std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    const auto file = folder / kLogFileName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    try {
        // One older file is kept beside the current one when it reaches the limit.
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), limit, 1));
    } catch (const spdlog::spdlog_ex& error) {
        // The file sink is constructed before push_back can add it, so after a throw the list
        // still holds just standard output.
        herald::log::set_sinks(std::move(sinks));
        return fail(ErrorCode::Io, error.what());
    }
    herald::log::set_sinks(std::move(sinks));
    return file;
}

} // namespace herald::desktop::shell
