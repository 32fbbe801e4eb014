/*
 * Collects the duration of hook calls and turns them into percentiles and a printed table. A
 * caller brackets each frame with begin_frame() and end_frame() and calls record() in between;
 * frame totals and the rolling window move only inside that bracket. rows() and table() compute
 * their figures afresh from the stored samples.
 */
#include "frame_times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace standin {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    // Nearest rank, counted from 1: five values at p = 50 give ceil(2.5) = 3, so index 2. The
    // clamp keeps p = 0 on the first value.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    const std::size_t at = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    // This reorders the values, which is why they are taken by copy.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

FrameTimes::FrameTimes(std::size_t window_frames) : window_(std::max<std::size_t>(window_frames, 1)) {}

// The reference holds only until the next new hook, since hooks_ may reallocate; index_ therefore
// stores positions.
FrameTimes::Hook &FrameTimes::hook(std::string_view name) {
    auto it = index_.find(name);
    if (it != index_.end()) return hooks_[it->second];
    index_.emplace(std::string(name), hooks_.size());
    hooks_.push_back(Hook{std::string(name), {}, {}, 0, 0});
    return hooks_.back();
}

void FrameTimes::begin_frame() {
    in_frame_ = true;
    ++frames_;
    frame_us_ = 0;
}

void FrameTimes::end_frame() {
    if (!in_frame_) return;
    in_frame_ = false;
    last_frame_us_ = frame_us_;
    // A tie keeps the earlier frame, and the zero test lets a first frame without calls count.
    if (worst_frame_ == 0 || frame_us_ > worst_frame_us_) worst_frame_us_ = frame_us_, worst_frame_ = frames_;
    // With a window of 180, the end of frame 200 drops frames up to 20 and keeps 21 to 200.
    for (Hook &h : hooks_)
        while (!h.recent.empty() && h.recent.front().first + window_ <= frames_) h.recent.pop_front();
}

void FrameTimes::record(std::string_view name, std::chrono::nanoseconds took) {
    const double us = static_cast<double>(took.count()) / 1000.0;
    Hook &h = hook(name);
    h.calls.push_back(us);
    if (!in_frame_) return;
    frame_us_ += us;
    // Each hook's frame sum is reset lazily, at its first call in a new frame.
    if (h.frame_of_this != frames_) h.frame_of_this = frames_, h.this_frame = 0;
    h.this_frame += us;
    h.recent.emplace_back(frames_, us);
}

std::vector<FrameTimes::Row> FrameTimes::rows() const {
    std::vector<Row> rows;
    for (const Hook &h : hooks_) {
        Row r;
        r.hook = h.name;
        r.calls = h.calls.size();
        r.p50 = percentile(h.calls, 50);
        r.p99 = percentile(h.calls, 99);
        r.max = h.calls.empty() ? 0 : *std::max_element(h.calls.begin(), h.calls.end());
        // A hook not called in the latest frame still holds an older sum, so it reports 0.
        r.this_frame = h.frame_of_this == frames_ ? h.this_frame : 0;
        std::vector<double> recent;
        for (const auto &[frame, us] : h.recent) recent.push_back(us);
        r.recent_p99 = percentile(std::move(recent), 99);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string FrameTimes::table() const {
    std::size_t width = 4;
    for (const Hook &h : hooks_) width = std::max(width, h.name.size());
    std::string out;
    char line[256];
    out += "hook times, µs a call:\n";
    std::snprintf(line, sizeof line, "  %-*s %8s %10s %10s %10s\n", static_cast<int>(width), "hook", "calls", "p50", "p99",
                  "max");
    out += line;
    for (const Row &r : rows()) {
        std::snprintf(line, sizeof line, "  %-*s %8llu %10.1f %10.1f %10.1f\n", static_cast<int>(width), r.hook.c_str(),
                      static_cast<unsigned long long>(r.calls), r.p50, r.p99, r.max);
        out += line;
    }
    constexpr double BUDGET_US = 1e6 / 60;
    if (worst_frame_ == 0) {
        out += "  no frame played\n";
    } else {
        std::snprintf(line, sizeof line, "  worst frame: %.2f ms in hook calls (frame %llu of %llu), %s the %.1f ms of a 60 Hz frame\n",
                      worst_frame_us_ / 1000.0, static_cast<unsigned long long>(worst_frame_),
                      static_cast<unsigned long long>(frames_), worst_frame_us_ <= BUDGET_US ? "within" : "over",
                      BUDGET_US / 1000.0);
        out += line;
    }
    return out;
}

}  // namespace standin
