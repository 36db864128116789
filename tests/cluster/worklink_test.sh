#!/usr/bin/env bash
# The work-link heartbeat: two nodes with two ordinary heartbeat links (eth0,
# eth1) and a PubNIC resource on eth2. While both links live nothing goes to
# the work-link group on eth2; a cut link switches it on, with its log line
# and datagrams on eth2; the link's return switches it off again.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
PCAP_UDP="$(dirname "$0")/pcap_udp.py"
GROUP=226.0.123.250

cluster_up 2 --links 3
for n in n1 n2; do
  dir=$(tb dir "$n")
  peer=n1; [[ $n == n1 ]] && peer=n2
  write_hacf "$n" "keepalive 300ms" "deadtime 2" "initdead 4" "worklink_hb on" \
    "ucast eth0 $(tb addr "$peer" 1)" "ucast eth1 $(tb addr "$peer" 2)"
  write_authkeys "$dir" worklink-test-key
  cat >"$dir/etc/ha.d/haservices.xml" <<'XML'
<?xml version="1.0"?>
<haservices>
 <service name="s1" multinstance="no" enabled="yes" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="5" maxerrcount="3" maxlockcount="3" restartaftercheckfail="yes" startanyway="no" nodelist="n1 n2" autostartlist="n1">
  <PubNIC name="nic1" enable="yes" critical="yes" type="single" networkhostip="">
   <member nodename="n1" device="eth2"/>
   <member nodename="n2" device="eth2"/>
  </PubNIC>
  <IP name="ip1" enable="yes" critical="yes" type="ipv4" ipaddr="203.0.113.5" netmask="255.255.255.128" netprefix="25" PubNICResName="nic1"/>
 </service>
</haservices>
XML
done

# to_group FILE: the capture's datagrams to the work-link group.
to_group() { python3 "$PCAP_UDP" "$(tb dir n1)/var/log/$1" | grep -aF "> $GROUP:694|" || true; }
# capture NAME: starts a capture of n1's eth2 into /var/log/NAME once tcpdump
# listens; `capture_end NAME` ends it.
capture() {
  tb exec n1 sh -c "tcpdump -i eth2 -nn -U -w /var/log/$1 udp port 694 >/var/log/$1.out 2>&1 & echo \$! >/var/log/$1.pid"
  wait_for 30 grep -a -q listening "$(tb dir n1)/var/log/$1.out" || fail "tcpdump for $1 did not start"
}
capture_end() {
  tb exec n1 sh -c "kill \$(cat /var/log/$1.pid)"
  wait_for 30 eval "! tb exec n1 kill -0 \$(cat '$(tb dir n1)/var/log/$1.pid') 2>/dev/null" || fail "tcpdump for $1 did not end"
}
# quiet NAME: n1's eth2 carries no datagram to the group for ten keepalives,
# each of which would send one with the work-link heartbeat on. The capture
# starts after the switch-off was logged; the write children check the switch
# before every write.
quiet() {
  capture "$1"
  pause_ms $((10 * $(hacf_ms n1 keepalive)))
  capture_end "$1"
  [[ -z $(to_group "$1") ]] || fail "work-link datagrams while both links live ($1): $(to_group "$1" | head -3)"
}

step "both nodes up: both links live, the work-link heartbeat goes on with the first and off with the second"
start_corvaneha n1
start_corvaneha n2
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  wait_for 30 grep -aqF "node $2: status active" "$(log "$1")" || fail "$1 never saw $2 active: $(tail -5 "$(log "$1")")"
  for i in eth0 eth1; do
    wait_for 30 grep -aqF "Link $2:$i up." "$(log "$1")" || fail "$1: link $2:$i never came up"
  done
  wait_for 30 grep -aqF "Disable $1 eth2 send worklink heartbeat." "$(log "$1")" ||
    fail "$1 never switched the work-link heartbeat off: $(grep -a worklink "$(log "$1")")"
done
grep -aqF "Enable n1 eth2 send worklink heartbeat." "$(log n1)" || fail "n1 did not switch it on with one link up"
quiet quiet1.pcap

step "n2's eth1 cut: both nodes switch the work-link heartbeat on, datagrams go to the group on eth2"
capture on.pcap
tb link n2 eth1 down
for n in n1 n2; do
  wait_for 20 bash -c "[[ \$(grep -acF 'Enable $n eth2 send worklink heartbeat.' '$(log "$n")') -ge 2 ]]" ||
    fail "$n did not switch the work-link heartbeat on: $(grep -a -e worklink -e Link "$(log "$n")" | tail -5)"
done
for n in 1 2; do
  from=$(tb addr "n$n" 3)
  wait_for 20 bash -c "python3 '$PCAP_UDP' '$(tb dir n1)/var/log/on.pcap' | grep -aF '$from > $GROUP:694|' | grep -aqE '[|)]t=status[|,]'" ||
    fail "no work-link heartbeat from n$n on eth2: $(to_group on.pcap | head -3)"
done
# The peer's work-link link comes up from them.
wait_for 30 grep -aqF "Link n2:eth2 up." "$(log n1)" || fail "n1 never heard n2 on its work link"
! grep -aqF "node n2: is dead" "$(log n1)" || fail "n2 was declared dead"

step "n2's eth1 back: both nodes switch it off again, the group is quiet"
tb link n2 eth1 up
for n in n1 n2; do
  wait_for 20 bash -c "[[ \$(grep -acF 'Disable $n eth2 send worklink heartbeat.' '$(log "$n")') -ge 2 ]]" ||
    fail "$n did not switch the work-link heartbeat off: $(grep -a -e worklink -e Link "$(log "$n")" | tail -5)"
done
quiet quiet2.pcap

stop n1
stop n2
echo "PASS"
