#!/usr/bin/env bash
# The hidden-option tool on two nodes: hide.cf is written on both, a key is
# replaced in place, keys are matched exactly, the last key removes the file
# everywhere; bad keys and values change nothing; the congestion key lives in
# .mirror_conn without a log line; with the peer's ravden down a change fails
# and n1 keeps its file. A resume limit of 1 set for a non-critical address
# lets orc bring the address back once, not a second time soon after.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2"
HIDE=/etc/ha.d/hide.cf
CONN=/etc/ha.d/.mirror_conn
IP=203.0.113.30
IP2=203.0.113.31

cluster_up 2 --links 3
setup_service_nodes cvhahide-key

hide() { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhahide "$@" 2>&1; }
# on_both PATH TEXT: the file holds exactly TEXT on both nodes ("-": absent).
on_both() {
  local n f
  for n in $NODES; do
    f=$(tb dir "$n")$1
    if [[ $2 == - ]]; then
      [[ ! -e $f ]] || fail "$1 still exists on $n: $(cat "$f")"
    else
      [[ -f $f && $(cat "$f") == "$2" ]] || fail "$1 on $n is [$(cat "$f" 2>/dev/null)], want [$2]"
    fi
  done
}
ok() { hide "$@" >/dev/null || fail "cvhahide $* failed: $(hide "$@")"; }

step "ravden on both nodes"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done

step "keys are added, replaced in place and deleted by exact key on both nodes"
ok -add snmpdelay 5
on_both $HIDE "snmpdelay 5"
ok -add mirror 3
ok -add mirror_fence 0
ok -add snmpdelay 7
on_both $HIDE $'snmpdelay 7\nmirror 3\nmirror_fence 0'
ok -delete mirror
on_both $HIDE $'snmpdelay 7\nmirror_fence 0'
ok -delete nosuch
on_both $HIDE $'snmpdelay 7\nmirror_fence 0'
out=$(hide -display)
[[ $out == $'\tsnmpdelay: 7\n\tmirror_fence: 0' ]] || fail "-display printed [$out]"

step "a key with a blank or a value with a line feed is a command error"
refused() {
  local rc=0 out
  out=$(hide -add "$1" "$2") || rc=$?
  [[ $rc == 255 && $(head -1 <<<"$out") == "Command error!" ]] || fail "-add [$1] [$2]: exit $rc [$out]"
}
refused "samehost x" 1
refused snmpdelay $'0\nsamehost 1'
on_both $HIDE $'snmpdelay 7\nmirror_fence 0'

step "the congestion key lives in .mirror_conn, unlogged, hide.cf untouched"
ok -add mirror_conn 0 -nonlog
on_both $CONN "mirror_conn 0"
on_both $HIDE $'snmpdelay 7\nmirror_fence 0'
ok -delete mirror_conn -nonlog
on_both $CONN -
[[ $(count n1 "cvhahide -add mirror_conn") == 0 && $(count n1 "cvhahide -delete mirror_conn") == 0 ]] ||
  fail "the congestion key was logged"
[[ $(count n1 "execute cmd: cvhahide -add snmpdelay 5") == 1 ]] || fail "a logged change has no log line"

step "with n2's ravden down a change fails and n1 keeps its file"
ravden_stop n2
before=$(md5sum <"$(tb dir n1)$HIDE")
rc=0
hide -add snmpdelay 9 >/dev/null || rc=$?
[[ $rc == 255 ]] || fail "-add with n2's ravden down exited $rc"
[[ $(md5sum <"$(tb dir n1)$HIDE") == "$before" ]] || fail "n1's hide.cf changed: $(cat "$(tb dir n1)$HIDE")"
ravden_start n2
wait_for 30 ravden_up n2 || fail "ravden of n2 does not come back"

step "deleting the last key removes hide.cf on both nodes"
ok -delete snmpdelay
on_both $HIDE "mirror_fence 0"
ok -delete mirror_fence
on_both $HIDE -

step "a resume limit of 1 for the non-critical address ip2"
for n in $NODES; do
  cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF2
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="3" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <PubNIC name="nic1" enable="yes" critical="yes" type="single" networkhostip="">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
    </PubNIC>
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP")
    </IP>
    <IP name="ip2" enable="yes" critical="no" type="ipv4">
$(ip_members "$IP2")
    </IP>
  </service>
</haservices>
EOF2
done
ok -add ip2 1
on_both $HIDE "ip2 1"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
wait_for 240 eval 'has_ip n1 $IP && has_ip n1 $IP2' || fail "web did not come up on n1: $(online_report "$NODES")"
grep -aqF "resource ip2 max_auto_resume is 1" "$(log n1)" || fail "orc did not read the limit of ip2"

step "the address removed by hand comes back once"
m=$(mark n1)
tb exec n1 ip addr del "$IP2/25" dev eth2
wait_for 120 eval 'logged n1 $m "non-critical IP rsc ip2 of srv web begin auto resume, count 1."' ||
  fail "ip2 was not resumed: $(since n1 "$m" | grep -a ip2 | tail -5)"
wait_for 60 has_ip n1 "$IP2" || fail "ip2 did not come back"
# The resume has ended once its own check found the address.
wait_for 60 eval 'logged n1 $m "resource post-start check, ip2 is running."' ||
  fail "the resume of ip2 did not end: $(since n1 "$m" | grep -a ip2 | tail -5)"

step "removed again soon after, it stays away"
m=$(mark n1)
tb exec n1 ip addr del "$IP2/25" dev eth2
wait_for 120 eval 'logged n1 $m "rsc ip2 auto_resume_count is 1, has reached the max count of auto resume."' ||
  fail "the limit was not applied: $(since n1 "$m" | grep -a ip2 | tail -5)"
# Two more checks find it stopped, and nothing brought it back.
wait_for 120 eval '(($(count_since n1 "$m" "check resource ip2 status...stopped") >= 3))' ||
  fail "the checks do not report ip2 stopped: $(since n1 "$m" | grep -a ip2 | tail -5)"
! has_ip n1 "$IP2" || fail "ip2 came back a second time"
! logged n1 "$m" "begin auto resume, count 2" || fail "a second resume began"
has_ip n1 "$IP" || fail "the critical address went away"

for n in $NODES; do stop "$n"; done
echo "PASS"
