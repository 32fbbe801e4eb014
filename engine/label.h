// Small labels drawn into pictures: a 3 × 5 pixel font (digits, a few signs
// and the letters the pictures' keys use), each pixel `scale` pixels wide,
// white on a darkened box so that it reads over any picture.
#pragma once

#include <string_view>

#include "raster.h"

namespace standin {

// The label's box: 4·scale per character plus scale, 7·scale tall.
int label_width(std::string_view text, int scale);
int label_height(int scale);

// Draws `text` with its box's top left corner at (x0, y0); what falls
// outside the picture is left out, and characters the font lacks are blank.
void draw_label(Image &img, int x0, int y0, std::string_view text, int scale);

// Fills the rectangle [x0, x1) × [y0, y1), clipped to the picture.
void fill_rect(Image &img, int x0, int y0, int x1, int y1, const std::uint8_t rgb[3]);

}  // namespace standin
