#!/usr/bin/env bash
# Fencing of a two-node cluster (product type 1, worklink_hb off, heartbeats
# on eth0 and eth1), with the fencing stand-ins: the volume group vgf lives
# on a shared test disk, each node's web application is a marker file.
# - SCSI: both keys registered at start, each the key the other node
#   computes; the master n1 holds the reservation. Both heartbeat cables of
#   n2 pulled: n1 runs fence_node n2 at once, n2's next tick finds its key
#   gone and its safety kit records the panic; once n2 is off, n1 runs web.
# - SCSI, fence_node failing everywhere, a cluster name whose hash is below
#   0x1000 (keys with a leading zero): no panic, web frozen on n2, and after
#   each timer's one attempt nothing more is tried.
# - ipmilan: a successful fence powers n2 off and n1 takes web over.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

NODES="n1 n2"
# "aa0" folds to 0x161: every key of that cluster begins with a zero.
LOW_HASH_CLUSTER=aa0

app_script() {
  cat <<'EOS'
#!/bin/sh
# web: a marker file of the node while it runs.
m=/var/run/corvaneha/web.running
case $1 in
  start) : >"$m" ;;
  stop | forcedstop) rm -f "$m" ;;
  status) [ -e "$m" ] || exit 1 ;;
  *) exit 2 ;;
esac
exit 0
EOS
}

services() {
  cat <<EOS
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n2 n1" autostartlist="n2 n1">
    <Application name="webapp" enable="yes" critical="yes" script="/etc/ha.d/resource.d/webapp.sh" faultonchecktimeouts="1"/>
  </service>
</haservices>
EOS
}

fence_xml() {
  local type=$1 n
  echo '<?xml version="1.0"?>'
  echo "<fenceconfig><fencedevices><fencedevice type=\"$type\" agent=\"fence_$type\"/></fencedevices><clusternodes>"
  for n in $NODES; do
    echo "<clusternode name=\"$n\"><fence><agentpara type=\"$type\" device=\"/dev/vgf/lvf\" ipaddr=\"192.0.2.20${n#n}\" login=\"admin\" passwd=\"pw-$n-secret\"/></fence></clusternode>"
  done
  echo '</clusternodes></fenceconfig>'
}

# configure TYPE CLUSTER: a fresh two-node cluster fencing with TYPE.
configure() {
  local type=$1 cluster=$2 n d peer
  cluster_up 2 --links 3
  DEV=$(tb disk fence 8)
  STATE=$(tb dir)/fence
  echo "$DEV vgf" >"$STATE/pv"
  for n in $NODES; do
    d=$(tb dir "$n")
    peer=n2
    [[ $n == n2 ]] && peer=n1
    write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "clustername $cluster" \
      "fence $type" "ucast eth0 $(tb addr "$peer" 1)" "ucast eth1 $(tb addr "$peer" 2)"
    write_authkeys "$d" "orc-fence-key"
    echo 1 >"$d/etc/ha.d/product_type"
    services >"$d/etc/ha.d/haservices.xml"
    cp "$d/etc/ha.d/haservices.xml" "$d/var/corvaneha/haservices.xml.start.bak"
    install -m 0600 /dev/null "$d/etc/ha.d/fence.xml"
    fence_xml "$type" >"$d/etc/ha.d/fence.xml"
    install -m 0600 "$d/etc/ha.d/fence.xml" "$d/var/corvaneha/fence.xml.start.bak"
    app_script >"$d/etc/ha.d/resource.d/webapp.sh"
    chmod 0755 "$d/etc/ha.d/resource.d/webapp.sh"
  done
}

runs_web() { [[ -e $(tb dir "$1")/var/run/corvaneha/web.running ]]; }
keys() { tb exec n1 sg_persist --in --read-keys --device="$DEV" 2>&1; }
holder() { tb exec n1 sg_persist -i -r "$DEV" 2>&1 | sed -n 's/.*Key=0x//p'; }
# panicked NODE: the node's panic record is in its log (the machine has no
# SysRq files for the safety kit to catch the trigger in; with them, the
# trigger's 'b' lands in the kit's file).
panicked() {
  grep -aqE '^ +.*Event_KP: kernel_panic reboot' "$(log "$1")" || grep -qs b "$(tb dir "$1")/safety/sysrq-trigger"
}
fence_calls() { grep -c "^$1 fence_node" "$STATE/fence.log" 2>/dev/null || true; }
# logged_keys NODE: the keys the node made, as it logs them.
logged_keys() { grep -aoE 'key valus is is :[0-9a-f]+' "$(log "$1")" | sed 's/.*://' | sort -u; }
hexnum() { printf '%x' "0x$1"; }

# start_both: n1 first (master), then n2; web on n2.
start_both() {
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not become master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  wait_for 180 runs_web n2 || fail "web did not start on n2: $(grep -a web "$(log n1)" | tail -5)"
}

# both_registered: two keys on the device.
both_registered() { [[ $(keys | grep -c '^    0x') == 2 ]]; }

pull_n2() {
  tb link n2 eth0 down
  tb link n2 eth1 down
}

# ---------------------------------------------------------------------------
step "scsi: keys registered, the master holds the reservation"
configure scsi fence1
start_both
wait_for 60 both_registered || fail "not both keys registered: $(keys)"
for n in $NODES; do
  grep -aqF "register fence OK" "$(log "$n")" || fail "$n logged no registration: $(grep -a fence "$(log "$n")" | tail -5)"
done
# Each node makes both keys: the lists agree and both are on the device.
[[ $(logged_keys n1) == "$(logged_keys n2)" ]] || fail "the nodes' keys differ: n1 [$(logged_keys n1)] n2 [$(logged_keys n2)]"
for k in $(logged_keys n1); do
  keys | grep -qx "    0x$(hexnum "$k")" || fail "key $k not on the device: $(keys)"
done
wait_for 60 eval '[[ -n $(holder) ]]' || fail "nothing reserved: $(grep -a reserve "$(log n1)" | tail -3)"
own=$(grep -aoE 'begin do_reserve fence key: [0-9a-f]+' "$(log n1)" | tail -1 | sed 's/.*: //')
[[ $(hexnum "$own") == "$(holder)" ]] || fail "the reservation [$(holder)] is not n1's key [$own]"

step "scsi: n2's cables pulled: n1 fences at once, n2 panics, n1 takes web"
pull_n2
wait_for 60 eval '[[ $(fence_calls n1) -ge 1 ]]' || fail "n1 ran no fence_node: $(grep -a -e fence -e hb-link "$(log n1)" | tail -8)"
grep -q "^n1 fence_node n2 type=scsi .*rc=0" "$STATE/fence.log" || fail "fence call: $(cat "$STATE/fence.log")"
wait_for 30 grep -aqF "fence node n2 ok" "$(log n1)" || fail "n1 did not log the fence"
wait_for 30 panicked n2 || fail "n2 did not panic: $(grep -a -e 'fence' -e kernel_panic "$(log n2)" | tail -8)"
grep -aqF "kernel_panic reboot" "$(log n2)" || fail "n2 logged no panic"
! panicked n1 || fail "n1 panicked"
for n in $NODES; do
  ! grep -aq "pw-$n-secret" "$(log n1)" "$(log n2)" "$STATE/fence.log" || fail "a password was logged"
done
# The reboot that follows a real panic: the node ends.
kill -KILL "$(tb pid n2)"
wait_for 120 runs_web n1 || fail "n1 did not take web: $(grep -a web "$(log n1)" | tail -8)"
stop n1
cluster_down

# ---------------------------------------------------------------------------
# n1's membership may drop n2 before n1 hears the last link break: web must
# stay off n1 in either order.
step "scsi, fence_node failing everywhere, keys with a leading zero: one attempt per timer"
configure scsi "$LOW_HASH_CLUSTER"
for n in $NODES; do
  for i in $(seq 1 40); do echo 1; done >"$STATE/fence.status.$n"
done
start_both
wait_for 60 both_registered || fail "not both keys registered: $(keys)"
logged_keys n1 | grep -q '^0' || fail "keys without a leading zero: $(logged_keys n1)"
pull_n2
# Each side runs one fencing step and one timer. n1, master throughout,
# tries at once and once more when its timer expires: two attempts of three
# runs each. n2 tries only at its timer's expiry, being master of its own
# side by then, even when its membership dropped n1 before it heard the last
# link break: only the former master fences at once.
for n in $NODES; do
  wait_for 120 grep -aqF "fence_seconds is" "$(log "$n")" ||
    fail "$n's timer did not expire: $(grep -a fence "$(log "$n")" | tail -8)"
done
attempts() { grep -ac "fence_node '$2' > /dev/null 2>&1 failed" "$(log "$1")" || true; }
expect1=2
expect2=1
# The agent runs after the expiry's log line: wait for their end.
wait_for 60 eval '[[ $(attempts n1 n2) -ge $expect1 && $(attempts n2 n1) -ge $expect2 ]]' ||
  fail "attempts n1 $(attempts n1 n2), n2 $(attempts n2 n1): $(cat "$STATE/fence.log")"
for n in $NODES; do ! panicked "$n" || fail "$n panicked: $(grep -a regist "$(log "$n")" | tail -5)"; done
runs_web n2 || fail "web no longer runs on n2"
! runs_web n1 || fail "web started on n1 though n2 was not fenced"
grep -aqF "set service web frozen-flag to TRUE" "$(log n1)" || fail "web not frozen on n1"
stop n1
stop n2
# Whatever ran up to the end: one step and one timer per side, and three
# runs of the agent per attempt.
for n in $NODES; do
  [[ $(grep -ac "fence occured" "$(log "$n")") == 1 ]] || fail "$n fenced more than once: $(grep -a fence "$(log "$n")")"
  [[ $(grep -ac "fence_seconds is" "$(log "$n")") == 1 ]] || fail "$n armed its timer again"
done
[[ $(attempts n1 n2) == "$expect1" && $(attempts n2 n1) == "$expect2" ]] ||
  fail "attempts n1 $(attempts n1 n2), n2 $(attempts n2 n1) (expected $expect1, $expect2)"
[[ $(fence_calls n1) == $((3 * expect1)) && $(fence_calls n2) == $((3 * expect2)) ]] ||
  fail "agent runs: $(cat "$STATE/fence.log")"
cluster_down

# ---------------------------------------------------------------------------
step "ipmilan: a fence powers n2 off and n1 takes web"
configure ipmilan fence3
start_both
pull_n2
wait_for 60 grep -qs "^n1 fence_node n2 type=ipmilan ipaddr=192.0.2.202 login=admin .*rc=0" "$STATE/fence.log" ||
  fail "n1 did not fence n2: $(cat "$STATE/fence.log" 2>/dev/null; grep -a fence "$(log n1)" | tail -5)"
wait_for 30 grep -qsx n2 "$STATE/powered-off" || fail "n2 was not powered off"
wait_for 30 eval '! tb pid n2 >/dev/null 2>&1' || fail "n2 still runs"
wait_for 120 runs_web n1 || fail "n1 did not take web: $(grep -a web "$(log n1)" | tail -8)"
! panicked n1 || fail "n1 panicked"
stop n1
echo "PASS"
