#!/usr/bin/env bash
# The resource agents at their installed paths on two test hosts with a
# service link (eth2) and one shared disk: IPaddr and IPv6addr put a floating
# address on one node only and announce it (the peer's capture sees the
# gratuitous ARP and the neighbour advertisement), and a duplicate IPv6
# address is refused with nothing left; Filesystem mounts with owner and
# mode, reports a read-only remount, fails to stop while a process works
# inside and forcestop frees it; RawDisk gives devices away and back;
# LastingRes follows the cable; the test application follows the Application
# convention. Repeated actions and bad arguments answer as the convention says.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
APP_SRC="$(cd "$(dirname "$0")/.." && pwd)/app/nameapp.sh"

RD=/etc/ha.d/resource.d
LRD=/usr/lib64/corvaneha/resource.d
IP4=203.0.113.10
IP6=2001:db8:3::100
MP=/tmp/cvha-data

cluster_up 2 --links 3

# expect CODE NODE CMD...: runs CMD in NODE and wants exit status CODE.
expect() {
  local want=$1 node=$2 rc=0
  shift 2
  tb exec "$node" "$@" >/dev/null 2>&1 || rc=$?
  ((rc == want)) || fail "$node: $* exited $rc, not $want"
}
# status_of NODE CMD...: the exit status of CMD in NODE.
status_of() {
  local rc=0
  tb exec "$@" >/dev/null 2>&1 || rc=$?
  echo "$rc"
}
has_addr() { [[ -n $(tb exec "$1" ip "-$2" -o addr show dev eth2 to "$3") ]]; }
# capture NODE NAME FILTER...: tcpdump on NODE's eth2, its lines in
# /var/log/NAME once it listens.
capture() {
  local node=$1 name=$2
  shift 2
  tb exec "$node" sh -c 'f=$1; shift; tcpdump -i eth2 -nn -e -l -vv "$@" >/var/log/$f 2>/var/log/$f.err &' sh "$name" "$@"
  wait_for 30 grep -a -q listening "$(tb dir "$node")/var/log/$name.err" || fail "tcpdump $name did not start"
}
captured() { grep -acF -- "$3" "$(tb dir "$1")/var/log/$2" || true; }

step "bad arguments"
for cmd in "$RD/IPaddr 203.0.113.999/25/eth2 start" "$RD/IPaddr $IP4/25/eth2" "$RD/IPaddr $IP4/25/eth2 restart" \
  "$LRD/IPv6addr eth2 $IP6/129 start" "$LRD/IPv6addr eth2;x $IP6/64 start" \
  "$RD/RawDisk /etc/ha.d/devlist root root 8888 start" \
  "$LRD/LastingRes -t netcard -d eth2 -o stop" "$LRD/LastingRes -t disk -d eth2 -o status" \
  "$LRD/LastingRes -t netcard -o status"; do
  read -ra argv <<<"$cmd"
  err=$(tb exec n1 "${argv[@]}" 2>&1 >/dev/null) && fail "$cmd was accepted"
  rc=$(status_of n1 "${argv[@]}")
  [[ $rc == 1 && -n $err ]] || fail "$cmd: exit $rc, error line '$err'"
done
expect 1 n1 "$RD/Filesystem" /dev/null "$MP" "" ext4 "" "" "" "" "" 0 0 0 start
grep -aq 'IPaddr.*ERROR: bad IPv4 address' "$(log n1)" || fail "no error line in the cluster log"

step "IPaddr"
capture n2 arp.txt arp
expect 1 n1 "$RD/IPaddr" "$IP4/25/eth2" status
expect 0 n1 "$RD/IPaddr" "$IP4/25/eth2" start
expect 0 n1 "$RD/IPaddr" "$IP4/25/eth2" status
has_addr n1 4 "$IP4/32" || fail "n1 does not hold $IP4"
has_addr n2 4 "$IP4/32" && fail "n2 holds $IP4 too"
expect 1 n2 "$RD/IPaddr" "$IP4/25/eth2" status
mac1=$(tb exec n1 cat /sys/class/net/eth2/address)
wait_for 30 test "$(captured n2 arp.txt "$mac1 > ff:ff:ff:ff:ff:ff")" -ge 3 || fail "no gratuitous ARP seen"
# A request for the address from the address itself.
grep -aF "$mac1 > ff:ff:ff:ff:ff:ff" "$(tb dir n2)/var/log/arp.txt" | grep -aF "Request who-has $IP4 " | grep -aqF "tell $IP4," ||
  fail "not a gratuitous request: $(cat "$(tb dir n2)/var/log/arp.txt")"
expect 0 n1 "$RD/IPaddr" "$IP4/25/eth2" start
[[ $(tb exec n1 ip -4 -o addr show dev eth2 to "$IP4/32" | wc -l) == 1 ]] || fail "repeated start added $IP4 twice"
grep -aq "IPaddr.*run: ip -4 addr add $IP4/25" "$(log n1)" || fail "the action is not logged"

step "Application on the floating address"
app=$(tb dir n1)/etc/ha.d/resource.d/nameapp.sh
install -m 0755 "$APP_SRC" "$app"
printf 'address=%s\nport=8080\n' "$IP4" >"$app.conf"
APP=(/bin/bash --login "$RD/nameapp.sh")
expect 1 n1 "${APP[@]}" status
expect 0 n1 "${APP[@]}" stop
expect 0 n1 "${APP[@]}" start
expect 0 n1 "${APP[@]}" status
expect 0 n1 "${APP[@]}" start
# The floating half of link 3 is on the link for the client too.
tb exec n2 ip route add 203.0.113.0/25 dev eth2
answer=$(tb exec n2 timeout 10 socat -u "TCP:$IP4:8080,connect-timeout=5" -)
[[ $answer == n1 ]] || fail "the application answered '$answer'"
expect 0 n1 "${APP[@]}" stop
expect 1 n1 "${APP[@]}" status
expect 0 n1 "${APP[@]}" start
expect 0 n1 "${APP[@]}" forcedstop
expect 1 n1 "${APP[@]}" status
[[ -z $(tb exec n1 pgrep -x socat) ]] || fail "forcedstop left the server"
# Without its address the application cannot start: an immediate failure.
printf 'address=203.0.113.11\nport=8080\n' >"$app.conf"
expect 153 n1 "${APP[@]}" start
expect 1 n1 "${APP[@]}" status

expect 0 n1 "$RD/IPaddr" "$IP4/25/eth2" stop
expect 1 n1 "$RD/IPaddr" "$IP4/25/eth2" status
has_addr n1 4 "$IP4/32" && fail "stop left $IP4"
expect 0 n1 "$RD/IPaddr" "$IP4/25/eth2" stop
expect 0 n1 "$RD/IPaddr" "$IP4/25/eth2" forcedstop

step "IPv6addr"
capture n2 na.txt icmp6
expect 1 n1 "$LRD/IPv6addr" eth2 "$IP6/64" status
expect 0 n1 "$LRD/IPv6addr" eth2 "$IP6/64" start
expect 0 n1 "$LRD/IPv6addr" eth2 "$IP6/64" status
has_addr n1 6 "$IP6/128" || fail "n1 does not hold $IP6"
has_addr n2 6 "$IP6/128" && fail "n2 holds $IP6 too"
tb exec n1 ip -6 -o addr show dev eth2 to "$IP6/128" | grep -q tentative && fail "start answered while tentative"
expect 0 n1 "$LRD/IPv6addr" eth2 "$IP6/64" start
# Three advertisements to all nodes, override set, with n1's MAC as target link-layer address.
adverts() {
  awk -v mac="$mac1" -v ip="$IP6" '
    /neighbor advertisement/ { na = (index($0, mac " > 33:33:00:00:00:01") > 0 && index($0, "tgt is " ip ",") > 0) ; ov = 0 }
    na && /Flags \[override\]/ { ov = 1 }
    na && ov && /destination link-address option/ && index($0, mac) { n++; na = 0 }
    END { print n + 0 }' "$(tb dir n2)/var/log/na.txt"
}
wait_for 30 test "$(adverts)" -ge 3 || fail "no advertisement seen: $(cat "$(tb dir n2)/var/log/na.txt")"
expect 0 n1 "$LRD/IPv6addr" eth2 "$IP6/64" stop
expect 1 n1 "$LRD/IPv6addr" eth2 "$IP6/64" status
has_addr n1 6 "$IP6/128" && fail "stop left $IP6"
expect 0 n1 "$LRD/IPv6addr" eth2 "$IP6/64" forcedstop
# A peer holds the address: duplicate address detection fails the start.
expect 0 n2 "$LRD/IPv6addr" eth2 "$IP6/64" start
expect 1 n1 "$LRD/IPv6addr" eth2 "$IP6/64" start
has_addr n1 6 "$IP6/128" && fail "a failed start left $IP6"
grep -aq "IPv6addr.*ERROR: duplicate address detected: $IP6" "$(log n1)" || fail "the duplicate is not logged"
expect 1 n1 "$LRD/IPv6addr" eth2 "$IP6/64" status
expect 0 n2 "$LRD/IPv6addr" eth2 "$IP6/64" status
expect 0 n2 "$LRD/IPv6addr" eth2 "$IP6/64" stop

step "Filesystem"
dev=$(tb disk shared 64)
tb exec n1 mkfs.ext4 -q -F "$dev" >/dev/null
FS=("$RD/Filesystem" "$dev" "$MP/" "" ext4 rw nobody nogroup 0750 90 0 0 1 0)
expect 1 n1 "${FS[@]}" status
expect 0 n1 "${FS[@]}" stop
expect 0 n1 "${FS[@]}" start
[[ $(tb exec n1 findmnt -rn -o SOURCE -M "$MP") == "$dev" ]] || fail "$dev is not mounted on $MP"
[[ -z $(tb exec n2 findmnt -rn -M "$MP") ]] || fail "n2 mounts $MP too"
[[ $(tb exec n1 stat -c '%U %G %a' "$MP") == "nobody nogroup 750" ]] || fail "owner and mode: $(tb exec n1 stat -c '%U %G %a' "$MP")"
expect 0 n1 "${FS[@]}" status
expect 0 n1 "${FS[@]}" start
grep -aq "Filesystem.*run: fsck -a $dev" "$(log n1)" || fail "fsck did not run"
tb exec n1 mount -o remount,ro "$MP"
rc=$(status_of n1 "${FS[@]}" status)
((rc != 1 && (rc & 0x4))) || fail "status after a read-only remount: $rc"
tb exec n1 mount -o remount,rw "$MP"
expect 0 n1 "${FS[@]}" status
# A process working inside: stop fails, forcestop ends it and frees the mount.
tb exec n1 sh -c "cd $MP && { setsid sh -c 'while :; do date >busy; sleep 0.2; done' </dev/null >/dev/null 2>&1 & echo \$! >/tmp/worker.pid; }"
worker=$(tb exec n1 cat /tmp/worker.pid)
wait_for 10 tb exec n1 test -s "$MP/busy" || fail "the worker does not work"
expect 1 n1 "${FS[@]}" stop
[[ -n $(tb exec n1 findmnt -rn -M "$MP") ]] || fail "a failed stop unmounted"
expect 0 n1 "${FS[@]}" forcestop
[[ -z $(tb exec n1 findmnt -rn -M "$MP") ]] || fail "forcestop left $MP mounted"
wait_for 10 bash -c '! "$0" exec n1 kill -0 "$1" 2>/dev/null' "$TESTBED" "$worker" || fail "the worker outlived forcestop"
expect 1 n1 "${FS[@]}" status
expect 0 n1 "${FS[@]}" stop
expect 0 n1 "${FS[@]}" forcestop

step "RawDisk"
printf '# the shared disk\n%s  # raw\n\n' "$dev" >"$(tb dir n1)/etc/ha.d/devlist"
RAW=("$RD/RawDisk" /etc/ha.d/devlist nobody nogroup 0600)
before=$(tb exec n1 stat -c '%U %G %a' "$dev")
[[ $before != "nobody nogroup 600" ]] || fail "the device starts as it should end"
expect 1 n1 "${RAW[@]}" status
expect 0 n1 "${RAW[@]}" stop
expect 0 n1 "${RAW[@]}" start
[[ $(tb exec n1 stat -c '%U %G %a' "$dev") == "nobody nogroup 600" ]] || fail "start: $(tb exec n1 stat -c '%U %G %a' "$dev")"
expect 0 n1 "${RAW[@]}" status
expect 0 n1 "${RAW[@]}" start
[[ $(tb exec n2 stat -c '%U %G %a' "$dev") == "$before" ]] || fail "n2's device changed"
expect 0 n1 "${RAW[@]}" stop
[[ $(tb exec n1 stat -c '%U %G %a' "$dev") == "$before" ]] || fail "stop gave back $(tb exec n1 stat -c '%U %G %a' "$dev"), not $before"
expect 1 n1 "${RAW[@]}" status
expect 0 n1 "${RAW[@]}" forcedstop
expect 0 n1 "${RAW[@]}" start
expect 0 n1 "${RAW[@]}" forcedstop
[[ $(tb exec n1 stat -c '%U %G %a' "$dev") == "$before" ]] || fail "forcedstop did not give the device back"

step "LastingRes"
peer=$(tb addr n2 3)
NIC=("$LRD/LastingRes" -t netcard -d eth9 -d eth2 -o status)
expect 0 n1 "${NIC[@]}"
expect 0 n1 "${NIC[@]}" -i "$peer"
expect 1 n1 "${NIC[@]}" -i 203.0.113.99
expect 0 n1 "${NIC[@]}" -i 203.0.113.99 -i "$peer"
tb link n1 eth2 down
wait_for 30 test "$(status_of n1 "${NIC[@]}")" = 1 || fail "status stays 0 without the cable"
expect 1 n1 "$LRD/LastingRes" -t netcard -d eth2 -o start
tb link n1 eth2 up
wait_for 30 test "$(status_of n1 "${NIC[@]}")" = 0 || fail "status stays 1 with the cable back"
tb exec n1 ip link set eth2 down
expect 1 n1 "${NIC[@]}"
expect 0 n1 "$LRD/LastingRes" -t netcard -d eth2 -o start -i "$peer"
expect 0 n1 "${NIC[@]}"

step "done"
