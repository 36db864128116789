#!/bin/bash
# The AgentX trap sender against a real AgentX master: snmpd started under
# the name cvhaagent (as the SNMP agent runs) forwards the traps to snmptrapd,
# all on the test host's loopback.
source "$(dirname "$0")/lib.sh"

build=${TESTBED_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cluster_up 1
dir=$(tb dir n1)

# Both SNMP daemons keep their state under the host's private /tmp.
tb exec n1 sh -c 'mkdir -p /tmp/snmp && cat >/tmp/snmptrapd.conf <<EOF
disableAuthorization yes
EOF
cat >/tmp/agent.conf <<EOF
master agentx
agentXSocket tcp:localhost:10018
trap2sink 127.0.0.1 public 1162
rocommunity public 127.0.0.1
EOF
ln -sf /usr/sbin/snmpd /tmp/cvhaagent'
tb exec n1 sh -c 'SNMP_PERSISTENT_DIR=/tmp/snmp snmptrapd -f -On -C -c /tmp/snmptrapd.conf -Lf /tmp/traps.log udp:127.0.0.1:1162 >/dev/null 2>&1 &'
start_agent() {
  tb exec n1 sh -c 'SNMP_PERSISTENT_DIR=/tmp/snmp /tmp/cvhaagent -f -C -c /tmp/agent.conf -Lf /tmp/agent.log udp:127.0.0.1:10161 >/dev/null 2>&1 &'
  wait_for 60 tb exec n1 sh -c 'ss -ltn | grep -q "127.0.0.1:10018"' || fail "cvhaagent does not listen"
}
traps() { tb exec n1 cat /tmp/traps.log 2>/dev/null || true; }
trap_arrived() { grep -qF -- "$1" <<<"$(traps)"; }

# One sender process for the whole test: its registration outlives the lines.
coproc SENDER { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$build/agent/trap_send" 1 2>/dev/null; }
send() {
  local answer
  echo "$1" >&"${SENDER[1]}"
  read -r -t 120 answer <&"${SENDER[0]}" || fail "no answer from the sender for: $1"
  echo "$answer"
}

step "no agent: the trap is lost, and said so"
[[ $(send "9 before agent") == lost ]] || fail "a trap without agent reported sent"
grep -qF "[snmp_pthread] snmp_cvha_trap: cvhaagent doesn't startup" "$dir/var/log/ha-log" || fail "no agent error logged"

step "agent up: a service-faulted trap arrives with its bindings"
start_agent
[[ $(send "9 service web faulted") == sent ]] || fail "trap not sent"
grep -qF "[snmp_pthread] snmp pthread (subagent) registered successfully" "$dir/var/log/ha-log" || fail "no registration logged"
wait_for 60 trap_arrived "service web faulted" || { traps; fail "trap did not arrive"; }
record=$(traps)
for want in '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.1.900.2.0.4' \
  '.1.3.6.1.4.1.32473.1.11.1 = STRING: "CorvaneHA_Cluster_Server"' \
  '.1.3.6.1.4.1.32473.1.11.2 = STRING: "service"' \
  '.1.3.6.1.4.1.32473.1.11.8 = STRING: "Service faulted"' \
  '.1.3.6.1.4.1.32473.1.11.9 = STRING: "CorvaneHA"' \
  '.1.3.6.1.4.1.32473.1.11.15 = INTEGER: 2'; do
  grep -qF -- "$want" <<<"$record" || { echo "$record"; fail "missing binding: $want"; }
done

step "a full message arrives whole; another kind has its own identifier"
long=$(printf 'm%.0s' $(seq 511))
[[ $(send "8 $long") == sent ]] || fail "long trap not sent"
wait_for 60 trap_arrived "\"$long\"" || fail "the full message did not arrive whole"
grep -qF '.1.3.6.1.4.1.32473.1.900.2.0.13' <<<"$(traps)" || fail "kind 8 identifier missing"

step "agent restarted: traps reach it again without a new sender"
tb exec n1 pkill -x cvhaagent
agent_gone() { ! tb exec n1 pgrep -x cvhaagent >/dev/null; }
wait_for 60 agent_gone || fail "cvhaagent did not stop"
start_agent
end=$((SECONDS + 90)) i=0
until trap_arrived "after restart"; do
  ((SECONDS < end)) || { traps | tail -20; fail "no trap arrived after the agent restart"; }
  i=$((i + 1))
  send "9 after restart $i" >/dev/null
  sleep 1
done
echo "first trap after the restart: attempt $i"

exec {SENDER[1]}>&-
echo PASS
