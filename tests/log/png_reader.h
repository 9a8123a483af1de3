// A small PNG reader for the plot tests: 8-bit images of every colour type,
// not interlaced, decoded to RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logtest {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row, from the top left
    std::string error;        // empty when the file was read

    const Rgb &at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes PNG file contents; alpha is blended over white.
Image decode_png(const std::string &bytes);

// "#rrggbb" as a colour.
Rgb parse_colour(const std::string &hex);

// The pixels of a colour, or near it (anti-aliasing), in the part of the
// image from (x0, y0) up to (x1, y1).
int pixels_near(const Image &image, const Rgb &colour, int x0, int y0, int x1, int y1);

}  // namespace logtest
