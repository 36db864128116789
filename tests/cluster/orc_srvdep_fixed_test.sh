#!/usr/bin/env bash
# Service dependency, fixed links, on three nodes (n1 master), beta relying
# on alpha. Local-fixed: alpha fails over from n2 to n3, outside beta's node
# list (n2 n1): beta is stopped, not moved to n1. Remote-fixed: beta never
# runs on alpha's node, also when alpha fails over onto beta's node: beta
# stops there before alpha starts.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/orc_srvdep.sh
source "$(dirname "$0")/orc_srvdep.sh"

# up REL ALPHA_NODES BETA_NODES: a fresh cluster; n1 and n2 start first so
# alpha (never on n1) starts on n2, then n3 joins.
up() {
  srvdep_nodes
  srvdep_config "$1" fixed "$2" "$3"
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  wait_for 240 whole "n1 n2" alpha n2 || fail "alpha did not start on n2: $(online_report "n1 n2")"
  start_corvaneha n3
  wait_for 120 eval 'online_agree "$NODES" && grep -qx "node\[n3\] status=2" <<<"$(online_state n1)"' ||
    fail "n3 did not join: $(online_report "$NODES")"
}

step "local-fixed: alpha and beta on n2"
up local "n2 n3" "n2 n1"
wait_for 120 whole "$NODES" beta n2 || fail "beta did not start beside alpha: $(online_report "$NODES")"
started_in_order n2 0 || fail "n2 did not start alpha before beta: $(applog n2)"

step "local-fixed: n2 killed; alpha goes to n3, beta is stopped, not moved to n1"
m=$(mark n1)
kill -9 "$(tb pid n2)"
# The master's last word on beta once alpha runs on n3: stopped on n1.
beta_left() {
  local a
  whole "n1 n3" alpha n3 || return 1
  a=$(nth_line n1 "$m" 1 "update srv alpha, node n3, srvst running") && [[ -n $a ]] || return 1
  [[ -n $(nth_line n1 "$((m + a))" 1 "update srv beta, node n1, srvst stopped") ]]
}
wait_for 300 beta_left || fail "alpha on n3 with beta stopped on n1 never came: $(online_report "n1 n3")"
[[ -z $(app_line n1 "beta start begin") ]] || fail "beta was started on n1: $(applog n1)"
[[ -z $(app_line n3 "beta start begin") ]] || fail "beta was started on n3, outside its list: $(applog n3)"
for n in n1 n3; do ! runs "$n" beta || fail "beta runs on $n"; done
for n in n1 n3; do stop "$n"; done
cluster_down

step "remote-fixed: alpha on n2, beta on n3"
up remote "n2 n3" "n3 n1"
beta_placed() { b=$(run_node beta n1) && [[ -n $b ]] && whole "$NODES" beta "$b"; }
wait_for 120 beta_placed || fail "beta did not start: $(online_report "$NODES")"
[[ $b != n2 ]] || fail "beta started on alpha's node"
if [[ $b != n3 ]]; then
  said=$(srv n1 -stop beta) || fail "cvhasrv -stop beta failed: $said"
  wait_for 120 stopped_in "$NODES" beta || fail "beta did not stop: $(online_report "$NODES")"
  said=$(srv n1 -start beta n3) || fail "cvhasrv -start beta n3 failed: $said"
  wait_for 120 whole "$NODES" beta n3 || fail "beta did not start on n3: $(online_report "$NODES")"
fi
runs n3 beta || fail "beta's application does not run on n3"

step "remote-fixed: n2 killed; alpha comes to n3, beta leaves it first"
from=$(app_lines n3)
kill -9 "$(tb pid n2)"
wait_for 300 eval 'whole "n1 n3" alpha n3 && { whole "n1 n3" beta n1 || stopped_in "n1 n3" beta; }' ||
  fail "alpha on n3 without beta never came: $(online_report "n1 n3")"
b_stop=$(applog n3 | awk -v from="$from" 'NR > from && $0 ~ /^beta (stop|forcedstop) end/ { print NR; exit }')
a_start=$(app_line n3 "alpha start begin" "$from")
{ [[ -n $b_stop && -n $a_start ]] && ((b_stop < a_start)); } || fail "beta did not leave n3 before alpha came: $(applog n3)"
[[ -z $(app_line n3 "beta start begin" "$a_start") ]] || fail "beta was started again beside alpha: $(applog n3)"
! runs n3 beta || fail "beta runs on alpha's node n3"
for n in n1 n3; do stop "$n"; done
echo "PASS"
