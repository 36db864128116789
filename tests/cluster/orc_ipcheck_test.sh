#!/usr/bin/env bash
# Floating addresses deleted by hand on three nodes, a service with a
# critical and a non-critical address and the name-answering application,
# running on n1: the check finds the non-critical address stopped and the
# service keeps running on n1 (its application untouched, no abnormal report)
# round after round; the critical address deleted fails the service over to
# another node.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

IP=203.0.113.10
NC=203.0.113.12
NODES="n1 n2 n3"

cluster_up 3 --links 3
setup_service_nodes orc-ipcheck-key
for n in $NODES; do
  d=$(tb dir "$n")
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="2" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <PubNIC name="nic1" enable="yes" critical="yes" type="single" networkhostip="">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
      <member nodename="n3" device="eth2"/>
    </PubNIC>
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP")
    </IP>
    <IP name="ipnc" enable="yes" critical="no" type="ipv4">
$(ip_members "$NC")
    </IP>
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app1.sh" faultonchecktimeouts="1"/>
  </service>
</haservices>
EOF
  install_app "$n" app1 "$IP" 8080
done

running_on_n1() { owned_in web "$NODES" n1 && has_ip n1 "$IP" && app_pid n1 app1 >/dev/null; }

step "every node starts; web comes up on n1"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
start_corvaneha n3
wait_for 240 eval 'running_on_n1 && has_ip n1 $NC' || fail "web did not come up on n1: $(online_report "$NODES")"
app=$(app_pid n1 app1)

step "the non-critical address deleted by hand: web keeps running on n1"
m=$(mark n1)
tb exec n1 ip addr del "$NC/25" dev eth2
wait_for 60 eval '(($(count_since n1 "$m" "check resource ipnc status...stopped") >= 3))' ||
  fail "the check does not find the address gone: $(orc_ops n1 ipnc)"
running_on_n1 && [[ $(app_pid n1 app1) == "$app" ]] || fail "web did not keep running on n1: $(orc_ops n1 web)"
! logged_re n1 "$m" "service web is abnormal|service web status abnormal" ||
  fail "a non-critical address failed web: $(orc_ops n1 web)"

step "the critical address deleted by hand: web fails over"
tb exec n1 ip addr del "$IP/25" dev eth2
wait_for 180 moved web n1 || fail "web did not fail over: $(online_report "$NODES")
$(orc_ops n1 web)"
to=$moved_to
wait_for 120 eval 'owned_in web "$NODES" $to && has_ip $to $IP && app_pid $to app1 >/dev/null' ||
  fail "web is not whole on $to: $(online_report "$NODES")"
[[ -z $(ip_on "$IP" n1) ]] && ! app_pid n1 app1 >/dev/null || fail "n1 still holds part of web"

for n in $NODES; do stop "$n"; done
echo "PASS"
