#!/usr/bin/env bash
# Node and link liveness on two nodes joined by two heartbeat links: both
# links and the peer come up; one cut link is declared dead once and the node
# stays; a stopped daemon is declared dead after the dead time and its restart
# is seen; nodes with different keys never see each other.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 2 --links 2

# setup NODE KEY: ha.cf with a ucast medium per link, authkeys with KEY.
setup() {
  local n=$1 key=$2 peer
  peer=n$((3 - ${n#n}))
  write_hacf "$n" "keepalive 300ms" "deadtime 2" "initdead 4" "worklink_hb off" \
    "ucast eth0 $(tb addr "$peer" 1)" "ucast eth1 $(tb addr "$peer" 2)"
  write_authkeys "$(tb dir "$n")" "$key"
}

step "both links and the peer come up"
setup n1 liveness-key
setup n2 liveness-key
start_corvaneha n1
start_corvaneha n2
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  wait_for 30 grep -qF "node $2: status active" "$(log "$1")" || fail "$1 never saw $2 active: $(tail -5 "$(log "$1")")"
  for i in eth0 eth1; do
    wait_for 30 grep -qF "Link $2:$i up." "$(log "$1")" || fail "$1: link $2:$i never came up"
  done
done

step "one of two links cut: one link declared dead, the node stays"
tb link n2 eth1 down
wait_for 20 grep -qF "Link n2:eth1 dead." "$(log n1)" || fail "n1 never declared link n2:eth1 dead"
pause_ms $((3 * $(hacf_ms n1 deadtime)))  # nothing more may follow
[[ $(count n1 "Link n2:eth1 dead.") == 1 ]] || fail "link n2:eth1 declared dead $(count n1 "Link n2:eth1 dead.") times"
[[ $(count n1 "Link n2:eth0 dead.") == 0 ]] || fail "the healthy link n2:eth0 was declared dead"
[[ $(count n1 "node n2: is dead") == 0 ]] || fail "n2 was declared dead with one link left"
tb link n2 eth1 up
wait_for 20 bash -c "[[ \$(grep -acF 'Link n2:eth1 up.' '$(log n1)') -ge 2 ]]" || fail "link n2:eth1 did not come back"

step "n2 stopped with -k: n1 declares it dead"
stop n2
wait_for 20 grep -qF "node n2: is dead" "$(log n1)" || fail "n1 never declared n2 dead"
# The link lines follow the node line in the same check; the log may show
# the node line alone for a moment.
wait_for 20 grep -qF "Link n2:eth0 dead." "$(log n1)" || fail "n1 did not declare n2's link dead"

step "n2 starts again: n1 sees its restart and its status"
active_before=$(count n1 "node n2: status active")
start_corvaneha n2
wait_for 30 grep -qF "CorvaneHA restart on node n2" "$(log n1)" || fail "n1 did not log n2's restart: $(tail -5 "$(log n1)")"
wait_for 30 bash -c "[[ \$(grep -acF 'node n2: status active' '$(log n1)') -gt $active_before ]]" || fail "n2 never became active again"
stop n1
stop n2

step "different keys: the nodes never see each other, each declares the other dead"
for n in n1 n2; do : >"$(log "$n")"; done
setup n1 one-key
setup n2 another-key
start_corvaneha n1
start_corvaneha n2
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  wait_for 30 grep -qF "node $2: is dead" "$(log "$1")" || fail "$1 never declared $2 dead: $(tail -5 "$(log "$1")")"
  ! grep -qE "node $2: status|Link $2:eth[01] up" "$(log "$1")" || fail "$1 accepted $2's messages with another key"
done
stop n1
stop n2
step "done"
