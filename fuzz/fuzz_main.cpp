// The libFuzzer entry of one harness; HERALD_FUZZ_BODY names the harness body it runs.

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HERALD_FUZZ_BODY(herald::fuzz::Bytes(data, size));
    return 0;
}
