/*
 * Resolves the path to a descriptor before the base bridge is built, and closes at the end only a
 * descriptor it opened itself.
 */
#include "efr32sim/bridges/script_bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace efr32 {

ScriptBridge::ScriptBridge(const std::string& path)
    : ScriptBridge(path == "-" ? STDIN_FILENO : open_input(path), path == "-" ? "standard input" : path, path != "-") {}

ScriptBridge::ScriptBridge(int fd, std::string name, bool owned)
    : HostBridge(fd, std::move(name), STDOUT_FILENO, "standard output", true), owned_(owned) {}

ScriptBridge::~ScriptBridge() {
    detach();
    // With "-", owned_ is false and the process's standard input stays open.
    if (owned_) ::close(in_fd());
}

int ScriptBridge::open_input(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(path + ": cannot open the input: " + std::strerror(errno));
    struct stat st {};
    // open(2) accepts a directory read-only; only a later read would fail, with EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw InputError(path + ": is a directory, not an input file");
    }
    return fd;
}

}  // namespace efr32
