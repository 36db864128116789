#!/usr/bin/env bash
# The cluster MIB on three nodes: a service that runs only on the third node
# shows running (1), and the node table has the three live nodes.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2 n3"
IP_WEB=203.0.113.10
WORD=three-w0rd
MIB=1.3.6.1.4.1.32473.1

cluster_up 3 --links 3
setup_service_nodes cvhaagent-three-key
for n in $NODES; do
  cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n3">
    <IP name="ipweb" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP_WEB")
    </IP>
  </service>
</haservices>
EOF
done
# The agent on n1 only, answering on its loopback.
printf 'agentaddress udp:127.0.0.1:161\nrocommunity %s 127.0.0.1\nmaster agentx\n' "$WORD" \
  >"$(tb dir n1)/etc/ha.d/CVHA-agent.conf"

step "web runs on n3 only"
for n in $NODES; do start_corvaneha "$n"; done
wait_for 240 owned_in web "$NODES" n3 || fail "web did not start on n3: $(online_report "$NODES")"

step "n1's agent shows web running and three live nodes"
tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhaagent || fail "cvhaagent did not start"
want=".$MIB.1.4.0 = Counter32: 3
.$MIB.2.1.3.2 = INTEGER: 1
.$MIB.3.1.2.0 = STRING: \"web\"
.$MIB.3.1.4.0 = INTEGER: 1
.$MIB.3.1.5.0 = STRING: \"n1 n2 n3\""
answer() {
  tb exec n1 snmpget -v2c -c "$WORD" -t 2 -r 1 -On 127.0.0.1 \
    "$MIB.1.4.0" "$MIB.2.1.3.2" "$MIB.3.1.2.0" "$MIB.3.1.4.0" "$MIB.3.1.5.0" 2>&1
}
# The node states settle a moment after the service; the tables cache 5 s.
wait_for 60 eval '[[ $(answer) == "$want" ]]' || fail "n1's agent answered: $(answer)"
echo PASS
