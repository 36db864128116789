#!/usr/bin/env bash
# With kernel_panic on and a kernel configuration that has the SysRq key,
# killing a child client sends the kernel-panic trap to the other node (its
# debugging client receives it), writes the panic records to the node's log
# and calls reboot, which the node's safety kit records. The panic itself
# only reaches the safety kit's files.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

HBC="$TESTBED_BUILD/tests/hbclient"
[[ -x $HBC ]] || fail "no test client at $HBC"
cluster_up 2
setup_ucast_pair panic-key "keepalive 300ms" "deadtime 2" "initdead 8" "worklink_hb off" \
  "apiauth tc uid=root" "kernel_panic on"
LOG1="$(tb dir n1)/var/log/ha-log"

step "n1's kernel configuration has the SysRq key (in n1's mount namespace only)"
sysrq_config n1

step "both nodes up, a debugging client listens for the trap on n2"
for n in n1 n2; do start_corvaneha "$n"; done
for n in n1 n2; do
  wait_for 30 test -S "$(tb dir "$n")/var/run/corvaneha/register" || fail "$n: no registration socket"
done
out="$(tb dir n2)/var/log/hbclient.out"
tb exec n2 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen snmp_kp_trap 250 >/var/log/hbclient.out 2>&1 &"
wait_for 30 grep -q "signed on" "$out" || fail "listener did not sign on: $(cat "$out")"

step "kernel-panic handling comes on 2 minutes after communication is up"
wait_kernel_panic_on n1

step "orc killed: trap to n2, panic records, reboot recorded"
orc=$(orc_pid n1)
[[ -n $orc ]] || fail "orc did not start"
tb exec n1 kill -KILL "$orc"
text="An important child process($orc) of CorvaneHA died unexpectedly, and reboot machine to resume it"
wait_for 20 grep -q "message snmp_kp_trap from n1" "$out" || fail "n2's client got no trap: $(cat "$out")"
for field in "snmp_trap_type=18" "snmp_occurReason=14" "snmp_entityName=n1" "snmp_trapOccurNode=n1" \
  "snmp_message=$text" "snmp_eventTime=" "snmp_occur_time=" "snmp_entitySubType="; do
  grep -qF "  $field" "$out" || fail "trap without $field: $(cat "$out")"
done
wait_for 20 grep -aqF "Event_Snmp: $text" "$LOG1" || fail "no Event_Snmp line"
grep -aqF "************** kill -9 process, sent out kernel panic msg to another node" "$LOG1" || fail "trap not logged as sent"
# The panic record of the text: 512 bytes, the text in the middle of blanks.
grep -aqE "^ +.*Event_KP: An important child process\($orc\) of CorvaneHA died unexpectedly" "$LOG1" || fail "no panic record"
rebooted() { tb record n1 | grep -q "^reboot"; }
wait_for 20 rebooted || fail "reboot not called: $(tb record n1)"
echo "PASS"
