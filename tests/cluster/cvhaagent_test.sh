#!/usr/bin/env bash
# The SNMP agent on two nodes, set up with cvhasnmp and started by ha-boot
# through CvhaService: from the other node, a walk of the cluster MIB at the
# floating address gives the cluster's values column by column; a wrong
# community gets no answer; the MIB follows a service stop; writes are
# refused; SIGHUP takes a new community without a restart, also during a
# walk; SIGUSR1 and a service fault reach n2's trap receiver; a second start
# takes over; after a migration of CvhaService the address answers from n2;
# with n1 killed, n1's row shows it dead.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/trap_setup.sh
source "$(dirname "$0")/trap_setup.sh"

NODES="n1 n2"
export CLUSTER_NODES=$NODES
SRC=203.0.113.40
IP_WEB=203.0.113.10
WORD=agent-w0rd
MIB=1.3.6.1.4.1.32473.1

cluster_up 2 --links 3
setup_service_nodes cvhaagent-key
# One ha.cf for both nodes, as ha-boot wants it: two multicast links.
for n in $NODES; do
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "clustername prod" \
    "mcast eth0 225.0.0.1 694 1 0" "mcast eth1 225.0.0.2 694 1 0"
done
SINK=$(tb addr n2 1)
# web's and CvhaService's addresses share a subnet: removing the first one
# added must not take the other with it.
for n in $NODES; do tb exec "$n" sysctl -qw net.ipv4.conf.eth2.promote_secondaries=1; done

snmp() { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhasnmp "$@" 2>&1; }
ok() { local out; out=$(snmp "$@") || fail "cvhasnmp $* failed: $out"; }
srv() { local out; out=$(run n1 cvhasrv "$@") || fail "cvhasrv $* failed: $out"; }
# walk FROM [COMMUNITY]: the MIB subtree as the node sees it at the floating address.
walk() { tb exec "$1" snmpwalk -v2c -c "${2:-$WORD}" -t 2 -r 1 -On "$SRC" "$MIB" 2>&1; }
get() { tb exec "$1" snmpget -v2c -c "${3:-$WORD}" -t 2 -r 1 -On "$SRC" "$2" 2>&1; }
# value FROM OID [COMMUNITY]: one object's value ("TYPE: VALUE").
value() { get "$@" | sed -nE "s/^\.$2 = //p"; }
agent_pid() { tb exec "$1" cat /var/run/cvhaagent.pid 2>/dev/null | tr -d ' \n'; }
agent_runs() { local p; p=$(agent_pid "$1") && [[ -n $p ]] && [[ $(tb exec "$1" cat "/proc/$p/comm" 2>/dev/null) == cvhaagent ]]; }

step "cvhasnmp sets the agent up on both nodes"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done
ok -add
ok -add -sourceip "$SRC"
ok -modify NIC eth2
ok -modify Netmask 255.255.255.128
ok -modify Rwcommunity "$WORD"
ok -add -trapip "$SINK" -port 1162
# A service beside CvhaService, on both nodes alike.
for n in $NODES; do
  f=$(tb dir "$n")/etc/ha.d/haservices.xml
  web=$(
    cat <<EOF
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1">
    <IP name="ipweb" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP_WEB")
    </IP>
  </service>
EOF
  )
  awk -v web="$web" '/<\/haservices>/ { print web } { print }' "$f" >"$f.new" && mv "$f.new" "$f"
done
cmp -s "$(tb dir n1)/etc/ha.d/haservices.xml" "$(tb dir n2)/etc/ha.d/haservices.xml" || fail "haservices.xml differs"

step "cvhaagent refuses an unknown option"
out=$(run n1 cvhaagent -x) && fail "cvhaagent -x succeeded"
[[ $out == "Usage: cvhaagent -d" ]] || fail "cvhaagent -x printed [$out]"

step "ha-boot: CvhaService runs on n1 with the source address and cvhaagent"
expect 0 - n1 ha-boot
wait_for 240 eval 'owned_in CvhaService "$NODES" n1 && owned_in web "$NODES" n1' ||
  fail "CvhaService and web did not start on n1: $(online_report "$NODES")"
wait_for 60 agent_runs n1 || fail "cvhaagent does not run on n1"
has_ip n1 "$SRC" || fail "n1 does not hold $SRC"
agent_runs n2 && fail "cvhaagent runs on n2 as well"
[[ $(stat -c %a "$(tb dir n1)/etc/ha.d/CVHA-agent.conf") == 600 ]] || fail "the agent file is not 0600"

step "from n2, the walk gives the cluster's values column by column"
want_walk() {
  cat <<EOF
.$MIB.1.1.0 = STRING: "prod"
.$MIB.1.2.0 = STRING: "5.0.4"
.$MIB.1.3.0 = Counter32: 2
.$MIB.1.4.0 = Counter32: 2
.$MIB.1.5.0 = Counter32: 2
.$MIB.1.6.0 = STRING: "n1"
.$MIB.2.1.2.0 = STRING: "n1"
.$MIB.2.1.2.1 = STRING: "n2"
.$MIB.2.1.3.0 = INTEGER: 1
.$MIB.2.1.3.1 = INTEGER: 1
.$MIB.2.1.4.0 = Counter32: 2
.$MIB.2.1.4.1 = Counter32: 2
.$MIB.3.1.2.0 = STRING: "CvhaService"
.$MIB.3.1.2.1 = STRING: "web"
.$MIB.3.1.3.0 = INTEGER: 2
.$MIB.3.1.3.1 = INTEGER: 2
.$MIB.3.1.4.0 = INTEGER: 1
.$MIB.3.1.4.1 = INTEGER: $1
.$MIB.3.1.5.0 = STRING: "n1 n2"
.$MIB.3.1.5.1 = STRING: "n1 n2"
EOF
}
# The node states settle a moment after the services: wait for the walk.
walk_is() { [[ $(walk n2) == "$(want_walk "$1")" ]]; }
wait_for 60 walk_is 1 || { diff <(want_walk 1) <(walk n2); fail "the walk differs"; }
# Bulk requests take the scalars and both tables in few packets, LiveNodeCount
# rebuilding the node rows between the node table's answers.
bulk=$(tb exec n2 snmpbulkwalk -v2c -c "$WORD" -Cr25 -t 2 -r 1 -On "$SRC" "$MIB" 2>&1)
[[ $bulk == "$(want_walk 1)" ]] || { diff <(want_walk 1) <(echo "$bulk"); fail "the bulk walk differs"; }
# What cvhastat shows agrees with the service rows.
stat_out=$(run n2 cvhastat -status) || fail "cvhastat failed: $stat_out"
grep -qE '\bweb\b' <<<"$stat_out" && grep -qE '\bCvhaService\b' <<<"$stat_out" ||
  fail "cvhastat does not show both services: $stat_out"
echo "$stat_out"
out=$(get n2 "$MIB.1.1.0" wrong-word) && fail "a wrong community got an answer: $out"

step "the MIB follows a service stop; writes and unknown columns get nothing"
srv -stop web
wait_for 60 walk_is 2 || { diff <(want_walk 2) <(walk n2); fail "web's row does not show it stopped"; }
out=$(tb exec n2 snmpset -v2c -c "$WORD" -t 2 -r 1 -On "$SRC" "$MIB.1.1.0" s other 2>&1) &&
  fail "snmpset of ClusterName succeeded: $out"
[[ $(value n2 "$MIB.1.1.0") == 'STRING: "prod"' ]] || fail "ClusterName changed"
m=$(mark n1)
out=$(get n2 "$MIB.2.1.6.0")
grep -q "No Such" <<<"$out" || fail "column 6 of the node table answered: $out"
grep -qF "problem encountered in CVHANodeTable_handler: unknown column" < <(since n1 "$m") ||
  fail "the unknown column is not logged"
srv -start web
wait_for 60 walk_is 1 || fail "web's row does not show it running again"

step "SIGUSR1 and a service fault reach n2's trap receiver"
tb exec n2 sh -c 'printf "disableAuthorization yes\n" >/tmp/snmptrapd.conf; mkdir -p /tmp/snmptrapd'
tb exec n2 sh -c "SNMP_PERSISTENT_DIR=/tmp/snmptrapd snmptrapd -f -n -On -C -c /tmp/snmptrapd.conf \
  -F 'TRAP from %b: %v\n' -Lf /tmp/traps.log udp:$SINK:1162 >/dev/null 2>&1 &"
wait_for 60 tb exec n2 sh -c "ss -Hlun | grep -qF '$SINK:1162'" || fail "snmptrapd does not listen on n2"
pid=$(agent_pid n1)
tb exec n1 kill -USR1 "$pid"
wait_for 60 trap_arrived n2 "Mirror Link Data split brain!" || fail "no split-brain trap: $(traps n2)"
record=$(traps_with n2 "Mirror Link Data split brain!")
for want in '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.1.900.' \
  '.1.3.6.1.4.1.32473.1.11.3 = STRING: "mirrorlink"' '.1.3.6.1.4.1.32473.1.11.4 = STRING: "mirror"' \
  '.1.3.6.1.4.1.32473.1.11.6 = STRING: "n1"' '.1.3.6.1.4.1.32473.1.11.10 = STRING: "all service"'; do
  grep -qF -- "$want" <<<"$record" || fail "the split-brain trap lacks $want: $record"
done
tb exec n1 ip addr del "$IP_WEB/25" dev eth2
# The check reports the address's fault, or the service's fault first.
web_fault_trap() {
  trap_arrived n2 '.1.3.6.1.4.1.32473.1.11.4 = STRING: "ipweb"' ||
    trap_arrived n2 '.1.3.6.1.4.1.32473.1.11.13 = STRING: "service web faulted on node n1"'
}
wait_for 120 web_fault_trap || fail "no trap about web's fault: $(traps n2 | tail -3)"
[[ $(agent_pid n1) == "$pid" ]] || fail "the agent was restarted"

step "SIGHUP takes a new community, same pid, also during walks"
ok -modify Rwcommunity new-w0rd
tb exec n1 kill -HUP "$pid"
new_answers() { [[ $(value n2 "$MIB.1.6.0" new-w0rd) == 'STRING: "n1"' ]]; }
wait_for 30 new_answers || fail "the new community gets no answer"
out=$(get n2 "$MIB.1.1.0" "$WORD") && fail "the old community still answers: $out"
WORD=new-w0rd
for i in 1 2 3; do
  walk n2 >/dev/null &
  tb exec n1 kill -HUP "$pid"
  wait $! || true
done
[[ $(agent_pid n1) == "$pid" ]] && agent_runs n1 || fail "SIGHUP during walks ended the agent"
walk n2 | grep -qF ".$MIB.1.6.0 = STRING: \"n1\"" || fail "no answer after SIGHUP during walks"

step "a second cvhaagent ends the first and serves (on n2, outside CvhaService)"
# On n1 the service's check could catch the moment between the two agents.
A2=$(tb addr n2 1)
answers_n2() { [[ $(tb exec n1 snmpget -v2c -c "$WORD" -t 2 -r 1 -On "$A2" "$MIB.1.6.0" 2>&1) == ".$MIB.1.6.0 = STRING: \"n2\"" ]]; }
run n2 cvhaagent >/dev/null || fail "cvhaagent did not start on n2"
wait_for 60 answers_n2 || fail "n2's cvhaagent does not answer"
first=$(agent_pid n2)
run n2 cvhaagent >/dev/null || fail "the second cvhaagent did not start"
new_agent() { local p; p=$(agent_pid n2) && [[ $p != "$first" ]] && agent_runs n2; }
wait_for 60 new_agent || fail "the second cvhaagent did not take over"
tb exec n2 kill -0 "$first" 2>/dev/null && fail "the first cvhaagent still runs"
wait_for 30 answers_n2 || fail "the second cvhaagent does not answer"
[[ $(count n2 "Connection from") == 0 ]] || fail "requests are logged one by one"
tb exec n2 /etc/ha.d/resource.d/cvhaapp.sh stop || fail "cvhaapp.sh stop failed on n2"
agent_runs n2 && fail "cvhaapp.sh stop left the agent on n2"
tb exec n2 /etc/ha.d/resource.d/cvhaapp.sh status && fail "cvhaapp.sh status says running after the stop"

step "after a migration of CvhaService the address answers from n2"
srv -migrate CvhaService n2
wait_for 240 eval 'owned_in CvhaService "$NODES" n2' || fail "CvhaService did not move: $(online_report "$NODES")"
wait_for 60 agent_runs n2 || fail "cvhaagent does not run on n2"
agent_runs n1 && fail "cvhaagent still runs on n1"
wait_for 60 eval '[[ $(value n1 "$MIB.1.6.0") == "STRING: \"n2\"" ]]' ||
  fail "the address does not answer from n2: $(get n1 "$MIB.1.6.0")"

step "with n1 killed, one node is live and n1's row shows it dead"
kill -9 "$(tb pid n1)"
n1_dead() {
  [[ $(tb exec n2 snmpget -v2c -c "$WORD" -t 2 -r 1 -On 127.0.0.1 "$MIB.1.4.0" "$MIB.2.1.3.0" 2>&1) == \
    ".$MIB.1.4.0 = Counter32: 1"$'\n'".$MIB.2.1.3.0 = INTEGER: 2" ]]
}
wait_for 120 n1_dead || fail "n1 not shown dead: $(tb exec n2 snmpwalk -v2c -c "$WORD" -On 127.0.0.1 "$MIB" 2>&1)"
echo PASS
