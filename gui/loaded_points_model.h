// The points a sweep has loaded, as the Sweep page's table shows them (time,
// target, reached, offset, power) and as CSV for other tools.
#pragma once

#include "sweep_engine.h"

#include <QAbstractTableModel>
#include <QItemSelection>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LoadedPointsModel : public QAbstractTableModel {
public:
    // A run that repeats until stopped keeps the newest points this many.
    static constexpr int kMaxRows = 1'000'000;
    // The rows are held in chunks of this many; a full chunk never changes
    // again, so that the rows handed to another thread share it rather than
    // copy it on the window's thread.
    static constexpr std::size_t kChunkRows = 4096;
    using Chunk = std::vector<vq5320::SweepProgress>;

    // A row of chunks where every chunk but the last holds kChunkRows and the
    // first row is offset into the first.
    template <typename Chunks>
    static const vq5320::SweepProgress& rowIn(const Chunks& chunks, std::size_t offset, std::size_t row)
    {
        const std::size_t at = row + offset;
        return (*chunks[at / kChunkRows])[at % kChunkRows];
    }

    // Rows as they were when taken, to read on any thread.
    class Rows {
    public:
        Rows() = default;
        explicit Rows(const std::vector<vq5320::SweepProgress>& rows);
        std::size_t size() const { return size_; }
        const vq5320::SweepProgress& operator[](std::size_t row) const { return rowIn(chunks_, offset_, row); }
        std::vector<vq5320::SweepProgress> toVector() const;

    private:
        friend class LoadedPointsModel;
        std::vector<std::shared_ptr<const Chunk>> chunks_;
        std::size_t offset_ = 0;
        std::size_t size_ = 0;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    void append(const std::vector<vq5320::SweepProgress>& steps);
    // Points that left the table to keep it within kMaxRows.
    std::uint64_t dropped() const { return dropped_; }

    // The rows a selection touches (every row when it is empty), for work on
    // another thread: the full chunks are shared, so taking every row costs
    // the window's thread a few thousand rows at most.
    Rows rows(const QItemSelection& selection) const;

    // Every row of a run on the channel, with a header line, in the console
    // tool's columns (point_csv.h); "." as decimal point.
    std::string csvText(std::int32_t channel) const;
    // The same of some rows, on any thread; progress, when given, is called
    // now and then with the thousandths done and returns false to give up.
    static std::string csvText(const Rows& rows, std::int32_t channel,
                               const std::function<bool(int permille)>& progress = {});
    // Rows as the table shows them, tab-separated columns under a header
    // line, for the clipboard; on any thread, progress as above.
    static QString copiedText(const Rows& rows,
                              const std::function<bool(int permille)>& progress = {});

private:
    static QString cellText(const vq5320::SweepProgress& step, int column);
    static QString columnTitle(int column);

    const vq5320::SweepProgress& row(std::size_t row) const { return rowIn(chunks_, offset_, row); }

    // As Rows keeps them; the last chunk fills up as points arrive.
    std::deque<std::shared_ptr<Chunk>> chunks_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
    std::uint64_t dropped_ = 0;
};
