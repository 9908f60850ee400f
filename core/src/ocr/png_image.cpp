// Decoding of screenshots into the 8-bit RGB form that the engines read.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <png.h>

#include "herald/core/ocr.hpp"

namespace herald::core {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// No chunk that a screenshot needs comes near this; the text and profile chunks that could are skipped.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
// Ancillary chunks kept in memory at most; a crafted file could otherwise pile up thousands of them.
constexpr png_uint_32 kMaxCachedChunks = 128;

// The ancillary chunks of no use to text recognition, skipped unread: a damaged profile or text chunk then
// cannot refuse a screenshot whose pixels are fine.
constexpr png_byte kSkippedChunks[] = {
    'i', 'C', 'C', 'P', '\0',
    't', 'E', 'X', 't', '\0',
    'z', 'T', 'X', 't', '\0',
    'i', 'T', 'X', 't', '\0',
    's', 'P', 'L', 'T', '\0',
    'e', 'X', 'I', 'f', '\0',
};

// Where the PNG bytes come from: a file read as libpng goes, or bytes already in memory.
struct Source {
    std::FILE* file = nullptr;
    std::span<std::uint8_t const> bytes;
    std::size_t offset = 0;
};

// libpng reports errors through a callback that must not return; it jumps back to the setjmp point in
// decode_png. The message is kept here so that the caller can log the decoder's own words.
struct DecodeState {
    char message[256] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<DecodeState*>(png_get_error_ptr(png));
    if (state) {
        std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown PNG error");
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) { }

void read_from_memory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->offset) {
        png_error(png, "unexpected end of the PNG data");
    }
    std::memcpy(out, source->bytes.data() + source->offset, length);
    source->offset += length;
}

// Kept free of objects with destructors between setjmp and the calls that may jump, so the jump skips nothing.
// `image` and `rows` are owned by the caller for that reason.
bool decode_png(Source& source, RgbImage& image, std::vector<png_bytep>& rows, DecodeState& state)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (source.file) {
        png_init_io(png, source.file);
    } else {
        png_set_read_fn(png, &source, read_from_memory);
    }
    // libpng only warns about a chunk above its size limit and then allocates it all the same, so a tiny file
    // claiming a 2 GiB text chunk cost gigabytes; its recoverable errors are errors here instead.
    png_set_benign_errors(png, 0);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, sizeof kSkippedChunks / 5);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer's mutations almost never carry a correct checksum, so with checking on it would test little but
    // the checksum test. Only the fuzzing build skips it.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    // The header alone decides the allocation below, so a small file could otherwise ask for gigabytes.
    if (width > kMaxImageSide || height > kMaxImageSide
        || static_cast<std::uint64_t>(width) * height > kMaxImagePixels) {
        std::snprintf(state.message, sizeof state.message,
            "the image is %ux%u pixels, more than any screen (at most %u a side and %llu in all)",
            static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned>(kMaxImageSide),
            static_cast<unsigned long long>(kMaxImagePixels));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (bit_depth == 16) {
        png_set_scale_16(png);
    }
    // A transparency chunk turns into an alpha channel while expanding, which is then dropped like any other.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if ((color_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_strip_alpha(png);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3) {
        std::snprintf(state.message, sizeof state.message, "unexpected row layout after conversion to RGB");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    try {
        image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
        rows.resize(height);
    } catch (std::bad_alloc const&) {
        std::snprintf(state.message, sizeof state.message, "out of memory for %ux%u pixels",
            static_cast<unsigned>(width), static_cast<unsigned>(height));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image.width = width;
    image.height = height;
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * 3;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Result<RgbImage> decode(Source& source)
{
    RgbImage image;
    std::vector<png_bytep> rows;
    DecodeState state;
    if (!decode_png(source, image, rows, state)) {
        return fail(ErrorCode::Parse, state.message[0] ? state.message : "invalid PNG data");
    }
    return image;
}

bool has_png_signature(std::span<std::uint8_t const> head)
{
    return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
}

} // namespace

Result<RgbImage> decode_image(std::filesystem::path const& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension != ".png") {
        return fail(ErrorCode::Unsupported, "the file extension names no supported image format");
    }
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return fail(ErrorCode::Io, std::strerror(errno));
    }
    std::uint8_t signature[8] = {};
    std::size_t const got = std::fread(signature, 1, sizeof signature, file.get());
    if (!has_png_signature(std::span<std::uint8_t const>(signature, got))) {
        return fail(ErrorCode::Parse, "not a PNG file");
    }
    std::rewind(file.get());
    Source source;
    source.file = file.get();
    return decode(source);
}

Result<RgbImage> decode_png_image(std::span<std::uint8_t const> bytes)
{
    if (!has_png_signature(bytes)) {
        return fail(ErrorCode::Parse, "not a PNG file");
    }
    Source source;
    source.bytes = bytes;
    return decode(source);
}

} // namespace herald::core
