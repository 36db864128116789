#!/usr/bin/env bash
# Service dependency, local-forced, on three nodes: beta relies on alpha and
# must run beside it. The cluster start brings alpha up before beta on one
# node; that node killed outright, both go to one survivor, alpha first;
# migrating beta moves both (beta stopped before alpha, alpha started before
# beta); migrating or stopping alpha while beta runs changes nothing;
# stopping beta and then alpha works. orc shut down on the node running both
# stops beta before alpha, one at a time, and still ends when beta's stop
# fails.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/orc_srvdep.sh
source "$(dirname "$0")/orc_srvdep.sh"

srvdep_nodes
srvdep_config local forced "n1 n2 n3" "n1 n2 n3"

step "the cluster starts: alpha, then beta, on one node"
srvdep_start
wait_for 300 together "$NODES" ||
  fail "alpha and beta do not settle on one node: $(online_report "$NODES")"
owner=$at
started_in_order "$owner" 0 || fail "$owner did not start alpha before beta: $(applog "$owner")"
{ alpha_on "$owner" && runs "$owner" beta; } || fail "$owner does not hold alpha and beta"

survivors=$(for n in $NODES; do [[ $n == "$owner" ]] || echo "$n"; done | paste -sd' ')
step "$owner killed outright: both go to one of $survivors, alpha first"
declare -A from
for n in $survivors; do from[$n]=$(app_lines "$n"); done
kill -9 "$(tb pid "$owner")"
wait_for 300 together "$survivors" || fail "alpha and beta were not taken over together: $(online_report "$survivors")"
new=$at
started_in_order "$new" "${from[$new]}" || fail "$new did not start alpha before beta: $(applog "$new")"
other=$(for n in $survivors; do [[ $n == "$new" ]] || echo "$n"; done)

step "cvhasrv -migrate beta $other: both move, beta stopped before alpha, alpha started before beta"
for n in $survivors; do from[$n]=$(app_lines "$n"); done
said=$(srv "$new" -migrate beta "$other") || fail "cvhasrv -migrate beta $other failed: $said"
wait_for 240 pair_on "$survivors" "$other" ||
  fail "alpha and beta did not move to $other: $(online_report "$survivors")"
stopped_in_order "$new" "${from[$new]}" || fail "$new did not stop beta before alpha: $(applog "$new")"
started_in_order "$other" "${from[$other]}" || fail "$other did not start alpha before beta: $(applog "$other")"

master=$(orc_master "$other")
step "migrating or stopping alpha while beta runs changes nothing (master $master)"
m=$(mark "$master")
for n in $survivors; do from[$n]=$(app_lines "$n"); done
# refused MASTER_LINE ARGS...: the service tool refuses the command itself,
# or the master refuses it with the line.
refused() {
  local line=$1
  shift
  srv "$other" "$@" >/dev/null && ! wait_for 60 logged "$master" "$m" "$line" && return 1
  return 0
}
refused "dependent service is still running, service alpha migration is cancelled" -migrate alpha "$new" ||
  fail "alpha's migration was not refused: $(since "$master" "$m" | grep -a alpha | tail -5)"
refused "dependent service is still running, manual stop alpha is cancelled" -stop alpha ||
  fail "alpha's stop was not refused: $(since "$master" "$m" | grep -a alpha | tail -5)"

step "stopping beta, then alpha, works"
said=$(srv "$other" -stop beta) || fail "cvhasrv -stop beta failed: $said"
wait_for 120 stopped_in "$survivors" beta || fail "beta did not stop: $(online_report "$survivors")"
# The refused commands went to the master before beta's stop: had either
# been queued, alpha would have stopped by now.
[[ -z $(app_line "$other" "alpha stop begin" "${from[$other]}") ]] || fail "alpha was stopped while beta ran: $(applog "$other")"
{ alpha_on "$other" && whole "$survivors" alpha "$other"; } || fail "alpha does not run on $other any more"
said=$(srv "$other" -stop alpha) || fail "cvhasrv -stop alpha failed: $said"
wait_for 120 stopped_in "$survivors" alpha || fail "alpha did not stop: $(online_report "$survivors")"

step "orc shut down on $other: beta stops before alpha, one at a time; $new takes both"
said=$(srv "$other" -start alpha "$other") || fail "cvhasrv -start alpha failed: $said"
wait_for 120 whole "$survivors" alpha "$other" || fail "alpha did not start on $other: $(online_report "$survivors")"
said=$(srv "$other" -start beta "$other") || fail "cvhasrv -start beta failed: $said"
wait_for 120 whole "$survivors" beta "$other" || fail "beta did not start on $other: $(online_report "$survivors")"
for n in $survivors; do from[$n]=$(app_lines "$n"); done
m=$(mark "$other")
stop "$other"
tb exec "$other" pgrep -x orc >/dev/null && fail "orc still runs on $other after corvaneha -k returned"
logged "$other" "$m" "orc stopped" || fail "$other's orc did not end its shutdown: $(since "$other" "$m" | tail -20)"
stopped_in_order "$other" "${from[$other]}" || fail "$other did not stop beta before alpha: $(applog "$other")"
{ ! runs "$other" alpha && ! runs "$other" beta && ! has_ip "$other" "$ALPHA_IP"; } || fail "$other still holds a part of a service"
wait_for 240 pair_on "$new" "$new" || fail "$new did not take both: $(online_report "$new")"
started_in_order "$new" "${from[$new]}" || fail "$new did not start alpha before beta: $(applog "$new")"

step "orc shut down on $new while beta's stop fails: the shutdown still ends"
tb exec "$new" touch /var/run/corvaneha/beta.stopfails
from[$new]=$(app_lines "$new")
m=$(mark "$new")
stop "$new"
tb exec "$new" pgrep -x orc >/dev/null && fail "orc still runs on $new after corvaneha -k returned"
logged "$new" "$m" "orc stopped" || fail "$new's orc did not end its shutdown: $(since "$new" "$m" | tail -20)"
[[ -n $(app_line "$new" "beta stop failed" "${from[$new]}") ]] || fail "beta's stop did not fail: $(applog "$new")"
echo "PASS"
