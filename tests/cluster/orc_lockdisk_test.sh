#!/usr/bin/env bash
# orc with a lock disk shared by two nodes (heartbeats on links 1 and 2, the
# service network on link 3, a testbed disk laid out as the administration
# library lays it out):
# - both orc sign on to lockdiskd, lockdisk.xml shows both nodes active and
#   the disk shows web held by n1, where it runs;
# - with every cable of n1 pulled (it still beats on the disk), n2's start of
#   web is refused by the lock (0x200): no split brain, the address on n1 only;
# - n1 powered off (its holder killed): n2's lockdiskd sees it dead and, with
#   maxlockcount left, n2 takes the lock and runs web;
# - n2's lockdiskd stopped with SIGSTOP: a request of orc's gives up after
#   three "get msg timeout" lines, then orc answers a tool command.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

WEB=203.0.113.30
NODES="n1 n2"
QDC="$TESTBED_BUILD/tests/qdiskclient"
ORCCLIENT="$TESTBED_BUILD/tests/orcclient"
[[ -x $QDC && -x $ORCCLIENT ]] || fail "test clients missing (build the tree first)"

cluster_up 2 --links 3
setup_service_nodes orc-lockdisk-key
disk=$(tb disk lock 32)
python3 "$(dirname "$0")/lockdisk_layout.py" "$disk" n1,n2 web
for n in $NODES; do
  d=$(tb dir "$n")
  echo "lockdisk $disk" >>"$d/etc/ha.d/ha.cf"
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="5" checkinterval="5" checktimeout="2" maxerrcount="1" maxlockcount="3" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <IP name="ip_web" enable="yes" critical="yes" type="ipv4">
$(ip_members "$WEB")
    </IP>
  </service>
</haservices>
EOF
  cp "$d/etc/ha.d/haservices.xml" "$d/var/corvaneha/haservices.xml.start.bak"
done

both_active() {
  local f
  f=$(tb dir "$1")/var/corvaneha/lockdisk.xml
  grep -qF '<name status="active">n1</name>' "$f" 2>/dev/null && grep -qF '<name status="active">n2</name>' "$f"
}
qinfo() { tb exec "$1" env ASAN_OPTIONS=detect_leaks=0 "$QDC" info 2>/dev/null; }

step "both nodes up: both orc on lockdiskd, web on n1 and held by n1 on the disk"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
for n in $NODES; do
  wait_for 60 grep -qaF "connect to LOCKDISKD success" "$(log "$n")" || fail "$n: orc did not sign on to lockdiskd"
  wait_for 60 both_active "$n" || fail "$n: lockdisk.xml: $(cat "$(tb dir "$n")/var/corvaneha/lockdisk.xml" 2>&1)"
done
wait_for 120 eval 'owned_in web "$NODES" n1 && [[ $(ip_on $WEB "$NODES") == n1 ]]' ||
  fail "web did not come up on n1: $(online_report "$NODES")"
wait_for 10 eval 'grep -qF "<service name=\"web\" runnode=\"n1\"/>" <<<"$(qinfo n2)"' || fail "the disk does not show web held by n1: $(qinfo n2)"

step "both heartbeat cables of n1 pulled: n2's start of web is refused by the lock"
m2=$(mark n2)
tb link n1 eth0 down
tb link n1 eth1 down
# Its public cable too: n2 can no longer see the address, only the disk tells.
tb link n1 eth2 down
wait_for 120 logged n2 "$m2" "Lock service web HA_FAIL" ||
  fail "n2 did not try and fail to lock web: $(since n2 "$m2" | grep -a -v "period checking" | grep -a -i -e lock -e "web" -e "n1" | head -60)"
! logged_re n2 "$m2" "split-brain occured" || fail "n2 declared split brain with a lock disk"
[[ $(ip_on $WEB "$NODES") == n1 ]] || fail "web's address is on [$(ip_on $WEB "$NODES")], not on n1 only"
echo "n2's state of web on n2: $(online_state n2 | grep -E '^service\[web\]/srvnode\[n2\] ')"

step "n1 powered off: n2 takes the lock and runs web"
kill -9 "$(tb pid n1)"
wait_for 60 grep -qF '<name status="dead">n1</name>' "$(tb dir n2)/var/corvaneha/lockdisk.xml" ||
  fail "n2's lockdiskd does not see n1 dead: $(cat "$(tb dir n2)/var/corvaneha/lockdisk.xml")"
wait_for 180 eval '[[ $(run_node web n2) == n2 && $(ip_on $WEB n2) == n2 ]]' ||
  fail "web did not move to n2: $(since n2 "$m2" | grep -a -e web -e lock | tail -10)"
logged n2 "$m2" "after lock service web failed, the timer timed out, distribute it" || fail "no lock-failure redistribution"
wait_for 10 eval 'grep -qF "<service name=\"web\" runnode=\"n2\"/>" <<<"$(qinfo n2)"' || fail "the disk does not show web held by n2: $(qinfo n2)"

step "n2's lockdiskd stopped: orc's request gives up after three time-outs, then orc answers a tool"
pid=$(tb exec n2 pgrep -x lockdiskd)
m=$(mark n2)
t0=$SECONDS
tb exec n2 kill -STOP "$pid"
tb exec n2 sh -c 'ASAN_OPTIONS=detect_leaks=0 cvhasrv -stop web >/dev/null 2>&1 &'
wait_for 150 eval '(( $(count_since n2 "$m" "get msg timeout, it takes 10s.") >= 3 ))' ||
  fail "no three time-outs: $(since n2 "$m" | grep -a -e lockdisk -e Event_Nq | tail -8)"
echo "three time-outs after $((SECONDS - t0)) s"
rc=0
wait_for 60 eval 'rc=0; tb exec n2 env ASAN_OPTIONS=detect_leaks=0 "$ORCCLIENT" clrf web n2 >/dev/null 2>&1 || rc=$?; ((rc == 0 || rc == 1))' ||
  fail "orc does not answer a tool after the time-outs (client status $rc)"
tb exec n2 kill -CONT "$pid"
stop n2
echo "PASS"
