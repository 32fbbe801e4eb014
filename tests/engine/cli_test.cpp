// The stand-in's command line: what each argument list answers (status,
// stream, the message's first words), and what a good one hands the command.
// Nothing here builds a world: every refusal comes from the checks before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "cli_run.h"
#include "raster.h"
#include "views.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// The tests approach the command line from three sides. Refusals and help run through the whole
// program and are judged by status and stream, while accepted lines stop at cli::prepare so that
// the parsed options can be read without running the command. The command and flag tables are then
// checked against their own help text. The last two tests leave parsing behind and compare camera
// angles and map pixels with the coordinates they stand for. Package and scenario paths come from
// build-time macros, and files a test needs live in the fixture's scratch folder.
std::string package() { return fs::u8path(VANDRELS_PACKAGE_DIR).string(); }
std::string scenario(const char *name) { return (fs::u8path(VANDRELS_SCENARIOS_DIR) / name).string(); }

using test::Answer;
Answer run(const std::vector<std::string> &args) { return test::run_cli(args); }

// A scratch folder of the test's own, with a build.json made on the hills.
class CommandLine : public ::testing::Test {
protected:
    // The folder carries the test's name, so tests do not share files, and anything left by an
    // earlier run is removed first. `a_file` is a plain file on purpose: a path such as
    // a_file/pictures cannot be created beneath it, which gives the `--out` refusal its cause.
    void SetUp() override {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) / ("cli_" + std::string(test->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "hills_build");
        std::ofstream(dir / "hills_build" / "build.json") << R"({"origin": [0, 6371023, 0], "outside": 1, "terrain": "hills"})";
        std::ofstream(dir / "a_file") << "not a folder";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const char *name) const { return (dir / name).string(); }
    // Set in SetUp and deleted with its contents in TearDown, so paths from at() are good only
    // during the test.
    fs::path dir;
};

TEST_F(CommandLine, AnswersEachArgumentListWithItsStatusStreamAndMessage) {
    const std::string P = package(), npcs = scenario("npcs.json"), build = at("hills_build");
    // `starts` is compared as a prefix, which leaves the rest of a message free to change.
    // `on_stdout` names the stream that must speak; the other must be empty.
    struct Case {
        std::vector<std::string> args;
        int status;
        bool on_stdout;
        std::string starts;
    };
    // Several rows sit right at a limit. 3.99 and 1001 fall just outside 4 to 1000 frames a
    // second, and 8193 is one past the longest side. 8192x8192 passes the limit on each side but
    // is refused for its total of 67,108,864 pixels. Each row breaks one rule and is otherwise
    // complete enough to reach that check, which is why the later rows name a real package or
    // build.
    const std::vector<Case> cases{
        // Help and version: stdout, exit 0.
        {{"--help"}, 0, true, "orvane-standin: the stand-in engine"},
        {{"help"}, 0, true, "orvane-standin: the stand-in engine"},
        {{"help", "play"}, 0, true, "usage: orvane-standin play "},
        {{"render", "--view", "map", "--help"}, 0, true, "usage: orvane-standin render "},
        {{"build", "--verbose", "--help"}, 0, true, "usage: orvane-standin build "},
        {{"--version"}, 0, true, "orvane-standin 0."},
        // The command itself.
        {{}, 2, false, "orvane-standin: no command"},
        {{"frobnicate"}, 2, false, "orvane-standin: unknown command frobnicate"},
        {{"help", "frobnicate"}, 2, false, "orvane-standin: unknown command frobnicate"},
        {{"--package", P, "build"}, 2, false, "orvane-standin: --package before any command"},
        {{"build", "--version"}, 2, false, "orvane-standin: unknown flag --version"},
        // Flags: unknown, misplaced, repeated, without their value, stray words.
        {{"build", "--verbose"}, 2, false, "orvane-standin: unknown flag --verbose"},
        {{"build", "--fps", "30"}, 2, false, "orvane-standin: --fps has no meaning for build (it is a flag of play)"},
        {{"incense", "--view", "map"}, 2, false, "orvane-standin: --view has no meaning for incense"},
        {{"build", "stray"}, 2, false, "orvane-standin: unexpected word stray"},
        {{"build", "-v"}, 2, false, "orvane-standin: unknown flag -v"},
        {{"build", "--out"}, 2, false, "orvane-standin: --out needs a value"},
        {{"build", "--out", "--terrain", "hills"}, 2, false, "orvane-standin: --out needs a value"},
        {{"build", "--terrain", "flat", "--terrain", "hills"}, 2, false, "orvane-standin: --terrain given twice"},
        {{"play", "--package", P}, 2, false, "orvane-standin: play needs --scenario FILE"},
        // Values.
        {{"build", "--terrain", "moon"}, 2, false, "orvane-standin: --terrain moon: unknown terrain (known: flat, hills"},
        {{"build", "--outside", "high"}, 2, false, "orvane-standin: --outside high: not a number"},
        {{"play", "--scenario", npcs, "--fps", "1"}, 2, false, "orvane-standin: --fps 1: wants 4 to 1000"},
        {{"play", "--scenario", npcs, "--fps", "3.99"}, 2, false, "orvane-standin: --fps 3.99: wants 4 to 1000"},
        {{"play", "--scenario", npcs, "--fps", "1001"}, 2, false, "orvane-standin: --fps 1001: wants 4 to 1000"},
        {{"play", "--scenario", npcs, "--fps", "nan"}, 2, false, "orvane-standin: --fps nan: not a number"},
        {{"render", "--view", "nowhere"}, 2, false, "orvane-standin: --view nowhere: unknown view (known: map, "},
        {{"render", "--view", "Map"}, 2, false, "orvane-standin: --view Map: unknown view"},
        {{"render", "--size", "0x10"}, 2, false, "orvane-standin: --size 0x10: each side 1 to 8192"},
        {{"render", "--size", "8193x10"}, 2, false, "orvane-standin: --size 8193x10: each side 1 to 8192"},
        {{"render", "--size", "8192x8192"}, 2, false, "orvane-standin: --size 8192x8192: each side 1 to 8192 pixels, at most"},
        {{"render", "--size", "640x"}, 2, false, "orvane-standin: --size 640x: wants WxH"},
        {{"render", "--size", "640x360x"}, 2, false, "orvane-standin: --size 640x360x: wants WxH"},
        {{"render", "--eye", "0,2,0", "--fov", "0.5"}, 2, false, "orvane-standin: --fov 0.5: wants degrees from 1 to 170"},
        {{"render", "--eye", "0,2,0", "--fov", "171"}, 2, false, "orvane-standin: --fov 171: wants degrees from 1 to 170"},
        {{"render", "--eye", "0,2,0", "--pitch", "91"}, 2, false, "orvane-standin: --pitch 91: wants degrees from -90"},
        {{"render", "--eye", "1,2"}, 2, false, "orvane-standin: --eye 1,2: wants x,y,z"},
        {{"render", "--eye", "1,2,3,4"}, 2, false, "orvane-standin: --eye 1,2,3,4: wants x,y,z"},
        {{"render", "--eye", "1,,3"}, 2, false, "orvane-standin: --eye 1,,3: wants x,y,z"},
        // Flags that need another.
        {{"render", "--package", P, "--yaw", "10"}, 2, false, "orvane-standin: --yaw needs --eye"},
        {{"render", "--package", P, "--pitch", "-5"}, 2, false, "orvane-standin: --pitch needs --eye"},
        {{"render", "--package", P, "--fov", "40"}, 2, false, "orvane-standin: --fov needs --eye"},
        // Files and folders.
        {{"build", "--package", at("nowhere")}, 2, false, "orvane-standin: no package directory"},
        {{"build", "--package", P, "--out", at("a_file/pictures")}, 2, false, "orvane-standin: --out "},
        {{"build", "--package", P, "--seed", at("no_seed")}, 2, false, "orvane-standin: --seed " + at("no_seed") + ": cannot read"},
        {{"play", "--package", P, "--scenario", at("missing.json")}, 2, false, "orvane-standin: " + at("missing.json") + ": no such file"},
        {{"render", "--from", build, "--terrain", "flat"}, 2, false,
         "orvane-standin: --terrain flat disagrees with the build in " + build + ", made on hills"},
        {{"render", "--from", build, "--seed", at("a_file")}, 2, false, "orvane-standin: --seed has no meaning with --from"},
        {{"render", "--from", build, "--package", P}, 2, false, "orvane-standin: --package has no meaning with --from"},
        {{"render", "--from", at("nowhere")}, 2, false, "orvane-standin: --from " + at("nowhere") + ": no build there"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        // The whole command line is attached to any failure below, since the loop alone would not
        // tell which row failed.
        SCOPED_TRACE("orvane-standin" + line);
        const Answer a = run(c.args);
        EXPECT_EQ(a.status, c.status);
        const std::string &said = c.on_stdout ? a.out : a.err;
        // Output shorter than the expected prefix gives a shorter substring, so it fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(said.substr(0, c.starts.size()), c.starts) << said;
        EXPECT_TRUE((c.on_stdout ? a.err : a.out).empty()) << "the other stream stays quiet";
        // The leading newline in the search means the usage must start a line of its own after the
        // message.
        if (c.status == 2) {
            EXPECT_NE(said.find("\nusage: orvane-standin "), std::string::npos) << "a refusal shows the usage";
        }
    }
}

TEST_F(CommandLine, GoodArgumentListsReachTheCommandWithTheirValues) {
    // prepare() returns either an early answer (help or a refusal) or an invocation. An early
    // answer is reported as a failure with its text, and default options are returned so the test
    // goes on without std::get throwing on the wrong alternative.
    auto ready = [](const std::vector<std::string> &args) -> cli::Options {
        auto p = cli::prepare(args, "orvane-standin");
        if (auto *e = std::get_if<cli::Early>(&p)) {
            ADD_FAILURE() << e->text;
            return {};
        }
        return std::get<cli::Invocation>(p).options;
    };
    const std::string P = package();
    // Every numeric limit is inclusive, and 4 frames a second is the lowest rate accepted: 1 / 4 =
    // 0.25 s a step.
    cli::Options play = ready({"play", "--package", P, "--scenario", scenario("npcs.json"), "--fps", "4", "--realtime",
                               "--no-pictures", "--trace", "--out", at("play"), "--terrain", "hills"});
    EXPECT_EQ(play.command, "play");
    EXPECT_EQ(play.fps, 4) << "a step of exactly 0.25 s is one the systems take";
    EXPECT_TRUE(play.realtime && play.trace && !play.pictures);
    EXPECT_TRUE(play.scenario) << "the scenario is read before the world is built";
    EXPECT_EQ(play.terrain_name, "hills");
    // The output folder already exists although the command has not run, so preparing a line has
    // an effect on disk. The test on refused lines depends on the order of that effect.
    EXPECT_TRUE(fs::is_directory(dir / "play"));

    // `--view` may be repeated and collects its values in order, unlike `--terrain`, which is
    // refused the second time. The size has the longest side allowed and 8192 x 4050 = 33,177,600
    // pixels in total, and 3e1 shows that exponents are read, giving z = 30.
    cli::Options render = ready({"render", "--package", P, "--eye", "1,-2.5,3e1", "--yaw", "-90", "--pitch", "-90",
                                 "--fov", "170", "--size", "8192x4050", "--view", "map", "--view", "horizon", "--out",
                                 at("pictures")});
    // The eye is optional and is dereferenced next, so the test has to stop here if it is missing.
    ASSERT_TRUE(render.eye);
    EXPECT_EQ(render.eye->x, 1);
    EXPECT_EQ(render.eye->y, -2.5);
    EXPECT_EQ(render.eye->z, 30);
    EXPECT_EQ(render.yaw, -90);
    EXPECT_EQ(render.pitch, -90);
    EXPECT_EQ(render.width, 8192);
    EXPECT_EQ(render.height, 4050);
    EXPECT_EQ(render.views, (std::vector<std::string>{"map", "horizon"}));

    // --from takes the terrain of the build it reads, or the same one named.
    EXPECT_EQ(ready({"render", "--from", at("hills_build"), "--out", at("pictures")}).terrain_name, "hills");
    EXPECT_EQ(ready({"render", "--from", at("hills_build"), "--terrain", "hills", "--out", at("pictures")}).terrain_name,
              "hills");
    // Negative numbers are values, not flags.
    EXPECT_EQ(ready({"build", "--package", P, "--outside", "-3.5"}).outside, -3.5);
}

TEST_F(CommandLine, ARefusedLineWritesNothing) {
    // The scenario is checked before the output folder is made.
    const Answer a = run({"play", "--package", package(), "--scenario", at("missing.json"), "--out", at("fresh")});
    EXPECT_EQ(a.status, 2);
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    // The unknown flag comes after a good `--out`, so the folder must not be made while the flags
    // are still being read.
    EXPECT_EQ(run({"build", "--package", package(), "--out", at("fresh2"), "--verbose"}).status, 2);
    EXPECT_FALSE(fs::exists(dir / "fresh2"));
}

TEST(CommandTable, EveryCommandsFlagsAreKnownAndItsHelpComplete) {
    // Walking the live table means a command added later is checked without touching this test.
    for (const cli::Command &c : cli::commands()) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_FALSE(c.summary.empty());
        EXPECT_FALSE(c.help.empty());
        ASSERT_NE(c.run, nullptr);
        const std::string h = cli::help(c);
        for (std::string_view f : c.flags) {
            bool known = false;
            // A command lists its flags by name, and each name must have an entry in the shared
            // flag table.
            for (const cli::Flag &k : cli::flags()) known |= k.name == f;
            EXPECT_TRUE(known) << f;
            // The newline and two spaces before the name, and the space after it, tie the match to
            // the flag's own entry. A mention in running text or a longer flag with the same
            // beginning does not count.
            EXPECT_NE(h.find("\n  " + std::string(f) + " "), std::string::npos) << f << " is explained";
            EXPECT_NE(cli::usage(&c).find(std::string(f)), std::string::npos) << f << " is in the usage";
        }
        EXPECT_NE(cli::program_help().find("\n  " + std::string(c.name) + " "), std::string::npos);
    }
}

// render --eye faces as a scenario's player does: yaw 0 along −z, 90 along +x.
TEST(RenderFacing, EyeCameraMatchesTheScenariosYaw) {
    constexpr double DEG = 3.14159265358979323846 / 180;
    for (double yaw : {0.0, 90.0, -90.0, 180.0, 37.5})
        for (double pitch : {0.0, -20.0}) {
            // eye_camera takes degrees and from_view takes radians, hence the conversion on the
            // next line only. Both cameras store degrees.
            const Camera eye = eye_camera({1, 2, 3}, yaw, pitch, 70);
            const Camera view = Camera::from_view({1, 2, 3}, yaw * DEG, pitch * DEG);
            // Yaws are compared modulo a full turn: 180 and -180 differ by 360, whose remainder is
            // 0. Pitch does not wrap, so it is compared directly.
            EXPECT_NEAR(std::remainder(eye.yaw - view.yaw, 360), 0, 1e-9) << yaw;
            EXPECT_NEAR(eye.pitch, view.pitch, 1e-9) << pitch;
        }
    // The horizon's pictures face their cities: east (+x), west, south (−z).
    World w;
    w.cities.push_back({});
    auto h = view(w, "horizon");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->shots.size(), 3u);
    const std::pair<const char *, Vec3d> facing[] = {
        {"horizon_east", {1, 0, 0}}, {"horizon_west", {-1, 0, 0}}, {"horizon_south", {0, 0, -1}}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(h->shots[i].name, facing[i].first);
        // A scenario's yaw 0 looks along −z, but the stored camera yaw has 0 along +z. East
        // therefore needs a sine of 1 (90 degrees), and south a cosine of -1 (180 degrees).
        const double y = h->shots[i].camera.yaw * DEG;  // the rasterizer's: forward (sin, ·, cos)
        EXPECT_NEAR(std::sin(y), facing[i].second.x, 1e-9) << facing[i].first;
        EXPECT_NEAR(std::cos(y), facing[i].second.z, 1e-9) << facing[i].first;
    }
}

// The map's key is drawn where the rasterizer puts those coordinates.
TEST(MapKey, GridLinesLieOnTheirCoordinates) {
    Image img;
    img.width = 400;
    img.height = 200;
    // The picture starts all black, with three bytes a pixel, so a non-zero first channel means
    // the key drew there.
    img.rgb.assign(400 * 200 * 3, 0);
    // The area is 200 m by 100 m on 400 by 200 pixels, so both axes have the same scale.
    const Camera cam = Camera::top_down(-100, 100, -50, 50);
    draw_map_key(img, cam);
    // 2 pixels a metre, x = 0 at column 200 and z = 0 at row 100; +x runs left.
    const TopDownArea a = top_down_area(cam, 400, 200);
    EXPECT_EQ(a.pixels_per_metre, 2);
    // Column = 200 - 2x and row = 100 - 2z. For x = 40 that gives column 120, and for z = 20 it
    // gives row 60.
    auto lit = [&](int x, int y) { return img.at(x, y)[0] > 0; };
    // A line every 20 m: the smallest round step with room for "-0000".
    EXPECT_TRUE(lit(200, 70)) << "the x = 0 axis";
    // Each probe for a line is kept off the lines running the other way. Column 300 is x = -50 and
    // row 70 is z = 15, neither a multiple of 20, so a lit pixel belongs to the line being tested.
    EXPECT_TRUE(lit(300, 100)) << "the z = 0 axis";
    EXPECT_TRUE(lit(120, 70)) << "the grid line x = 40";
    EXPECT_TRUE(lit(300, 60)) << "the grid line z = 20";
    EXPECT_FALSE(lit(180, 70)) << "x = 10, z = 15: between the lines";
    EXPECT_FALSE(lit(250, 90)) << "x = -25, z = 5: between the lines";
}

}  // namespace
}  // namespace standin
