// The scenario reader: what a file means, and the errors of bad files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace standin {
namespace {

// Reads scenario texts and files, then walks the result through worlds filled in by hand, without
// a play session. The reader's tests look at the parsed legs, facings, keys and error texts. The
// player's tests step a ScenarioPlayer at 60 Hz, mostly through Track, which holds the scenario,
// the world and the player and keeps its frame count between calls. Times asked of one Track must
// therefore not go back. Scenario files give angles in degrees while the code holds radians, so
// expected angles are multiplied by DEG.
constexpr double DEG = 0.017453292519943295;

// Six waypoints give five legs, because path[0] only places the player. A leg's index is therefore
// one less than its waypoint's: legs[2] is path[3], the wait.
TEST(Scenario, WaypointsBecomeTimedLegs) {
    auto sc = read_scenario(R"({
      "frame": "park", "walk_speed": 2,
      "path": [
        {"position": [0, 1.7, 10], "yaw": 90, "pitch": -10},
        {"position": [0, 1.7, 0]},
        {"position": [6, 1.7, 8], "speed": 5},
        {"wait": 3, "look_at": [1, 2, 3]},
        {"position": [6, 1.7, 0], "time": 20},
        {"until": 25}
      ],
      "keys": [{"key": "talk", "at": 4}, {"key": "W", "from": 26, "to": 27.5}]
    })");
    ASSERT_TRUE(sc) << sc.error();
    EXPECT_EQ(sc->frame, Frame::Park);
    EXPECT_DOUBLE_EQ(sc->start_facing.yaw.value(), 90 * DEG);
    EXPECT_DOUBLE_EQ(sc->start_facing.pitch.value(), -10 * DEG);
    ASSERT_EQ(sc->legs.size(), 5u);
    // 10 m at the scenario's 2 m/s, then 10 m at 5 m/s, a 3 s rest, an arrival
    // at a given time and a stand until 25 s.
    const double ends[] = {5, 7, 10, 20, 25};
    // The second walk is 6 m by 8 m, so 10 m, and at 5 m/s it ends at 5 + 2 = 7. The wait is a
    // length added to that, 7 + 3 = 10, while time and until are points on the scenario's clock,
    // so 20 and 25 stand as written.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(sc->legs[i].end, ends[i]) << i;
    EXPECT_DOUBLE_EQ(sc->legs[2].start, 7);
    EXPECT_EQ(sc->legs[0].facing.kind, Facing::Kind::Walking) << "a waypoint without a facing faces its way";
    EXPECT_EQ(sc->legs[2].facing.kind, Facing::Kind::LookAt);
    // A rest carries no target: look_at gives a point to face, not a place to go.
    EXPECT_FALSE(sc->legs[2].target);
    EXPECT_EQ(sc->legs[4].facing.kind, Facing::Kind::None) << "a stand without a facing keeps the one it has";
    ASSERT_EQ(sc->keys.size(), 2u);
    EXPECT_DOUBLE_EQ(sc->keys[0].to, 4.25) << "a tap is a quarter second";
    // The release of W at 27.5 s is later than the last leg's end at 25 s, so the length comes
    // from the key: 27.5 + 1.
    EXPECT_DOUBLE_EQ(sc->duration, 28.5) << "one second after the last thing mentioned";
}

// The number in an error is the index in the file's own array, with the start as path[0]. Some
// cases sit right on a limit: a key from 2 to 2 is refused, so its end must be strictly later than
// its start.
TEST(Scenario, BadFilesNameWhatIsWrong) {
    const struct {
        const char *text, *error;
    } cases[] = {
        {"{", ""},  // the JSON reader's own description
        {R"({"path": []})", "path: expected an array of waypoints"},
        {R"({"path": [{"position": [0, 0]}]})", "path[0]: position: "},
        {R"({"path": [{"position": [0, 0, 0], "time": 3}]})", "path[0]: the start takes a position and a facing only"},
        {R"({"path": [{"position": [0, 0, 0]}, {"position": [1, 0, 0], "time": 0}]})",
         "path[1]: time: must come after the previous waypoint"},
        {R"({"path": [{"position": [0, 0, 0]}, {"position": [1, 0, 0], "speed": 0}]})", "path[1]: speed: must be positive"},
        {R"({"path": [{"position": [0, 0, 0]}, {"wait": 2, "until": 9}]})", "path[1]: give wait or until, not both"},
        {R"({"path": [{"position": [0, 0, 0]}, {"yaw": 3}]})", "path[1]: needs a position, wait or until"},
        {R"({"path": [{"position": [0, 0, 0], "pitch": 91}]})", "path[0]: pitch: must lie within -90 to 90"},
        {R"({"path": [{"position": [0, 0, 0], "yaw": 1, "look_at": [0, 0, 1]}]})",
         "path[0]: give one of yaw/pitch, look_at, walking"},
        {R"({"path": [{"position": [0, 0, 0]}], "speed": 3})", "scenario: unknown member \"speed\""},
        {R"({"path": [{"position": [0, 0, 0]}], "frame": "local"})", "frame: one of"},
        {R"({"path": [{"position": [0, 0, 0]}], "keys": [{"key": "jump", "at": 1}]})",
         "keys[0]: key: unknown key \"jump\" (known: talk, interact, W, A, S, D)"},
        {R"({"path": [{"position": [0, 0, 0]}], "keys": [{"key": "talk", "from": 2, "to": 2}]})",
         "keys[0]: to: must come after from"},
        {R"({"path": [{"position": [0, 0, 0]}], "view": [{"time": 5, "yaw": 0}, {"time": 4, "yaw": 1}]})",
         "view[1]: times must not go back"},
        {R"({"path": [{"position": [0, 0, 0]}], "pictures": [{"time": 1, "file": "../up.png"}]})",
         "pictures[0]: file: \"../up.png\" is not a plain .png file name"},
        {R"({"path": [{"position": [0, 0, 0]}], "pictures": [{"time": 1, "file": "a.png", "size": [10, 10]}]})",
         "pictures[0]: size: width and height are whole 16 to 8192"},
        {R"({"path": [{"position": [0, 0, 0]}], "pictures": [{"time": 1, "file": "a.png", "camera": {"position": [0, 0, 0]}}]})",
         "pictures[0]: camera: needs yaw/pitch or look_at"},
        {R"({"path": [{"position": [0, 0, 0]}], "contact_sheets": [{"file": "s.png", "times": []}]})",
         "contact_sheets[0]: times: expected an array of 1 to 64 times"},
        {R"({"path": [{"position": [0, 0, 0]}], "duration": 4000})", "duration: at most 3600 seconds"},
        {R"({"path": [{"position": [0, 0, 0]}, {"frame": "lab", "position": [1, 0, 0]}]})",
         "path[1]: frame: one of \"world\", \"theatre\", \"park\", \"laboratory\", \"zoo\", \"monastery\", \"cave\""},
        {R"({"path": [{"position": [0, 0, 0]}], "pictures": [{"time": 1, "file": "a.png", "camera": {"frame": 3, "position": [0, 0, 0], "yaw": 0}}]})",
         "pictures[0]: camera: frame: one of"},
        {R"({"path": [{"position": [0, 0, 0]}], "expect": [{"caption": "a", "state": "b"}]})",
         "expect[0]: give one of caption, state, event"},
        {R"({"path": [{"position": [0, 0, 0]}], "expect": [{"state": "LaboratorySystem stage"}]})", "expect[0]: is: expected a text"},
        {R"({"path": [{"position": [0, 0, 0]}], "expect": [{"state": "stage", "is": "Zoo"}]})",
         "expect[0]: state: a system and a value name"},
        {R"({"path": [{"position": [0, 0, 0]}], "never": [{"event": "explosion"}]})", "never[0]: event: one of key, caption"},
        {R"({"path": [{"position": [0, 0, 0]}], "expect": [{"event": "teleport", "after": 5, "by": 4}]})",
         "expect[0]: by: must not come before after"},
        {R"({"path": [{"position": [0, 0, 0]}], "expect": [{"caption": "x", "within": 4}]})",
         "expect[0]: unknown member \"within\""},
        {R"({"path": [{"position": [0, 0, 0]}], "realtime": {"from": 5, "to": 5}})", "realtime: to: must come after from"},
        {R"({"path": [{"position": [0, 0, 0]}], "realtime": "yes"})", "realtime: true, or"},
        {R"({"path": [{"position": [0, 0, 0]}], "name": 7})", "name: expected a text"},
    };
    for (const auto &c : cases) {
        auto sc = read_scenario(c.text);
        // ASSERT ends the test at the first text that is accepted, since there is then no error to
        // read. The check after it is an EXPECT, so one wrong wording does not hide the others.
        ASSERT_FALSE(sc) << c.text;
        EXPECT_NE(sc.error().find(c.error), std::string::npos) << c.text << "\n  got: " << sc.error();
    }
}

TEST(Scenario, FilesAreReadAsAssetsAre) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "scenario_files";
    // A run cut short leaves its files behind, and mkfifo fails on a name that exists, so the
    // directory is emptied before it is filled.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string good = (dir / "good.json").string(), big = (dir / "big.json").string();
    { std::ofstream(good) << R"({"path": [{"position": [0, 0, 0]}]})"; }
    { std::ofstream(big) << R"({"path": [{"position": [0, 0, 0]}]})"; }
    // Growing the file keeps its valid JSON in front and adds zero bytes; one byte over the limit
    // is the smallest size that must be refused.
    fs::resize_file(big, SCENARIO_FILE_LIMIT + 1);
    EXPECT_TRUE(read_scenario_file(good));
    std::vector<std::pair<std::string, std::string>> cases{
        {(dir / "missing.json").string(), ": no such file"},
        {dir.string(), ": not a regular file"},
        {big, ": larger than the 4 MiB a scenario may have"},
    };
#ifndef _WIN32
    // Neither may block or run on: a FIFO without a writer, an endless device.
    const std::string fifo = (dir / "fifo.json").string();
    // Opening a FIFO for reading normally waits for a writer, so the reader has to look at the
    // kind of file first. One that did not would hang here rather than fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, ": not a regular file"});
    cases.push_back({"/dev/zero", ": not a regular file"});
#endif
    for (const auto &[path, error] : cases) {
        auto sc = read_scenario_file(path);
        ASSERT_FALSE(sc) << path;
        // Compared whole, unlike the part match for bad texts: the path as passed in, then the
        // reason, and nothing else.
        EXPECT_EQ(sc.error(), path + error);
    }
    fs::remove_all(dir);
}

// The player stepped at 60 Hz up to each time asked for.
struct Track {
    Scenario sc;
    World world;
    std::unique_ptr<ScenarioPlayer> player;
    int frame = 0;
    // The player is held by pointer because it can be made only after the text has been read into
    // sc.
    explicit Track(const char *text) {
        auto s = read_scenario(text);
        EXPECT_TRUE(s) << s.error();
        sc = *s;
        player = std::make_unique<ScenarioPlayer>(sc, world);
    }
    // Theatre-local eye at time t.
    Vec3d at(double t) {
        // Steps to the frame nearest t: at(2.5) stops at frame 150, and a following at(7) adds 270
        // more to reach 420. A time already passed steps nothing and returns the eye where it
        // stands.
        while (frame < std::lround(t * 60)) {
            ++frame;
            // Worked out from the frame count instead of adding 1/60 each time, so rounding errors
            // do not pile up and whole seconds fall exactly on a frame.
            const double now = frame / 60.0;
            std::vector<std::string> held;
            // The release time itself is outside the hold: W from 5 to 6 is held on frames 300 to
            // 359, 60 steps or exactly one second of walking.
            for (const KeyHold &k : sc.keys)
                if (now >= k.from && now < k.to) held.push_back(k.key);
            player->advance(now, 1 / 60.0, held);
        }
        return player->eye() - world.origin;
    }
};

// A failure is reported at the line inside this helper, so the text in what is needed to tell
// which call it came from.
void expect_near(Vec3d a, Vec3d b, const char *what) {
    EXPECT_NEAR(a.x, b.x, 1e-6) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6) << what;
    EXPECT_NEAR(a.z, b.z, 1e-6) << what;
}

TEST(ScenarioPlayer, LegsGoOnFromWhereKeysLeftThePlayer) {
    Track t(R"({"path": [{"position": [0, 0, 0]}, {"position": [0, 0, -10], "speed": 2}, {"until": 8},
                         {"position": [10, 0, -10], "time": 10}],
              "keys": [{"key": "W", "from": 5, "to": 6}]})");
    expect_near(t.at(2.5), {0, 0, -5}, "half way along the first leg");
    // Standing, W walks on along the facing (−z, the first leg's way) at 1.4 m/s.
    expect_near(t.at(7), {0, 0, -11.4}, "after a second of W");
    // The last leg runs from 8 to 10 s, so 9 s is half way from (0, 0, -11.4), where W left the
    // player, to (10, 0, -10). Starting from the planned place would give z = -10 instead of
    // -10.7.
    expect_near(t.at(9), {5, 0, -10.7}, "the last leg starts where the keys left off");
    expect_near(t.at(10), {10, 0, -10}, "and ends at its waypoint");
    // Yaw 0 looks along -z and grows towards +x, so a way (dx, dz) has the yaw atan2(dx, -dz).
    // Here the way is (10, 1.4), about 98 degrees.
    EXPECT_NEAR(t.player->yaw(), std::atan2(10, -1.4), 1e-6) << "facing the way it walks";
}

TEST(ScenarioPlayer, ATeleportedLegWalksOnFromTheExitAtItsSpeed) {
    // 2 m/s towards −z; at 2 s (4 m along) a portal puts the player 20 m to
    // the side of the target: the leg walks those 20 m at 2 m/s, and the leg
    // after it starts when the player really arrives.
    Track t(R"({"path": [{"position": [0, 0, 0]}, {"position": [0, 0, -8], "speed": 2},
                         {"position": [0, 0, -18], "speed": 5}]})");
    expect_near(t.at(2), {0, 0, -4}, "two seconds along");
    // The exit is given in world coordinates, hence the origin. The call falls between two steps,
    // so frame 121 is the first to walk from there.
    t.player->teleport(t.world.origin + Vec3d{20, 0, -8});
    expect_near(t.at(2 + 1.0 / 60), {20 - 2.0 / 60, 0, -8}, "on from the exit, not from the old fraction");
    expect_near(t.at(7), {10, 0, -8}, "at the leg's speed");
    auto leg = t.player->current_leg();
    ASSERT_TRUE(leg);
    EXPECT_EQ(leg->index, 0u) << "the first leg after the start";
    // The leg is timed anew from the teleport: it starts at 2 s, and 20 m at 2 m/s end it at 12 s
    // instead of the planned 4 s.
    EXPECT_NEAR(leg->start, 2, 1e-9);
    EXPECT_NEAR(leg->end, 12, 1e-9);
    expect_near(t.at(12), {0, 0, -8}, "arrived 10 s after the teleport");
    expect_near(t.at(13), {0, 0, -13}, "the next leg timed from the real arrival");
    expect_near(t.at(14), {0, 0, -18}, "");
    EXPECT_FALSE(t.player->current_leg()) << "no leg after the last";
}

TEST(ScenarioPlayer, SiteFramesFollowTheBuild) {
    // Two worlds whose sites stand at other heights, as on two terrains: the
    // same file's positions land on each site's own floor.
    auto sc = read_scenario(R"({"frame": "laboratory",
      "path": [{"position": [0, 1.7, -8]}, {"frame": "zoo", "position": [4, 1.7, 8], "time": 5},
               {"frame": "monastery", "position": [-10, 1.08, -8], "time": 9}],
      "pictures": [{"time": 1, "file": "a.png", "camera": {"frame": "park", "position": [0, 2, 0], "yaw": 0}}]})");
    ASSERT_TRUE(sc) << sc.error();
    // The list does not follow the order of mention: the park comes first, though only the
    // picture's camera at the end of the file names it.
    EXPECT_EQ(frames_used(*sc), (std::vector<Frame>{Frame::Park, Frame::Laboratory, Frame::Zoo, Frame::Monastery}));
    for (double floor : {-0.06, -6.63}) {
        World w;
        w.laboratory.emplace();
        w.laboratory->lab = {205, floor, -175};
        w.laboratory->zoo = {280, floor + 1, -170};
        w.monastery = MonasterySite{{130, floor - 4, -470}, {198.67, floor, -447.5}};
        // The scenario needs the park for a picture only, and the player below still walks its
        // whole path in a world without one.
        EXPECT_FALSE(frame_base(Frame::Park, w)) << "no park in this world";
        EXPECT_FALSE(frame_base(Frame::Cave, w)) << "nor caves";
        ScenarioPlayer p(*sc, w);
        expect_near(p.eye() - w.origin, {205, floor + 1.7, -183}, "the start, over the laboratory floor");
        for (int k = 1; k <= 9 * 60; ++k) p.advance(k / 60.0, 1 / 60.0, {});
        // The monastery's base (130, floor - 4, -470) plus (-10, 1.08, -8) gives x 120, z -478
        // and, for a floor of -0.06, a height of -2.98.
        expect_near(p.eye() - w.origin, {120, floor - 4 + 1.08, -478}, "the stick's tip on the monastery's floor");
    }
}

TEST(ScenarioPlayer, TheCaveFrameIsTheMouthOfTheTunnelsDownToTheShaft) {
    // The engine's own passage comes first and leads nowhere; the realm's
    // tunnels are listed out of order, each starting (within a metre) where
    // the one above it ends, the last at the shaft.
    World w;
    w.shaft_center = Vec3d{44, -96, -343};
    w.caves = CaveProfile{{{{-380, -12, 330}, {-420, -30, 260}, 3.5},
                           {{30, -29.5, -285}, {44, -92.95, -343}, 2.8},
                           {{18, -9.5, -265}, {30, -29.49, -285}, 3.2}},
                          {}};
    auto base = frame_base(Frame::Cave, w);
    ASSERT_TRUE(base);
    // The top passage is the third listed: it ends 0.01 m from where the second starts, and the
    // second ends at the shaft. The first listed would give x = -380, the one at the shaft x = 30.
    EXPECT_DOUBLE_EQ(base->x, 18);
    EXPECT_DOUBLE_EQ(base->z, -265);
    // The base is measured from the planet's centre, so its length, not its y, gives the altitude:
    // -9.5 less the radius 3.2 is -12.7 m.
    EXPECT_NEAR(length(*base), PLANET_RADIUS - 9.5 - 3.2, 1e-6) << "the altitude of the mouth's bottom";
    w.shaft_center.reset();
    EXPECT_FALSE(frame_base(Frame::Cave, w)) << "no shaft, no realm";
}

TEST(ScenarioPlayer, FacingsTurnToLookAtPointsAndViewChanges) {
    Track t(R"({"path": [{"position": [0, 0, 0], "yaw": 0, "pitch": 0}, {"until": 10, "look_at": [3, 4, 0]}],
              "view": [{"time": 5, "yaw": -45, "pitch": 0, "turn": 2}]})");
    t.at(0.5);
    // The point lies at yaw 90 and 53.13 degrees up, so half of a one-second turn from 0 gives 45
    // and about 26.57.
    EXPECT_NEAR(t.player->yaw(), 45 * DEG, 1e-9) << "half way through the second's turn";
    EXPECT_NEAR(t.player->pitch(), std::atan2(4, 3) / 2, 1e-9);
    t.at(3);
    EXPECT_NEAR(t.player->yaw(), 90 * DEG, 1e-9) << "looking at the point";
    EXPECT_NEAR(t.player->pitch(), std::atan2(4, 3), 1e-9);
    t.at(6);
    // The turn runs from 5 to 7 s, so 6 s is half way from 90 to -45 degrees. The short way is 135
    // degrees through 0; the other way round would be 225.
    EXPECT_NEAR(t.player->yaw(), 22.5 * DEG, 1e-9) << "the later view change wins, turning the short way";
    t.at(8);
    // The leg's look_at lasts until 10 s, yet the view change that ended at 7 s still holds and
    // the player is not turned back to the point.
    EXPECT_NEAR(t.player->yaw(), -45 * DEG, 1e-9);
    EXPECT_NEAR(t.player->pitch(), 0, 1e-9);
}

}  // namespace
}  // namespace standin
