// A minimal engine for unit tests: answers terrain heights from a function
// and any other method from a scripted table, counting what it hands out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vandrels::testing {

struct FakeHost {
    struct Answer {
        int status = 0;
        std::string body;
    };
    std::function<double(const Vec3 &)> terrain = [](const Vec3 &) { return 0.0; };
    // Methods other than the terrain answer from here (default: null).
    std::function<Answer(std::string_view method, std::string_view request)> other;
    std::function<void(vandrels::abi::Buffer &)> tamper;  // bends the response record
    std::vector<std::pair<std::string, std::string>> calls;
    int handed_out = 0, freed = 0;

    abi::HostApi api{nullptr, &invoke, &release};

    Context context() { return Context{&api, this}; }

    template <class F>
    decltype(auto) run(F &&f) {
        return enter(context(), std::forward<F>(f));
    }

    static std::int32_t invoke(void *ctx, abi::Str method, abi::Str request, abi::Buffer *response) {
        auto *self = static_cast<FakeHost *>(ctx);
        std::string m(reinterpret_cast<const char *>(method.ptr), method.len);
        std::string r(reinterpret_cast<const char *>(request.ptr), request.len);
        self->calls.emplace_back(m, r);
        Answer a;
        if (m == "Orvane.TerrainHeight" && !self->other) {
            auto v = json::parse(r);
            auto d = vector(*v);
            std::string out;
            json::append_f64(out, self->terrain(*d));
            a.body = out;
        } else if (self->other) {
            a = self->other(m, r);
        } else {
            a.body = "null";
        }
        auto *p = static_cast<std::uint8_t *>(std::malloc(a.body.size() + 1));
        std::memcpy(p, a.body.data(), a.body.size());
        *response = {p, a.body.size(), a.body.size() + 1};
        ++self->handed_out;
        if (self->tamper) self->tamper(*response);
        return a.status;
    }

    static void release(abi::Buffer b) {
        // The context is not passed to free; the single live fake is found
        // through a thread-local pointer set by the test fixture.
        ++current()->freed;
        std::free(b.ptr);
    }

    static FakeHost *&current() {
        thread_local FakeHost *p = nullptr;
        return p;
    }

    FakeHost() { current() = this; }
    ~FakeHost() { current() = nullptr; }
    FakeHost(const FakeHost &) = delete;
};

// A JSON text the test wrote, parsed; a typo in it fails the test.
inline json::JsonValue parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::JsonValue();
}

// A JSON array of n copies of one element's text: meshes and solid lists of
// a chosen size for the asset fixtures.
inline std::string repeated(std::size_t n, std::string_view element) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ',';
        s += element;
    }
    return s + "]";
}

// Sets (or, with null, clears) an environment variable for one scope and
// puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;

private:
    const char *name_;
    std::optional<std::string> saved_;
};

// A scratch folder removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    void write(const std::string &relative, const std::string &bytes) const;
};

}  // namespace vandrels::testing
