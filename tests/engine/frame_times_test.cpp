// The per-hook frame times: the percentiles of the table, the figures a live
// viewer reads every frame, and the worst frame against the 60 Hz budget.
#include <gtest/gtest.h>

#include <chrono>

#include "frame_times.h"

namespace standin {
namespace {

using std::chrono::microseconds;

TEST(FrameTimes, PercentilesByNearestRank) {
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    const struct {
        std::vector<double> values;
        double p, expected;
    } cases[] = {
        {{}, 50, 0}, {{7}, 99, 7}, {{3, 1, 2}, 50, 2}, {{1, 2, 3, 4}, 50, 2}, {hundred, 99, 99}, {hundred, 100, 100},
        {hundred, 0, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(percentile(c.values, c.p), c.expected) << c.p;
}

TEST(FrameTimes, FramesHooksAndTheRecentWindow) {
    FrameTimes t(2);  // a window of two frames
    // Frame 1: a step of 100 µs and a render hook of 5000 µs; frame 2: the
    // step twice, 10 and 30 µs; frame 3: the step 20 µs. Then a close outside
    // any frame.
    t.begin_frame();
    t.record("A.Step", microseconds(100));
    t.record("A.Render", microseconds(5000));
    t.end_frame();
    t.begin_frame();
    t.record("A.Step", microseconds(10));
    t.record("A.Step", microseconds(30));
    t.end_frame();
    EXPECT_EQ(t.last_frame_us(), 40);
    t.begin_frame();
    t.record("A.Step", microseconds(20));
    t.end_frame();
    t.record("A.Close", microseconds(900));

    EXPECT_EQ(t.frames(), 3u);
    EXPECT_EQ(t.worst_frame(), 1u);
    EXPECT_EQ(t.worst_frame_us(), 5100);
    EXPECT_EQ(t.last_frame_us(), 20) << "the close is no frame's";
    const auto rows = t.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].hook, "A.Step") << "in the order first called";
    EXPECT_EQ(rows[0].calls, 4u);
    EXPECT_EQ(rows[0].p50, 20);
    EXPECT_EQ(rows[0].max, 100);
    EXPECT_EQ(rows[0].this_frame, 20);
    EXPECT_EQ(rows[0].recent_p99, 30) << "frames 2 and 3 only";
    EXPECT_EQ(rows[1].hook, "A.Render");
    EXPECT_EQ(rows[1].this_frame, 0) << "not called in the last frame";
    EXPECT_EQ(rows[1].recent_p99, 0) << "out of the window";
    EXPECT_EQ(rows[2].calls, 1u);

    const std::string table = t.table();
    EXPECT_NE(table.find("  A.Render        1     5000.0     5000.0     5000.0\n"), std::string::npos) << table;
    EXPECT_NE(table.find("worst frame: 5.10 ms in hook calls (frame 1 of 3), within the 16.7 ms"), std::string::npos)
        << table;
    t.begin_frame();
    t.record("A.Step", microseconds(17000));
    t.end_frame();
    EXPECT_NE(t.table().find("17.00 ms in hook calls (frame 4 of 4), over the 16.7 ms"), std::string::npos);
}

}  // namespace
}  // namespace standin
