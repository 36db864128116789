#!/usr/bin/env bash
# orc started by hand on a test host: each failing start-up step exits 255
# with its log lines (no HA_DIR, no corvaneha, product type 1 with three
# nodes, no node line for the local node, no haservices.xml, no ccm after five
# tries); a second orc ends the running one and takes its place, a stale pid
# file naming another program is never signalled, and orc ends when
# corvaneha goes away.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 1
D=$(tb dir n1)
ORC=/usr/lib64/corvaneha/orc
OLOG=/var/log/orc-hand.log
HACF="keepalive 500ms
deadtime 5
initdead 6
ucast eth0 192.0.2.250
node n1 192.0.2.1"
printf '%s\n' "$HACF" >"$D/etc/ha.d/ha.cf"
write_authkeys "$D" orc-start-key

# run_orc [HA_DIR]: orc started by hand in n1 (HA_DIR /etc/ha.d unless
# given, empty for none) with its log in OLOG (emptied first); prints the
# exit status.
run_orc() {
  local dir=${1-/etc/ha.d} rc=0
  : >"$D$OLOG"
  tb exec n1 env -u HA_DIR ASAN_OPTIONS=detect_leaks=0 HA_logfile=$OLOG ${dir:+HA_DIR=$dir} $ORC >/dev/null 2>&1 ||
    rc=$?
  echo "$rc"
}
# expect_failed_start CASE STATUS LINE...: exit status 255 after the lines given.
expect_failed_start() {
  local what=$1 rc=$2 line
  shift 2
  ((rc == 255)) || fail "$what: exit status $rc: $(tail -5 "$D$OLOG")"
  for line in "$@" "ERROR, error occured, exit now"; do
    grep -aqF -- "$line" "$D$OLOG" || fail "$what: no \"$line\": $(tail -8 "$D$OLOG")"
  done
}

step "no HA_DIR: a stale online_status.xml is removed first"
touch "$D/var/corvaneha/online_status.xml" "$D/var/corvaneha/online_status.xml.bak"
rc=$(run_orc "")
expect_failed_start "no HA_DIR" "$rc" "get HADIR error"
[[ ! -e $D/var/corvaneha/online_status.xml && ! -e $D/var/corvaneha/online_status.xml.bak ]] ||
  fail "online_status.xml left"

step "no corvaneha"
rc=$(run_orc)
expect_failed_start "no corvaneha" "$rc" "Cannot sign on with corvaneha" "REASON: "

step "corvaneha up, its own orc kept out of the way"
start_corvaneha_orc_by_hand n1

step "product type 1 with three nodes"
printf '%s\nnode n2\nnode n3\n' "$HACF" >"$D/etc/ha.d/ha.cf"
echo 1 >"$D/etc/ha.d/product_type"
rc=$(run_orc)
expect_failed_start "three nodes" "$rc" "node config error, node number 3"
echo 4 >"$D/etc/ha.d/product_type"

step "no node line for the local node"
printf 'keepalive 500ms\nnode n2\nnode n3\n' >"$D/etc/ha.d/ha.cf"
rc=$(run_orc)
expect_failed_start "no local node" "$rc" "Cannot find localnode"
printf '%s\n' "$HACF" >"$D/etc/ha.d/ha.cf"

step "no haservices.xml"
mv "$D/etc/ha.d/haservices.xml" "$D/etc/ha.d/haservices.xml.away"
rc=$(run_orc)
expect_failed_start "no haservices.xml" "$rc" "ERROR, create complete srvdep tree failed."
mv "$D/etc/ha.d/haservices.xml.away" "$D/etc/ha.d/haservices.xml"

step "no ccm after five tries (about 25 s)"
# A private mount namespace hides ccm's socket from this orc alone.
: >"$D$OLOG"
rc=0
tb exec n1 unshare -m sh -c "mount -t tmpfs none /var/run/corvaneha/ccm &&
  exec env ASAN_OPTIONS=detect_leaks=0 HA_DIR=/etc/ha.d HA_logfile=$OLOG $ORC" >/dev/null 2>&1 || rc=$?
expect_failed_start "no ccm" "$rc" "WARN: Sign on ccm failed"
grep -aqF "Signing in with corvaneha" "$D$OLOG" || fail "no ccm: the sign-on to corvaneha was not reached"
tries=$(grep -acF "WARN: Sign on ccm failed" "$D$OLOG")
((tries == 5)) || fail "no ccm: $tries sign-on attempts, not 5"

# started PID: orc PID's main loop runs.
started() { grep -aqE "orc: \[$1\]: info: mainloop_run: started" "$D$OLOG"; }
orc_pid() { tb exec n1 cat /var/run/orc.pid 2>/dev/null | tr -d ' \n'; }

step "a second orc ends the first and takes its place"
: >"$D$OLOG"
tb exec n1 sh -c "ASAN_OPTIONS=detect_leaks=0 HA_DIR=/etc/ha.d HA_logfile=$OLOG $ORC >/dev/null 2>&1 &"
wait_for 60 eval 'first=$(orc_pid); [[ -n $first ]] && started "$first"' || fail "first orc not running: $(tail -5 "$D$OLOG")"
tb exec n1 sh -c "ASAN_OPTIONS=detect_leaks=0 HA_DIR=/etc/ha.d HA_logfile=$OLOG $ORC >/dev/null 2>&1 &"
wait_for 60 grep -aqF "ERROR, process already running: [pid $first]. kill it" "$D$OLOG" ||
  fail "no takeover logged: $(tail -5 "$D$OLOG")"
wait_for 60 grep -aqE "orc: \[$first\]: info: orc is shutting down" "$D$OLOG" || fail "the first orc got no SIGTERM"
wait_for 60 eval '! tb exec n1 kill -0 "$first" 2>/dev/null' || fail "the first orc is still running"
wait_for 60 eval 'second=$(orc_pid); [[ -n $second && $second != "$first" ]] && started "$second"' ||
  fail "the second orc did not take over: $(tail -5 "$D$OLOG")"
! grep -aqF "Startup aborted (already running)" "$D$OLOG" || fail "the second lock refused the process's own pid"

step "a stale pid file naming another program: never signalled"
tb exec n1 kill -TERM "$second"
wait_for 60 eval '! tb exec n1 kill -0 "$second" 2>/dev/null' || fail "the second orc did not stop on SIGTERM"
grep -aqE "orc: \[$second\]: info: orc stopped" "$D$OLOG" || fail "no end of shutdown logged"
[[ ! -e $D/var/run/orc.pid ]] || tb exec n1 test ! -s /var/run/orc.pid || fail "pid file left after shutdown"
tb exec n1 sh -c 'sleep 300 >/dev/null 2>&1 & echo $! >/var/run/orc.pid'
other=$(orc_pid)
: >"$D$OLOG"
tb exec n1 sh -c "ASAN_OPTIONS=detect_leaks=0 HA_DIR=/etc/ha.d HA_logfile=$OLOG $ORC >/dev/null 2>&1 &"
wait_for 60 eval 'third=$(orc_pid); [[ -n $third && $third != "$other" ]] && started "$third"' ||
  fail "orc did not start over a stale pid file: $(tail -5 "$D$OLOG")"
tb exec n1 kill -0 "$other" || fail "the unrelated process named by the pid file was killed"
! grep -aqF "process already running" "$D$OLOG" || fail "an unrelated process was taken for orc"
tb exec n1 kill -TERM "$other" || true

step "corvaneha gone: orc ends instead of spinning on the closed channel"
# A plain SIGTERM: `corvaneha -k` also kills every program under its directory,
# this orc among them while it still retries ccm, which went first.
tb exec n1 sh -c 'kill -TERM "$(cat /var/run/corvaneha.pid)"'
wait_for 60 eval '! tb exec n1 kill -0 "$third" 2>/dev/null' || fail "orc kept running without corvaneha"
grep -aqF "Lost connection to corvaneha, orc exits." "$D$OLOG" || fail "no lost-connection line: $(tail -5 "$D$OLOG")"
echo "PASS"
