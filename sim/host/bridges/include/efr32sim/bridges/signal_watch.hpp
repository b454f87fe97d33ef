// SIGINT, SIGTERM and SIGHUP as something a poll(2) loop can wait on: the
// handler records the signal and writes to a self-pipe, so a bridge blocked
// waiting for keystrokes wakes at once and the run ends cleanly (terminal
// restored, output flushed).
#pragma once

namespace efr32 {

class SignalWatch {
public:
    // Installs the handlers (once per process) and ignores SIGPIPE, so that a
    // closed output shows up as EPIPE instead of killing the process. Standard
    // streams the process was started without are first opened on /dev/null,
    // so that no descriptor opened later takes their place.
    static void install();
    // The first signal caught since install(), 0 if none.
    static int caught();
    // Readable from the first signal on (it is never drained).
    static int fd();
    // Blocks until a signal arrives.
    static void wait();
    // Async-signal-safe clean-up for a forced exit: a second signal while the
    // first is still being handled ends the process at once, after this runs.
    static void set_emergency(void (*hook)());
};

}  // namespace efr32
