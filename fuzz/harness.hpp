#pragma once

// What every fuzzing harness shares. A harness body takes the fuzzer's bytes, feeds them to one reader of
// outside input and checks the properties that must hold for any input; it ends the process when one does
// not, so that libFuzzer keeps the input and the replaying test fails on it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace herald::fuzz {

using Bytes = std::span<const std::uint8_t>;

inline std::string_view as_text(Bytes data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Prints `what` and aborts when `holds` is false.
void check(bool holds, const char* what);

// The harness bodies, one per reader; each lives in harnesses/<name>.cpp.
void asset_path(Bytes data);
void hunt_report(Bytes data);
void minisign(Bytes data);
void ocr_name_lines(Bytes data);
void png_decode(Bytes data);
void queue_file(Bytes data);
void queue_line(Bytes data);
void screenshot_name(Bytes data);
void semver(Bytes data);
void service_answers(Bytes data);
void settings(Bytes data);
void update_feed(Bytes data);

} // namespace herald::fuzz
