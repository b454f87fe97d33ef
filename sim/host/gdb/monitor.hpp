// GDB's "monitor" commands: each a verb, its help, and what it does to the target.
#pragma once

#include <string>

#include "target.hpp"

namespace efr32 {

// What to show on GDB's console; an unknown verb gets the help.
std::string run_monitor(Target& target, const std::string& command);
// Every command with its help, as "monitor help" shows it.
std::string monitor_help();

}  // namespace efr32
