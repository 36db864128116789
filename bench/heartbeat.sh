#!/usr/bin/env bash
# Heartbeat benchmark on the test cluster (tests/testbed): for 2, 8 and 16
# nodes (BENCH_SIZES) joined by one ucast link (BENCH_MEDIUM=mcast for
# multicast) it prints
#   - an idle node's CPU share (all its corvaneha processes) and system calls a
#     second (strace -c over a few seconds),
#   - the client API round trip (median, p99) of n1,
#   - the detection time of a killed daemon minus the dead time (a heartbeat
#     sent up to one keepalive before the kill makes it earlier than the dead
#     time; the liveness tick and any loop delay make it later),
#   - with 2 nodes, an overload: BENCH_RATE client messages a second for 5 s
#     from n1: taken, refused, and received by a client of n2.
# Needs root, a build with the stage installed (ctest -R stage_install) and
# strace. Run: bench/heartbeat.sh [BUILD_DIR]. Never part of the test suite.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
SIZES=${BENCH_SIZES:-2 8 16}
MEDIUM=${BENCH_MEDIUM:-ucast}
KEEPALIVE_MS=${BENCH_KEEPALIVE_MS:-500}
DEADTIME_S=${BENCH_DEADTIME_S:-2}
KILLS=${BENCH_KILLS:-3}
RATE=${BENCH_RATE:-850}
export TESTBED_BUILD=$BUILD
CLIENT=${BENCH_CLIENT:-$BUILD/bench/bench_hbclient}
ENVV="ASAN_OPTIONS=detect_leaks=0"
[[ -x $CLIENT ]] || { echo "build $CLIENT first" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is needed (scripts/deps)" >&2; exit 1; }

# The cluster tests' harness: the whole run bounded in time, every cluster
# torn down on exit; tb, wait_for, write_authkeys, start_corvaneha.
CLUSTER_TEST_TIMEOUT=${BENCH_TIMEOUT:-1800}
# shellcheck source=tests/cluster/lib.sh
source "$SRC/tests/cluster/lib.sh"

log_of() { echo "$(tb dir "$1")/var/log/ha-log"; }
count_in() { grep -acF -- "$2" "$(log_of "$1")" 2>/dev/null || true; }
node_pids() { tb exec "$1" pgrep -x corvaneha | tr '\n' ' '; }

configure() {
  local n=$1 i dir addrs=""
  for ((i = 1; i <= n; i++)); do addrs+=" $(tb addr "n$i" 1)"; done
  for ((i = 1; i <= n; i++)); do
    dir=$(tb dir "n$i")
    {
      echo "keepalive ${KEEPALIVE_MS}ms"
      echo "deadtime $DEADTIME_S"
      echo "initdead $((DEADTIME_S * 4))"
      echo "worklink_hb off"
      for c in rtt dead flood; do echo "apiauth bench$c uid=root"; done
      if [[ $MEDIUM == mcast ]]; then
        echo "mcast eth0 239.0.2.1 694 1 0"
      else
        echo "ucast eth0$addrs"
      fi
      for ((j = 1; j <= n; j++)); do echo "node n$j $(tb addr "n$j" 1)"; done
    } >"$dir/etc/ha.d/ha.cf"
    write_authkeys "$dir" bench-key
  done
}

all_active_on_n1() {
  local n=$1 i
  for ((i = 2; i <= n; i++)); do
    grep -qF "node n$i: status active" "$(log_of n1)" 2>/dev/null || return 1
  done
}

# CPU share of a node's corvaneha processes over SECONDS (from /proc).
cpu_share() {
  local node=$1 secs=$2
  tb exec "$node" sh -c '
    ticks() { t=0; for p in $(pgrep -x corvaneha); do
      set -- $(sed "s/.*) //" /proc/$p/stat 2>/dev/null); [ $# -ge 13 ] && t=$((t + ${12} + ${13})); done; echo $t; }
    a=$(ticks); s0=$(date +%s.%N); sleep '"$secs"'; b=$(ticks); s1=$(date +%s.%N)
    echo "$a $b $s0 $s1 $(getconf CLK_TCK)"' |
    awk '{ printf "%.2f", 100 * ($2 - $1) / $5 / ($4 - $3) }'
}

# System calls a second of a node's corvaneha processes (strace -c).
syscalls_per_s() {
  local node=$1 secs=$2 args="" p
  for p in $(node_pids "$node"); do args+=" -p $p"; done
  # shellcheck disable=SC2086
  { tb exec "$node" timeout -s INT "$secs" strace -c -q $args 2>&1 >/dev/null || true; } |
    awk -v s="$secs" '$NF == "total" { printf "%.0f", $4 / s; found = 1 }
                      END { if (!found) printf "?" }'
}

detection() {
  local victim=$1 out="$(tb dir n1)/var/log/bench-dead.out" t_kill dead_at before
  tb exec n1 sh -c "$ENVV '$CLIENT' dead $victim 60 >/var/log/bench-dead.out 2>&1 &"
  wait_for 20 grep -q ready "$out" || { echo "?"; return; }
  # The time of the kill is taken in the node, right before it: entering
  # the node takes a while on a busy machine.
  t_kill=$(tb exec "$victim" sh -c 'date +%s.%N; pkill -KILL -x corvaneha' | head -1)
  wait_for 70 grep -q dead_at "$out" || { echo "?"; return; }
  dead_at=$(awk '/dead_at/ { print $2 }' "$out")
  awk -v a="$dead_at" -v k="$t_kill" -v d="$DEADTIME_S" 'BEGIN { printf "%.0f", (a - k - d) * 1000 }'
}

overload() {
  local out2="$(tb dir n2)/var/log/bench-count.out" got sent
  tb exec n2 sh -c "$ENVV '$CLIENT' count bench-flood 20 >/var/log/bench-count.out 2>&1 &"
  wait_for 20 grep -q ready "$out2" || return 0
  local allfail0
  allfail0=$(count_in n1 "All medias failed")
  sent=$(tb exec n1 env "$ENVV" "$CLIENT" flood bench-flood "$RATE" 5 || true)
  wait_for 30 grep -q '^count' "$out2" || true
  got=$(awk '/^count/ { print $2 }' "$out2")
  echo "  overload ${RATE}/s for 5 s: sender: ${sent#flood }; receiver got ${got:-?};" \
       "'All medias failed' lines: $(( $(count_in n1 "All medias failed") - allfail0 ))"
}

echo "heartbeat benchmark: medium $MEDIUM, keepalive ${KEEPALIVE_MS} ms, deadtime ${DEADTIME_S} s, build $BUILD"
for n in $SIZES; do
  cluster_up "$n"
  configure "$n"
  for ((i = 1; i <= n; i++)); do start_corvaneha "n$i"; done
  if ! wait_for $((60 + 5 * n)) all_active_on_n1 "$n"; then
    echo "$n nodes: n1 did not see every node active" >&2
    cluster_down
    continue
  fi
  sleep 3  # the start-up's bursts (client children, retransmissions) settle
  cpu=$(cpu_share n1 5 || echo "?")
  sc=$(syscalls_per_s n1 4 || echo "?")
  rtt=$(tb exec n1 env "$ENVV" "$CLIENT" rtt 400 || echo "rtt_us ?")
  det=""
  for ((k = 1; k <= KILLS; k++)); do
    det+=" $(detection n2)"
    if ((k < KILLS)); then
      before=$(count_in n1 "node n2: status active")
      start_corvaneha n2
      wait_for 60 bash -c "(( \$(grep -acF 'node n2: status active' '$(log_of n1)') > $before ))" || break
      # A starting node advertises a raised dead time until its client
      # children are up (5 s); the kill comes after that.
      sleep 7
    fi
  done
  printf '%2d nodes: idle n1 cpu %s%%  syscalls/s %s  api %s  detection-deadtime ms:%s\n' \
    "$n" "$cpu" "$sc" "${rtt#rtt_us }" "$det"
  if ((n == 2)); then
    before=$(count_in n1 "node n2: status active")
    start_corvaneha n2
    wait_for 60 bash -c "(( \$(grep -acF 'node n2: status active' '$(log_of n1)') > $before ))" && sleep 2 && overload
  fi
  cluster_down
done
