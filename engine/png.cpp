/*
 * Turns an RGB picture into PNG bytes and writes them to disk. encode_png filters the rows, has
 * zlib_stream pack them, and sends header, data and end marker through chunk, which adds each
 * one's length and CRC. write_png checks the picture's size first, because encode_png reads the
 * pixels without checking.
 */
#include "png.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#if defined(STANDIN_WITH_ZLIB) && __has_include(<zlib.h>)
#include <zlib.h>
#define STANDIN_PNG_ZLIB 1
#endif

namespace standin {

namespace {

// Each entry is the CRC effect of one byte, worked out bit by bit. For n = 128, seven shifts leave
// c = 1 and the eighth gives the polynomial itself, so t[128] is 0xEDB88320.
std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

// Most significant byte first, as PNG wants its numbers: 13 becomes 0, 0, 0, 13.
void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t> &out, const char type[4], std::span<const std::uint8_t> data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written: the CRC covers type and data but not the length.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC is finished before put32 grows the vector, so the span never outlives its buffer.
    put32(out, crc32(std::span(out).subspan(start)));
}

std::vector<std::uint8_t> zlib_stream(const std::vector<std::uint8_t> &raw) {
#ifdef STANDIN_PNG_ZLIB
    // Room for the worst case; compress2 then sets size to the bytes really used, and the resize
    // drops the rest. On failure the stored blocks below take over.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) == Z_OK) {
        packed.resize(size);
        return packed;
    }
#endif
    // Header 0x78 0x01: deflate, 32 KiB window, no preset dictionary.
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t at = 0;
    // A stored block's length has 16 bits, so 70000 bytes go out as 65535 and then 4465. The test
    // comes last so that empty input still gets its one final block.
    do {
        std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        bool last = at + n == raw.size();
        // Block header: the final flag with type bits zero for "stored", then the length and its
        // complement, low byte first.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    } while (at < raw.size());
    // The checksum is over the unpacked bytes.
    put32(out, adler32(raw));
    return out;
}

}  // namespace

// Inverting on entry and exit lets a result be passed back in as crc to continue over more bytes;
// an empty span returns crc unchanged.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    static const auto table = crc_table();
    crc = ~crc;
    for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// a is the running byte sum and b the sum of those sums. The single byte 97 gives a = 98 and b =
// 98, packed as 0x00620062.
std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // 5552 bytes keep the sums below 2^32 between reductions.
        std::size_t n = std::min<std::size_t>(5552, bytes.size() - i);
        for (std::size_t k = 0; k < n; ++k) {
            a += bytes[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += n;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> encode_png(const Image &image) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, static_cast<std::uint32_t>(image.width));
    put32(ihdr, static_cast<std::uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit, RGB, deflate, adaptive filter, no interlace
    chunk(out, "IHDR", ihdr);
    std::vector<std::uint8_t> raw;
    std::size_t row = static_cast<std::size_t>(image.width) * 3;
    raw.reserve((row + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        // Filter "up" when there is a row above: smooth skies shrink a lot
        // under zlib, and it costs nothing in stored blocks.
        raw.push_back(y > 0 ? 2 : 0);
        const std::uint8_t *cur = image.rgb.data() + y * row;
        // The difference wraps modulo 256: 10 below 250 is stored as 16, and a reader gets 250 +
        // 16 = 266, which is 10 again.
        for (std::size_t i = 0; i < row; ++i)
            raw.push_back(y > 0 ? static_cast<std::uint8_t>(cur[i] - cur[i - row]) : cur[i]);
    }
    chunk(out, "IDAT", zlib_stream(raw));
    chunk(out, "IEND", {});
    return out;
}

std::expected<void, std::string> write_png(const std::string &path, const Image &image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return std::unexpected("image has no pixels");
    std::vector<std::uint8_t> bytes = encode_png(image);
    std::filesystem::path target(path), pending(path + ".pending");
    {
        std::ofstream f(pending, std::ios::binary | std::ios::trunc);
        if (!f) return std::unexpected("cannot write " + pending.string());
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late failure such as a full disk shows in the stream
        // state only after this.
        f.close();
        if (!f) {
            std::error_code ec;
            std::filesystem::remove(pending, ec);
            return std::unexpected("cannot write " + pending.string());
        }
    }
    std::error_code ec;
#ifdef _WIN32
    // The C runtime's rename there refuses an existing target.
    std::filesystem::remove(target, ec);
#endif
    std::filesystem::rename(pending, target, ec);
    if (ec) {
        std::filesystem::remove(pending, ec);
        return std::unexpected("cannot replace " + target.string());
    }
    return {};
}

}  // namespace standin
