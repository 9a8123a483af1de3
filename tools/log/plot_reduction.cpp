#include "tools/log/plot_reduction.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sensorlog {
namespace {

// Lines that cross one bin beyond these (many gaps within a pixel column)
// are joined: the break between them could not be seen.
constexpr std::size_t LINES_PER_BIN = 4;

}  // namespace

PlotReduction::Piece::Piece(long line_number, long order, const PlotRow &row) : line(line_number) {
    rows.emplace_back(order, row);
}

void PlotReduction::Piece::take(long order, const PlotRow &row) {
    rows.emplace_back(order, row);
    keep_extremes();
}

void PlotReduction::Piece::merge(const Piece &later) {
    rows.insert(rows.end(), later.rows.begin(), later.rows.end());
    line = later.line;
    keep_extremes();
}

void PlotReduction::Piece::keep_extremes() {
    std::vector<bool> keep(rows.size(), false);
    keep.front() = keep.back() = true;
    for (std::size_t value = 0; value < 2; value++) {
        std::size_t lowest = 0, highest = 0;
        for (std::size_t i = 1; i < rows.size(); i++) {
            if (rows[i].second.values[value] < rows[lowest].second.values[value]) lowest = i;
            if (rows[i].second.values[value] > rows[highest].second.values[value]) highest = i;
        }
        keep[lowest] = keep[highest] = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); i++) {
        if (!keep[i]) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        kept++;
    }
    rows.resize(kept);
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

void PlotReduction::add(PlotRow row, bool breaks) {
    if (breaks && added_ > 0) line_++;
    Bin &bin = bins_[bin_of(row.x)];
    long order = added_++;
    if (!bin.empty() && bin.back().line == line_)
        bin.back().take(order, row);
    else
        append(bin, Piece(line_, order, row));
}

std::string PlotReduction::rows() const {
    std::string out;
    bool first = true;
    long line = 0;
    for (const Bin &bin : bins_)
        for (const Piece &piece : bin) {
            if (!first && piece.line != line) out += '\n';
            first = false;
            line = piece.line;
            for (const auto &kept : piece.rows) out += kept.second.text + '\n';
        }
    return out;
}

std::size_t PlotReduction::kept() const {
    std::size_t count = 0;
    for (const Bin &bin : bins_)
        for (const Piece &piece : bin) count += piece.rows.size();
    return count;
}

}  // namespace sensorlog
