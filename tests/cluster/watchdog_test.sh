#!/usr/bin/env bash
# The software watchdog on a test host, whose /dev/watchdog is a plain file
# and whose module commands are the safety kit's stand-ins: with "watchdog on"
# on a Red Hat or SUSE system the daemon tests softdog (load, unload), loads
# it, holds the device open in the master alone, feeds it zero bytes, and at
# SIGTERM writes the magic "V" and unloads softdog; on a system of another
# family the start fails and no module command runs.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 1
dir=$(tb dir n1)
log=$dir/var/log/ha-log
dev=$dir/safety/watchdog
write_hacf n1 "keepalive 300ms" "deadtime 2" "initdead 4" "worklink_hb off" "watchdog on" "ucast eth0 192.0.2.99"
write_authkeys "$dir" watchdog-key

# Every release file of the node reads $dir/safety/release (a fixture), so the
# system family is the test's choice.
: >"$dir/safety/release"
tb exec n1 sh -c 'for f in /etc/*release; do mount --bind /run/testbed/release "$f"; done'
release() { printf '%s\n' "$1" >"$dir/safety/release"; }

gone() { ! tb exec n1 pgrep -x corvaneha >/dev/null; }
logged() { grep -qF -- "$1" "$log"; }
# The start's ipv6 module step is not the watchdog's; only softdog calls count.
module_calls() { tb record n1 | grep -E '^(modprobe|rmmod|insmod)' | grep -w softdog || true; }
# The device file as text: each zero byte a "0".
device() { tr '\000' 0 <"$dev"; }
# The processes of the node holding /dev/watchdog open.
holders() {
  tb exec n1 sh -c 'for p in /proc/[0-9]*; do
    for f in "$p"/fd/*; do [ "$(readlink "$f")" = /dev/watchdog ] && { echo "${p#/proc/}"; break; }; done
  done 2>/dev/null' | tr '\n' ' ' | sed 's/ $//'
}
fresh() { : >"$dev"; : >"$dir/safety/calls"; : >"$log"; }

load='modprobe softdog soft_margin=60 nowayout=0'
for family in "Red Hat Enterprise Linux release 9.2 (Plow)" "SUSE Linux Enterprise Server 15 SP5"; do
  step "$family: tested, loaded and held open"
  fresh
  release "$family"
  start_corvaneha n1
  wait_for 60 logged "watchdog is running in corvaneha." || fail "the watchdog never ran: $(tail -5 "$log")"
  for line in "Event_Wd: watchdog device: on" "Event_Wd: watchdog has configured!!" "Event_Wd: $family" \
    "Event_Wd: Using watchdog device: /dev/watchdog" "Starting watchdog in corvaneha..."; do
    logged "$line" || fail "not logged: $line"
  done
  [[ $(module_calls) == "$load"$'\n''rmmod softdog'$'\n'"$load" ]] ||
    fail "module calls of the start: $(module_calls)"
  master=$(tb exec n1 cat /var/run/corvaneha.pid)
  master=${master//[[:space:]]/}
  [[ $(holders) == "$master" ]] || fail "/dev/watchdog is held by '$(holders)', not the master $master alone"
  tb exec n1 sh -c 'lsmod | grep -q softdog' || fail "softdog is not loaded"

  step "$family: fed with zero bytes from the status messages"
  wait_for 30 bash -c "[[ \$(tr '\\000' 0 <'$dev') =~ ^0000+\$ ]]" || fail "the device holds '$(device)'"
  wait_for 20 logged "tickle watchdog by corvaneha ..." || fail "no tickle line"

  step "$family: SIGTERM writes the magic V and unloads softdog"
  stop n1
  wait_for 30 gone || fail "the daemon did not stop"
  logged "Stopping watchdog in corvaneha..." && logged "Stopped watchdog in corvaneha..." ||
    fail "the stop of the watchdog was not logged: $(grep -a watchdog "$log" | tail -3)"
  [[ $(device) =~ ^0000+V$ ]] || fail "the device holds '$(device)' after the stop"
  [[ $(module_calls | tail -1) == "rmmod softdog" ]] || fail "module calls: $(module_calls)"
  ! tb exec n1 sh -c 'lsmod | grep -q softdog' || fail "softdog left loaded"
done

step "a system of another family: the start fails, nothing is loaded or opened"
fresh
release 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"'
start_corvaneha n1
wait_for 60 logged "check watchdog fail!!" || fail "the start did not fail: $(tail -5 "$log")"
logged "Event_Wd: Is an unknown system. We can not support the system with watchdog." || fail "no unknown-system line"
master=$(grep -a "check watchdog fail!!" "$log" | sed -n 's/.*\[\([0-9]*\)\].*/\1/p' | head -1)
[[ -n $master ]] || fail "no master pid in the failure line"
wait_for 30 bash -c "! '$TESTBED' exec n1 test -d /proc/$master" || fail "the master $master did not end"
[[ -z $(module_calls) ]] || fail "module calls: $(module_calls)"
[[ ! -s $dev ]] || fail "the device was written: '$(device)'"
! logged "watchdog is running in corvaneha." || fail "the watchdog ran"

step "passed"
