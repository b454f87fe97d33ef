// A user image run on QEMU's mps2-an386 (a Cortex-M4 with its whole System
// Control Space) under gdb-multiarch, until it reaches `done`; its results
// read back through QEMU's gdbstub.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace qemu {

// The bytes of the image's `results`, or an error that shows what GDB said.
std::string run_to_done(const std::string& elf, size_t size);

template <class Result>
Result run(const std::string& elf)
{
    const std::string bytes = run_to_done(elf, sizeof(Result));
    Result r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

}  // namespace qemu
