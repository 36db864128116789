#!/usr/bin/env bash
# lockdiskd on a shared lock disk of two nodes (a testbed disk laid out as
# the administration library lays it out):
# - both daemons start it, both orc sign on ("connect to LOCKDISKD success")
#   and lockdisk.xml shows both nodes active on each node;
# - a client on each node locking and unlocking one key in a tight loop is
#   never granted it while the other holds it (checked against the holder on
#   the disk and the two hold intervals), and both get it;
# - SIGTERM frees the node's locks and the peer sees it leave;
# - orc with a lock disk configured and no lockdiskd exits 255 after five
#   sign-ons.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"


QDC="$TESTBED_BUILD/tests/qdiskclient"
[[ -x $QDC ]] || fail "no $QDC (build the tree first)"

cluster_up 2
disk=$(tb disk lock 32)

python3 "$(dirname "$0")/lockdisk_layout.py" "$disk" n1,n2 web,db
setup_ucast_pair lockdiskd-key "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "lockdisk $disk"
for n in n1 n2; do
  echo 4 >"$(tb dir "$n")/etc/ha.d/product_type"
  printf '<?xml version="1.0"?>\n<haservices>\n</haservices>\n' >"$(tb dir "$n")/etc/ha.d/haservices.xml"
done

running() { tb exec "$1" pgrep -x "$2" >/dev/null; }
# both_active NODE: the node's lockdisk.xml shows n1 and n2 active.
both_active() {
  local f
  f=$(tb dir "$1")/var/corvaneha/lockdisk.xml
  grep -qF '<name status="active">n1</name>' "$f" 2>/dev/null && grep -qF '<name status="active">n2</name>' "$f"
}
qdc() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 "$QDC" "$@"; }

step "both nodes start lockdiskd; both orc sign on; both nodes active on the disk"
start_corvaneha n1
start_corvaneha n2
for n in n1 n2; do
  wait_for 60 grep -qaF "connect to LOCKDISKD success" "$(log "$n")" ||
    fail "$n: orc did not sign on to lockdiskd: $(grep -a -e lockdisk -e LOCKDISK "$(log "$n")" | tail -5)"
  wait_for 60 both_active "$n" || fail "$n: lockdisk.xml: $(cat "$(tb dir "$n")/var/corvaneha/lockdisk.xml" 2>&1)"
done

step "one key locked in a loop on both nodes: never held by both, granted to both"
for n in n1 n2; do
  slot=$([[ $n == n1 ]] && echo 0 || echo 1)
  tb exec "$n" sh -c "ASAN_OPTIONS=detect_leaks=0 '$QDC' loop web 40 $disk $slot >/var/log/qdc.out 2>&1; echo \$? >/var/log/qdc.rc" &
done
wait
for n in n1 n2; do
  d=$(tb dir "$n")
  [[ $(cat "$d/var/log/qdc.rc") == 0 ]] || fail "$n: the loop failed: $(grep -a BAD "$d/var/log/qdc.out" | head -3; tail -3 "$d/var/log/qdc.out")"
  granted=$(sed -n 's/^granted //p' "$d/var/log/qdc.out")
  ((granted > 0)) || fail "$n was never granted the lock"
  echo "$n granted $granted of 40"
done
# The hold intervals of the two nodes, sorted by start, never overlap.
overlap=$(cat "$(tb dir n1)/var/log/qdc.out" "$(tb dir n2)/var/log/qdc.out" | awk '$1 == "held" { print $2, $3 }' |
  sort -n | awk 'NR > 1 && $1 < end { print "overlap at " $1 } { if ($2 > end) end = $2 }')
[[ -z $overlap ]] || fail "both nodes held web at once: $overlap"

step "a lock held by n1 is refused to n2 and shown in qinfo"
[[ $(qdc n1 lock db) == 1 ]] || fail "n1 was refused db"
[[ $(qdc n2 lock db) == 0 ]] || fail "n2 was granted db held by n1"
# The daemon reads the holders from the disk for each request: the first
# answer shows the lock. (A here-string: piped into grep -q, the client could
# die of SIGPIPE writing its last line and fail the pipeline.)
info=$(qdc n2 info) || fail "qinfo on n2 failed"
grep -qF '<service name="db" runnode="n1"/>' <<<"$info" || fail "qinfo on n2: $info"
[[ $(qdc n1 lock nosuch) == 0 ]] || fail "a key not on the disk was granted"
grep -qaF "lock nosuch is not on the lock disk" "$(log n1)" || fail "no log line for a key not on the disk"

step "SIGTERM of n1's lockdiskd frees its locks; n2 sees n1 leave"
stop n1
wait_for 60 eval '! running n1 lockdiskd' || fail "n1's lockdiskd still runs"
grep -qaE "lockdiskd \[[0-9]+\] received SIGTERM" "$(log n1)" || fail "n1's lockdiskd did not log SIGTERM"
wait_for 30 grep -qF '<name status="unknown">n1</name>' "$(tb dir n2)/var/corvaneha/lockdisk.xml" ||
  fail "n2 does not show n1 gone: $(cat "$(tb dir n2)/var/corvaneha/lockdisk.xml")"
[[ $(qdc n2 lock db) == 1 ]] || fail "n2 could not take db after n1 left"
stop n2
wait_for 60 eval '! running n2 lockdiskd' || fail "n2's lockdiskd still runs"

step "orc with a lock disk configured and no lockdiskd: five sign-ons, exit 255"
D=$(tb dir n1)
write_hacf n1 "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "ucast eth0 $(tb addr n2 1)"
start_corvaneha_orc_by_hand n1
# corvaneha runs without a lock disk; the hand-started orc reads one.
write_hacf n1 "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "ucast eth0 $(tb addr n2 1)" "lockdisk $disk"
: >"$D/var/log/orc-hand.log"
rc=0
tb exec n1 env ASAN_OPTIONS=detect_leaks=0 HA_logfile=/var/log/orc-hand.log HA_DIR=/etc/ha.d \
  /usr/lib64/corvaneha/orc >/dev/null 2>&1 || rc=$?
((rc == 255)) || fail "orc exit status $rc: $(tail -5 "$D/var/log/orc-hand.log")"
tries=$(grep -acF "WARN: connect to LOCKDISKD failed" "$D/var/log/orc-hand.log" || true)
((tries == 5)) || fail "$tries sign-on failures, not 5"
grep -qaF "signon LOCKDISKD failed, exiting" "$D/var/log/orc-hand.log" || fail "no exit line"
stop n1
echo "PASS"
