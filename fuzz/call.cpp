// The hook call: hook name and input document from the fuzzer, over the
// package with the authored assets, with an engine whose every answer
// (status, body, claimed length) also comes from the fuzzer. Checks at the
// boundary: the status is 0 or 1; the result buffer is well formed, JSON on
// success and UTF-8 on failure; every engine buffer the module accepted is
// returned exactly once and unchanged, and none it had to refuse; the thread's
// engine context is gone after the hook; and the module still answers after.
//
// Input: the hook name, "\n", the input document, "\0", then the engine's
// answers, one per host call: a control byte (status in the low two bits:
// 0 or 2 success, 1 failure, 3 another nonzero status; bits 2-4: 5 a length
// over the capacity, 6 a length over the 128 MiB limit, 7 a null pointer with
// a length, else a well-formed buffer), a body length byte, then the body.
// When the answers run out the engine fails every call.
//
// Built as fuzz_call_deep (VANDRELS_FUZZ_SOUND_ENGINE), a control byte with
// bit 5 set is no answer: from that call on the stand-in engine (flat
// terrain, its entity and audicle systems) answers soundly, so that odd early
// answers are followed deep into a build. Whole builds take seconds under the
// sanitizers, which is why this is a harness of its own: the plain one keeps
// its thousands of runs a second for the boundary's own paths.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "utf8.h"
#include "finding.h"

namespace {

namespace abi = vandrels::abi;

using fuzz::finding;

#ifdef VANDRELS_FUZZ_SOUND_ENGINE
constexpr bool SOUND_ENGINE = true;
#else
constexpr bool SOUND_ENGINE = false;
#endif

struct Engine {
    std::string_view answers;
    bool sound_from_here = false;
    standin::Engine sound{standin::flat()};
    std::set<const void *> sound_lent;  // the stand-in's answers, not yet returned
    std::map<const void *, std::pair<std::uint64_t, std::uint64_t>> lent;  // well formed, not yet returned
    std::vector<std::uint8_t *> refused;                                    // malformed: the module must keep off

    std::uint8_t byte() {
        if (answers.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(answers.front());
        answers.remove_prefix(1);
        return b;
    }

    std::int32_t invoke(abi::Str method, abi::Str request, abi::Buffer *response) {
        if (response->ptr != nullptr || response->len != 0 || response->capacity != 0)
            finding("response record not cleared before invoke");
        if (SOUND_ENGINE && !sound_from_here && !answers.empty() &&
            (static_cast<std::uint8_t>(answers.front()) & 0x20) != 0)
            sound_from_here = true;
        if (sound_from_here) {
            const std::int32_t status = sound.host_api()->invoke(sound.host_context(), method, request, response);
            if (response->ptr != nullptr) sound_lent.insert(response->ptr);
            return status;
        }
        std::int32_t status = 1;
        std::string body = "fuzz engine has no more answers";
        unsigned shape = 0;
        if (!answers.empty()) {
            const std::uint8_t control = byte();
            static constexpr std::int32_t STATUS[] = {0, 1, 0, -2};
            status = STATUS[control & 3];
            shape = (control >> 2) & 7;
            const std::size_t n = std::min<std::size_t>(byte(), answers.size());
            body.assign(answers.substr(0, n));
            answers.remove_prefix(n);
        }
        auto *p = new std::uint8_t[body.size() + 1];
        std::memcpy(p, body.data(), body.size());
        switch (shape) {
            case 5: *response = {p, body.size() + 2, body.size() + 1}; break;
            case 6: *response = {p, 0x8000001, 0x8000001}; break;
            case 7:
                delete[] p;
                *response = {nullptr, body.size() + 1, body.size() + 1};
                return status;
            default:
                *response = {p, body.size(), body.size() + 1};
                lent[p] = {response->len, response->capacity};
                return status;
        }
        refused.push_back(p);
        return status;
    }

    void take_back(abi::Buffer b) {
        if (sound_lent.erase(b.ptr) != 0) {
            sound.host_api()->free(b);
            return;
        }
        auto it = lent.find(b.ptr);
        if (it == lent.end()) {
            for (auto *r : refused)
                if (r == b.ptr) finding("the module freed a response it should have refused");
            finding("the module freed a buffer the engine never lent, or freed one twice");
        }
        if (it->second != std::pair{b.len, b.capacity}) finding("a response returned with another length or capacity");
        delete[] b.ptr;
        lent.erase(it);
    }

    ~Engine() {
        for (auto *r : refused) delete[] r;
    }
};

thread_local Engine *current = nullptr;

std::int32_t invoke_entry(void *context, abi::Str method, abi::Str request, abi::Buffer *response) {
    return static_cast<Engine *>(context)->invoke(method, request, response);
}
void free_entry(abi::Buffer b) { current->take_back(b); }

const abi::HostApi HOST{nullptr, &invoke_entry, &free_entry};

abi::Str str(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }
std::string_view view(const abi::Buffer &b) { return {reinterpret_cast<const char *>(b.ptr), static_cast<std::size_t>(b.len)}; }

const std::string &save_dir() {
    static const std::string dir =
        (std::filesystem::temp_directory_path() / ("vandrels-fuzz-call-" + std::to_string(::getpid()))).string();
    return dir;
}

void check_result(const abi::API &api, std::int32_t status, abi::Buffer out) {
    if (status != 0 && status != 1) finding("a status other than 0 and 1");
    if (out.len > out.capacity || (out.len != 0 && out.ptr == nullptr)) finding("a malformed result buffer");
    // A whole scene packet (tens of MB) would take seconds to read back under
    // the sanitizers; those the tests read.
    if (status == 0 && out.len <= (1u << 20)) {
        if (auto v = vandrels::json::parse(view(out)); !v) finding("a result that is not JSON");
    } else if (vandrels::utf8::check(view(out))) {
        finding("an error text that is not UTF-8");
    }
    api.free_buffer(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = all.find('\n');
    const std::string_view hook = all.substr(0, newline);
    std::string_view input, answers;
    if (newline != std::string_view::npos) {
        const std::string_view rest = all.substr(newline + 1);
        const std::size_t nul = rest.find('\0');
        input = rest.substr(0, nul);
        if (nul != std::string_view::npos) answers = rest.substr(nul + 1);
    }

    // A system hook saves into the context's "output" folder; the fuzzer's
    // own folder names would scatter files over the machine, so a parsable
    // input gets a scratch folder there (anything else reaches the module
    // as it is).
    std::string kept;
    if (input.find("output") != std::string_view::npos) {
        if (auto doc = vandrels::json::parse(input); doc && doc->as_object())
            if (auto *context = doc->as_object()->find("context"); context && context->as_object()) {
                context->as_object()->set("output", save_dir());
                kept = vandrels::json::to_string(*doc);
                input = kept;
            }
    }

    const abi::API &api = *orvane_mod_v1();
    abi::Mod *mod = api.create(str(VANDRELS_PACKAGE_DIR), nullptr);
    if (mod == nullptr) finding("create failed");
    {
        Engine engine{answers};
        current = &engine;
        abi::Buffer out{reinterpret_cast<std::uint8_t *>(0x1), 99, 0};  // never read
        const std::int32_t status = api.call(mod, &HOST, &engine, str(hook), str(input), &out);
        if (vandrels::current_context().api != nullptr) finding("the engine context outlived the hook");
        check_result(api, status, out);
        if (!engine.lent.empty() || !engine.sound_lent.empty()) finding("an engine response never returned");
        if (!engine.sound.buffers().clean()) finding("a stand-in engine response returned wrongly");

        // The module answers after whatever happened.
        abi::Buffer again{};
        const std::int32_t describe = api.call(mod, &HOST, &engine, str("Vandrels.Describe"), str("{}"), &again);
        if (describe != 0) finding("the module stopped answering");
        check_result(api, describe, again);
        current = nullptr;
    }
    api.destroy(mod);
    return 0;
}
