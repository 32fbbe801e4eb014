// The bad answers the stand-in engine can give in place of a host call's
// response, shared by the tests that give one at every call of a hook.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "engine.h"

namespace blackbox {

struct FaultKind {
    const char *name;
    standin::Fault fault;
};

inline const FaultKind FAULTS[] = {
    {"failure status", standin::Fault::failure(1, "engine fault: unavailable")},
    {"not JSON", standin::Fault::body("not json")},
    {"wrong type", standin::Fault::body("\"a string\"")},
    {"length over capacity", standin::Fault::malformed(standin::Fault::Kind::LengthOverCapacity)},
    {"length over the limit", standin::Fault::malformed(standin::Fault::Kind::LengthOverLimit)},
    {"null pointer with a length", standin::Fault::malformed(standin::Fault::Kind::NullPointer)},
};

// The call at `index` of a list, as "the nth call of its method".
inline std::uint64_t nth_of_method(const std::vector<standin::CallRecord> &calls, std::size_t index) {
    return static_cast<std::uint64_t>(std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                                    [&](const auto &c) { return c.method == calls[index].method; }));
}

// Prints, once every test has run, how many hook × call × fault cases ran
// under `what`: the figure these tests are asked to report.
inline const ::testing::Environment *report_cases_at_exit(const char *what, const std::size_t &count) {
    class Report : public ::testing::Environment {
    public:
        Report(const char *what, const std::size_t &count) : what_(what), count_(count) {}
        void TearDown() override {
            if (count_) std::printf("%s fault cases run: %zu\n", what_, count_);
        }

    private:
        const char *what_;
        const std::size_t &count_;
    };
    return ::testing::AddGlobalTestEnvironment(new Report(what, count));
}

}  // namespace blackbox
