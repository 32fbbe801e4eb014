/*
 * Draws short texts into an RGB picture: a box is darkened first, then one square is filled for
 * each set cell of a glyph from a fixed table, with every write clipped to the picture.
 */
#include "label.h"

#include <algorithm>
#include <map>

namespace standin {

namespace {

// Rows of three cells, top first.
const std::map<char, const char *> &glyphs() {
    // Cell (gx, gy) is character gy * 3 + gx, so each string needs exactly 15 characters: '7'
    // reads 111, 001, 010, 010, 010.
    static const std::map<char, const char *> g{
        {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"}, {'3', "111001111001111"},
        {'4', "101101111001001"}, {'5', "111100111001111"}, {'6', "111100111101111"}, {'7', "111001010010010"},
        {'8', "111101111101111"}, {'9', "111101111001111"}, {'.', "000000000000010"}, {'s', "011100010001110"},
        {' ', "000000000000000"}, {'-', "000000111000000"}, {'+', "000010111010000"}, {'x', "000101010101000"},
        {'z', "000111001010111"}, {'m', "000111111101101"}, {'<', "001010100010001"}, {'^', "010101000000000"}};
    return g;
}

}  // namespace

// A character takes three cells and a blank one, and the extra cell is the left margin: 7
// characters at scale 2 give 58.
int label_width(std::string_view text, int scale) { return static_cast<int>(text.size()) * 4 * scale + scale; }
int label_height(int scale) { return 7 * scale; }

void fill_rect(Image &img, int x0, int y0, int x1, int y1, const std::uint8_t rgb[3]) {
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) std::copy_n(rgb, 3, img.at(x, y));
}

void draw_label(Image &img, int x0, int y0, std::string_view text, int scale) {
    const int w = label_width(text, scale), h = label_height(scale);
    for (int y = std::max(0, y0); y < std::min(img.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x0 + w); ++x) {
            // Darkened before the glyphs are drawn, or the white would be divided too; 240 becomes
            // 80.
            std::uint8_t *p = img.at(x, y);
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(p[k] / 3);
        }
    static constexpr std::uint8_t WHITE[3] = {255, 255, 255};
    int cx = x0 + scale;
    for (char c : text) {
        auto it = glyphs().find(c);
        if (it != glyphs().end())
            for (int gy = 0; gy < 5; ++gy)
                for (int gx = 0; gx < 3; ++gx)
                    if (it->second[gy * 3 + gx] == '1') {
                        const int x = cx + gx * scale, y = y0 + scale + gy * scale;
                        fill_rect(img, x, y, x + scale, y + scale, WHITE);
                    }
        // Advances for unknown characters too, which keeps the text in step with label_width.
        cx += 4 * scale;
    }
}

}  // namespace standin
