# shellcheck shell=bash
# Shared start of the multi-node tests (tests/cluster/*_test.sh): bounds the
# test in time, and tears its test cluster down on every exit.
#   source "$(dirname "$0")/lib.sh"; cluster_up 2 --links 2; tb exec n1 ...
set -euo pipefail

TESTBED=${TESTBED:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/testbed}
# Generous: on a loaded machine a test host alone can take a minute to come up.
CLUSTER_TEST_TIMEOUT=${CLUSTER_TEST_TIMEOUT:-840}
export TESTBED CLUSTER_TEST_TIMEOUT

# The whole test runs under timeout(1); on expiry the TERM trap below still
# tears the cluster down.
if [[ -z ${CLUSTER_TEST_BOUNDED:-} ]]; then
  export CLUSTER_TEST_BOUNDED=1
  exec timeout --kill-after=20 "$CLUSTER_TEST_TIMEOUT" bash "$0" "$@"
fi

tb() { "$TESTBED" "$@"; }

# cluster_up N [up options]: brings up a run and exports TESTBED_RUN. Its
# guard ends the run a minute after the test's own bound, should even the
# traps be missed (the test killed outright).
CLUSTER_RUNS=()
cluster_up() {
  TESTBED_RUN=$(tb up "$@" --ttl $((CLUSTER_TEST_TIMEOUT + 60)))
  export TESTBED_RUN
  CLUSTER_RUNS+=("$TESTBED_RUN")
}

# cluster_down [RUN]: tears a run down (the current one by default).
cluster_down() {
  local run=${1:-${TESTBED_RUN:-}} r keep=()
  [[ -n $run ]] || return 0
  tb --run "$run" down
  for r in "${CLUSTER_RUNS[@]}"; do [[ $r == "$run" ]] || keep+=("$r"); done
  CLUSTER_RUNS=("${keep[@]}")
  [[ ${TESTBED_RUN:-} != "$run" ]] || TESTBED_RUN=
}

# With CLUSTER_KEEP_LOGS=DIR every node's ha-log is copied there before the
# runs are torn down (DIR/RUN-NODE.log), to read a failure afterwards.
cluster_exit() {
  local r n
  for r in "${CLUSTER_RUNS[@]}"; do
    if [[ -n ${CLUSTER_KEEP_LOGS:-} ]] && mkdir -p "$CLUSTER_KEEP_LOGS"; then
      for n in $(tb --run "$r" nodes 2>/dev/null); do
        cp "$(tb --run "$r" dir "$n")/var/log/ha-log" "$CLUSTER_KEEP_LOGS/$r-$n.log" 2>/dev/null || true
      done
    fi
    tb --run "$r" down || true
  done
}
trap cluster_exit EXIT
trap 'exit 130' INT TERM HUP

# write_authkeys NODE_DIR KEY: the node's authkeys with one sha1 key, 0600.
write_authkeys() {
  install -m 0600 /dev/null "$1/etc/ha.d/authkeys"
  printf 'auth 1\n1 sha1 %s\n' "$2" >"$1/etc/ha.d/authkeys"
}

# start_corvaneha NODE: starts the node's daemon; it daemonizes itself.
start_corvaneha() {
  tb exec "$1" sh -c 'ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha >/dev/null 2>&1 &'
}

# stop NODE: stops the node's daemon (corvaneha -k); never fails.
# Starts corvaneha on the node with its own orc replaced by a sleep, so that
# the test can run the real orc by hand; the real program is back at its path
# on return.
start_corvaneha_orc_by_hand() {
  local node=$1 orc=/usr/lib64/corvaneha/orc d
  d=$(tb dir "$node")
  printf '#!/bin/sh\nexec sleep 100000\n' >"$d/var/lib/corvaneha/orc-placeholder"
  chmod 0755 "$d/var/lib/corvaneha/orc-placeholder"
  tb exec "$node" mount --bind /var/lib/corvaneha/orc-placeholder $orc
  start_corvaneha "$node"
  wait_for 60 tb exec "$node" pgrep -f "sleep 100000" >/dev/null ||
    fail "corvaneha did not start its clients: $(tail -5 "$(log "$node")")"
  tb exec "$node" umount $orc
}

stop() { tb exec "$1" env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha -k >/dev/null 2>&1 || true; }

# log NODE: the path of the node's ha-log, seen from outside.
log() { echo "$(tb dir "$1")/var/log/ha-log"; }

# count NODE TEXT: how many lines of the node's ha-log hold TEXT.
count() { grep -acF -- "$2" "$(log "$1")" || true; }

# write_hacf NODE LINE...: the node's ha.cf: the lines given, then a `node`
# line for every cluster node (its link-1 address). The cluster nodes are
# the run's nodes, or those of CLUSTER_NODES when a test sets it (a host
# that runs no cluster software is left out).
write_hacf() {
  local node=$1 n
  shift
  {
    if (($#)); then printf '%s\n' "$@"; fi
    for n in ${CLUSTER_NODES:-$(tb nodes)}; do echo "node $n $(tb addr "$n" 1)"; done
  } >"$(tb dir "$node")/etc/ha.d/ha.cf"
}

# setup_ucast_pair KEY LINE...: n1 and n2 joined by ucast on eth0: each
# node's ha.cf (the lines given, then the medium to the peer) and its
# authkeys with KEY.
setup_ucast_pair() {
  local key=$1 n peer
  shift
  for n in n1 n2; do
    peer=n2; [[ $n == n2 ]] && peer=n1
    write_hacf "$n" "$@" "ucast eth0 $(tb addr "$peer" 1)"
    write_authkeys "$(tb dir "$n")" "$key"
  done
}

# hacf_ms NODE DIRECTIVE: a time directive of the node's ha.cf in
# milliseconds ("300ms", "2" seconds); windows of a test derive from these.
hacf_ms() {
  local v
  v=$(awk -v k="$2" '$1 == k { print $2; exit }' "$(tb dir "$1")/etc/ha.d/ha.cf")
  [[ -n $v ]] || fail "no $2 in $1's ha.cf"
  if [[ $v == *ms ]]; then echo "${v%ms}"; else echo $((v * 1000)); fi
}

# pause_ms MS: lets MS milliseconds pass, for a check that nothing happens
# within a window (derive MS from the configured timings, with margin).
pause_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

step() { echo "== $* (${SECONDS}s)"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# wait_for SECONDS CMD...: retries CMD every 0.2 s until it succeeds.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# sysrq_config NODE: the node's kernel configuration has the SysRq key (a
# tmpfs over /boot in the node's mount namespace only), which kernel_panic on
# needs.
sysrq_config() {
  tb exec "$1" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /boot && echo CONFIG_MAGIC_SYSRQ=y >"/boot/config-$(uname -r)"'
}

# wait_kernel_panic_on NODE: waits until the node's daemon turns kernel-panic
# handling on, two minutes after communication is up; fails otherwise.
wait_kernel_panic_on() {
  local l
  l=$(log "$1")
  wait_for 60 grep -aqF "do panic option after 2 minutes." "$l" || fail "communication never came up on $1: $(tail -5 "$l")"
  # The daemon's fixed two minutes, and a minute of margin.
  wait_for 180 grep -aqE "kernel panic (Enabled|Disabled) now" "$l" || fail "the kernel-panic setting never ran on $1"
  grep -aqF "kernel panic Enabled now" "$l" || fail "not enabled on $1: $(grep -a 'kernel panic\|SYSRQ' "$l")"
}

# orc_pid NODE: the pid of the node's orc at its last start (empty if none).
orc_pid() { grep -aoE 'orc: \[[0-9]+\]: info: mainloop_run: started' "$(log "$1")" | tail -1 | grep -oE '[0-9]+' | head -1; }

# orc_master NODE: the master named by the node's last "update master" line.
orc_master() {
  grep -saoE 'Event_Cl: update master\([^)]* -> [^)]*\)\.' "$(log "$1")" | tail -n 1 | sed -E 's/.* -> (.*)\)\./\1/'
}

# online_state NODE: the node's online_status.xml as sorted lines: every
# element below a service (the service itself, its srvnode, rsc, ...) keyed
# by its path of names, attributes in name order, and every node's status.
# Fails when the file is missing or does not parse (a copy is read, so a
# write in progress is never seen half-done).
online_state() {
  local copy rc=0
  copy=$(mktemp) || return 1
  cp "$(tb dir "$1")/var/corvaneha/online_status.xml" "$copy" 2>/dev/null || { rm -f "$copy"; return 1; }
  python3 - "$copy" <<'PY' || rc=$?
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
KEYS = ("srvid", "nodeid", "name", "id")
def key(e):
    return next((f"{e.tag}[{e.get(k)}]" for k in KEYS if e.get(k) is not None), e.tag)
out = []
def walk(e, path):
    here = f"{path}/{key(e)}" if path else key(e)
    out.append(here + " " + " ".join(f"{k}={v}" for k, v in sorted(e.attrib.items())))
    for c in e:
        walk(c, here)
for s in root.findall("service"):
    walk(s, "")
for n in root.findall("node"):
    out.append(f"node[{n.get('name')}] status={n.get('status')}")
print("\n".join(sorted(out)))
PY
  rm -f "$copy"
  return $rc
}

# online_agree NODES: every node's file parses and all hold the same state.
online_agree() {
  local n ref
  ref=$(online_state "${1%% *}") || return 1
  [[ -n $ref ]] || return 1
  for n in $1; do [[ $(online_state "$n" 2>/dev/null) == "$ref" ]] || return 1; done
}

# online_report NODES: each node's state, for a failure message.
online_report() {
  local n
  for n in $1; do printf '\n-- %s\n%s' "$n" "$(online_state "$n" 2>&1 || true)"; done
}

# ravden_start NODE / ravden_stop NODE: the node's ravden, started in the
# background or stopped; ravden_up NODE: it answers a ravlet call from n1.
ravden_start() { tb exec "$1" sh -c 'ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/ravden </dev/null >/dev/null 2>&1 &'; }
ravden_up() { tb exec n1 /usr/lib64/corvaneha/ravlet -g true "$(tb addr "$1" 1)" >/dev/null 2>&1; }
ravden_stop() { tb exec "$1" pkill -x ravden || true; wait_for 20 eval '! ravden_up '"$1"; }

# gather_macs NODES: mac_global.cf on every node, gathered by the
# administration library's NIC inventory from the first node (its ravden
# peers run just for this, and are stopped again).
gather_macs() {
  local n first=${1%% *} probe=${TESTBED_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}/admin/admin_probe
  local -A pid=()
  [[ -x $probe ]] || fail "no $probe (build with tests)"
  for n in $1; do
    pid[$n]=$(tb exec "$n" sh -c '/usr/lib64/corvaneha/ravden </dev/null >/dev/null 2>&1 & echo $!')
  done
  for n in $1; do
    wait_for 30 tb exec "$first" /usr/lib64/corvaneha/ravlet -g true "$(tb addr "$n" 1)" >/dev/null 2>&1 ||
      fail "ravden of $n does not answer"
  done
  tb exec "$first" "$probe" gather >/dev/null 2>&1 || fail "gathering mac_global.cf failed"
  for n in $1; do
    tb exec "$n" kill "${pid[$n]}"
    [[ -s $(tb dir "$n")/var/corvaneha/mac_global.cf ]] || fail "$n has no mac_global.cf"
  done
}

# setup_service_nodes KEY [WHB]: every cluster node (see write_hacf) of a
# run made with --links 3 as a cluster node with a service network: ha.cf
# with ucast heartbeats to each peer on links 1 and 2 and short timings, authkeys with KEY, product type 4,
# an on-link route to the floating half of link 3 (as a client network has),
# and mac_global.cf from the NIC inventory. WHB is the worklink_hb line
# ("worklink_hb off" when not given; empty for no line at all).
setup_service_nodes() {
  local n p peers nodes whb=("${2-worklink_hb off}")
  [[ -n ${whb[0]} ]] || whb=()
  nodes=${CLUSTER_NODES:-$(tb nodes)}
  nodes=$(tr ' ' '\n' <<<"$nodes")
  for n in $nodes; do
    peers=()
    for p in $nodes; do
      [[ $p == "$n" ]] || peers+=("ucast eth0 $(tb addr "$p" 1)" "ucast eth1 $(tb addr "$p" 2)")
    done
    write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" ${whb[@]+"${whb[@]}"} "${peers[@]}"
    write_authkeys "$(tb dir "$n")" "$1"
    echo 4 >"$(tb dir "$n")/etc/ha.d/product_type"
    tb exec "$n" ip route add 203.0.113.0/25 dev eth2
  done
  gather_macs "$(paste -sd' ' <<<"$nodes")"
}
