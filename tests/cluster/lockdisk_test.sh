#!/usr/bin/env bash
# The lock-disk check at corvaneha's start: a disk whose head lists the node
# lets the daemon start lockdiskd (which ends with the daemon); a head that
# does not list the node, or a disk that is too small, stops the start before
# any medium child or lockdiskd exists.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 2

# write_head DEVICE NODE...: the lock-disk head as the administration library
# formats it: magic at 0; at 4096 the service and node counts and the names.
write_head() {
  python3 - "$@" <<'PY'
import os, struct, sys
dev, nodes = sys.argv[1], sys.argv[2:]
names = b"".join(n.encode().ljust(132, b"\0") for n in nodes).ljust(48 * 132, b"\0")
with open(dev, "r+b") as f:
    f.write(struct.pack("<II", 0x421314DC, 1))
    f.seek(4096)
    f.write(struct.pack("<II", 0, len(nodes)) + names)
    f.flush()
    os.fsync(f.fileno())
PY
}

dir=$(tb dir n1)
log=$dir/var/log/ha-log
# setup DEVICE: ha.cf of n1 with the lock disk.
setup() {
  write_hacf n1 "keepalive 300ms" "deadtime 2" "initdead 4" "worklink_hb off" "ucast eth0 $(tb addr n2 1)" "lockdisk $1"
  write_authkeys "$dir" lockdisk-key
  : >"$log"
}
running() { tb exec n1 pgrep -x "$1" >/dev/null; }
# refused_start WHAT TEXT...: the start ends with TEXT... logged and nothing left running.
refused_start() {
  local what=$1 text
  shift
  start_corvaneha n1
  wait_for 20 grep -qF "Event_HB Setup lockdiskd failed, exit HA" "$log" || fail "$what: start not stopped: $(tail -5 "$log")"
  for text in "$@"; do grep -qF -- "$text" "$log" || fail "$what: no '$text' in the log"; done
  wait_for 20 eval '! running corvaneha' || fail "$what: corvaneha still runs"
  ! grep -qE "write child process|read child process|Lockdiskd child process" "$log" || fail "$what: a child was started"
  ! running lockdiskd || fail "$what: lockdiskd runs"
}

step "a head listing the node: lockdiskd starts with the daemon and ends with it"
disk=$(tb disk lock 1)
write_head "$disk" n2 n1
setup "$disk"
start_corvaneha n1
wait_for 20 grep -qE "Event_HB Lockdiskd child process \[[0-9]+\] started" "$log" || fail "lockdiskd not started: $(tail -5 "$log")"
wait_for 30 running lockdiskd || fail "lockdiskd does not run"
wait_for 30 grep -qF "write child process" "$log" || fail "no medium child after the lock disk"
grep -qF "qdisk is enabled in config" "$log" || fail "the lock disk was not configured"
stop n1
wait_for 20 eval '! running lockdiskd' || fail "lockdiskd outlived the daemon"
grep -qE "lockdiskd \[[0-9]+\] received SIGTERM" "$log" || fail "lockdiskd did not get SIGTERM"
wait_for 20 eval '! running corvaneha' || fail "corvaneha did not stop"

step "a head without the node: the start stops"
other=$(tb disk other 1)
write_head "$other" n2 n3
setup "$other"
refused_start "not listed" "Event_HB qdisk $other dose not match ID" "hostname is not in the cluster (qdisk info)"

step "a disk below the smallest lock disk: the start stops"
small=$(tb disk small 512K)
setup "$small"
refused_start "too small" "Partition $small too small" "Event_HB qdisk $small dose not match ID"
step "done"
