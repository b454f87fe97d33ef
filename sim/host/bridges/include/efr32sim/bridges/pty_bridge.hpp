// USART0 on a new pseudo-terminal, for picocom, screen or a test to attach
// to. The bridge holds the pty's slave end open itself, so a peer that
// detaches leaves the line idle (no hang-up for poll(2) to report over and
// over) and a later peer can attach again.
#pragma once

#include <string>

#include "efr32sim/bridges/host_bridge.hpp"

namespace efr32 {

class PtyBridge final : public HostBridge {
public:
    // Opens the pty: raw mode, 115 200 baud, mode 0600. Throws std::runtime_error.
    PtyBridge();
    ~PtyBridge() override;

    // "/dev/pts/7"
    const std::string& path() const { return path_; }

    // Blocks until a terminal program first opens the pty; false if a signal
    // came first. A terminal program flushes the line as it sets it up, so what
    // the firmware sends before then is never seen.
    bool wait_for_peer();

private:
    struct Master {
        int fd;
        std::string path;
    };
    static Master open_master();
    explicit PtyBridge(Master m);
    bool write_out(const char* data, size_t size) override;

    int master_;
    int slave_ = -1;
    std::string path_;
};

}  // namespace efr32
