#!/usr/bin/env bash
# Service dependency, remote-fixed, on three nodes (n1 master), beta relying
# on alpha: beta never runs on alpha's node, also when alpha fails over onto
# beta's node: beta stops there before alpha starts.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/orc_srvdep.sh
source "$(dirname "$0")/orc_srvdep.sh"

step "remote-fixed: alpha on n2, beta on n3"
srvdep_up_fixed remote "n2 n3" "n3 n1"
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
