// Building the two OCR engines at start.

#include "runtime.hpp"

#include "herald/core/log.hpp"

namespace herald::desktop {

// Either engine may be missing without stopping the start. With an empty list, read_event_name
// returns no name and events are queued without one.
core::OcrEngineList build_ocr_engines(const std::filesystem::path& resource_dir)
{
    auto log = herald::log::get("emberlane_herald_lib::runtime");
    core::OcrEngineList engines;
    if (resource_dir.empty()) {
        log->warn("no resource dir: the program's resource folder is unknown");
    } else {
        auto neural = core::make_neural_ocr_engine(resource_dir / "models");
        if (neural)
            engines.push_back(std::move(*neural));
        else
            log->warn("{} unavailable: {}", core::kNeuralOcrEngineName, neural.error().message);
    }
    // Tried even when the resource folder is unknown, since this engine is not given it; a null
    // result is left out.
    if (auto platform = core::make_platform_ocr_engine())
        engines.push_back(std::move(platform));
    return engines;
}

} // namespace herald::desktop
