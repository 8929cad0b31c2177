// Each grid row is worked in strips of whole cells: the strip's source rows
// are added up column by column (vector code), the cells averaged from those
// column sums, one top and one bottom pattern row composed in the target's
// stored form, and copied into the grid row's target rows. A grid row reads
// only its own rows and writes them after reading the strip, so grid rows go
// to worker threads in any order, and the source may be the target itself.
// Pixels that the grid or a band covers are never filled first.
#include "line_art/fast_path_painter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "line_art/fast_path_plan.h"

namespace line_art {

FastPathPainter::FastPathPainter(const GridJob& job, const platform::ReadOnlyPixelRows& source,
                                 const platform::ReadOnlyPixelRows& target, const FastPathOptions& options)
    : plan_(std::make_unique<Plan>(job, source, target, options)) {}

FastPathPainter::~FastPathPainter() = default;

void FastPathPainter::PaintGridRows(const platform::ReadOnlyPixelRows& source,
                                    const platform::WritablePixelRows& target, std::int64_t first,
                                    std::int64_t end) noexcept {
  Plan& plan = *plan_;
  if (first >= end) return;
  std::atomic<std::int64_t> next{first};
  std::vector<std::thread> workers;
  for (std::size_t w = 1; w < plan.strips.size(); ++w) {
    try {
      workers.emplace_back(
          [&plan, &source, &target, &next, w, end] { plan.PaintThread(plan.strips[w], source, target, next, end); });
    } catch (const std::exception&) {
      break;  // fewer threads draw the same picture
    }
  }
  plan.PaintThread(plan.strips[0], source, target, next, end);
  for (std::thread& worker : workers) worker.join();
}

void FastPathPainter::Paint(const platform::WritablePixelRows& target) noexcept {
  PaintRows(0, plan_->target_height, plan_->source, target);
}

bool FastPathPainter::RowsAligned(std::int64_t first, std::int64_t end) const {
  const Plan& plan = *plan_;
  const auto on_boundary = [&](std::int64_t y) { return y % plan.s.t == 0 || y >= plan.grid_height; };
  return 0 <= first && first <= end && end <= plan.target_height && on_boundary(first) &&
         (on_boundary(end) || end == plan.target_height);
}

void FastPathPainter::PaintRows(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                                const platform::WritablePixelRows& target) noexcept {
  Plan& plan = *plan_;
  const std::int64_t t = plan.s.t;
  const std::int64_t k0 = std::min(first / t, plan.grid_rows);
  const std::int64_t k1 = std::clamp((end + t - 1) / t, k0, plan.grid_rows);
  PaintGridRows(source, target, k0, k1);
  plan.PaintOutsideTheGrid(target, first, end);
  if (plan.streaming) plan.kernels->fence();
}

std::size_t FastPathPainter::BandWorkers() const { return plan_->strips.size(); }

void FastPathPainter::PaintBand(std::int64_t first, std::int64_t end, const platform::ReadOnlyPixelRows& source,
                                const platform::WritablePixelRows& target, std::size_t worker) noexcept {
  const Plan& plan = *plan_;
  Plan::Strip& strip = plan_->strips[worker];
  const std::int64_t t = plan.s.t;
  for (std::int64_t k = first / t; k < plan.grid_rows && k * t < end; ++k)
    plan.PaintGridRow(k, strip, source, target, k + 1 < plan.grid_rows && (k + 1) * t < end ? k + 1 : -1);
  plan.WriteHeld(strip);
  plan.PaintOutsideTheGrid(target, first, end);
  if (plan.streaming) plan.kernels->fence();
}

}  // namespace line_art
