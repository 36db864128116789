#!/usr/bin/env bash
# Service dependency, local-fixed, on three nodes (n1 master), beta relying
# on alpha: alpha fails over from n2 to n3, outside beta's node list (n2 n1):
# beta is stopped, not moved to n1.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/orc_srvdep.sh
source "$(dirname "$0")/orc_srvdep.sh"

step "local-fixed: alpha and beta on n2"
srvdep_up_fixed local "n2 n3" "n2 n1"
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
echo "PASS"
