#!/usr/bin/env bash
# Traps leave the cluster from the node where CvhaService runs: with
# CvhaService (its SNMP agent cvhaagent) on n1 and the service web on n2, the
# "Service online" trap that n2 raises when web starts is forwarded to the
# cluster and sent by n1's trap thread through cvhaagent to the trap
# receiver on n1; n2, which runs no agent, sends nothing itself.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/trap_setup.sh
source "$(dirname "$0")/trap_setup.sh"

IP=203.0.113.10
NODES="n1 n2"

cluster_up 2 --links 3
setup_service_nodes trap-key
for n in $NODES; do
  d=$(tb dir "$n")
  install_trap_agent "$n" 127.0.0.1 1162
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
$(cvhaservice_xml n1 n1)
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n2" autostartlist="n2">
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
      <member nodename="n2" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
    </IP>
  </service>
</haservices>
EOF
  start_trap_receiver "$n" 127.0.0.1 1162
done
web_online_trap() { grep -qF '"service web start success' <<<"$(traps n1)"; }

step "both nodes start; CvhaService runs on n1, web on n2"
for n in $NODES; do start_corvaneha "$n"; done
wait_for 240 grep -sqaF "startup cvhaservice successfully" "$(log n1)" ||
  fail "CvhaService did not start on n1: $(grep -aE 'orc.*(Cvha|snmp)' "$(log n1)" | tail -8)"
for n in $NODES; do
  grep -sqaF "startup snmp worker pthread successfully" "$(log "$n")" || fail "$n: no trap thread"
done

step "n2's Service online trap reaches the receiver through n1's agent"
wait_for 240 web_online_trap || {
  traps n1 | tail -20
  fail "no web online trap on n1: $(grep -aE 'snmp|trap' "$(log n2)" | tail -8)"
}
record=$(traps n1)
grep -qF '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.1.900.2.0.1' <<<"$record" ||
  { echo "$record"; fail "the trap is not a Service online trap"; }
grep -qF '.1.3.6.1.4.1.32473.1.11.4 = STRING: "web"' <<<"$record" || { echo "$record"; fail "entity name missing"; }
grep -sqaF "[snmp_pthread] snmp pthread (subagent) registered successfully" "$(log n1)" || fail "n1 did not register"
grep -sqaF "registered successfully" "$(log n2)" && fail "n2 registered though CvhaService runs on n1"
grep -qF '.1.3.6.1.4.1.32473.1.900.' <<<"$(traps n2)" && fail "n2's receiver got a trap: $(traps n2 | grep -F 32473 | head -3)"
echo PASS
