#!/usr/bin/env bash
# The executor's service list on two nodes: orc, started by corvaneha on
# each, builds its lists from a haservices.xml with one resource of each kind
# (the agent command lines only name the agents), reads the peer's MAC from
# mac_global.cf and runs on. A netmask that does not parse stops orc, started
# by hand, with "ERROR, can not config server list" and exit status 255.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 2 --links 3
ORC=/usr/lib64/corvaneha/orc

mac() { tb exec "$1" cat /sys/class/net/eth0/address; }

# services NETMASK: the services file with every kind of resource.
services() {
  cat <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="60" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <PubNIC name="nic1" enable="yes" critical="yes" networkhostip="0.0.0.0" type="single">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
    </PubNIC>
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
      <member nodename="n1" ipaddr="203.0.113.10" netmask="$1" netprefix="25" PubNICResName="eth2"/>
      <member nodename="n2" ipaddr="203.0.113.10" netmask="$1" netprefix="25" PubNICResName="eth2"/>
    </IP>
    <DiskMount name="fs1" enable="yes" critical="yes" type="normal" device="/dev/vdb1" mountpoint="/srv/web" fstype="ext4" user="root" group="root" mode="0755" options="rw" limitation="90" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
    <RawDisk name="raw1" enable="yes" critical="no" devfile="/etc/ha.d/devlist" user="root" group="disk" mode="0660"/>
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/web.sh" faultonchecktimeouts="1"/>
    <resdep>
      <member parent="app1" child="ip1"/>
    </resdep>
  </service>
</haservices>
EOF
}

for n in n1 n2; do
  peer=n2; [[ $n == n2 ]] && peer=n1
  d=$(tb dir "$n")
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "ucast eth0 $(tb addr "$peer" 1)"
  write_authkeys "$d" srvlist-key
  echo 4 >"$d/etc/ha.d/product_type"
  services 255.255.255.128 >"$d/etc/ha.d/haservices.xml"
  for m in n1 n2; do echo "$m eth0 $(mac "$m") $(tb addr "$m" 1)"; done >"$d/var/corvaneha/mac_global.cf"
done

step "orc on both nodes builds its lists and runs"
for n in n1 n2; do start_corvaneha "$n"; done
for n in n1 n2; do
  wait_for 120 grep -aqF "mainloop_run: started, run the loop" "$(log "$n")" ||
    fail "$n: orc's loop did not start: $(grep -a 'orc' "$(log "$n")" | tail -5)"
  peer=n2; [[ $n == n2 ]] && peer=n1
  for line in "Add PubNIC nic1 to PubNIC list with device eth2." \
    "other node mac: $(mac "$peer")" \
    "Event_Nic: pubnic name nic1 dev eth2" \
    "get_ip_from_xml:203.0.113.10/25/eth2" \
    "config_srvlist: lsx service num: 1" \
    "generate the service web op_list" \
    "insert nic1 to the op_rsc_list" "insert ip1 to the op_rsc_list" "insert fs1 to the op_rsc_list" \
    "insert raw1 to the op_rsc_list" "insert app1 to the op_rsc_list" \
    "***** Generate checking service list" "generate pubnic op_list"; do
    grep -aqF -- "$line" "$(log "$n")" || fail "$n: no \"$line\": $(grep -a 'orc' "$(log "$n")" | tail -5)"
  done
  (($(count "$n" "other node mac: $(mac "$n")") == 0)) || fail "$n took its own MAC for a peer's"
  # The resources' order: ip1 before app1, which depends on it.
  order=$(grep -aoE 'insert (nic1|ip1|fs1|raw1|app1) to the op_rsc_list' "$(log "$n")" | head -5 | awk '{print $2}' | paste -sd' ')
  [[ $order == *"ip1"*"app1"* ]] || fail "$n: resource order [$order]"
  ! grep -aqF "ERROR, can not config server list" "$(log "$n")" || fail "$n: the list failed"
  tb exec "$n" pgrep -x orc >/dev/null || fail "$n: orc is not running"
done

step "a bad netmask stops orc with exit 255"
stop n1
wait_for 60 eval '! tb exec n1 pgrep -x orc >/dev/null' || fail "n1: orc still running after corvaneha -k"
D=$(tb dir n1)
OLOG=/var/log/orc-hand.log
services 255.255.255.300 >"$D/etc/ha.d/haservices.xml"
start_corvaneha_orc_by_hand n1
rc=0
tb exec n1 env ASAN_OPTIONS=detect_leaks=0 HA_logfile=$OLOG HA_DIR=/etc/ha.d $ORC >/dev/null 2>&1 || rc=$?
((rc == 255)) || fail "bad netmask: exit status $rc: $(tail -5 "$D$OLOG")"
for line in "ERROR, netmask configed error" "get_ip_from_xml:get ip lsx_rsc ip1 failed" \
  "ERROR, get lsx_rsc ip1 failed." "ERROR, can not config server list" "ERROR, error occured, exit now"; do
  grep -aqF -- "$line" "$D$OLOG" || fail "bad netmask: no \"$line\": $(tail -8 "$D$OLOG")"
done
! grep -aqF "mainloop_run: started" "$D$OLOG" || fail "bad netmask: orc ran its loop"
stop n1
stop n2
echo "PASS"
