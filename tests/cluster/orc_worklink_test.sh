#!/usr/bin/env bash
# Work links on three nodes with two heartbeat links and a public interface
# (eth2) carrying two PubNICs: "web" (critical PubNIC, floating address) and
# "soft" (non-critical PubNIC, an application served on link 1 and a
# non-critical floating address resumed automatically), both running on n2
# while n1 is the master.
# Pulling n2's public cable stops web on n2 at once, moves it, raises the
# PubNIC trap, shows the work link offline and leaves soft where it runs; a
# non-critical address deleted while the cable is out is not resumed, and is
# resumed once the cable is back, with the link online and its recovery trap.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

IP=203.0.113.10
NC=203.0.113.14
NODES="n1 n2 n3"

cluster_up 3 --links 3
setup_service_nodes orc-worklink-key
# service NAME NIC CRITICAL RESOURCES...: a service on every node, n2 first.
service() {
  local n
  cat <<EOF
  <service name="$1" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="2" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n2 n1 n3">
    <PubNIC name="$2" enable="yes" critical="$3" type="single" networkhostip="">
EOF
  for n in $NODES; do echo "      <member nodename=\"$n\" device=\"eth2\"/>"; done
  echo "    </PubNIC>"
  shift 3
  printf '%s\n' "$@"
  echo "  </service>"
}
for n in $NODES; do
  d=$(tb dir "$n")
  {
    echo '<?xml version="1.0"?>'
    echo '<haservices>'
    service web nic1 yes "    <IP name=\"ip1\" enable=\"yes\" critical=\"yes\" type=\"ipv4\">
$(ip_members "$IP")
    </IP>"
    service soft nic2 no "    <Application name=\"softapp\" enable=\"yes\" critical=\"yes\" script=\"/etc/ha.d/resource.d/softapp.sh\" faultonchecktimeouts=\"1\"/>" \
      "    <IP name=\"ipnc\" enable=\"yes\" critical=\"no\" type=\"ipv4\">
$(ip_members "$NC")
    </IP>"
    echo '</haservices>'
  } >"$d/etc/ha.d/haservices.xml"
  echo "ipnc 3" >"$d/etc/ha.d/hide.cf"
  # Served on link 1: an address on eth2 fails its check while the cable is out.
  install_app "$n" softapp "$(tb addr "$n" 1)" 8081
done

# worklink NODE: the status of n2's eth2 work link as cvhastat prints it on NODE.
worklink() { tb exec "$1" env ASAN_OPTIONS=detect_leaks=0 /usr/sbin/cvhastat -worklink eth2 n2 2>/dev/null || true; }
links_are() {
  local n
  for n in $NODES; do [[ $(worklink "$n") == "$1" ]] || return 1; done
}
soft_on_n2() { owned_in soft "$NODES" n2 && app_pid n2 softapp >/dev/null; }

step "every node starts; web and soft come up on n2, the work links online"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
start_corvaneha n3
wait_for 240 eval 'owned_in web "$NODES" n2 && has_ip n2 $IP && soft_on_n2 && has_ip n2 $NC' ||
  fail "web and soft did not come up on n2: $(online_report "$NODES")"
wait_for 60 links_are 1 || fail "n2's work link is not online everywhere: $(for n in $NODES; do worklink "$n"; done)"

step "n2's public cable pulled: web stops on n2 and moves, soft stays"
m1=$(mark n1)
m2=$(mark n2)
tb link n2 eth2 down
wait_for 60 logged n2 "$m2" "Event_Snmp: PubNIC resource nic1 faulted, n2 worklink eth2 offline" ||
  fail "n2 raised no PubNIC trap: $(since n2 "$m2" | grep -a Event_Nic | tail -5)"
logged n2 "$m2" "stop service web first due to localnode worklink fail" ||
  fail "n2 did not stop web at once: $(orc_ops n2 web)"
wait_for 60 eval '! has_ip n2 $IP' || fail "web's address stays on n2"
wait_for 180 moved web n2 || fail "web did not move: $(online_report "$NODES")
$(orc_ops n1 web)"
to=$moved_to
wait_for 120 eval 'owned_in web "$NODES" $to && has_ip $to $IP' || fail "web is not whole on $to: $(online_report "$NODES")"
wait_for 60 links_are 0 || fail "n2's work link is not offline everywhere: $(for n in $NODES; do worklink "$n"; done)"
logged n1 "$m1" "Event_Nic: srv soft netcard eth2 is not critical, status change is ignored" ||
  fail "the master moved on soft's link: $(since n1 "$m1" | grep -a Event_Nic | tail -5)"
wait_for 60 soft_on_n2 || fail "soft did not stay on n2: $(online_report "$NODES")"

step "soft's non-critical address deleted while the cable is out: not resumed"
m2=$(mark n2)
tb exec n2 ip addr del "$NC/25" dev eth2 || true  # its check may have failed it already
wait_for 60 eval '(($(count_since n2 "$m2" "check resource ipnc status...stopped") >= 3))' ||
  fail "the check does not find the address gone: $(orc_ops n2 ipnc)"
! logged n2 "$m2" "begin auto resume" || fail "ipnc was resumed over a dead link: $(orc_ops n2 ipnc)"
wait_for 60 soft_on_n2 || fail "soft did not stay on n2: $(online_report "$NODES")"

step "the cable back: the link online with its recovery trap, the address resumed"
m2=$(mark n2)
tb link n2 eth2 up
wait_for 60 logged n2 "$m2" "PubNIC resource nic1 fault recovery, n2 worklink eth2 online" ||
  fail "no recovery line on n2: $(since n2 "$m2" | grep -a Event_Nic | tail -5)"
wait_for 60 links_are 1 || fail "n2's work link is not online again: $(for n in $NODES; do worklink "$n"; done)"
wait_for 60 eval 'has_ip n2 $NC' || fail "ipnc was not resumed: $(orc_ops n2 ipnc)"
logged n2 "$m2" "non-critical IP rsc ipnc of srv soft begin auto resume, count 1." ||
  fail "no resume logged: $(orc_ops n2 ipnc)"
wait_for 60 soft_on_n2 || fail "soft did not stay on n2: $(online_report "$NODES")"

for n in $NODES; do stop "$n"; done
echo "PASS"
