// The name rule on recognised lines: the first byte picks the kind, the rest is split into lines.

#include "harness.hpp"

#include <herald/core/ocr.hpp>

#include <string>
#include <vector>

namespace herald::fuzz {

void ocr_name_lines(Bytes data)
{
    // The kind needs one byte, and subspan(1) is valid only when there is one.
    if (data.empty())
        return;
    // The remainder keeps any byte below the number of kinds.
    auto const kind = static_cast<core::EventKind>(data[0] % core::kEventKindCount);
    std::string_view const text = as_text(data.subspan(1));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // With <=, the text after the last line break counts as a line even when empty: "a\n" gives
    // "a" and "", and no text gives one empty line.
    while (start <= text.size()) {
        std::size_t const end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    auto const name = core::event_name_from_lines(kind, lines);
    if (!name)
        return;
    check(kind == core::EventKind::Achievement || kind == core::EventKind::BestiaryUnlocked
            || kind == core::EventKind::BestiaryCompleted,
        "only achievements and bestiary entries have names");
    check(!name->empty() && name->size() <= 120, "a name is 1 to 120 bytes");
    bool from_a_line = false;
    // A substring match is enough, since a name may be shorter than its line.
    for (const std::string& line : lines)
        from_a_line = from_a_line || line.find(*name) != std::string::npos;
    check(from_a_line, "a name is a part of one line");
}

} // namespace herald::fuzz
