// USART0 driven by a script: keystrokes from a file or standard input, the
// firmware's bytes to standard output exactly as they left USART0_TXDATA
// (buffered, and written whenever the firmware waits).
#pragma once

#include <stdexcept>
#include <string>

#include "efr32sim/bridges/host_bridge.hpp"

namespace efr32 {

// The input file cannot be used; one line naming it.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScriptBridge final : public HostBridge {
public:
    // "-" is standard input. Throws InputError.
    explicit ScriptBridge(const std::string& path);
    ~ScriptBridge() override;

private:
    ScriptBridge(int fd, std::string name, bool owned);
    static int open_input(const std::string& path);

    bool owned_;
};

}  // namespace efr32
