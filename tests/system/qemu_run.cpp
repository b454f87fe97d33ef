#include "qemu_run.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"

namespace qemu {

using namespace std::chrono_literals;

std::string run_to_done(const std::string& elf, size_t size)
{
    const std::string dump = std::filesystem::temp_directory_path() /
                             ("efr32sim-qemu-" + std::to_string(::getpid()) + ".bin");
    // QEMU's gdbstub on its standard streams, through a pipe GDB owns: no
    // port. `timeout` ends QEMU should GDB leave it behind. With -icount its
    // virtual time follows the instructions, not the host's clock, so that a
    // SysTick fires at the same instruction however loaded the host is.
    std::ostringstream commands;
    commands << "set pagination off\n"
             << "target remote | exec timeout 120 qemu-system-arm -M mps2-an386 -display none -serial null"
             << " -monitor none -icount shift=0 -S -gdb stdio -kernel " << elf << "\n"
             << "break done\n"
             << "break Default_Handler\n"
             << "continue\n"
             << "info symbol $pc\n"
             << "print unhandled_exception\n"
             << "dump binary value " << dump << " results\n"
             << "kill\n";
    test_process::TempFile script(commands.str());
    test_process::ChildProcess gdb({"gdb-multiarch", "-batch", "-nx", "-x", script.path(), elf},
                                   {.merge_stderr = true});
    const int status = gdb.wait(90s);
    const std::string said = gdb.out();
    if (status != 0 || said.find("done in section") == std::string::npos) {
        std::filesystem::remove(dump);
        throw std::runtime_error("the image did not reach done in QEMU (gdb status " + std::to_string(status) +
                                 "):\n" + said);
    }
    std::ifstream in(dump, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(dump);
    if (bytes.size() != size) {
        throw std::runtime_error("results of " + elf + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                                 std::to_string(size) + "\n" + said);
    }
    return bytes;
}

}  // namespace qemu
