#!/usr/bin/env bash
# rsctest on n1 with the cluster software stopped, over a service of a
# floating address, a file system on a loop device and the test application
# (last, so it is the one tested). A sound script passes all thirteen steps
# and the run leaves the address removed and the file system unmounted; a
# status still "running" after stop fails step 5 (32); a hanging stop times
# out at step 4 (16) and is force-stopped; a hanging forced stop gives 249;
# a symbolic link as test log and a missing argument give 255.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
APP_SRC="$(cd "$(dirname "$0")/.." && pwd)/app/rsctest_app.sh"

IP=203.0.113.30
MNT=/var/lib/corvaneha/rsctestfs

cluster_up 1 --links 3
D=$(tb dir n1)
write_hacf n1
echo 4 >"$D/etc/ha.d/product_type"
DEV=$(tb disk data 32)
tb exec n1 mkfs.ext4 -q -F "$DEV" >/dev/null
mkdir -p "$D$MNT"
install -m 0755 "$APP_SRC" "$D/etc/ha.d/app1.sh"
cat >"$D/etc/ha.d/haservices.xml" <<EOF2
<?xml version="1.0"?>
<haservices>
<service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="6" checkinterval="10" checktimeout="10" maxerrcount="2" maxlockcount="4" restartaftercheckfail="yes" startanyway="no" nodelist="n1" autostartlist="n1">
<IP name="ip1" displayname="ip1" enable="yes" critical="yes" type="ipv4"><member nodename="n1" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/></IP>
<DiskMount name="fs1" displayname="fs1" enable="yes" critical="yes" type="disk" device="$DEV" mountpoint="$MNT" fstype="ext4" user="root" group="root" mode="755" options="rw" limitation="90" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
<Application name="app1" displayname="app1" enable="yes" critical="yes" script="/etc/ha.d/app1.sh" faultonchecktimeouts="0"/>
</service>
</haservices>
EOF2

# run_rsctest WANT ARGS...: runs rsctest on n1; its output in $OUT, its exit status must be WANT.
run_rsctest() {
  local want=$1 rc=0
  shift
  OUT=$(tb exec n1 rsctest "$@" 2>&1) || rc=$?
  ((rc == want)) || fail "rsctest $*: exit $rc, not $want: $OUT"
}
# verdict LINE: the verdict printed after the step line LINE (first occurrence).
verdict() { printf '%s\n' "$OUT" | awk -v l="$1" 'index($0, l) == 1 { print $NF; exit }'; }
# The address and the mount are gone; the application is stopped.
all_down() {
  [[ -z $(tb exec n1 ip -4 -o addr show dev eth2 to "$IP/32") ]] || fail "$1: $IP left on eth2"
  [[ -z $(tb exec n1 findmnt -rn -M "$MNT") ]] || fail "$1: $MNT left mounted"
  [[ $(tb exec n1 cat /var/run/corvaneha/app1.state) == stopped ]] || fail "$1: app1 not stopped"
}
behave() { printf '%s\n' "$@" >"$D/etc/ha.d/app1.sh.conf"; }

tb exec n1 pgrep -x corvaneha >/dev/null && fail "the cluster software runs on n1"

step "a sound script passes every step"
behave ""
run_rsctest 0 web x
[[ $(grep -c 'pass$' <<<"$OUT") == 13 ]] || fail "not 13 passes: $OUT"
grep -q '^Begin to test resource script\.\.\.\.\.\.$' <<<"$OUT" || fail "no begin line: $OUT"
grep -q '^End to test resource$' <<<"$OUT" || fail "no end line: $OUT"
line=$(grep -m1 '^Forcedstop resource app1 when running:' <<<"$OUT")
[[ $line == "$(printf '%-64s%s' 'Forcedstop resource app1 when running:' pass)" ]] || fail "field: '$line'"
all_down "pass run"
tb exec n1 grep -q '^app1 start$' /tmp/test_script.log || fail "no agent output in the test log"

step "status still running after stop fails step 5"
behave status_after_stop=running
run_rsctest 32 web x
[[ $(verdict 'Check resource app1 when stopped:') == failed ]] || fail "step 5: $OUT"
behave ""
all_down "step 5"

step "a stop that hangs times out at step 4 and is forced"
behave stop=hang
run_rsctest 16 web x
[[ $(verdict 'Stop resource app1 when running:') == timeout ]] || fail "step 4: $OUT"
grep -q '^Stop resource app1 timeout\.$' <<<"$OUT" || fail "no forced stop in the end phase: $OUT"
[[ -z $(tb exec n1 pgrep -fx '/bin/bash --login /etc/ha.d/app1.sh stop') ]] || fail "the hanging stop survived"
all_down "step 4"

step "a forced stop that hangs gives 249"
behave forcedstop=hang
run_rsctest 249 web x
[[ $(verdict 'Forcedstop resource app1 when running:') == timeout ]] || fail "step 9: $OUT"
[[ -z $(tb exec n1 pgrep -fx '/bin/bash --login /etc/ha.d/app1.sh forcedstop') ]] || fail "the hanging forced stop survived"
grep -aq 'rsctest.*exit value 512' "$(log n1)" || fail "the full exit value is not logged"
all_down "step 9"

step "a symbolic link as test log"
behave ""
tb exec n1 sh -c 'rm -f /tmp/test_script.log; printf "keep\n" >/etc/ha.d/target; ln -s /etc/ha.d/target /tmp/test_script.log'
run_rsctest 255 web x
[[ $OUT == "Can't open file: /tmp/test_script.log" ]] || fail "link: $OUT"
[[ $(cat "$D/etc/ha.d/target") == keep ]] || fail "the link's target changed"

step "usage"
tb exec n1 rm -f /tmp/test_script.log
run_rsctest 255 web
[[ $OUT == "usage: rsctest  servicename" || $OUT == "usage: /usr/sbin/rsctest  servicename" ]] || fail "usage: $OUT"
echo PASS
