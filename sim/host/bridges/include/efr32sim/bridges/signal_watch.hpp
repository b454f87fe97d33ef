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
    // Async-signal-safe clean-up for a forced exit: a second signal while the
    // first is still being handled ends the process at once, after this runs.
    static void set_emergency(void (*hook)());
    // Async-signal-safe work the first signal does at once (stopping a run at
    // its next block, say), beside waking the poll(2) loops; nullptr: none.
    static void set_on_signal(void (*hook)());
};

}  // namespace efr32
