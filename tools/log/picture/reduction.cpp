#include "tools/log/picture/reduction.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace sensorlog::picture {
namespace {

// Lines that cross one bin beyond these (many gaps within a pixel column)
// are joined: the break between them could not be seen.
constexpr std::size_t LINES_PER_BIN = 4;

// Of rows in the order they came, the first, the last and each value's
// lowest and highest (the earliest of equals), moved in order to kept; how many.
template <std::size_t N>
std::size_t keep_extremes(std::array<PlotRow, N> &candidates, std::size_t count,
                          std::array<PlotRow, PlotReduction::ROWS_KEPT> &kept) {
    std::array<bool, N> keep{};
    keep[0] = keep[count - 1] = true;
    for (std::size_t value = 0; value < 2; value++) {
        std::size_t lowest = 0, highest = 0;
        for (std::size_t i = 1; i < count; i++) {
            if (candidates[i].values[value] < candidates[lowest].values[value]) lowest = i;
            if (candidates[i].values[value] > candidates[highest].values[value]) highest = i;
        }
        keep[lowest] = keep[highest] = true;
    }
    std::size_t kept_count = 0;
    for (std::size_t i = 0; i < count; i++)
        if (keep[i]) kept[kept_count++] = std::move(candidates[i]);
    return kept_count;
}

}  // namespace

PlotReduction::Piece::Piece(long line_number, const PlotRow &row) : line(line_number), count(1) { rows[0] = row; }

void PlotReduction::Piece::take(const PlotRow &row) {
    std::array<PlotRow, ROWS_KEPT + 1> candidates;
    std::move(rows.begin(), rows.begin() + static_cast<long>(count), candidates.begin());
    candidates[count] = row;
    count = keep_extremes(candidates, count + 1, rows);
}

void PlotReduction::Piece::merge(Piece &later) {
    std::array<PlotRow, 2 * ROWS_KEPT> candidates;
    std::move(rows.begin(), rows.begin() + static_cast<long>(count), candidates.begin());
    std::move(later.rows.begin(), later.rows.begin() + static_cast<long>(later.count),
              candidates.begin() + static_cast<long>(count));
    line = later.line;
    count = keep_extremes(candidates, count + later.count, rows);
}

PlotReduction::PlotReduction(std::size_t bins, double first_width)
    : bins_(std::max<std::size_t>(bins, 2) & ~std::size_t{1}), width_(first_width) {}

// Two bins become one, and the bins twice as wide, until x falls in one.
void PlotReduction::widen() {
    std::size_t half = bins_.size() / 2;
    for (std::size_t i = 0; i < half; i++) {
        Bin merged = std::move(bins_[2 * i]);
        for (Piece &piece : bins_[2 * i + 1]) append(merged, std::move(piece));
        bins_[i] = std::move(merged);
    }
    for (std::size_t i = half; i < bins_.size(); i++) bins_[i].clear();
    width_ *= 2;
}

// Points before the first (a clock set back) go to the first bin.
std::size_t PlotReduction::bin_of(double x) {
    if (added_ == 0) origin_ = x;
    if (x <= origin_) return 0;
    while ((x - origin_) / width_ >= static_cast<double>(bins_.size())) widen();
    return static_cast<std::size_t>(std::floor((x - origin_) / width_));
}

// A piece of the line the bin's last piece is of continues it.
void PlotReduction::append(Bin &bin, Piece piece) {
    if (!bin.empty() && bin.back().line == piece.line) {
        bin.back().merge(piece);
        return;
    }
    bin.push_back(std::move(piece));
    if (bin.size() <= LINES_PER_BIN) return;
    Piece last = std::move(bin.back());
    bin.pop_back();
    bin.back().merge(last);
}

void PlotReduction::add(const PlotRow &row, bool breaks) {
    if (breaks && added_ > 0) line_++;
    Bin &bin = bins_[bin_of(row.x)];
    added_++;
    if (!bin.empty() && bin.back().line == line_)
        bin.back().take(row);
    else
        append(bin, Piece(line_, row));
}

void PlotReduction::write_rows(std::ostream &out) const {
    bool first = true;
    long line = 0;
    for (const Bin &bin : bins_)
        for (const Piece &piece : bin) {
            if (!first && piece.line != line) out << '\n';
            first = false;
            line = piece.line;
            for (std::size_t i = 0; i < piece.count; i++) out << piece.rows[i].text << '\n';
        }
}

std::string PlotReduction::rows() const {
    std::ostringstream out;
    write_rows(out);
    return out.str();
}

std::size_t PlotReduction::kept() const {
    std::size_t count = 0;
    for (const Bin &bin : bins_)
        for (const Piece &piece : bin) count += piece.count;
    return count;
}

}  // namespace sensorlog::picture
