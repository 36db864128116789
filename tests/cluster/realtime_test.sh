#!/usr/bin/env bash
# Every corvaneha process (master, FIFO child, write and read children) runs
# realtime, so heartbeats keep their pace on a loaded node: with CPU-bound
# processes at normal priority inside both test hosts, neither node declares
# the other, or a link, dead.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 2
setup_ucast_pair realtime-key "keepalive 1" "deadtime 3" "initdead 10" "worklink_hb off"

step "both nodes up"
for n in n1 n2; do start_corvaneha "$n"; done
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  wait_for 60 grep -aqF "node $2: status active" "$(log "$1")" || fail "$1 never saw $2 active: $(tail -5 "$(log "$1")")"
done

step "every corvaneha process runs realtime"
for n in n1 n2; do
  # Master, FIFO child, and a write and a read child for the one medium.
  wait_for 30 eval "[[ \$(tb exec $n ps -o pid= -C corvaneha | wc -l) -ge 4 ]]" ||
    fail "$n: not every process started: $(tb exec "$n" ps -o pid,cls,args -C corvaneha)"
  classes=$(tb exec "$n" ps -o cls= -C corvaneha | tr -d ' ' | sort -u)
  ! grep -qvxE 'RR|FF' <<<"$classes" ||
    fail "$n: a process at normal scheduling: $(tb exec "$n" ps -o pid,cls,rtprio,args -C corvaneha)"
done

# The load: one busy loop per CPU in each node, at normal priority, for ten
# dead times; each ends by itself and is killed at the end all the same.
deadtime_ms=$(hacf_ms n1 deadtime)
hog_s=$((10 * deadtime_ms / 1000))
step "CPU-bound processes in both nodes for ${hog_s}s"
declare -A HOGS
stop_hogs() {
  local n
  for n in "${!HOGS[@]}"; do
    # shellcheck disable=SC2086
    tb exec "$n" kill ${HOGS[$n]} 2>/dev/null || true
  done
}
for n in n1 n2; do
  HOGS[$n]=$(tb exec "$n" sh -c "for i in \$(seq $(nproc)); do timeout $hog_s sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 & echo \$!; done" | tr '\n' ' ')
done
trap 'stop_hogs; cluster_exit' EXIT
for n in n1 n2; do
  # shellcheck disable=SC2086
  tb exec "$n" kill -0 ${HOGS[$n]} || fail "$n: the load did not start"
done
pause_ms $((hog_s * 1000 + deadtime_ms))
stop_hogs

step "no node or link declared dead under the load"
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  ! grep -aE "node $2: is dead|Link $2:eth0 dead" "$(log "$1")" || fail "$1 declared $2 dead under load"
done
for n in n1 n2; do stop "$n"; done
echo "PASS"
