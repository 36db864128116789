#!/usr/bin/env bash
# Single-resource operations on three nodes, a service with a floating
# address running on n1: a resource stop sent with the test client takes the
# address off every node, a start puts it back on n1 only; the master sends
# the node operations one at a time, the stops first (n3, n2), the run node
# last. The state files show the management flag and every node's fail_op.
# A start whose agent hangs past the start time-out leaves the resource
# unmanaged, marked 0 on n1. Then a node that restarts its cluster software
# probes its services and its srvnode entry in the master's file leaves
# unknown with no tool command (`auto_run off`: the master starts nothing).
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

ORCCLIENT="$TESTBED_BUILD/tests/orcclient"
[[ -x $ORCCLIENT ]] || fail "no test client at $ORCCLIENT"
IP=203.0.113.10
NODES="n1 n2 n3"
RD=/etc/ha.d/resource.d

cluster_up 3 --links 3
setup_service_nodes orc-rscop-key
for n in $NODES; do
  d=$(tb dir "$n")
  echo "auto_run off" >>"$d/etc/ha.d/ha.cf"
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="10" stoptimeout="30" checkinterval="3" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP")
    </IP>
  </service>
</haservices>
EOF
  # The address agent, with a start that hangs while hang-start exists.
  mv "$d$RD/IPaddr" "$d$RD/IPaddr.real"
  cat >"$d$RD/IPaddr" <<EOF
#!/bin/sh
[ "\$2" = start ] && [ -e /var/run/corvaneha/hang-start ] && exec sleep 600
exec $RD/IPaddr.real "\$@"
EOF
  chmod 0755 "$d$RD/IPaddr"
done

# rsc_shows MGMT FAILOPS: every node's file agrees, ip1 has that management
# flag and the per-node fail_op marks of n1 n2 n3 ("1 1 1").
rsc_shows() {
  local st n i=0
  local -a marks
  read -ra marks <<<"$2"
  online_agree "$NODES" || return 1
  st=$(online_state n1) || return 1
  grep -qE "^service\[web\]/rsc\[ip1\] .*mgmt=$1( |$)" <<<"$st" || return 1
  for n in $NODES; do
    grep -qE "^service\[web\]/rsc\[ip1\]/[^ ]*\[$n\] .*fail_op=${marks[$i]}( |$)" <<<"$st" || return 1
    i=$((i + 1))
  done
}

# orccmd COMMAND ARG...: the test client on n2 sends the command; n2
# answers it at once.
orccmd() {
  local out
  out=$(tb exec n2 env ASAN_OPTIONS=detect_leaks=0 "$ORCCLIENT" "$@" 2>&1) || fail "the client failed: $out"
  grep -qxF "c_$1 result 1 answer c_$1_ret ret 1 state 1" <<<"$out" || fail "unexpected answer: $out"
}

# order MARK: the nodes named by the master's "prepared" lines since MARK, in order.
order() {
  since n1 "$1" | sed -nE 's/.*resource ip1 is prepared [a-z0-9]+ on node (n[0-9]).*/\1/p' | paste -sd' '
}

# rscop WHAT SWITCH MGMT FAILOPS IP_NODES ORDER: one resource operation and
# what it must leave.
rscop() {
  local m want=$5
  step "$1"
  m=$(mark n1)
  orccmd oprsc web ip1 "$2"
  wait_for 120 rsc_shows "$3" "$4" ||
    fail "$1: the files do not show mgmt=$3 fail_op [$4]: $(online_report "$NODES")
$(grep -saE 'orc.*(ip1|ResOp)' "$(log n1)" | tail -12)"
  wait_for 60 eval '[[ $(ip_on "$IP" "$NODES") == "$want" ]]' || fail "$1: the address is on [$(ip_on "$IP" "$NODES")], not [$want]"
  [[ $(order "$m") == "$6" ]] || fail "$1: node operations went to [$(order "$m")], not [$6]"
}

step "every node starts; web is started on n1"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
start_corvaneha n3
for n in n2 n3; do
  wait_for 120 eval '[[ $(orc_master $n) == n1 ]]' || fail "$n names master [$(orc_master "$n")], not n1"
done
wait_for 120 test -S "$(tb dir n2)/var/run/corvaneha/orc_cmd_sock" || fail "n2: no command socket"
orccmd opsrv web 1 n1
wait_for 240 owned_in web "$NODES" n1 || fail "web did not come up on n1: $(online_report "$NODES")"
[[ $(ip_on "$IP" "$NODES") == n1 ]] || fail "the address is on [$(ip_on "$IP" "$NODES")]"

rscop "resource stop" 0 0 "1 1 1" "" "n3 n2 n1"
rscop "resource start" 1 1 "1 1 1" n1 "n3 n2 n1"
owned_in web "$NODES" n1 || fail "web does not run on n1 after the resource operations: $(online_report "$NODES")"

rscop "resource stop again" 0 0 "1 1 1" "" "n3 n2 n1"
touch "$(tb dir n1)/var/run/corvaneha/hang-start"
m=$(mark n1)
rscop "a start whose agent hangs past the time-out" 1 0 "0 1 1" "" "n3 n2 n1"
logged n1 "$m" "start resource ip1 time out. stop it." || fail "n1 did not log the start's time-out"
logged n1 "$m" "Event_ResOp: resource ip1 start timeout." || fail "the master did not log the time-out"
rm -f "$(tb dir n1)/var/run/corvaneha/hang-start"
! tb exec n1 pgrep -x -f "sleep 600" >/dev/null || fail "the hung agent still runs"

step "n3 restarts its cluster software; its probe reports reach the master"
srvnode() { online_state n1 2>/dev/null | grep -E "^service\[web\]/srvnode\[n3\] " || true; }
stop n3
wait_for 120 eval '! tb exec n3 pgrep -x corvaneha >/dev/null' || fail "n3 did not stop"
wait_for 120 eval '[[ $(srvnode) == *" status=5"* ]]' || fail "the master does not show n3's web as unknown: $(srvnode)"
m=$(mark n3)
start_corvaneha n3
wait_for 120 eval 'logged n3 "$m" "probe service web, status stopped"' || fail "n3 did not probe web: $(orc_ops n3 web)"
wait_for 120 eval '[[ $(srvnode) == *" status=0"* ]]' || fail "n3's web stays [$(srvnode)] on the master"
wait_for 60 online_agree "$NODES" || fail "the files disagree: $(online_report "$NODES")"

for n in $NODES; do stop "$n"; done
echo "PASS"
