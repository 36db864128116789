#!/usr/bin/env bash
# Mirror supervision on a two-node cluster of product type 2 with the mirror
# stand-ins: one mirror r0 whose resource file names each node's link-1
# address and its link-2 address as a "#@" alternate, under the file system
# of a service running on n1. States set with drbd-standin reach both nodes'
# online_status.xml; n1 StandAlone against a peer in WFConnection runs one
# `drbdadm connect`, against a peer in StandAlone one `drbdadm adjust` per
# disconnection; with n2's link-1 cable pulled and n1 in WFConnection,
# `cvhamirror -switch-link` gets n1's link-2 address; the MirrorLink offline
# and online events are logged; n2 killed reads 22/9/5 in n1's file.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2"
STANDIN=/var/run/corvaneha/standin

# set_state NODE CS RO DS: what the mirror module of the node reports for r0.
set_state() { tb exec "$1" /usr/lib64/corvaneha/drbd-standin set 0 r0 "$2" "$3" "$4"; }

# mirror_state FILE_NODE NODE: "cstate dstate role" of NODE's r0 in FILE_NODE's online_status.xml.
mirror_state() {
  local copy out
  copy=$(mktemp) || return 1
  cp "$(tb dir "$1")/var/corvaneha/online_status.xml" "$copy" 2>/dev/null || { rm -f "$copy"; return 1; }
  out=$(python3 -c '
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for n in root.findall("node"):
    if n.get("name") == sys.argv[2]:
        for m in n.findall("mirror"):
            if m.get("name") == "r0":
                print(m.get("cstate"), m.get("dstate"), m.get("role"))
' "$copy" "$2" 2>/dev/null) || out=
  rm -f "$copy"
  [[ -n $out ]] && echo "$out"
}

# states_are NODE "CS DS RO": every node's file holds these states for NODE.
states_are() {
  local f
  for f in $NODES; do [[ $(mirror_state "$f" "$1") == "$2" ]] || return 1; done
}
states_report() {
  local f n
  for f in $NODES; do for n in $NODES; do printf '%s sees %s: %s\n' "$f" "$n" "$(mirror_state "$f" "$n")"; done; done
}

# drbdadm_calls NODE VERB: how many `drbdadm VERB r0` the node ran.
drbdadm_calls() { grep -cE "^(/usr/sbin/)?drbdadm $2 r0$" "$(tb dir "$1")$STANDIN/drbdadm.calls" 2>/dev/null || true; }
# switched_to NODE ADDR: the node ran the link switch of r0 to ADDR.
switched_to() { grep -qx -- "-switch-link r0 -ip $2 -force -nonlog" "$(tb dir "$1")$STANDIN/cvhamirror.calls" 2>/dev/null; }

# recorded NODE MARK CS: a DiskMount check on the node recorded r0 in CS after MARK.
recorded() { logged "$1" "$2" "mirror r0 status changed: cstate:$3 "; }

cluster_up 2 --links 2
# What orc asks of the mirror tool is recorded by the stand-in, first on PATH.
for n in $NODES; do ln -s /usr/lib64/corvaneha/cvhamirror-standin "$(tb dir "$n")/safety/bin/cvhamirror"; done
dev=$(tb disk ms 32)
tb exec n1 mkfs.ext4 -q -F "$dev" >/dev/null
for n in $NODES; do
  d=$(tb dir "$n")
  peer=n2; [[ $n == n2 ]] && peer=n1
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" \
    "ucast eth0 $(tb addr "$peer" 1)" "ucast eth1 $(tb addr "$peer" 2)"
  write_authkeys "$d" orc-mirror-key
  echo 2 >"$d/etc/ha.d/product_type"
  # The mirror's device is the run's disk under the mirror's name.
  read -r major minor < <(tb exec "$n" stat -L -c '%t %T' "$dev")
  tb exec "$n" mknod /dev/drbd0 b $((16#$major)) $((16#$minor))
  {
    echo "resource r0 {"
    for h in $NODES; do
      printf '  on %s {\n    device /dev/drbd0;\n    disk /dev/sdb1;\n' "$h"
      printf '    address %s:7789;\n    #@address %s:7789;\n' "$(tb addr "$h" 1)" "$(tb addr "$h" 2)"
      printf '    meta-disk internal;\n  }\n'
    done
    echo "}"
  } >"$d/etc/drbd.d/r0.res"
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="ms" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="2" checktimeout="10" maxerrcount="3" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <DiskMount name="msfs" enable="yes" critical="yes" type="drbd" device="/dev/drbd0" mountpoint="/srv/ms" fstype="ext4" user="root" group="root" mode="755" options="defaults" limitation="95" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
  </service>
</haservices>
EOF
done
set_state n1 Connected Primary/Secondary UpToDate/UpToDate
set_state n2 Connected Secondary/Primary UpToDate/UpToDate

step "both nodes start; ms runs on n1 and both files hold both mirror states"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(grep -av 'Consider\|Core dumps' "$(log n1)" | tail -40)"
start_corvaneha n2
wait_for 300 eval 'mounted n1 /srv/ms && owned_in ms "$NODES" n1' ||
  fail "ms is not settled on n1: $(online_report "$NODES") $(orc_ops n1 ms)"
wait_for 60 eval 'states_are n1 "0 8 0" && states_are n2 "0 8 1"' || fail "mirror states not in every file: $(states_report)"
logged n1 0 "Event_Snmp: MirrorLink eth0 of r0 is online on n1" || fail "no MirrorLink online event on n1"

step "n1 StandAlone against n2 in WFConnection: one drbdadm connect"
set_state n2 WFConnection Secondary/Unknown UpToDate/DUnknown
wait_for 60 states_are n2 "9 8 4" || fail "n2's WFConnection not in every file: $(states_report)"
m=$(mark n1)
set_state n1 StandAlone Primary/Unknown UpToDate/DUnknown
wait_for 60 eval 'recorded n1 "$m" WFConnection' || fail "n1 never recorded the reconnection: $(orc_ops n1 r0)"
[[ $(drbdadm_calls n1 connect) == 1 ]] || fail "n1 ran $(drbdadm_calls n1 connect) drbdadm connect"
[[ $(drbdadm_calls n1 adjust) == 0 ]] || fail "n1 ran an adjust against a waiting peer"
logged n1 "$m" "Event_Snmp: MirrorLink eth0 of r0 is offline on n1" || fail "no MirrorLink offline event on n1"

step "n1 StandAlone against n2 in StandAlone: one drbdadm adjust per disconnection"
# n2 checks its mirror too and would reconnect on its own: its .mirror_conn
# (the proxy stopped for congestion) keeps it standing alone.
echo "mirror_conn 0" >"$(tb dir n2)/etc/ha.d/.mirror_conn"
set_state n2 StandAlone Secondary/Unknown UpToDate/DUnknown
wait_for 60 states_are n2 "1 8 4" ||
  fail "n2's StandAlone not in every file: $(states_report) $(tail -5 "$(tb dir n2)$STANDIN/drbdadm.calls") $(cat "$(tb dir n2)$STANDIN/drbd.state") $(grep -a "orc.*r0" "$(log n2)" | tail -8)"
m=$(mark n1)
set_state n1 StandAlone Primary/Unknown UpToDate/DUnknown
wait_for 60 eval 'recorded n1 "$m" WFConnection' || fail "n1 never recorded the adjust: $(orc_ops n1 r0)"
[[ $(drbdadm_calls n1 adjust) == 1 ]] || fail "n1 ran $(drbdadm_calls n1 adjust) drbdadm adjust"
m=$(mark n1)
set_state n1 StandAlone Primary/Unknown UpToDate/DUnknown
wait_for 60 eval 'recorded n1 "$m" StandAlone' || fail "n1 never recorded StandAlone again"
# Two more checks of the same disconnection (each looks at the peer's address).
m=$(mark n1)
wait_for 60 eval '(($(count_since n1 "$m" "mirror r0 remote IP $(tb addr n2 1) ping OK") >= 2))' ||
  fail "no further checks of msfs"
[[ $(drbdadm_calls n1 adjust) == 1 ]] || fail "a second adjust in the same disconnection"
m=$(mark n1)
set_state n1 Connected Primary/Secondary UpToDate/UpToDate
wait_for 60 eval 'recorded n1 "$m" Connected' || fail "n1 never recorded Connected"
set_state n1 StandAlone Primary/Unknown UpToDate/DUnknown
wait_for 60 eval '[[ $(drbdadm_calls n1 adjust) == 2 ]]' || fail "no adjust after a new disconnection"

step "n2's link-1 cable pulled, n1 in WFConnection: the link switches to n1's link-2 address"
rm -f "$(tb dir n2)/etc/ha.d/.mirror_conn"
set_state n2 Connected Secondary/Primary UpToDate/UpToDate
set_state n1 Connected Primary/Secondary UpToDate/UpToDate
wait_for 60 eval 'states_are n1 "0 8 0" && states_are n2 "0 8 1"' || fail "not connected again: $(states_report)"
tb link n2 eth0 down
set_state n1 WFConnection Primary/Unknown UpToDate/DUnknown
wait_for 90 switched_to n1 "$(tb addr n1 2)" ||
  fail "no switch to $(tb addr n1 2): $(cat "$(tb dir n1)$STANDIN/cvhamirror.calls" 2>&1) $(orc_ops n1 r0)"
logged n1 0 "Event_mirror: link of mirror r0 switching completed" || fail "the switch is not logged complete"
tb link n2 eth0 up

step "n2 killed: its mirror state reads init in n1's file"
m=$(mark n1)
kill -9 "$(tb pid n2)"
wait_for 60 eval '[[ $(mirror_state n1 n2) == "22 9 5" ]]' || fail "n2's mirror state in n1's file: $(mirror_state n1 n2)"
logged n1 "$m" "Event_mirror: set mirror r0 cs/ds/ro status to init due to the node n2 is dead." ||
  fail "the reset is not logged"

stop n1
echo "PASS"
