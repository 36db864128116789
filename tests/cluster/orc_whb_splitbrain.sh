# shellcheck shell=bash
# Split brain with the work-link heartbeat on (sourced after lib.sh by the
# orc_whb_*_test.sh scripts, with WHB_LINE the ha.cf worklink_hb line, empty
# for none). Three nodes with two heartbeat links (eth0, eth1) and a service
# network (eth2) carrying web's PubNIC, so corvaneha also beats over eth2
# while a peer has fewer than two live links. web runs on n1, the master; n3
# runs nothing and loses its cables, n1 and n2 are checked:
# - eth0 pulled, eth1 25 s later while eth2 carries: nothing declared, n3
#   stays a member.
# - eth2 pulled while eth0 and eth1 are up, then eth0, and eth1 25 s later:
#   nothing declared or fenced.
# - eth0 pulled, eth2 once the work-link heartbeat carries, eth1 10 s later:
#   nothing declared.
# - the same with eth1 25 s later: split brain declared.
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

WEB=203.0.113.30
NODES="n1 n2 n3"
SURVIVORS="n1 n2"

cluster_up 3 --links 3
setup_service_nodes orc-whb-key "$WHB_LINE"
for n in $NODES; do
  if [[ -n $WHB_LINE ]]; then
    grep -qxF "$WHB_LINE" "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n's ha.cf has no '$WHB_LINE'"
  else
    ! grep -q worklink_hb "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n's ha.cf has a worklink_hb line"
  fi
  cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <PubNIC name="nic_web" enable="yes" critical="yes" type="single" networkhostip="">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
      <member nodename="n3" device="eth2"/>
    </PubNIC>
    <IP name="ip_web" enable="yes" critical="yes" type="ipv4">
$(ip_members "$WEB")
    </IP>
  </service>
</haservices>
EOF
  cp "$(tb dir "$n")/etc/ha.d/haservices.xml" "$(tb dir "$n")/var/corvaneha/haservices.xml.start.bak"
done

declare -A M
# mark_all: a mark in each survivor's log; the checks below look after it.
mark_all() {
  local n
  for n in $SURVIVORS; do M[$n]=$(mark "$n"); done
}
# whb_text NODE STATE: the survivor's trap text for n3's work-link heartbeat.
whb_text() { echo "Event_Snmp: Worklink heartbeat eth2 between $1 and n3 is $2 "; }
# each_logs SECONDS TEXT: every survivor logs TEXT (@ stands for the
# survivor's name) after its mark.
each_logs() {
  local n t
  for n in $SURVIVORS; do
    t=${2//@/$n}
    wait_for "$1" logged "$n" "${M[$n]}" "$t" ||
      fail "$n logged no '$t': $(since "$n" "${M[$n]}" | grep -a -e heartbeat -e hb_link -e split -e exited | tail -8)"
  done
}
# nothing_declared: no survivor declared split brain or fenced since its mark.
nothing_declared() {
  local n
  for n in $SURVIVORS; do
    ! logged_re "$n" "${M[$n]}" "split-brain occured|fence occured|All hb-link had broken|set node n3 to UNKNOWN" ||
      fail "$n declared split brain or fenced: $(since "$n" "${M[$n]}" | grep -a -e split -e fence -e UNKNOWN | head -5)"
  done
}
# n3_unknown: every survivor's state file has n3's state of web unknown.
n3_unknown() {
  local n
  for n in $SURVIVORS; do
    online_state "$n" | grep -qE "^service\[web\]/srvnode\[n3\] .* status=5( |$)" || return 1
  done
}
# last_of NODE RE: the node's last log line matching RE.
last_of() { grep -aE -- "$2" "$(log "$1")" | tail -n 1; }
# quiet_whb: nobody sends the work-link heartbeat and every survivor's last
# word on n3's is offline (or it never came up).
quiet_whb() {
  local n
  for n in $NODES; do
    [[ $(last_of "$n" "(Enable|Disable) $n eth2 send worklink heartbeat") == *Disable* ]] || return 1
  done
  for n in $SURVIVORS; do
    [[ $(last_of "$n" "Worklink heartbeat eth2 between $n and n3 is ") != *online* ]] || return 1
  done
}
# settled: neither of n3's ordinary links down on any survivor and the work-link
# heartbeat quiet, still so after twice the dead time (a late datagram would
# bring it up within that).
settled() {
  local n i
  for n in $SURVIVORS; do
    for i in eth0 eth1; do
      [[ $(last_of "$n" "Event_Snmp: n3 heartbeat $i (online|offline)") != *offline ]] || return 1
    done
  done
  quiet_whb || return 1
  pause_ms $((2 * $(hacf_ms n1 deadtime)))
  quiet_whb
}
wait_settled() {
  wait_for 120 settled || fail "n3's links did not settle: $(for n in $NODES; do
    echo "-- $n"
    grep -a -e 'heartbeat eth' -e 'send worklink heartbeat' -e 'Worklink heartbeat' "$(log "$n")" | tail -6
  done)"
}
# pull NODE LINK: the node's cable of that link pulled; prints the time.
pull() {
  tb link "$1" "$2" down
  date +%s.%N
}
since_s() { python3 -c "import sys, time; print(int(time.time() - float(sys.argv[1])))" "$1"; }
older_than() { (($(since_s "$1") >= $2)); }
# pull_after T SECONDS LINK: n3's cable pulled SECONDS after time T.
pull_after() {
  wait_for $(($2 + 60)) older_than "$1" "$2"
  tb link n3 "$3" down
}
# seen_all TEXT: every survivor logged TEXT after its mark; prints the time.
seen_all() {
  each_logs 60 "$1"
  date +%s.%N
}
# eth0_then_whb: n3's eth0 pulled and its work-link heartbeat carrying.
eth0_then_whb() {
  tb link n3 eth0 down
  each_logs 30 "Event_Snmp: n3 heartbeat eth0 offline"
  # n3 may start beating on eth2 before a survivor has seen eth0 break.
  each_logs 30 "$(whb_text @ online)"
}
# restart_n3: n3 (cut off) stopped, every cable back, started again and
# joined, with its links settled and web still on n1.
restart_n3() {
  stop n3
  wait_for 60 eval "! tb exec n3 pgrep -x orc >/dev/null && ! tb exec n3 pgrep -x corvaneha >/dev/null" ||
    fail "the daemons of n3 did not end"
  for i in eth0 eth1 eth2; do tb link n3 "$i" up; done
  mark_all
  start_corvaneha n3
  each_logs 120 "Event_Snmp: n3 heartbeat eth1 online"
  wait_for 120 owned_in web "$NODES" n1 || fail "n3 did not rejoin: $(online_report "$NODES")"
  wait_settled
}

step "every node starts with '${WHB_LINE:-no worklink_hb line}': web on n1"
for n in $NODES; do
  start_corvaneha "$n"
  [[ $n != n1 ]] || wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
done
wait_for 240 eval 'owned_in web "$NODES" n1 && [[ $(ip_on $WEB "$NODES") == n1 ]]' ||
  fail "web did not come up on n1: $(online_report "$NODES")"
logged n1 0 "worklink_hb is enabled" || fail "orc of n1 does not run the work-link rule set"
wait_settled

step "eth2 keeps carrying: n3's eth0, then eth1 25 s later, declare nothing"
mark_all
eth0_then_whb
t=$(seen_all "Event_Snmp: n3 heartbeat eth0 offline")
pull_after "$t" 25 eth1
each_logs 30 "Event_Snmp: n3 heartbeat eth1 offline"
# Membership would drop n3 within a dead time or two, were it not heard on eth2.
pause_ms $((4 * $(hacf_ms n1 deadtime)))
nothing_declared
! logged n1 "${M[n1]}" "node n3 exited cluster" || fail "n3 left the membership though eth2 carries its heartbeat"
owned_in web "$NODES" n1 || fail "web moved: $(online_report "$NODES")"
tb link n3 eth0 up
tb link n3 eth1 up
wait_settled

step "eth2 pulled while both links are up, then eth0, and eth1 25 s later: nothing declared or fenced"
mark_all
m3=$(mark n3)
tb link n3 eth2 down
wait_for 60 logged_re n3 "$m3" "PubNIC resource .* faulted, n3 worklink eth2 offline" ||
  fail "n3 did not see its eth2 go down: $(since n3 "$m3" | grep -a -e PubNIC -e Event_Nic | tail -3)"
tb link n3 eth0 down
t=$(seen_all "Event_Snmp: n3 heartbeat eth0 offline")
pull_after "$t" 25 eth1
each_logs 30 "Event_Snmp: n3 heartbeat eth1 offline"
wait_for 120 logged n1 "${M[n1]}" "Event_Snmp: node n3 exited cluster" || fail "n3 never left the membership"
nothing_declared
owned_in web "$SURVIVORS" n1 || fail "web moved: $(online_report "$SURVIVORS")"
restart_n3

step "eth0 pulled, eth2 once the work-link heartbeat carries, eth1 10 s later: nothing declared"
mark_all
eth0_then_whb
t2=$(pull n3 eth2)
# eth1 goes 10 s after eth2 whatever the survivors' logs say by then: waiting
# for them first could, on a busy machine, stretch the gap past the rule's.
pull_after "$t2" 10 eth1
echo "eth1 pulled $(since_s "$t2") s after eth2"
each_logs 30 "$(whb_text @ offline)"
each_logs 30 "Event_Snmp: n3 heartbeat eth1 offline"
wait_for 120 logged n1 "${M[n1]}" "Event_Snmp: node n3 exited cluster" || fail "n3 never left the membership"
nothing_declared
restart_n3

step "eth0 pulled, eth2 once the work-link heartbeat carries, eth1 25 s later: split brain declared"
mark_all
eth0_then_whb
tb link n3 eth2 down
t=$(seen_all "$(whb_text @ offline)")
pull_after "$t" 25 eth1
each_logs 60 "heartbeat break finally, split-brain occured"
each_logs 10 "set node n3 to UNKNOWN"
wait_for 60 n3_unknown ||
  fail "n3's service state is not unknown: $(online_report "$SURVIVORS")"
for n in $SURVIVORS; do
  ! logged "$n" "${M[$n]}" "fence occured" || fail "$n fenced though no fencing is configured"
done
owned_in web "$SURVIVORS" n1 || fail "web moved: $(online_report "$SURVIVORS")"

for n in $NODES; do stop "$n"; done
echo "PASS"
