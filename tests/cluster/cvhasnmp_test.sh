#!/usr/bin/env bash
# The SNMP settings tool on two nodes: the agent file (mode 0600) and
# CvhaService are written on both; repeated additions exit 1; an unknown
# trap receiver exits 2 and changes nothing; an unknown attribute lists the
# six attributes; the community is neither logged nor shown; deleting
# everything removes the agent file on both nodes.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

NODES="n1 n2"
AGENT=/etc/ha.d/CVHA-agent.conf
SERVICES=/etc/ha.d/haservices.xml
SRC=203.0.113.40

cluster_up 2 --links 3
setup_service_nodes cvhasnmp-key

snmp() { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhasnmp "$@" 2>&1; }
ok() { snmp "$@" >/dev/null || fail "cvhasnmp $* failed: $(snmp "$@")"; }
# exits STATUS ARGS...: cvhasnmp ARGS exits with STATUS.
exits() {
  local want=$1 rc=0 out
  shift
  out=$(snmp "$@") || rc=$?
  [[ $rc == "$want" ]] || fail "cvhasnmp $*: exit $rc, want $want [$out]"
}
# same_on_both PATH: the file exists and is the same on both nodes.
same_on_both() {
  [[ -f $(tb dir n1)$1 ]] || fail "$1 missing on n1"
  cmp -s "$(tb dir n1)$1" "$(tb dir n2)$1" || fail "$1 differs between n1 and n2"
}
secret_on_both() {
  local n m
  for n in $NODES; do
    m=$(stat -c %a "$(tb dir "$n")$AGENT")
    [[ $m == 600 ]] || fail "$AGENT on $n has mode $m"
  done
}
has() { grep -qxF -- "$2" "$(tb dir n1)$1" || fail "$1 lacks [$2]: $(cat "$(tb dir n1)$1")"; }

step "ravden on both nodes"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done

step "-add writes the agent file and CvhaService on both nodes; again exits 1"
ok -add
same_on_both $AGENT
same_on_both $SERVICES
secret_on_both
has $AGENT "agentaddress udp:161,udp6:161"
grep -q 'name="CvhaService"' "$(tb dir n2)$SERVICES" || fail "n2 has no CvhaService"
ok -add -sourceip $SRC
exits 1 -add

step "the source address, its NIC, mask and the community reach both nodes"
ok -modify NIC eth2
ok -modify Netmask 255.255.255.128
ok -modify Rwcommunity n3wword
same_on_both $AGENT
same_on_both $SERVICES
secret_on_both
has $AGENT "[snmp] clientaddr $SRC"
has $AGENT "rwcommunity n3wword"
has $AGENT "rwcommunity6 n3wword"
grep -q "ipaddr=\"$SRC\" netmask=\"255.255.255.128\"" "$(tb dir n2)$SERVICES" || fail "n2's snmp_source_ip: $(cat "$(tb dir n2)$SERVICES")"
grep -q 'device="eth2"' "$(tb dir n2)$SERVICES" || fail "n2's snmp_nic has no device"

step "trap receivers: added once, an unknown one is not deleted"
trap_ip=$(tb addr n2 1)
ok -add -trapip "$trap_ip" -port 1162
exits 1 -add -trapip "$trap_ip"
has $AGENT "trap2sink $trap_ip kestor 1162"
before=$(md5sum <"$(tb dir n2)$AGENT")
exits 2 -delete -trapip 192.0.2.99
[[ $(md5sum <"$(tb dir n2)$AGENT") == "$before" ]] || fail "an unknown receiver changed n2's file"
same_on_both $AGENT

step "an unknown attribute lists the six; the community is neither logged nor shown"
out=$(snmp -modify Community x) && fail "-modify Community x succeeded"
for a in SourcePort NIC SourceIP Netmask Prefix Rwcommunity; do
  grep -qx $'\t'"$a" <<<"$out" || fail "-modify Community x does not list $a: [$out]"
done
shown=$(snmp -display) || fail "-display failed: $shown"
grep -qF "SourceIP: $SRC" <<<"$shown" || fail "-display: [$shown]"
grep -q n3wword <<<"$shown" && fail "-display shows the community"
[[ $(count n1 n3wword) == 0 ]] || fail "the community is in n1's ha-log"
[[ $(count n1 "execute cmd: cvhasnmp -modify Rwcommunity ******") == 1 ]] || fail "the masked command line is not logged"
exits 255 -display nosuch

step "-delete removes the agent file and CvhaService on both nodes"
ok -delete
for n in $NODES; do
  [[ ! -e $(tb dir "$n")$AGENT ]] || fail "$AGENT still exists on $n"
  grep -q 'name="CvhaService"' "$(tb dir "$n")$SERVICES" && fail "CvhaService still on $n"
done
echo PASS
