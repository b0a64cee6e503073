/*
 * Lays equally sized tiles out on one opaque grey sheet, row by row, each with its wrapped label
 * in a band below. Text is measured before anything is drawn: the longest label fixes the height
 * of every cell and the caption pushes the grid down, and only then is the sheet allocated.
 * Drawing wraps the text again with the same widths, so measured heights and drawn lines agree.
 * Tile and text pixels go through SetPixel, which clips them to the sheet.
 */
#include "tools/common/sinks/ContactSheet.h"

#include <stb/stb_easy_font.h>

#include <algorithm>
#include <cstring>

namespace corvanecli {

namespace {

constexpr int kMargin = 16;
constexpr int kLabelHeight = 34;  // a band with one line of text
constexpr int kLineHeight = 18;   // each further line
constexpr int kTextScale = 2;      // the bitmap font is 7 pixels high; doubled it reads well
constexpr int kCheckerSize = 12;
constexpr uint8_t kSheetGrey = 34;
constexpr uint8_t kCheckerLight = 200;
constexpr uint8_t kCheckerDark = 150;
constexpr uint8_t kTextGrey = 235;

void SetPixel(host::Image& picture, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
    uint8_t* pixel = picture.Pixel(x, y);
    pixel[0] = r;
    pixel[1] = g;
    pixel[2] = b;
    pixel[3] = 255;
}

// Premultiplied "over" onto the checkerboard, flipping the tile to top-down on the way.
void DrawTile(host::Image& sheet, const host::Image& frame, int left, int top) {
    for (int y = 0; y < frame.height; ++y) {
        const int sourceRow = frame.height - 1 - y;
        for (int x = 0; x < frame.width; ++x) {
            const uint8_t* source = frame.Pixel(x, sourceRow);
            const bool light = ((x / kCheckerSize) + (y / kCheckerSize)) % 2 == 0;
            const int backdrop = light ? kCheckerLight : kCheckerDark;
            const int remaining = 255 - source[3];
            uint8_t out[3];
            for (int c = 0; c < 3; ++c) {
                // The source colour is already multiplied by its alpha, so only the backdrop is
                // scaled; adding 127 rounds the division. Colour 100 at alpha 128 over 200 gives
                // 100 + (200 * 127 + 127) / 255 = 200.
                out[c] = static_cast<uint8_t>(std::min(255, source[c] + (backdrop * remaining + 127) / 255));
            }
            SetPixel(sheet, left + x, top + y, out[0], out[1], out[2]);
        }
    }
}

int TextWidth(const std::string& text) {
    std::vector<char> characters(text.begin(), text.end());
    characters.push_back('\0');
    return stb_easy_font_width(characters.data()) * kTextScale;
}

// `text` broken at spaces into lines no wider than `width`, as few as can be. A single word wider
// than that keeps a line of its own.
std::vector<std::string> WrapText(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    // The last word sets `end` to text.size() and `start` one past it, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string longer = line.empty() ? word : line + " " + word;
        // A line is closed only when it holds something, so an overlong first word has no empty
        // line ahead of it.
        if (!line.empty() && TextWidth(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        start = end + 1;
    }
    // Empty text still gives one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// The height of a band that holds `lines` lines of text.
int BandHeight(size_t lines) { return kLabelHeight + static_cast<int>(std::max<size_t>(lines, 1) - 1) * kLineHeight; }

// Draws `text` centred in the band [left, left + width) starting at row `top`, on as many lines
// as it needs.
void DrawLabel(host::Image& sheet, const std::string& text, int left, int width, int top) {
    const int textHeight = 7 * kTextScale;
    int lineTop = top + (kLabelHeight - textHeight) / 2;
    for (const std::string& line : WrapText(text, width)) {
        std::vector<char> characters(line.begin(), line.end());
        characters.push_back('\0');
        const int originX = left + std::max(0, (width - TextWidth(line)) / 2);

        // Matches the 16-byte vertex that stb_easy_font_print writes; the colour goes unread here.
        struct Vertex {
            float x, y, z;
            uint8_t colour[4];
        };
        // 1280 bytes a character: stb_easy_font_print stops adding quads once the buffer is full,
        // so too little room would cut the text.
        std::vector<Vertex> vertices(characters.size() * 80);
        const int quads = stb_easy_font_print(0.0f, 0.0f, characters.data(), nullptr, vertices.data(),
                                              static_cast<int>(vertices.size() * sizeof(Vertex)));
        for (int q = 0; q < quads; ++q) {
            // Corners 0 and 2 lie diagonally opposite, so they give the whole rectangle.
            const Vertex* corner = &vertices[static_cast<size_t>(q) * 4];
            const int x0 = static_cast<int>(corner[0].x) * kTextScale, y0 = static_cast<int>(corner[0].y) * kTextScale;
            const int x1 = static_cast<int>(corner[2].x) * kTextScale, y1 = static_cast<int>(corner[2].y) * kTextScale;
            for (int y = std::min(y0, y1); y < std::max(y0, y1); ++y) {
                for (int x = std::min(x0, x1); x < std::max(x0, x1); ++x) {
                    // originX is never left of the band, so only the right edge needs cutting; an
                    // overlong word would otherwise run on towards the next tile.
                    if (originX + x >= left + width) continue;
                    SetPixel(sheet, originX + x, lineTop + y, kTextGrey, kTextGrey, kTextGrey);
                }
            }
        }
        lineTop += kLineHeight;
    }
}

}  // namespace

host::Image ComposeContactSheet(const std::vector<SheetTile>& tiles, int columns, const std::string& caption) {
    if (tiles.empty()) return host::Image();
    // Zero or negative becomes 1, and more columns than tiles shrink to the tile count, so no
    // column stays empty.
    columns = std::max(1, std::min(columns, static_cast<int>(tiles.size())));
    // Rounds up: 5 tiles in 3 columns take (5 + 3 - 1) / 3 = 2 rows.
    const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
    const int tileWidth = tiles.front().frame.width, tileHeight = tiles.front().frame.height;
    const int sheetWidth = kMargin + columns * (tileWidth + kMargin);
    // Every label band is as high as the longest label needs.
    size_t labelLines = 1;
    for (const SheetTile& tile : tiles) labelLines = std::max(labelLines, WrapText(tile.label, tileWidth).size());
    // With a longest label of three lines the band is 34 + 2 * 18 = 70 pixels.
    const int cellHeight = tileHeight + BandHeight(labelLines);
    const int captionWidth = sheetWidth - 2 * kMargin;
    const int captionHeight = caption.empty() ? 0 : BandHeight(WrapText(caption, captionWidth).size());

    host::Image sheet(sheetWidth, kMargin + captionHeight + rows * (cellHeight + kMargin));
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
        std::memset(&sheet.rgba[i], kSheetGrey, 3);
        sheet.rgba[i + 3] = 255;
    }
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int column = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        const int left = kMargin + column * (tileWidth + kMargin);
        const int top = kMargin + captionHeight + row * (cellHeight + kMargin);
        DrawTile(sheet, tiles[i].frame, left, top);
        DrawLabel(sheet, tiles[i].label, left, tileWidth, top + tileHeight);
    }
    // Starting half a margin down leaves 8 pixels above the caption's band and 8 between it and
    // the first tiles.
    if (!caption.empty()) DrawLabel(sheet, caption, kMargin, captionWidth, kMargin / 2);
    return sheet;
}

}  // namespace corvanecli
