// The start of every play against the built package: the module file loaded
// from the package, the world built once on the flat planet, and a scratch
// folder of the test's own for the play's saves and pictures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "play.h"
#include "world_build.h"

namespace standin {

class PackagePlay : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Session::open(std::filesystem::u8path(VANDRELS_PACKAGE_DIR));
        ASSERT_TRUE(s) << s.error();
        session.emplace(std::move(*s));
        auto b = build_world(*session, BuildRequest{});
        ASSERT_TRUE(b) << b.error();
        ASSERT_TRUE(b->errors.empty()) << b->errors.front();
        built.emplace(std::move(*b));
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        out = std::filesystem::path(::testing::TempDir()) /
              ("play_" + std::string(test->test_suite_name()) + "_" + test->name());
        std::filesystem::remove_all(out);
    }
    void TearDown() override { std::filesystem::remove_all(out); }

    // Plays a scenario given as text into `out`.
    PlayResult run(const char *text, bool pictures = true) {
        auto sc = read_scenario(text);
        EXPECT_TRUE(sc) << sc.error();
        if (!sc) return {};
        PlayOptions o;
        o.out = out;
        o.pictures = pictures;
        return play(*session, *built, *sc, o);
    }

    std::optional<Session> session;
    std::optional<Built> built;
    std::filesystem::path out;
};

}  // namespace standin
