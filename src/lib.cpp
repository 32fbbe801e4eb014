// The entry table: the one door between the engine and the module. Nothing but
// the C records of abi.h crosses it; every function catches everything.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "dispatch.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mod.h"
#include "spare_block.h"
#include "world/realm.h"
#include "utf8.h"
#include "vandrels/abi.h"

#ifdef _WIN32
#define VANDRELS_EXPORT __declspec(dllexport)
#else
#define VANDRELS_EXPORT __attribute__((visibility("default")))
#endif

namespace vandrels {
namespace {

std::string_view view(abi::Str s) {
    if (s.len == 0) return {};
    return {reinterpret_cast<const char *>(s.ptr), static_cast<std::size_t>(s.len)};
}

// Buffers are plain malloc blocks so that they outlive the Mod that made them
// and can be released from any thread.
abi::Buffer make_buffer(std::string_view bytes) {
    if (bytes.empty()) return {nullptr, 0, 0};
    auto *p = static_cast<std::uint8_t *>(std::malloc(bytes.size()));
    if (p == nullptr) std::abort();  // out of memory ends the process
    std::memcpy(p, bytes.data(), bytes.size());
    return {p, bytes.size(), bytes.size()};
}

void deliver(abi::Buffer *out, std::string_view bytes) {
    if (out != nullptr) *out = make_buffer(bytes);
}

// A result written into a Text is handed over as the block it was written in.
void deliver(abi::Buffer *out, json::Text &&text) {
    if (out == nullptr) return;
    auto block = text.release();
    if (block.capacity == 0) {
        *out = {nullptr, 0, 0};
        return;
    }
    *out = {reinterpret_cast<std::uint8_t *>(block.data), block.size, block.capacity};
}

Mod *from_abi(abi::Mod *m) { return reinterpret_cast<Mod *>(m); }

abi::Mod *create(abi::Str config, abi::Buffer *error) noexcept {
    try {
        std::string_view root = view(config);
        if (auto bad = utf8::check(root)) {
            deliver(error, *bad);
            return nullptr;
        }
        auto mod = std::make_unique<Mod>();
        mod->set_root(root);
        spare_block::mod_created();
        return reinterpret_cast<abi::Mod *>(mod.release());
    } catch (const std::bad_alloc &) {
        std::abort();
    } catch (...) {
        try {
            deliver(error, "Vandrels initialization panicked");
        } catch (...) {
            std::abort();
        }
        return nullptr;
    }
}

// Status and text of one hook; unexpected failures become the panic text.
std::int32_t run_hook(Mod &mod, const abi::HostApi *host, void *host_context, abi::Str hook_str, abi::Str input_str,
                      json::Text &text) {
    std::string_view hook = view(hook_str);
    if (auto bad = utf8::check(hook)) {
        text = json::Text(*bad);
        return 1;
    }
    Result<json::Text> outcome;
    try {
        std::optional<Result<json::Text>> direct =
            enter(Context{host, host_context}, [&] { return dispatch_text(mod, hook, view(input_str)); });
        if (direct) {
            outcome = std::move(*direct);
        } else {
            auto input = json::parse(view(input_str), input_options(hook));
            if (!input) {
                text = json::Text(input.error());
                return 1;
            }
            outcome = enter(Context{host, host_context}, [&] { return dispatch(mod, hook, std::move(*input)); });
        }
    } catch (const std::bad_alloc &) {
        std::abort();
    } catch (...) {
        text = json::Text("Vandrels hook panicked");
        return 1;
    }
    if (!outcome) {
        text = json::Text(outcome.error());
        return 1;
    }
    text = std::move(*outcome);
    return 0;
}

std::int32_t call(abi::Mod *m, const abi::HostApi *host, void *host_context, abi::Str hook, abi::Str input,
                  abi::Buffer *out) noexcept {
    try {
        if (m == nullptr) {
            deliver(out, "Vandrels is not initialized");
            return 1;
        }
        json::Text text;
        std::int32_t status = run_hook(*from_abi(m), host, host_context, hook, input, text);
        deliver(out, std::move(text));
        return status;
    } catch (...) {
        // Only allocation can fail out here, and out of memory ends the process.
        std::abort();
    }
}

void destroy(abi::Mod *m) noexcept {
    if (m == nullptr) return;
    delete from_abi(m);
    spare_block::mod_destroyed();
}

void free_buffer(abi::Buffer buffer) noexcept {
    if (buffer.capacity == 0) return;
    spare_block::give(buffer.ptr, buffer.capacity);
}

bool query(std::uint32_t kind, const double *input, double *output) noexcept { return realm::query(kind, input, output); }

constexpr abi::API API{1, &query, &create, &call, &destroy, &free_buffer};

}  // namespace
}  // namespace vandrels

extern "C" VANDRELS_EXPORT const vandrels::abi::API *orvane_mod_v1(void) { return &vandrels::API; }
