// Hooks with inputs that take them through their work, shared by the tests
// that run every hook at once (threads, engine faults) and by the fuzz seeds.
// A hook or sub-hook that lands is one line in its table here.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace hook_cases {

struct Case {
    std::string hook;
    std::string input;
    // False for an answer that may differ between two runs of the same calls
    // (one that reads the clock): then only the status is compared.
    bool repeatable = true;
    // For the build of a process-wide value: its host calls, made only until
    // the first success in the process (a failed build leaves it unbuilt).
    std::size_t once_calls = 0;
};

// How test frameworks print a case: its hook.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.hook; }

inline constexpr std::string_view EMPTY_SEED = R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})";

// The theatre origin just above the flat planet at the pole.
inline constexpr std::string_view ORIGIN = "[0,6371000.5,0]";

// A system hook's document: the engine context, then the system's input.
inline std::string system_input(std::string_view save_dir, std::string_view input, std::string_view audicle = "7") {
    return R"({"context":{"audicle":)" + std::string(audicle) + R"(,"origin":)" + std::string(ORIGIN) +
           R"(,"output":")" + std::string(save_dir) + R"("},"input":)" + std::string(input) + "}";
}

inline std::string world_input() {
    return R"({"origin":)" + std::string(ORIGIN) + R"(,"outside":1.5,"seed":)" + std::string(EMPTY_SEED) + "}";
}

inline std::string stage_input(std::string_view stage) {
    return R"({"offset":[0,14,-235],"origin":)" + std::string(ORIGIN) + R"(,"seed":)" + std::string(EMPTY_SEED) +
           R"(,"stage":")" + std::string(stage) + R"(","value":3})";
}

// The gameplay systems' sub-hooks served so far, in an order a player could
// cause: steps and inputs before snapshots, "Close" last.
inline std::vector<Case> systems(std::string_view save_dir) {
    return {
        {"NpcSystem.Step", system_input(save_dir, R"({"dt":0.1,"forward":[1,0,0],"position":[0,0,0],"talk":false})")},
        {"NpcSystem.Snapshot", system_input(save_dir, "null")},
        {"NpcSystem.Close", system_input(save_dir, "null")},
        {"MonasterySystem.Input", system_input(save_dir, R"({"view":{"forward":[0,0,-1],"position":[0,1.6,0]}})"), false},
        {"MonasterySystem.Snapshot", system_input(save_dir, "null"), false},
        {"MonasterySystem.Close", system_input(save_dir, "null")},
        {"LaboratorySystem.Step", system_input(save_dir, R"({"dt":0.1,"eye_height":1.6,"position":[0,0,0]})")},
        {"LaboratorySystem.Snapshot", system_input(save_dir, "null")},
        {"LaboratorySystem.Close", system_input(save_dir, "null")},
        {"SilverSpiderCrabSystem.Close", system_input(save_dir, "null")},
    };
}

// The venue's hooks that call the engine. The systems' sub-hooks call it too,
// but they carry state from call to call: their fault test leads each system
// to its calls itself (tests/blackbox/system_faults_test.cpp).
inline std::vector<Case> host_calling() {
    return {
        {"Vandrels.BuildWorld", world_input()},
        // One stage: the world build already asks every district, and each
        // stage reads its whole asset again before its first call.
        {"Vandrels.BuildStage", stage_input("marsh")},
        {"Vandrels.CaveProfile", R"({"chambers":[],"tunnels":[]})"},
        {"Vandrels.ParkOffset", "[0,6371000,0]"},
        {"Vandrels.BuildCities", "null", true, 446},
        {"Mod.Activate", "{}", true, 487},
    };
}

}  // namespace hook_cases
