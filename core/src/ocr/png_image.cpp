// Decoding of screenshots into the 8-bit RGB form that the engines read.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <png.h>

#include "herald/core/ocr.hpp"

namespace herald::core {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

// Kept free of objects with destructors between setjmp and the calls that may jump, so the jump skips nothing.
// `pixels` and `rows` are owned by the caller for that reason.
bool decode_png(std::FILE* file, RgbImage& image, std::vector<png_bytep>& rows, DecodeState& state)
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
    png_init_io(png, file);
    // Screenshots are large; the default limit of one million rows is far above them but the user limits guard
    // against a crafted header asking for gigabytes.
    png_set_user_limits(png, 1u << 15, 1u << 15);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);

    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (bit_depth == 16) {
        png_set_scale_16(png);
    }
    if (color_type & PNG_COLOR_MASK_ALPHA) {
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
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * 3;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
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
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature
        || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        return fail(ErrorCode::Parse, "not a PNG file");
    }
    std::rewind(file.get());

    RgbImage image;
    std::vector<png_bytep> rows;
    DecodeState state;
    if (!decode_png(file.get(), image, rows, state)) {
        return fail(ErrorCode::Parse, state.message[0] ? state.message : "invalid PNG data");
    }
    return image;
}

} // namespace herald::core
