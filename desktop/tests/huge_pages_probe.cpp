// Starts as the program's launcher does and prints what the process then holds: its GLIBC_TUNABLES as the
// programs that it starts would get them, whether the restart's own variable is left, and how much of a large
// block that it fills lies in huge pages.

#include "runtime/allocator.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int, char** argv)
{
    herald::desktop::use_huge_pages(argv);
    herald::desktop::configure_allocator();
    const char* now = std::getenv("GLIBC_TUNABLES");
    constexpr std::size_t kBlock = 32 * 1024 * 1024;
    auto* block = static_cast<char*>(std::malloc(kBlock));
    std::memset(block, 1, kBlock);
    asm volatile("" : : "g"(block) : "memory");
    long huge_kb = 0;
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("AnonHugePages:", 0) == 0)
            huge_kb = std::strtol(line.c_str() + 14, nullptr, 10);
    }
    std::free(block);
    std::printf("now=%s\nmarker=%s\nhuge_kb=%ld\n", now ? now : "(none)",
        std::getenv("HERALD_USER_GLIBC_TUNABLES") ? "set" : "(none)", huge_kb);
    return 0;
}
