// The bad answers the stand-in engine can give in place of a host call's
// response, shared by the tests that give one at every call of a hook.
#pragma once

#include <algorithm>
#include <cstdint>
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

}  // namespace blackbox
