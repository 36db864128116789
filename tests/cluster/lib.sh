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

cluster_exit() {
  local r
  for r in "${CLUSTER_RUNS[@]}"; do tb --run "$r" down || true; done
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
# line for every node of the run (its link-1 address).
write_hacf() {
  local node=$1 n
  shift
  {
    if (($#)); then printf '%s\n' "$@"; fi
    for n in $(tb nodes); do echo "node $n $(tb addr "$n" 1)"; done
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
