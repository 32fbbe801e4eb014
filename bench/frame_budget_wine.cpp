// The frame budget of the DLL: the calls and the conversion limit of
// frame_budget_bench, timed with the Windows build of the stand-in engine
// loading vandrels.dll, for a run under Wine where Google Benchmark is not
// built. Each round times every hook once against its limit in alternating
// batches; the table gives the medians over the rounds.
//
//   frame_budget_wine [rounds [package dir [hook label]]]
//
// 15 rounds of the built package by default. Another package directory (a
// copy of an older build) times that module file with the same calls: before
// and after, side by side. A label ("crab rig", say) times that call alone,
// for an instruction count under callgrind.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "frame_budget.h"

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: frame_budget_wine [rounds [package dir [hook label]]]\n");
        return 2;
    }
    const std::string package = argc > 2 ? argv[2] : VANDRELS_PACKAGE_DIR;
    auto frame = frame_budget::Frame::open(package, package,
                                           (std::filesystem::temp_directory_path() / "vandrels-frame-budget").string());
    if (!frame) {
        std::fprintf(stderr, "frame_budget_wine: %s\n", frame.error().c_str());
        return 1;
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < frame->calls.size(); ++i)
        if (argc <= 3 || frame->calls[i].label == argv[3]) chosen.push_back(i);
    const std::size_t n = frame->calls.size();
    std::vector<int> batches(n);
    std::vector<std::vector<double>> hook(n), limit(n), ratio(n);
    std::uint64_t sum = 0;
    for (int r = -1; r < rounds; ++r) {
        for (std::size_t i : chosen) {
            const frame_budget::Call &call = frame->calls[i];
            bool failed = false;
            auto run = [&] { failed = failed || !frame->call(call); };
            auto floor = [&] { sum += frame->limits[i](); };
            if (r < 0) {  // a warm-up round sizes the batches
                batches[i] = frame_budget::batch_for(frame_budget::alternate(run, floor, 1).hook_ns) / 4 + 1;
                continue;
            }
            const frame_budget::Timing t = frame_budget::alternate(run, floor, batches[i]);
            if (failed) {
                std::fprintf(stderr, "frame_budget_wine: %s failed\n", call.hook.c_str());
                return 1;
            }
            hook[i].push_back(t.hook_ns), limit[i].push_back(t.limit_ns), ratio[i].push_back(t.ratio());
        }
    }
    std::printf("%-26s %12s %12s %8s %10s %10s\n", "hook (medians of rounds)", "hook us", "limit us", "ratio",
                "in bytes", "out bytes");
    for (std::size_t i : chosen)
        std::printf("%-26s %12.1f %12.1f %8.3f %10zu %10zu\n", frame->calls[i].label.c_str(),
                    frame_budget::median(hook[i]) / 1e3, frame_budget::median(limit[i]) / 1e3,
                    frame_budget::median(ratio[i]), frame->calls[i].input_bytes, frame->calls[i].output_bytes);
    std::printf("(%d rounds; checksum %llu)\n", rounds, static_cast<unsigned long long>(sum % 1000));
    return 0;
}
