// A picture's points reduced to what its width can show, in bounded memory
// however many come: a fixed number of bins along the x axis, which merge
// pairwise when the points outgrow them. Each bin keeps, for each stretch
// of line that crosses it, the rows holding the first and the last point
// and the lowest and the highest of each value, so that every row drawn is
// a real sample and a spike is never lost.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace sensorlog::picture {

struct PlotRow {
    double x = 0;
    std::array<double, 2> values{};  // the two panels' values
    std::string text;                // the row as gnuplot reads it, without its line end
};

class PlotReduction {
public:
    // What a bin keeps of a line: the first, the last, each value's lowest and highest.
    static constexpr std::size_t ROWS_KEPT = 6;

    // bins: how many along the axis (about as many as its pixel columns, or more);
    // first_width: a bin's width along x until the points outgrow them.
    PlotReduction(std::size_t bins, double first_width);

    // Adds a row; breaks: it starts a new line (a new run, a gap), which a
    // blank row before it keeps apart from the line before.
    void add(const PlotRow &row, bool breaks);
    bool empty() const { return added_ == 0; }
    // The rows kept, in the order they came, one a line; a blank line
    // between lines.
    void write_rows(std::ostream &out) const;
    std::string rows() const;
    // How many rows rows() holds.
    std::size_t kept() const;

private:
    // What a stretch of line keeps of the rows it had in one bin.
    struct Piece {
        long line = 0;
        std::size_t count = 0;
        std::array<PlotRow, ROWS_KEPT> rows;  // the first count, in the order they came
        Piece(long line, const PlotRow &row);
        void take(const PlotRow &row);
        void merge(Piece &later);
    };
    using Bin = std::vector<Piece>;

    std::size_t bin_of(double x);
    void widen();
    static void append(Bin &bin, Piece piece);

    std::vector<Bin> bins_;
    double origin_ = 0;
    double width_;
    long line_ = 0;
    long added_ = 0;
};

}  // namespace sensorlog::picture
