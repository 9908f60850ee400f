// What the program's memory does between reads: the allocator's arenas and thresholds set at start, and the
// memory of a finished read given back to the system. Sanitizer builds bring an allocator of their own, so
// these tests only run against glibc's.

#include "runtime/allocator.hpp"
#include "runtime_support.hpp"

#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace herald::desktop::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif

#define HERALD_NEEDS_GLIBC_ALLOCATOR()                                                                                  \
    if (!kGlibcAllocator)                                                                                              \
    GTEST_SKIP() << "a sanitizer's allocator replaces glibc's here"

constexpr std::size_t kMiB = 1024 * 1024;

// The process's resident memory in bytes.
std::size_t resident_bytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0;
    unsigned long resident = 0;
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The number of arenas the allocator has made so far, from its own report.
int arena_count()
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    ::malloc_info(0, out);
    std::fclose(out);
    std::string report(text, length);
    std::free(text);
    int count = 0;
    for (std::size_t at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// A block whose every page is written. The compiler must not see through it: a block that is only written
// and freed may be left out altogether.
[[gnu::noinline]] void* touched_block(std::size_t size)
{
    void* block = std::malloc(size);
    std::memset(block, 1, size);
    asm volatile("" : : "g"(block) : "memory");
    return block;
}

TEST(Allocator, ThreadsThatAllocateAtOnceShareTwoArenas)
{
    HERALD_NEEDS_GLIBC_ALLOCATOR();
    configure_allocator();
    // Many threads at once: the pipeline, the import, the recognisers' helpers, file-settling threads.
    constexpr int kThreads = 12;
    std::latch allocated(kThreads);
    std::latch counted(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            void* block = touched_block(4096);
            allocated.count_down();
            counted.wait();
            std::free(block);
        });
    }
    allocated.wait();
    const int arenas = arena_count();
    counted.count_down();
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(arenas, 2);
}

TEST(Allocator, LargeBlocksGoBackWhenFreedAlsoAfterAnEvenLargerOne)
{
    HERALD_NEEDS_GLIBC_ALLOCATOR();
    configure_allocator();
    // A decoded 1440p screenshot is 11 MB; once glibc has given back a block that large, it would keep every
    // smaller large block in its arena instead.
    std::free(touched_block(11 * kMiB));
    const std::size_t before = resident_bytes();
    std::vector<void*> blocks;
    for (int i = 0; i < 32; ++i)
        blocks.push_back(touched_block(kMiB));
    // One more that stays: were the blocks in the arena, it would lie above them and hold them there.
    void* kept = touched_block(kMiB);
    for (void* block : blocks)
        std::free(block);
    const std::size_t after = resident_bytes();
    std::free(kept);
    EXPECT_LT(after, before + 8 * kMiB) << "resident before " << before / kMiB << " MiB, after " << after / kMiB
                                        << " MiB";
}

// A recogniser as far as the allocator sees one: a screenshot's worth of working memory in pieces, freed
// before the call returns except for a few that outlive it (a cache, a result) and lie between and above the
// freed ones, so that free() alone cannot give the freed pages back.
class PieceworkOcrEngine : public core::OcrEngine {
public:
    std::string_view name() const override { return "piecework"; }
    Result<std::vector<std::string>> recognize(const std::filesystem::path&, const core::RgbImage&) const override
    {
        constexpr std::size_t kPiece = 64 * 1024;
        constexpr std::size_t kPieces = 64 * kMiB / kPiece;
        for (std::size_t i = 0; i < kPieces; ++i) {
            void* piece = touched_block(kPiece);
            if (i % 64 == 63 || i == kPieces - 1)
                m_kept.push_back(piece);
            else
                m_freed.push_back(piece);
        }
        for (void* piece : std::exchange(m_freed, {}))
            std::free(piece);
        return std::vector<std::string> {"Congratulations! You earned the achievement \"Ace of Spades\"."};
    }

private:
    mutable std::vector<void*> m_kept;
    mutable std::vector<void*> m_freed;
};

TEST(Allocator, WhatAReadFreedGoesBackToTheSystemWhenTheReadEnds)
{
    HERALD_NEEDS_GLIBC_ALLOCATOR();
    // The smallest valid PNG: one black pixel.
    static const unsigned char kPng[]
        = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
            0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF6,
            0x17, 0x38, 0x55, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    RuntimeEnv env;
    env.options.ocr_engines->push_back(std::make_unique<PieceworkOcrEngine>());
    env.start();
    const auto shot = write_file(env.screenshots / "2024-03-15_172530_Mira Thornbloom_Achievement.png",
        std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    const std::size_t before = resident_bytes();
    auto name = read_event_name(*env.app, shot, core::EventKind::Achievement);
    const std::size_t after = resident_bytes();
    EXPECT_EQ(name, "Ace of Spades");
    EXPECT_LT(after, before + 16 * kMiB) << "resident before " << before / kMiB << " MiB, after " << after / kMiB
                                         << " MiB";
}

} // namespace
} // namespace herald::desktop::testing
