#pragma once

// Engine wrappers for reading one screenshot through several engine lists (both engines, each alone) at the
// cost of one recognition per engine. The engines are deterministic, so an answer from memory is the answer the
// engine would give again.

#include "herald/core/ocr.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace herald::ocr_fixtures {

// Reads the screenshot once and answers every later call from memory. For one screenshot, on one thread.
class RememberedEngine : public core::OcrEngine {
public:
    explicit RememberedEngine(core::OcrEngine const& engine)
        : m_engine(engine)
    {
    }
    std::string_view name() const override { return m_engine.name(); }
    Result<std::vector<std::string>> recognize(
        std::filesystem::path const& path, core::RgbImage const& image) const override
    {
        if (!m_lines) {
            m_lines = m_engine.recognize(path, image);
        }
        return *m_lines;
    }
    // The lines read, or nothing when no list asked the engine.
    std::optional<Result<std::vector<std::string>>> const& lines() const { return m_lines; }

private:
    core::OcrEngine const& m_engine;
    mutable std::optional<Result<std::vector<std::string>>> m_lines;
};

// A non-owning entry of an engine list.
class BorrowedEngine : public core::OcrEngine {
public:
    explicit BorrowedEngine(core::OcrEngine const& engine)
        : m_engine(engine)
    {
    }
    std::string_view name() const override { return m_engine.name(); }
    Result<std::vector<std::string>> recognize(
        std::filesystem::path const& path, core::RgbImage const& image) const override
    {
        return m_engine.recognize(path, image);
    }

private:
    core::OcrEngine const& m_engine;
};

} // namespace herald::ocr_fixtures
