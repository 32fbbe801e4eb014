// How long the module takes: every hook call a play sends (steps, render
// hooks for pictures, closes) timed per call, and each frame's total. A play
// prints the table at its end; a live viewer reads this frame's figures and
// the recent p99 every frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class FrameTimes {
public:
    // The rolling window of recent() in frames (e.g. three seconds' worth).
    explicit FrameTimes(std::size_t window_frames = 180);

    // Calls recorded between begin_frame() and end_frame() make one frame;
    // calls outside a frame (the closes at the end) count for their hook only.
    void begin_frame();
    void end_frame();
    void record(std::string_view hook, std::chrono::nanoseconds took);

    struct Row {
        std::string hook;
        std::uint64_t calls = 0;
        double p50 = 0, p99 = 0, max = 0;  // µs per call, over the whole play
        double this_frame = 0;             // µs this hook took in the last frame (all its calls)
        double recent_p99 = 0;             // µs per call, over the last window
    };
    // One row per hook, in the order each was first called.
    std::vector<Row> rows() const;

    std::uint64_t frames() const { return frames_; }
    double last_frame_us() const { return last_frame_us_; }    // every hook call of the last frame
    double worst_frame_us() const { return worst_frame_us_; }
    std::uint64_t worst_frame() const { return worst_frame_; }  // its number, from 1; 0 before any

    // The table: hook, calls, p50, p99 and max (µs), then the worst frame's
    // total against the 16.7 ms of a 60 Hz frame.
    std::string table() const;

private:
    struct Hook {
        std::string name;
        std::vector<double> calls;                       // µs, every call
        std::deque<std::pair<std::uint64_t, double>> recent;  // (frame, µs) within the window
        double this_frame = 0;
        std::uint64_t frame_of_this = 0;
    };
    Hook &hook(std::string_view name);

    std::size_t window_;
    std::vector<Hook> hooks_;
    std::map<std::string, std::size_t, std::less<>> index_;
    bool in_frame_ = false;
    std::uint64_t frames_ = 0;
    double frame_us_ = 0, last_frame_us_ = 0, worst_frame_us_ = 0;
    std::uint64_t worst_frame_ = 0;
};

// The p-th percentile (0–100) of `values` by the nearest rank; 0 for none.
double percentile(std::vector<double> values, double p);

}  // namespace standin
