// The PNG decoder on bytes in memory: a decoded image is within the limits and laid out as promised.

#include "harness.hpp"

#include <herald/core/ocr.hpp>

namespace herald::fuzz {

void png_decode(Bytes data)
{
    auto const image = core::decode_png_image(data);
    if (!image)
        return;
    check(image->width > 0 && image->height > 0, "a decoded image has pixels");
    check(image->width <= core::kMaxImageSide && image->height <= core::kMaxImageSide, "within the side limit");
    check(std::uint64_t {image->width} * image->height <= core::kMaxImagePixels, "within the pixel limit");
    check(image->pixels.size() == std::size_t {image->width} * image->height * 3, "three bytes a pixel, no padding");
}

} // namespace herald::fuzz
