#!/usr/bin/env bash
# The firmware under gdb-multiarch (make debug): efr32sim with its GDB server
# and USART0 on a pseudo-terminal, gdb-multiarch attached with the ELF loaded.
# The core is held at reset until GDB continues; attach a terminal program to
# the pty that is printed to type to the firmware.
#
# Usage: scripts/debug.sh SIM ELF [GDB OPTIONS...]
#   GDB_PORT=N   the server's TCP port (default: any free one)
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: scripts/debug.sh SIM ELF [GDB OPTIONS...]" >&2
    exit 2
fi
sim=$1
elf=$2
shift 2
command -v gdb-multiarch >/dev/null || { echo "debug.sh: gdb-multiarch is not installed (make debug installs it)" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# A session of its own: Ctrl-C in gdb must reach gdb (which interrupts the
# firmware), not end the simulator. Its standard error goes to a file, not to
# this terminal: while GDB is attached the server hands every diagnostic to
# GDB, so each shows once, in order with GDB's own output.
setsid "$sim" --gdb="${GDB_PORT:-0}" --gdb-exit --pty "$elf" >"$work/out" 2>"$work/err" &
pid=$!

endpoint= pty=
for _ in $(seq 200); do
    endpoint=$(sed -n 's/^efr32sim: GDB server on \([^ ]*\) .*/\1/p' "$work/err")
    pty=$(sed -n 's/^USART0 on \([^ ]*\) .*/\1/p' "$work/out")
    [ -n "$endpoint" ] && [ -n "$pty" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        cat "$work/err" >&2  # it said why
        exit 1
    fi
    sleep 0.05
done
if [ -z "$endpoint" ] || [ -z "$pty" ]; then
    cat "$work/err" >&2
    echo "debug.sh: $sim did not start its GDB server and console in 10 s" >&2
    exit 1
fi
grep '^efr32sim: GDB server on ' "$work/err"
echo "USART0 is on $pty: attach a terminal with  picocom -b 115200 $pty"

# "reset" resets the board and makes GDB read the registers again: monitor
# reset alone leaves GDB's copies of them stale.
cat > "$work/gdbinit" <<'EOF'
define reset
  monitor reset
  maintenance flush register-cache
  frame
end
document reset
Reset the board (core and devices); the core stays halted at the reset vector.
end
EOF
gdb-multiarch -q -x "$work/gdbinit" -ex "target remote $endpoint" "$@" "$elf"
