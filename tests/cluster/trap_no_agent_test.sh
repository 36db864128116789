#!/usr/bin/env bash
# One test host running CvhaService with its agent held back (the agent's
# script told not to start it) and a real snmptrapd: a trap meets no agent
# and is lost with "cvhaagent doesn't startup"; once the agent runs, the next
# trap, a check's fault, arrives.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/trap_setup.sh
source "$(dirname "$0")/trap_setup.sh"

IP_WEB=203.0.113.10
IP_NC=203.0.113.12
NODES=n1
export CLUSTER_NODES=n1
cluster_up 1 --links 3
D=$(tb dir n1)
write_hacf n1 "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "ucast eth0 192.0.2.250"
write_authkeys "$D" trap-noagent-key
echo 4 >"$D/etc/ha.d/product_type"
tb exec n1 ip route add 203.0.113.0/25 dev eth2
install_trap_agent n1 127.0.0.1 162
start_trap_receiver n1 127.0.0.1 162
# The agent held back: while /tmp/cvhaagent.hold exists, the installed
# script's start and status answer success without starting it.
RD=$D/etc/ha.d/resource.d
mv "$RD/cvhaapp.sh" "$RD/cvhaapp.real"
cat >"$RD/cvhaapp.sh" <<'EOF'
#!/bin/bash
[[ -e /tmp/cvhaagent.hold && ($1 == start || $1 == status) ]] && exit 0
exec /etc/ha.d/resource.d/cvhaapp.real "$@"
EOF
chmod 0755 "$RD/cvhaapp.sh"
tb exec n1 touch /tmp/cvhaagent.hold
cat >"$D/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
$(cvhaservice_xml n1 n1 3600)
$(web_service_xml n1 n1)
</haservices>
EOF
lost="[snmp_pthread] snmp_cvha_trap: cvhaagent doesn't startup"

step "CvhaService runs without its agent: a trap is lost, and said so"
start_corvaneha n1
# The held-back script answers "running" at once, so orc finds the service
# running rather than starting it.
wait_for 240 owned_in CvhaService n1 n1 ||
  fail "CvhaService does not run: $(grep -aE 'orc.*(Cvha|snmp)' "$(log n1)" | tail -8)"
! tb exec n1 pgrep -x cvhaagent >/dev/null || fail "the agent runs although held back"
wait_for 240 grep -sqaF -- "$lost" "$(log n1)" || fail "no lost trap logged: $(grep -a snmp_pthread "$(log n1)" | tail -5)"
! trap_arrived n1 "CorvaneHA_Cluster_Server" || fail "a trap arrived without an agent: $(traps n1)"

step "the agent runs: the next trap arrives"
tb exec n1 rm /tmp/cvhaagent.hold
tb exec n1 /etc/ha.d/resource.d/cvhaapp.sh start || fail "the agent did not start"
fault="resource ipnc of service web faulted on node n1 when service running"
tb exec n1 ip addr del "$IP_NC/25" dev eth2
wait_for 240 trap_arrived n1 "$fault" || fail "no trap with [$fault]: $(traps n1 | tail -5)"
grep -sqaF "[snmp_pthread] snmp pthread (subagent) registered successfully" "$(log n1)" || fail "no registration logged"
echo PASS
