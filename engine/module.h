// Loading the module file at run time and driving one module object through
// its entry table.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vandrels/abi.h"

namespace standin {

class Engine;
namespace abi = vandrels::abi;

// The module's file name inside a package on this platform.
std::string_view default_module_name() noexcept;

// A loaded module file; unloaded when the last owner goes away.
class ModuleFile {
public:
    // Error texts name the file and carry the system's reason, in UTF-8.
    static std::expected<ModuleFile, std::string> load(const std::filesystem::path &file);

    ModuleFile(ModuleFile &&other) noexcept;
    ModuleFile &operator=(ModuleFile &&other) noexcept;
    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;
    ~ModuleFile();

    const abi::API &api() const noexcept { return *api_; }
    // The exported entry function itself.
    abi::orvane_mod_v1_fn entry() const noexcept { return entry_; }
    const std::filesystem::path &path() const noexcept { return path_; }

private:
    ModuleFile() = default;
    void *handle_ = nullptr;
    abi::orvane_mod_v1_fn entry_ = nullptr;
    const abi::API *api_ = nullptr;
    std::filesystem::path path_;
};

// A hook's outcome: status 0 with the JSON result, status 1 with the error
// text. When the module hands back a buffer that cannot be read (length over
// capacity, or a null pointer with a length) the status is -1, the text says
// so, and the buffer is left alone.
struct Outcome {
    std::int32_t status = -1;
    std::string text;
};

abi::Str as_str(std::string_view s) noexcept;

// Copies a buffer the module produced and returns it through free_buffer.
Outcome take_buffer(const abi::API &api, std::int32_t status, const abi::Buffer &b);

// The entry table called directly: any Mod pointer (null included), an engine
// or none (then the module gets no host table), raw bytes for hook and input.
Outcome call_module(const abi::API &api, abi::Mod *mod, Engine *engine, std::string_view hook,
                    std::string_view input);
// The same with a null output buffer: only the status comes back.
std::int32_t call_module_discarding(const abi::API &api, abi::Mod *mod, Engine *engine, std::string_view hook,
                                    std::string_view input);

// One module object; destroyed with the instance. The ModuleFile must outlive it.
class ModInstance {
public:
    // The package root text goes to the module as is, any bytes; a default
    // string_view is sent as a null pointer with length 0.
    static std::expected<ModInstance, std::string> create(const ModuleFile &file, std::string_view package_root);

    ModInstance(ModInstance &&other) noexcept;
    ModInstance &operator=(ModInstance &&other) noexcept;
    ModInstance(const ModInstance &) = delete;
    ModInstance &operator=(const ModInstance &) = delete;
    ~ModInstance();

    Outcome call(Engine &engine, std::string_view hook, std::string_view input);
    std::int32_t call_discarding(Engine &engine, std::string_view hook, std::string_view input);

    abi::Mod *raw() noexcept { return mod_; }
    const abi::API &api() const noexcept { return *api_; }

private:
    ModInstance(const abi::API *api, abi::Mod *mod) : api_(api), mod_(mod) {}
    const abi::API *api_;
    abi::Mod *mod_;
};

}  // namespace standin
