#!/usr/bin/env bash
# Master election on three nodes running only corvaneha (which starts ccm and
# orc): the node last in id order starts alone and becomes master; the others
# join behind it, and every ccm reports the same member order and every orc
# names the same master. The master's processes killed: the survivors agree
# on a new master and the dead node. The node started again comes back last
# and the master stays. SIGTERM to corvaneha stops orc before ccm, and orc
# removes its pid file.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 3

for n in n1 n2 n3; do
  peers=()
  for p in n1 n2 n3; do [[ $p == "$n" ]] || peers+=("ucast eth0 $(tb addr "$p" 1)"); done
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "${peers[@]}"
  write_authkeys "$(tb dir "$n")" election-key
  echo 4 >"$(tb dir "$n")/etc/ha.d/product_type"
  printf '<?xml version="1.0"?>\n<haservices/>\n' >"$(tb dir "$n")/etc/ha.d/haservices.xml"
done

# ccm_order NODE: the member names of the last membership ccm logged on the
# node, in order ("n3 n1 n2"); a member is logged as name(id,born-on).
ccm_order() {
  local line
  line=$(grep -aE 'ccm: membership instance [0-9]+:' "$(log "$1")" | tail -n 1) || return 1
  grep -oE '[a-z0-9]+\([0-9]+,[0-9]+\)' <<<"$line" | sed 's/(.*//' | paste -sd' '
}

# orc_master NODE: the new master of the node's last "update master" line.
orc_master() {
  grep -aoE 'Event_Cl: update master\([^)]* -> [^)]*\)\.' "$(log "$1")" | tail -n 1 | sed -E 's/.* -> (.*)\)\./\1/'
}

# agree NODES MASTER [LAST]: every node's ccm logged the same member order
# last, MASTER first (and LAST last when given), and every orc named MASTER
# last.
agree() {
  local n order nodes=$1 master=$2 last=${3:-}
  order=$(ccm_order "${nodes%% *}") || return 1
  [[ $order == "$master "* && ( -z $last || $order == *" $last" ) ]] || return 1
  for n in $nodes; do
    [[ $(ccm_order "$n") == "$order" ]] || return 1
    [[ $(orc_master "$n") == "$master" ]] || return 1
  done
}

# report NODES: what each node's ccm and orc said last.
report() {
  local n
  for n in $1; do echo "$n: ccm [$(ccm_order "$n" || true)] orc master [$(orc_master "$n" || true)]"; done
}

step "n3, last in id order, starts alone"
start_corvaneha n3
wait_for 60 grep -sqaE 'ccm: membership instance [0-9]+: n3\(' "$(log n3)" ||
  fail "n3's ccm never logged its own membership: $(tail -5 "$(log n3)")"
[[ $(ccm_order n3) == "n3" ]] || fail "n3's first membership is [$(ccm_order n3)]"
wait_for 60 grep -sqaF 'Event_Cl: update master( -> n3).' "$(log n3)" ||
  fail "n3's orc never took itself as master: $(tail -5 "$(log n3)")"

step "n1 and n2 join behind n3"
start_corvaneha n1
start_corvaneha n2
wait_for 120 agree "n1 n2 n3" n3 || fail "no agreement on n3 first: $(report "n1 n2 n3")"
[[ $(ccm_order n1 | wc -w) == 3 ]] || fail "not all three are members: $(report "n1 n2 n3")"
# n1 and n2 chose their born-on values at about the same time: either may come first.
second=$(ccm_order n1 | cut -d' ' -f2)
third=$(ccm_order n1 | cut -d' ' -f3)
for n in n1 n2 n3; do
  tb exec "$n" pgrep -x orc >/dev/null || fail "$n: orc is not running"
done

step "every process of n3 but its PID 1 killed: n1 and n2 agree on $second"
tb exec n3 kill -9 -1 || true
wait_for 60 agree "n1 n2" "$second" "$third" || fail "survivors do not agree on $second: $(report "n1 n2")"
# The new master processes the settled change; corvaneha reports the death on both.
wait_for 60 grep -qF "node n3 is dead" "$(log "$second")" || fail "$second's orc never marked n3 dead"
for n in n1 n2; do
  wait_for 60 grep -qF "node n3: is dead" "$(log "$n")" || fail "$n's corvaneha never declared n3 dead"
done

step "n3 started again comes back last; $second stays master"
: >"$(log n3)"
start_corvaneha n3
wait_for 120 agree "n1 n2 n3" "$second" n3 || fail "no agreement on n3 last: $(report "n1 n2 n3")"

step "SIGTERM to n2's corvaneha stops orc before ccm; orc removes its pid file"
tb exec n2 test -e /var/run/orc.pid || fail "n2's orc holds no pid file"
cvha_pid=$(tb exec n2 cat /var/run/corvaneha.pid)
tb exec n2 kill -TERM "$cvha_pid"
wait_for 60 eval '! tb exec n2 pgrep -x corvaneha >/dev/null' || fail "n2's corvaneha did not stop"
! tb exec n2 pgrep -x orc >/dev/null || fail "n2's orc still runs"
! tb exec n2 pgrep -x ccm >/dev/null || fail "n2's ccm still runs"
! tb exec n2 test -e /var/run/orc.pid || fail "n2's orc left its pid file"
orc_end=$(grep -anE 'orc(\[[0-9]+\])?: .*orc stopped' "$(log n2)" | tail -n 1 | cut -d: -f1)
ccm_kill=$(grep -anE 'killing .*ccm.* with signal' "$(log n2)" | tail -n 1 | cut -d: -f1)
[[ -n $orc_end ]] || fail "n2's orc did not log its stop: $(tail -20 "$(log n2)")"
[[ -n $ccm_kill ]] || fail "n2's corvaneha did not log stopping ccm: $(tail -20 "$(log n2)")"
((orc_end < ccm_kill)) || fail "ccm was stopped (line $ccm_kill) before orc ended (line $orc_end)"

for n in n1 n3; do stop "$n"; done
step "done"
