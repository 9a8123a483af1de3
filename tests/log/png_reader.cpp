/*
 * Turns the bytes of a PNG file into RGB pixels and counts those close to a given colour.
 * decode_png gathers the header, palette and compressed data from the chunks, inflates the data in
 * one go, undoes the row filters in place and then converts each pixel to RGB. Failure is reported
 * through the image's error text, so callers should look at that before using the pixels.
 */
#include "tests/log/png_reader.h"

#include <zlib.h>

#include <cstdlib>

namespace logtest {
namespace {

const std::string SIGNATURE = "\x89PNG\r\n\x1a\n";

uint32_t big_endian32(const std::string &bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

// The exact output size must be known beforehand: a stream that inflates to fewer or more bytes
// than expected counts as a failure.
bool inflate_all(const std::string &compressed, std::vector<uint8_t> &out, size_t expected) {
    out.resize(expected);
    uLongf size = static_cast<uLongf>(expected);
    int result = uncompress(out.data(), &size, reinterpret_cast<const Bytef *>(compressed.data()),
                            static_cast<uLong>(compressed.size()));
    return result == Z_OK && size == expected;
}

// Picks whichever neighbour (a left, b above, c above left) lies closest to a + b - c, with ties
// going to a, then b. For 10, 20, 15 the estimate is 15, at distances 5, 5 and 0, so c is
// returned.
int paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the per-row filters in place; returns false on an unknown filter.
bool unfilter(std::vector<uint8_t> &data, size_t height, size_t stride, size_t bpp) {
    // Each row is one filter byte followed by stride bytes of pixels. Rows go top down and bytes
    // left to right because a, b and c must already be unfiltered values.
    for (size_t y = 0; y < height; y++) {
        uint8_t filter = data[y * (stride + 1)];
        uint8_t *row = &data[y * (stride + 1) + 1];
        const uint8_t *above = y ? &data[(y - 1) * (stride + 1) + 1] : nullptr;
        for (size_t x = 0; x < stride; x++) {
            int a = x >= bpp ? row[x - bpp] : 0;
            int b = above ? above[x] : 0;
            int c = above && x >= bpp ? above[x - bpp] : 0;
            int add = 0;
            switch (filter) {
            case 0: add = 0; break;
            case 1: add = a; break;
            case 2: add = b; break;
            case 3: add = (a + b) / 2; break;
            case 4: add = paeth(a, b, c); break;
            default: return false;
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
            row[x] = static_cast<uint8_t>(row[x] + add);
        }
    }
    return true;
}

// Integer blend that rounds down: value 100 at alpha 128 gives 45185 / 255 = 177.
uint8_t over_white(uint8_t value, uint8_t alpha) {
    return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha)) / 255);
}

}  // namespace

Rgb parse_colour(const std::string &hex) {
    // Throws if the text is too short or a channel does not start with a hex digit.
    auto channel = [&](size_t at) { return static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); };
    return {channel(1), channel(3), channel(5)};
}

Image decode_png(const std::string &bytes) {
    Image image;
    if (bytes.compare(0, SIGNATURE.size(), SIGNATURE) != 0) {
        image.error = "not a PNG file";
        return image;
    }
    int depth = 0, colour_type = 0, interlace = 0;
    std::string compressed;
    std::vector<Rgb> palette;
    // A chunk has 12 bytes around its data: length, type and checksum, 4 each.
    for (size_t at = SIGNATURE.size(); at + 12 <= bytes.size();) {
        uint32_t length = big_endian32(bytes, at);
        std::string type = bytes.substr(at + 4, 4);
        // A chunk cut off by the end of the file ends the walk; what was gathered so far is still
        // tried.
        if (at + 12 + length > bytes.size()) break;
        std::string data = bytes.substr(at + 8, length);
        if (type == "IHDR" && length >= 13) {
            image.width = static_cast<int>(big_endian32(data, 0));
            image.height = static_cast<int>(big_endian32(data, 4));
            depth = static_cast<uint8_t>(data[8]);
            colour_type = static_cast<uint8_t>(data[9]);
            interlace = static_cast<uint8_t>(data[12]);
        } else if (type == "PLTE") {
            for (size_t i = 0; i + 2 < data.size(); i += 3)
                palette.push_back({static_cast<uint8_t>(data[i]), static_cast<uint8_t>(data[i + 1]),
                                   static_cast<uint8_t>(data[i + 2])});
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of a single zlib stream, so they are joined before
            // inflating.
            compressed += data;
        }
        at += 12 + length;
    }
    // Bytes per pixel by colour type; 0 marks the types that do not exist.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // Without a header chunk the width is still 0 and is refused here. The colour type's range is
    // tested before it indexes the table.
    if (image.width <= 0 || image.height <= 0 || depth != 8 || colour_type > 6 || channels[colour_type] == 0 ||
        interlace != 0) {
        image.error = "unsupported PNG header";
        return image;
    }
    size_t bpp = static_cast<size_t>(channels[colour_type]);
    size_t width = static_cast<size_t>(image.width), height = static_cast<size_t>(image.height);
    size_t stride = width * bpp;
    std::vector<uint8_t> data;
    // The extra byte per row is its filter: 10 RGB pixels take 31 bytes.
    if (!inflate_all(compressed, data, height * (stride + 1)) || !unfilter(data, height, stride, bpp)) {
        image.error = "bad image data";
        return image;
    }
    image.pixels.reserve(width * height);
    for (size_t y = 0; y < height; y++) {
        const uint8_t *row = &data[y * (stride + 1) + 1];
        for (size_t x = 0; x < width; x++) {
            const uint8_t *p = row + x * bpp;
            Rgb pixel;
            switch (colour_type) {
            case 0: pixel = {p[0], p[0], p[0]}; break;
            case 2: pixel = {p[0], p[1], p[2]}; break;
            // An index past the palette's end gives black.
            case 3: pixel = p[0] < palette.size() ? palette[p[0]] : Rgb{}; break;
            case 4: pixel.r = pixel.g = pixel.b = over_white(p[0], p[1]); break;
            case 6: pixel = {over_white(p[0], p[3]), over_white(p[1], p[3]), over_white(p[2], p[3])}; break;
            default: break;
            }
            image.pixels.push_back(pixel);
        }
    }
    return image;
}

// The rectangle must lie inside the image, as at() does not check. The differences of the three
// channels are added: (250, 10, 10) is 25 away from (255, 0, 0) and counts.
int pixels_near(const Image &image, const Rgb &colour, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const Rgb &p = image.at(x, y);
            if (std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b) <= 45) count++;
        }
    return count;
}

}  // namespace logtest
