// The systems a play serves, in the order their steps are sent each frame.
// A new system is a driver file of its own plus its line here (see play.h).
#include "play.h"

namespace standin {

std::unique_ptr<SystemDriver> npc_driver();
std::unique_ptr<SystemDriver> monastery_driver();
std::unique_ptr<SystemDriver> laboratory_driver();

const std::vector<DriverEntry> &system_drivers() {
    static const std::vector<DriverEntry> table{
        {"NpcSystem", &npc_driver},
        {"MonasterySystem", &monastery_driver},
        {"LaboratorySystem", &laboratory_driver},
    };
    return table;
}

}  // namespace standin
