// Why a run of the board ended: the one answer the Simulator gives, and what
// a device asks for when it ends the run itself.
#pragma once

namespace efr32 {

enum class RunEnd {
    WaitingForInput,  // the firmware polls for a byte and there is none to give
    Condition,        // what the caller waited for happened (bytes sent)
    Returned,         // a routine started by start_call() returned
    Budget,           // the instruction budget is spent
    Trapped,          // the core spins in a branch to itself (a fault handler, typically)
    Stuck,            // the firmware waits for something that can never happen
    Interrupted,      // the host interrupted a wait
    Breakpoint,
    Lockup,           // a fault the core cannot take (bad stack or vector, fault in HardFault)
};

const char* run_end_name(RunEnd e);

}  // namespace efr32
