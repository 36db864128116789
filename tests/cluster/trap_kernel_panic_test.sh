#!/usr/bin/env bash
# With kernel_panic on, orc killed on n1 (CvhaService, the only service, runs on n2)
# makes n1's kernel-panic trap arrive at a real snmptrapd on a third host, sent by n2.
# The panic itself only reaches n1's safety kit.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/trap_setup.sh
source "$(dirname "$0")/trap_setup.sh"

trap_hosts_up trap-panic-key
for n in $NODES; do
  echo "kernel_panic on" >>"$(tb dir "$n")/etc/ha.d/ha.cf"
  cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
$(cvhaservice_xml n2 n2)
</haservices>
EOF
done

step "n1's kernel configuration has the SysRq key (in n1's mount namespace only)"
sysrq_config n1

step "both nodes start; CvhaService runs on n2"
for n in $NODES; do start_corvaneha "$n"; done
wait_for 240 grep -sqaF "startup cvhaservice successfully" "$(log n2)" ||
  fail "CvhaService did not start on n2: $(grep -aE 'orc.*(Cvha|snmp)' "$(log n2)" | tail -8)"

step "kernel-panic handling comes on 2 minutes after communication is up"
wait_kernel_panic_on n1

step "orc killed on n1: its kernel-panic trap arrives, sent by n2"
orc=$(orc_pid n1)
[[ -n $orc ]] || fail "orc did not start on n1"
tb exec n1 kill -KILL "$orc"
text="An important child process($orc) of CorvaneHA died unexpectedly, and reboot machine to resume it"
wait_for 240 trap_arrived n3 "\"$text\"" || fail "no kernel-panic trap: $(traps n3 | tail -5)"
[[ $(trap_senders n3 "\"$text\"" | sort -u) == "$(tb addr n2 1)" ]] ||
  fail "the trap was not sent by n2: $(traps_with n3 "\"$text\"")"
record=$(traps_with n3 "\"$text\"")
for want in '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.1.900.3.0.4' \
  '.1.3.6.1.4.1.32473.1.11.4 = STRING: "n1"' \
  '.1.3.6.1.4.1.32473.1.11.8 = STRING: "System faulted"'; do
  grep -qF -- "$want" <<<"$record" || fail "missing binding $want: $record"
done
rebooted() { tb record n1 | grep -q "^reboot"; }
wait_for 60 rebooted || fail "reboot not called: $(tb record n1)"
echo PASS
