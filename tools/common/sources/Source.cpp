/*
 * Carries the arithmetic behind frames: exact fractions read from text, the size and plane offsets
 * of pixel buffers, and a source that repeats one picture. Parse reports bad text by returning
 * 0/1, which Valid() rejects, rather than by throwing. Resize and Plane must agree on the chroma
 * size, so both take it from ChromaWidth and ChromaHeight.
 */
#include "tools/common/sources/Source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace corvanecli {

std::string Rational::Text() const {
    if (den == 1) return std::to_string(num);
    return std::to_string(num) + "/" + std::to_string(den);
}

Rational Rational::Parse(const std::string& text) {
    constexpr double kLargest = 1e6;
    if (text.empty()) return {};
    const size_t slash = text.find_first_of("/:");
    char* end = nullptr;
    if (slash != std::string::npos) {
        const long long num = std::strtoll(text.c_str(), &end, 10);
        // The number must end right at the separator, so "30x/1" is refused; a missing number on
        // either side reads as 0 and fails the check below.
        if (end != text.c_str() + slash) return {};
        const long long den = std::strtoll(text.c_str() + slash + 1, &end, 10);
        if (*end != '\0' || num <= 0 || den <= 0) return {};
        // Past a million neither spelling is read, so that a fraction written as a whole number
        // reads back as itself.
        if (static_cast<double>(num) / static_cast<double>(den) > kLargest) return {};
        const long long divisor = std::gcd(num, den);
        return {num / divisor, den / divisor};
    }
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value <= 0.0 || value > kLargest) return {};
    // Whole rates stay whole; others become a fraction over 1000 (29.97 -> 29970/1000 -> 2997/100).
    if (value == std::floor(value)) return {static_cast<int64_t>(value), 1};
    const long long num = std::llround(value * 1000.0);
    const long long divisor = std::gcd(num, 1000LL);
    // 29.97 gives 29970 and a divisor of 10, hence 2997/100. A value under 0.0005 rounds to 0 and
    // comes out as 0/1, which is not valid.
    return {num / divisor, 1000 / divisor};
}

void Pixels::Resize(int w, int h, PixelLayout newLayout) {
    width = w;
    height = h;
    layout = newLayout;
    const size_t pixels = static_cast<size_t>(w) * h;
    const size_t chroma = static_cast<size_t>(ChromaWidth()) * ChromaHeight();
    // A 5x3 Yuv420 picture has 3x2 chroma planes and takes 15 + 2 * 6 = 27 bytes.
    bytes.resize(Planar() ? pixels + 2 * chroma : pixels * (Deep() ? 8 : 4));
}

const uint8_t* Pixels::Plane(int index) const {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(ChromaWidth()) * ChromaHeight();
    // For that 5x3 picture the planes start at 0, 15 and 21.
    return bytes.data() + (index == 0 ? 0 : luma + (index - 1) * chroma);
}

uint8_t* Pixels::Plane(int index) { return const_cast<uint8_t*>(static_cast<const Pixels*>(this)->Plane(index)); }

PictureSource::PictureSource(Pixels placed, SourceInfo description, int64_t count)
    : picture(std::move(placed)), remaining(count) {
    info = std::move(description);
}

bool PictureSource::Read(Pixels& placed) {
    if (remaining <= 0) return false;
    --remaining;
    placed.Resize(picture.width, picture.height, picture.layout);
    // Copied rather than moved, since later calls hand out the same picture again.
    std::copy(picture.bytes.begin(), picture.bytes.end(), placed.bytes.begin());
    return true;
}

}  // namespace corvanecli
