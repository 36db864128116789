#!/usr/bin/env bash
# A service's floating address already up on a cluster node outside the
# service's nodelist: the node the master orders to start the service finds
# the address answering from that node's MAC and refuses the start (failure
# bit 0x80) without adding the address; the master takes it for a split
# brain, raises its trap, freezes the service and places it nowhere else, and
# every node's state file shows the refusal. The address stays where it was.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

IP=203.0.113.10
NODES="n1 n2 n3"

cluster_up 3 --links 3
setup_service_nodes floatip-key
for n in $NODES; do
  d=$(tb dir "$n")
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
      <member nodename="n1" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
      <member nodename="n2" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
    </IP>
  </service>
</haservices>
EOF
done

step "the address is up on n3 by hand; every node starts"
tb exec n3 ip addr add "$IP/25" dev eth2
has_ip() { tb exec "$1" ip -o -4 addr show dev eth2 2>/dev/null | grep -qF " inet $IP/"; }
samples=$(mktemp)
(
  while :; do
    for n in n1 n2; do if has_ip "$n"; then echo "$n"; fi; done
    sleep 0.2
  done
) >"$samples" 2>/dev/null &
sampler=$!
for n in $NODES; do start_corvaneha "$n"; done

step "the ordered node refuses the start"
refused=
refusal() {
  local n
  for n in n1 n2; do
    # The name logged is that of the service's own entry that was probed for
    # the address, not of the node holding it.
    if grep -sqaE "remote n[12] float-IP ${IP//./\\.} exist, service web start failed" "$(log "$n")"; then
      refused=$n
      return 0
    fi
  done
  return 1
}
wait_for 240 refusal || fail "no node refused the start: $(grep -ahE 'orc.*web' "$(log n1)" "$(log n2)" | tail -8)"
other=n1
[[ $refused == n1 ]] && other=n2
master=$(orc_master n1)
for n in $NODES; do [[ $(orc_master "$n") == "$master" ]] || fail "$n names master [$(orc_master "$n")], not $master"; done
echo "master: $master, refused on: $refused"

step "the master freezes web as a split brain and places it nowhere"
for line in "web IP-exist, split-brain occured" \
  "Event_Snmp: HA believes service web is online on the other node, service is canceled" \
  "adjust_splitbrain_by_srvname: set all status to unknown"; do
  wait_for 60 grep -sqaF -- "$line" "$(log "$master")" ||
    fail "$master: no \"$line\": $(grep -aE 'orc.*web' "$(log "$master")" | tail -8)"
done
wait_for 60 grep -sqaE "service web (was frozen, skip auto distribution|frozen and stop in cluster)" "$(log "$master")" ||
  fail "$master did not keep the frozen web out: $(grep -aE 'orc.*web' "$(log "$master")" | tail -8)"

# refused_in NODES: the files agree; web runs nowhere, and the refusing
# node's state is stopped with the split-brain bit and a failed start.
refused_in() {
  local st line
  online_agree "$1" || return 1
  st=$(online_state "${1%% *}") || return 1
  grep -qE "^service\[web\] .*run_node=( |$)" <<<"$st" || return 1
  line=$(grep -E "^service\[web\]/srvnode\[$refused\] " <<<"$st") || return 1
  [[ $line =~ \ fail_rsc=([0-9]+) ]] && ((BASH_REMATCH[1] & 0x80)) || return 1
  [[ $line == *" result=2"* && $line == *" status=0"* ]]
}
wait_for 60 refused_in "$NODES" || fail "the files do not show the refusal: $(online_report "$NODES")"

kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
[[ ! -s $samples ]] || fail "the address was on $(sort -u "$samples" | paste -sd' ') while n3 held it"
rm -f "$samples"
! has_ip n1 && ! has_ip n2 || fail "the address is on n1 or n2"
has_ip n3 || fail "the address was taken from n3"
(($(count "$other" "float-IP $IP exist") == 0)) || fail "web was ordered to $other as well"
for n in $NODES; do stop "$n"; done
echo "PASS"
