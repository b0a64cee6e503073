#include "tools/corvane-preview/ui/Shrink.h"

#include <algorithm>
#include <cmath>

namespace corvanecli {

namespace {
constexpr long kWeightOne = 256;
}  // namespace

void Shrink::Prepare(Axis& axis, int from, int to) {
    if (axis.from == from && axis.to == to) return;
    axis = Axis{};
    axis.from = from;
    axis.to = to;
    const double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double begin = i * scale, end = (i + 1) * scale;
        const int first = static_cast<int>(std::floor(begin));
        const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
        axis.first.push_back(first);
        axis.count.push_back(last - first + 1);
        axis.weightOffset.push_back(static_cast<int>(axis.weights.size()));
        // Each source pixel's share of the covered span: the running total rounded, so that the
        // shares add up exactly and none is below zero.
        long given = 0;
        for (int k = first; k <= last; ++k) {
            const double upTo = std::min<double>(k + 1, end) - begin;
            const long total = k == last ? kWeightOne : std::lround(upTo / scale * kWeightOne);
            axis.weights.push_back(static_cast<uint16_t>(total - given));
            given = total;
        }
    }
}

void Shrink::Run(const host::Image& from, host::Image& to) {
    Prepare(columns, from.width, to.width);
    Prepare(rows, from.height, to.height);
    const size_t fromRow = static_cast<size_t>(from.width) * 4;
    between.resize(fromRow);
    uint16_t* sums = between.data();
    for (int y = 0; y < to.height; ++y) {
        // Down: the rows of `from` that make this row, weighted; at most 255 x 256, a uint16's worth.
        const uint16_t* rowWeight = rows.weights.data() + rows.weightOffset[y];
        const uint8_t* source = from.rgba.data() + fromRow * rows.first[y];
        for (size_t i = 0; i < fromRow; ++i) sums[i] = static_cast<uint16_t>(source[i] * rowWeight[0]);
        for (int k = 1; k < rows.count[y]; ++k) {
            source += fromRow;
            const uint16_t weight = rowWeight[k];
            for (size_t i = 0; i < fromRow; ++i) sums[i] = static_cast<uint16_t>(sums[i] + source[i] * weight);
        }
        // Across: the columns that make each pixel, weighted, rounded to bytes.
        uint8_t* out = to.rgba.data() + static_cast<size_t>(y) * to.width * 4;
        for (int x = 0; x < to.width; ++x, out += 4) {
            const uint16_t* columnWeight = columns.weights.data() + columns.weightOffset[x];
            const uint16_t* pixel = sums + static_cast<size_t>(columns.first[x]) * 4;
            uint32_t sum[4] = {1u << 15, 1u << 15, 1u << 15, 1u << 15};
            for (int k = 0; k < columns.count[x]; ++k, pixel += 4) {
                for (int c = 0; c < 4; ++c) sum[c] += static_cast<uint32_t>(pixel[c]) * columnWeight[k];
            }
            for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(sum[c] >> 16);
        }
    }
}

}  // namespace corvanecli
