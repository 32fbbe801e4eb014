// Shared by the black-box tests: the module file from the built package,
// loaded once per process as the engine loads it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine.h"
#include "json/writer.h"
#include "module.h"

namespace blackbox {

namespace abi = vandrels::abi;

inline std::filesystem::path utf8_path(std::string_view s) { return std::u8string(s.begin(), s.end()); }

inline const std::expected<standin::ModuleFile, std::string> &module_file() {
    static const auto file = standin::ModuleFile::load(utf8_path(VANDRELS_PACKAGE_DIR) / VANDRELS_MODULE_NAME);
    return file;
}

inline std::string number(double v) {
    std::string s;
    vandrels::json::append_f64(s, v);
    return s;
}

// The describe object for a package root already written as a JSON string.
inline std::string describe_text(std::string_view root_json) {
    return R"({"features":["town","waterpark","regional_cities","nightworld","laboratory","monastery","town_npcs","silver_spider_crab"],"id":"vandrels","name":"Vandrels","package_root":)" +
           std::string(root_json) + R"(,"version":"0.1.3"})";
}

inline constexpr std::string_view ROOT = "/packages/vandrels";
inline constexpr std::string_view ROOT_JSON = R"("/packages/vandrels")";

// A module object with the package root above and an engine on flat terrain.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_file()) << module_file().error();
        auto m = standin::ModInstance::create(file(), root());
        ASSERT_TRUE(m) << m.error();
        mod.emplace(std::move(*m));
    }
    // The package root the module is created on.
    virtual std::string_view root() const { return ROOT; }
    const standin::ModuleFile &file() { return *module_file(); }
    const abi::API &api() { return file().api(); }
    standin::Outcome call(std::string_view hook, std::string_view input) { return mod->call(engine, hook, input); }
    // The module still answers after whatever went before.
    void expect_usable() {
        auto d = call("Vandrels.Describe", "{}");
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.text, describe_text(ROOT_JSON));
    }

    standin::Engine engine;
    std::optional<standin::ModInstance> mod;
};

}  // namespace blackbox
