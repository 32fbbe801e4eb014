// PNG files of the stand-in engine's pictures: 8-bit RGB, no interlace.
//
// With STANDIN_WITH_ZLIB defined (and <zlib.h> found) the image data is
// deflated by zlib; otherwise it goes out in stored deflate blocks, which
// every reader accepts, with our own CRC-32 and Adler-32.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "raster.h"

namespace standin {

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);

std::vector<std::uint8_t> encode_png(const Image &image);
// Written through a "pending" sibling that then replaces the file, so a
// failed write never leaves half a picture under the name.
std::expected<void, std::string> write_png(const std::string &path, const Image &image);

}  // namespace standin
