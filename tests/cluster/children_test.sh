#!/usr/bin/env bash
# The child clients of corvaneha (product type 2: ccm, orc, dopd) on two
# nodes: started once communication is up, each in its own process group
# with descriptors 0-2 on /dev/null, the advertised dead time raised around
# the forks; SIGTERM stops them in reverse order, each after the previous
# exited, then the core processes. A killed client or read child shuts the
# node down and the peer declares it dead; a SIGTERM before communication is
# up waits for it; SIGHUP after a new authkeys keeps running, after a broken
# one the orderly shutdown runs to its end.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
PCAP_UDP="$(dirname "$0")/pcap_udp.py"
CLIENTS=(ccm orc dopd)

cluster_up 2
for n in n1 n2; do echo 2 >"$(tb dir "$n")/etc/ha.d/product_type"; done
setup_ucast_pair children-key "keepalive 300ms" "deadtime 2" "initdead 8" "worklink_hb off"
LOG1="$(tb dir n1)/var/log/ha-log"
LOG2="$(tb dir n2)/var/log/ha-log"

# Log lines of n1 written since the last `mark`.
MARK=0
mark() { MARK=$(wc -l <"$LOG1"); }
since() { tail -n +$((MARK + 1)) "$LOG1"; }
# grep -q reads from a substitution: with pipefail a pipe would fail
# whenever grep ends before the writer.
has() { grep -aqF -- "$1" < <(since); }
# The pid a client logged at its start (since the mark); orc's log lines
# carry its pid, and its start ends with its main loop running.
client_pid() {
  if [[ $1 == orc ]]; then
    since | grep -aoE 'orc: \[[0-9]+\]: info: mainloop_run: started' | tail -1 | grep -oE '[0-9]+' | head -1
  else
    since | grep -aoE "$1 started \(pid [0-9]+\)" | tail -1 | grep -oE '[0-9]+\)' | tr -d ')'
  fi
}
started_text() { if [[ $1 == orc ]]; then echo "mainloop_run: started, run the loop"; else echo "$1 started (pid"; fi; }
clients_up() { local c; for c in "${CLIENTS[@]}"; do has "$(started_text "$c")" || return 1; done; }
# in_order TEXT...: every text logged since the mark, each first after the previous.
in_order() {
  local last=0 t n
  for t in "$@"; do
    n=$(since | grep -anF -- "$t" | awk -F: -v l="$last" '$1 > l {print $1; exit}')
    [[ -n $n ]] || { echo "missing or out of order: $t"; return 1; }
    last=$n
  done
}
# No process of the product left in the node.
nothing_left() { ! tb exec "$1" pgrep -f '^(/usr/lib64/corvaneha/|/bin/sh -c exec /usr/lib64/corvaneha/)' >/dev/null; }
shutdown_order() {
  in_order "killing /usr/lib64/corvaneha/dopd process group" "dopd got SIGTERM, exiting" \
    "killing /usr/lib64/corvaneha/orc process group" "orc is shutting down" "orc stopped" \
    "killing /usr/lib64/corvaneha/ccm process group" "ccm got SIGTERM, exiting" \
    "CoreProcessDied: CorvaneHA shutdown complete."
}

step "n1 alone first: its start-up raise of the dead time is taken back"
tb exec n1 sh -c 'tcpdump -i eth0 -nn -U -w /var/log/cap.pcap udp port 694 >/var/log/tcpdump.out 2>&1 &'
wait_for 30 grep -a -q listening "$(tb dir n1)/var/log/tcpdump.out" || fail "tcpdump did not start"
# The dead times n1 advertised, in sending order (retransmissions left out),
# runs of the same value shown once.
dts() {
  python3 "$PCAP_UDP" "$(tb dir n1)/var/log/cap.pcap" | grep -a -E '[|)]t=status[|,]' |
    awk '{ if (!match($0, /[|)]seq=[0-9a-f]+/)) next; s = substr($0, RSTART + 5, RLENGTH - 5)
           if (!match($0, /[|)]dt=[0-9a-f]+/)) next; if (!seen[s]++) print "dt=" substr($0, RSTART + 4, RLENGTH - 4) }' |
    uniq | tr '\n' ' '
}
start_corvaneha n1
dts_lowered() { [[ $(dts) == *'dt=fa0 dt=7d0'* ]]; }
wait_for 20 dts_lowered || fail "no raised then lowered dead time: $(dts)"
! has "started (pid" && ! has "$(started_text orc)" || fail "a client started before communication was up"

step "communication up: the clients start in order, once, in their own groups"
start_corvaneha n2
wait_for 30 clients_up || fail "clients not started: $(since | tail -20)"
prev=0
for c in "${CLIENTS[@]}"; do
  pid=$(client_pid "$c")
  ((pid > prev)) || fail "$c started out of order"
  prev=$pid
  [[ $(tb exec n1 ps -o pgid= -p "$pid" | tr -d ' ') == "$pid" ]] || fail "$c is not its own process group leader"
  [[ $(tb exec n1 ps -o uid= -p "$pid" | tr -d ' ') == 0 ]] || fail "$c does not run as root"
  # orc itself sends its standard error to the cluster log once it reads
  # the services file.
  fds="0 1 2"; [[ $c == orc ]] && fds="0 1"
  for fd in $fds; do
    [[ $(tb exec n1 readlink "/proc/$pid/fd/$fd") == /dev/null ]] || fail "$c: descriptor $fd not on /dev/null"
  done
done
# Around each of the three forks: deadtime + 2000 ms (0xfa0), then 2000 (0x7d0).
dts_forks() { [[ $(dts) == "dt=fa0 dt=7d0 dt=fa0 dt=7d0 dt=fa0 dt=7d0 dt=fa0 dt=7d0 " ]]; }
wait_for 20 dts_forks || fail "advertised dead times: $(dts)"
wait_for 30 grep -aqF "dopd started (pid" "$LOG2" || fail "n2's clients did not start"

step "SIGTERM: clients stopped in reverse order, each after the previous, then the core processes"
tb exec n1 sh -c 'kill -TERM "$(cat /var/run/corvaneha.pid)"'
wait_for 30 has "CoreProcessDied: CorvaneHA shutdown complete." || fail "no shutdown: $(since | tail -20)"
shutdown_order || fail "shutdown order: $(since | grep -aE 'killing|SIGTERM|complete')"
wait_for 30 nothing_left n1 || fail "processes left: $(tb exec n1 ps -ef)"

step "kill -9 of orc: the node's cluster software shuts down, orc is not started again"
mark
start_corvaneha n1
wait_for 30 clients_up || fail "clients not started again: $(since | tail -20)"
touch "$(tb dir n1)/var/corvaneha/online_status.xml" "$(tb dir n1)/var/corvaneha/online_status.xml.bak"
orc=$(client_pid orc)
tb exec n1 kill -KILL "$orc"
wait_for 30 has "CoreProcessDied: CorvaneHA shutdown complete." || fail "no shutdown after orc died: $(since | tail -20)"
has "Managed corvaneha process $orc died. shutdown HA now" || fail "orc's death not logged"
in_order "killing /usr/lib64/corvaneha/dopd process group" "dopd got SIGTERM, exiting" \
  "killing /usr/lib64/corvaneha/ccm process group" "ccm got SIGTERM, exiting" \
  "CoreProcessDied: CorvaneHA shutdown complete." || fail "order after orc's death"
[[ $(since | grep -acF "$(started_text orc)") == 1 ]] || fail "orc was started again"
[[ ! -e "$(tb dir n1)/var/corvaneha/online_status.xml" && ! -e "$(tb dir n1)/var/corvaneha/online_status.xml.bak" ]] ||
  fail "online_status.xml left"
wait_for 30 nothing_left n1 || fail "processes left: $(tb exec n1 ps -ef)"
wait_for 20 grep -aqF "node n1: is dead" "$LOG2" || fail "n2 did not declare n1 dead"

step "a killed read child: core process death shuts the node down"
mark
start_corvaneha n1
wait_for 30 clients_up || fail "clients not started: $(since | tail -20)"
reader=$(since | grep -aoE 'read child process \[[0-9]+\]' | tail -1 | tr -dc '0-9')
[[ -n $reader ]] || fail "no read child logged"
tb exec n1 kill -KILL "$reader"
wait_for 30 has "CoreProcessDied: CorvaneHA shutdown complete." || fail "no shutdown after the read child died"
has "Core corvaneha process $reader died. shutdown HA now" || fail "read child's death not logged"
shutdown_order || fail "shutdown order after the read child died"
wait_for 30 nothing_left n1 || fail "processes left: $(tb exec n1 ps -ef)"

step "SIGTERM before communication is up waits for it"
stop n2
mark
start_corvaneha n1
wait_for 30 tb exec n1 test -s /var/run/corvaneha.pid || fail "n1 did not start"
tb exec n1 sh -c 'kill -TERM "$(cat /var/run/corvaneha.pid)"'
wait_for 30 has "Shutdown delayed until Communication is up." || fail "shutdown not delayed: $(since | tail)"
! has "CorvaneHA shutdown complete." || fail "shut down before communication was up"
# initdead passes, n2 is declared dead, communication is up: the shutdown runs.
wait_for 30 has "CoreProcessDied: CorvaneHA shutdown complete." || fail "the delayed shutdown never ran"
in_order "node n2: is dead" "CoreProcessDied: CorvaneHA shutdown complete." || fail "shut down before n2 was declared dead"
! has "started (pid" && ! has "$(started_text orc)" || fail "clients started during a delayed shutdown"
wait_for 30 nothing_left n1 || fail "processes left"

step "SIGHUP after a new authkeys: keys reread everywhere, both keep running"
start_corvaneha n2
mark
start_corvaneha n1
wait_for 30 clients_up || fail "clients not started"
wait_for 30 grep -aqF "dopd started (pid" "$LOG2" || fail "n2's clients did not start"
for n in n1 n2; do
  printf 'auth 2\n2 sha1 children-key-2\n' >"$(tb dir "$n")/etc/ha.d/authkeys"
  chmod 0600 "$(tb dir "$n")/etc/ha.d/authkeys"
  touch -d '+5 seconds' "$(tb dir "$n")/etc/ha.d/authkeys"
  tb exec "$n" sh -c 'kill -HUP "$(cat /var/run/corvaneha.pid)"'
done
wait_for 30 has "Rereading authentication file." || fail "master did not reread"
wait_for 30 has "Child rereading authentication file." || fail "children did not reread"
mark
pause_ms $((3 * $(hacf_ms n1 deadtime)))  # each node must go on hearing the other
! has "node n2: is dead" || fail "n1 lost n2 after the key change"
! grep -aqE "shutdown HA now|shutdown complete" < <(since) || fail "n1 shut down after the key change"
tb exec n1 sh -c 'kill -0 "$(cat /var/run/corvaneha.pid)"' || fail "n1's master is gone: $(tail -30 "$LOG1")"

step "SIGHUP after a broken authkeys: the orderly shutdown runs to its end"
mark
chmod 0644 "$(tb dir n1)/etc/ha.d/authkeys"
touch -d '+10 seconds' "$(tb dir n1)/etc/ha.d/authkeys"
tb exec n1 sh -c 'kill -HUP "$(cat /var/run/corvaneha.pid)"'
wait_for 30 has "CoreProcessDied: CorvaneHA shutdown complete." || fail "no shutdown: $(since | tail -20)"
has "Authentication reparsing error, exiting." || fail "reread failure not logged"
shutdown_order || fail "shutdown order after the broken authkeys: $(since | grep -aE 'killing|SIGTERM|complete|died')"
wait_for 30 nothing_left n1 || fail "processes left: $(tb exec n1 ps -ef)"
stop n2
echo "PASS"
