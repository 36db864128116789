#!/usr/bin/env bash
# The cluster state file on three nodes with two services that may run on
# every node (no executor answers yet): after the first settlement every
# node's online_status.xml holds the same services, per-node service states
# and node statuses, and the master distributed each service, sending a stop
# before any start. A node other than the master killed outright: both
# survivors' files show it dead, its service states unknown with the node
# failure bit, and agree. A one-node cluster with auto_run on distributes and
# queues its services after the start without any command.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

SERVICES='<?xml version="1.0"?>
<haservices>
  <service name="s1" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="3" maxlockcount="3" restartaftercheckfail="yes" startanyway="no" nodelist="NODES" autostartlist="NODES">
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app1.sh" faultonchecktimeouts="3"/>
  </service>
  <service name="s2" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="3" maxlockcount="3" restartaftercheckfail="yes" startanyway="no" nodelist="NODES" autostartlist="NODES">
    <Application name="app2" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app2.sh" faultonchecktimeouts="3"/>
  </service>
</haservices>'

# configure NODE KEY HACF_LINE...: the node's ha.cf (the lines given, then
# every node of the run), authkeys, product type 4 and the two services on
# every node of the run.
configure() {
  local n=$1 key=$2
  shift 2
  write_hacf "$n" "$@"
  write_authkeys "$(tb dir "$n")" "$key"
  echo 4 >"$(tb dir "$n")/etc/ha.d/product_type"
  printf '%s\n' "${SERVICES//NODES/$(tb nodes | paste -sd' ')}" >"$(tb dir "$n")/etc/ha.d/haservices.xml"
}

# report NODES: each node's state and its last orc lines, for a failure message.
report() {
  local n
  for n in $1; do
    printf '\n-- %s\n%s' "$n" "$(online_state "$n" 2>&1 || true)"
    printf '\n-- %s orc log\n%s' "$n" "$(grep -a ' orc: ' "$(log "$n")" | grep -avE 'debug:' | tail -n 25 || true)"
  done
}

# stop_before_start NODE SRV: the node logged DEPLOY sends for the service;
# the first goes to a node other than the one the service is started on (the
# stops go first), and no start was prepared before it. A node already known
# stopped gets its stop without a "prepared stopping" line.
stop_before_start() {
  local lines run
  lines=$(grep -aE "service $2 is prepared starting on node|send service $2 DEPLOY op to node" "$(log "$1")") ||
    return 1
  run=$(grep -m1 -oE "is prepared starting on node [^,]+" <<<"$lines" | awk '{print $NF}') || return 1
  [[ -n $run && $(head -n 1 <<<"$lines") == *"send service $2 DEPLOY op to node "* ]] || return 1
  [[ $(head -n 1 <<<"$lines") != *"DEPLOY op to node $run,"* ]]
}

cluster_up 3
for n in n1 n2 n3; do
  peers=()
  for p in n1 n2 n3; do [[ $p == "$n" ]] || peers+=("ucast eth0 $(tb addr "$p" 1)"); done
  configure "$n" sync-key "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "${peers[@]}"
done

step "three nodes start; the master distributes both services"
for n in n1 n2 n3; do start_corvaneha "$n"; done
# The master is the node that runs the delayed distribution after the settlement.
master=
distributing_node() {
  local n
  for n in n1 n2 n3; do
    if grep -sqaF 'begin service delay auto distribution due to node deal.' "$(log "$n")"; then
      master=$n
      return 0
    fi
  done
  return 1
}
wait_for 180 distributing_node || fail "no node distributed the services: $(tail -5 "$(log n1)")"
names_master() { [[ $(orc_master "$1" || true) == "$master" ]]; }
for n in n1 n2 n3; do
  wait_for 60 names_master "$n" || fail "$n names master [$(orc_master "$n" || true)], not $master"
done
echo "master: $master"
for s in s1 s2; do
  wait_for 120 grep -qaF "begin service $s auto distribution" "$(log "$master")" ||
    fail "$master never distributed $s: $(grep -a 'distribut' "$(log "$master")" | tail -5)"
  wait_for 60 stop_before_start "$master" "$s" ||
    fail "$master: no stop sent first for $s: $(grep -aE "service $s (is prepared|DEPLOY)|send service $s" "$(log "$master")" | head -5)"
done

step "every node's state file agrees with the master's"
wait_for 60 online_agree "n1 n2 n3" || fail "the files differ: $(report "n1 n2 n3")"
st=$(online_state "$master")
for s in s1 s2; do
  grep -qE "^service\[$s\] " <<<"$st" || fail "no service $s: $st"
  for n in n1 n2 n3; do grep -qE "^service\[$s\]/srvnode\[$n\] " <<<"$st" || fail "no srvnode $n of $s: $st"; done
done
for n in n1 n2 n3; do grep -qx "node\[$n\] status=2" <<<"$st" || fail "$n is not active: $st"; done
[[ $(grep -cE '^service\[[^]]*\] ' <<<"$st") == 2 ]] || fail "not two services: $st"

victim=
for n in n1 n2 n3; do [[ $n == "$master" ]] || { victim=$n; break; }; done
survivors=$(for n in n1 n2 n3; do [[ $n == "$victim" ]] || echo "$n"; done | paste -sd' ')
other=$(for n in $survivors; do [[ $n == "$master" ]] || echo "$n"; done)

step "$victim killed outright: $survivors show it dead and agree"
kill -9 "$(tb pid "$victim")"
# dead_in NODE: the node's file shows the victim dead, its service states
# unknown with the node-failure bit.
dead_in() {
  local st s dep line
  st=$(online_state "$1") || return 1
  grep -qx "node\[$victim\] status=3" <<<"$st" || return 1
  for s in s1 s2; do
    line=$(grep -E "^service\[$s\]/srvnode\[$victim\] " <<<"$st") || return 1
    grep -q ' status=5' <<<"$line" || return 1
    dep=$(sed -E 's/.* srv_dep=([0-9]+).*/\1/' <<<"$line")
    (((dep & 1) == 1)) || return 1
  done
}
wait_for 90 dead_in "$master" || fail "$master's file does not show $victim dead: $(report "$master")"
wait_for 60 dead_in "$other" || fail "$other's file does not show $victim dead: $(report "$other")"
wait_for 60 online_agree "$survivors" || fail "the survivors' files differ: $(report "$survivors")"
for n in $survivors; do stop "$n"; done
cluster_down

step "one node with auto_run on queues its services with no command"
cluster_up 1
configure n1 single-key "keepalive 1" "deadtime 5" "initdead 10" "worklink_hb off" "auto_run on" \
  "ucast eth0 192.0.2.250"
start_corvaneha n1
wait_for 60 grep -sqaF 'mainloop_run: started, run the loop' "$(log n1)" || fail "orc did not start: $(tail -5 "$(log n1)")"
for s in s1 s2; do
  wait_for 90 grep -qaF "insert service $s s_op into op buffer" "$(log n1)" ||
    fail "$s never queued: $(grep -aE 'first_start|distribut|first_deploy' "$(log n1)" | tail -8)"
done
grep -qaF 'begin service delay auto distribution due to node deal.' "$(log n1)" ||
  fail "not queued by the delayed distribution"
stop n1
step "done"
