// A package opened the way the engine opens it: the module file loaded from
// the package directory, an engine, and one module object created with the
// package root.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine.h"
#include "module.h"

namespace standin {

class Session {
public:
    // The package root text is the directory as UTF-8.
    static std::expected<Session, std::string> open(const std::filesystem::path &package_dir,
                                                    Terrain terrain = flat());
    // The same with an explicit package root text given to the module.
    static std::expected<Session, std::string> open(const std::filesystem::path &package_dir,
                                                    std::string_view package_root, Terrain terrain);

    Outcome call(std::string_view hook, std::string_view input) {
        if (!timer_) return instance_.call(*engine_, hook, input);
        const auto t0 = std::chrono::steady_clock::now();
        Outcome o = instance_.call(*engine_, hook, input);
        timer_(hook, std::chrono::steady_clock::now() - t0);
        return o;
    }
    // Told how long every hook call took, until set to nothing (a play
    // measures its frames so).
    using Timer = std::function<void(std::string_view hook, std::chrono::nanoseconds took)>;
    void set_timer(Timer timer) { timer_ = std::move(timer); }

    Engine &engine() noexcept { return *engine_; }
    ModInstance &instance() noexcept { return instance_; }
    const ModuleFile &file() const noexcept { return file_; }

private:
    Session(ModuleFile file, std::unique_ptr<Engine> engine, ModInstance instance)
        : file_(std::move(file)), engine_(std::move(engine)), instance_(std::move(instance)) {}

    // Declared so that the module object goes first and the file last.
    ModuleFile file_;
    std::unique_ptr<Engine> engine_;
    ModInstance instance_;
    Timer timer_;
};

}  // namespace standin
