#!/usr/bin/env bash
# The resource tool on three nodes. A service whose PubNIC, IP, DiskMount (a
# loop device) and Application are made only with cvhares -add and -modify is
# byte-identical on every node, passes -checkcfg and is started by orc:
# address up and file system mounted on the running node. Refusals leave
# every node's file as it was, also with a peer's ravden down; instances
# lose a deleted resource. On the running cluster cvhares stops and starts
# one resource through orc, refuses what a dependency forbids without asking
# orc, and -disable only writes the files, which the next start obeys.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

IP=203.0.113.20
NODES="n1 n2 n3"
CFG=/etc/ha.d/haservices.xml
MNT=/var/lib/corvaneha/webfs

cluster_up 3 --links 3
setup_service_nodes cvhares-key
DEV=$(tb disk web 32)
tb exec n1 mkfs.ext4 -q -F "$DEV" >/dev/null
for n in $NODES; do
  d=$(tb dir "$n")
  mkdir -p "$d$MNT"
  cat >"$d/etc/ha.d/resource.d/app1.sh" <<'EOF'
#!/bin/bash
flag=/var/run/corvaneha/app1.running
case $1 in
  start) touch "$flag" ;;
  stop | forcedstop) rm -f "$flag" ;;
  status) [[ -e $flag ]] ;;
  *) exit 1 ;;
esac
EOF
  chmod 0755 "$d/etc/ha.d/resource.d/app1.sh"
done

# res / srv NODE ARGS...: the tool on the node; its output (both streams).
res() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhares "$@" 2>&1; }
srv() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhasrv "$@" 2>&1; }
stat() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhastat "$@" >/dev/null 2>&1; }
# expect WANT_STATUS WANT_LINE NODE ARGS...: cvhares gives that status and
# prints that line ("-": any output).
expect() {
  local want=$1 text=$2 out rc=0
  shift 2
  out=$(res "$@") || rc=$?
  [[ $rc == "$want" ]] || fail "cvhares ${*:2} on $1 exited $rc, want $want: $out"
  [[ $text == - ]] || grep -qxF -- "$text" <<<"$out" || fail "cvhares ${*:2} on $1 printed [$out], want [$text]"
}
ok() { expect 0 - n1 "$@"; }
srv_ok() { srv n1 "$@" >/dev/null || fail "cvhasrv $* failed: $(srv n1 "$@")"; }
files() { local n; for n in $NODES; do md5sum <"$(tb dir "$n")$CFG"; done; }
same_everywhere() {
  local n
  for n in n2 n3; do cmp -s "$(tb dir n1)$CFG" "$(tb dir "$n")$CFG" || return 1; done
}
# refused WANT_STATUS WANT_LINE ARGS...: on n1, and no node's file changes.
refused() {
  local before
  before=$(files)
  expect "$1" "$2" n1 "${@:3}"
  [[ $(files) == "$before" ]] || fail "cvhares ${*:3} changed a file"
}
attr_of() { grep -oE "<$2 [^>]*name=\"$3\"[^>]*>" "$(tb dir "$1")$CFG"; }

step "ravden on every node"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done

step "the service and its resources are made with the tools"
srv_ok -add web
srv_ok -modify web multinstance no
srv_ok -modify web nodelist "n1 n2 n3"
srv_ok -modify web autostartlist "n1 n2 n3"
refused 255 "	NIC" -add r1 nic web
ok -add nic1 NIC web
ok -add ip1 IP web
ok -add fs1 DiskMount web
ok -add app1 Application web
for n in $NODES; do
  ok -modify nic1 "$n device" eth2
  ok -modify ip1 "$n PubNICResName" eth2
  ok -modify ip1 "$n ipaddr" "$IP"
  ok -modify ip1 "$n netmask" 255.255.255.128
done
refused 255 "Warning: Please add value for 'type' attribute first." -modify fs1 device "$DEV"
ok -modify fs1 type disk
ok -modify fs1 device "$DEV"
ok -modify fs1 mountpoint "$MNT"
ok -modify fs1 fstype ext4
ok -modify app1 script /etc/ha.d/resource.d/app1.sh
ok -link app1 ip1
ok -link app1 fs1
same_everywhere || fail "haservices.xml differs between the nodes"
for r in nic1 ip1 fs1 app1; do expect 0 "OK." n1 -checkcfg "$r"; done
expect 2 - n1 -checkcfg nosuch

step "refusals leave every node's file as it was"
refused 255 - -modify ip1 "n1 ipaddr" "$(tb addr n2 3)"
refused 255 "ERROR: The attribute 'netprefix' does not exist." -modify ip1 "n1 netprefix" 25
refused 255 "Warning: Dependencies exist from/to the resource, cannot disable the resource." -disable ip1
refused 255 - -critical nic1
refused 255 "Argument error." -display nosuch
srv_ok -add other
srv_ok -modify other multinstance yes
srv_ok -modify other nodelist "n1 n2"
refused 1 "Warning: The resource 'app1' already exist." -add app1 Application other
ok -add oapp Application other
srv_ok -addinstance other 0 n1 oapp
refused 255 - -modify other_0 enable no
ravden_stop n3
before=$(cat "$(tb dir n1)$CFG")
expect 255 - n1 -modify app1 critical no
[[ $(cat "$(tb dir n1)$CFG") == "$before" ]] || fail "n1's file changed although n3 could not take it"
ravden_start n3
wait_for 30 ravden_up n3 || fail "ravden of n3 does not come back"

step "a new IP family empties every member address on every node"
ok -add ip9 IP other
ok -modify ip9 type ipv6
same_everywhere || fail "haservices.xml differs after the type change"
members=$(grep -A4 '<IP name="ip9"' "$(tb dir n2)$CFG" | grep -c 'ipaddr="" netprefix="64"')
[[ $members == 2 ]] || fail "ip9's members were not reset: $(grep -A4 '<IP name="ip9"' "$(tb dir n2)$CFG")"
ok -delete ip9

step "instances lose a deleted resource"
srv n1 -delinstance other 0 oapp >/dev/null || fail "-delinstance failed"
grep -qE '<Instance id="0" name="other_0" nodelist="n1"/>' "$(tb dir n3)$CFG" ||
  fail "-delinstance did not leave an empty instance: $(cat "$(tb dir n3)$CFG")"
srv_ok -addinstance other 0 n1 oapp
ok -delete oapp
! grep -q 'other_0' "$(tb dir n3)$CFG" || fail "the instance of a deleted last member stays"
srv_ok -delete other
same_everywhere || fail "haservices.xml differs after the instance changes"

step "the cluster starts web: address up and file system mounted where it runs"
start_cluster() {
  local n
  for n in $NODES; do cp "$(tb dir "$n")$CFG" "$(tb dir "$n")/var/corvaneha/haservices.xml.start.bak"; done
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master"
  start_corvaneha n2
  start_corvaneha n3
  for n in $NODES; do
    wait_for 120 test -S "$(tb dir "$n")/var/run/corvaneha/orc_cmd_sock" || fail "$n: no command socket"
  done
}
has_ip() { tb exec "$1" ip -o -4 addr show dev eth2 2>/dev/null | grep -qF " inet $IP/"; }
mounted() { [[ -n $(tb exec "$1" findmnt -rn -M "$MNT" 2>/dev/null) ]]; }
app_runs() { [[ -e $(tb dir "$1")/var/run/corvaneha/app1.running ]]; }
run_node() {
  local n
  for n in $NODES; do if has_ip "$n" && mounted "$n"; then echo "$n"; return 0; fi; done
  return 1
}
start_cluster
wait_for 300 run_node >/dev/null || fail "web did not come up: $(online_report "$NODES")"
R=$(run_node)
wait_for 120 app_runs "$R" || fail "app1 does not run on $R"
wait_for 120 eval 'stat n1 -resource app1 '"$R"'; [[ $? == 1 ]]' || fail "cvhastat does not show app1 on $R"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"

step "one resource stops and starts through orc"
manual() { { grep -saF "manually $1 resource $2" "$(log n1)" || true; } | wc -l; }
before=$(manual stop ip1)
expect 255 "Warning: Running resources depend on resource ip1. Take them stopped first." n1 -stop ip1
[[ $(manual stop ip1) == "$before" ]] || fail "a refused stop reached orc"
expect 0 "Send message to HA system to stop resource app1 in service web." n1 -stop app1
wait_for 120 eval 'stat n1 -resource app1 '"$R"'; [[ $? == 2 ]]' || fail "app1 did not stop: $(online_report "$NODES")"
wait_for 60 eval '! app_runs '"$R" || fail "app1's flag stays on $R"
has_ip "$R" && mounted "$R" || fail "stopping app1 took the address or the mount"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"
expect 0 "Send message to HA system to start resource app1 in service web." n1 -start app1
wait_for 120 eval 'stat n1 -resource app1 '"$R"'; [[ $? == 1 ]]' || fail "app1 did not start again"
wait_for 60 app_runs "$R" || fail "app1's flag is missing on $R"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"

step "-disable only writes the files; the next start obeys them"
ok -unlink app1 ip1
ok -unlink app1 fs1
expect 0 "Please restart the HA system to take your modification into effect." n1 -disable app1
for n in $NODES; do
  attr_of "$n" Application app1 | grep -qF 'enable="no"' || fail "$n's file does not disable app1"
done
app_runs "$R" || fail "-disable stopped the running app1"
# What a stop leaves behind is not under test here: clear it.
for n in $NODES; do
  stop "$n"
  wait_for 60 eval '! tb exec '"$n"' pgrep -x corvaneha >/dev/null' || fail "corvaneha of $n does not end"
  rm -f "$(tb dir "$n")/var/run/corvaneha/app1.running"
  tb exec "$n" ip addr del "$IP/25" dev eth2 >/dev/null 2>&1 || true
  tb exec "$n" umount "$MNT" >/dev/null 2>&1 || true
done
start_cluster
wait_for 300 run_node >/dev/null || fail "web did not come up again: $(online_report "$NODES")"
R=$(run_node)
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"
! app_runs "$R" || fail "the disabled app1 was started on $R"

step "a stopped service's resources are not operated"
srv n1 -stop web >/dev/null || fail "cvhasrv -stop web failed"
wait_for 120 eval 'stat n1 -service web; [[ $? == 0 ]]' || fail "web did not stop"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"
expect 255 "Warning: The service web had stopped." n1 -start ip1

for n in $NODES; do stop "$n"; done
for n in $NODES; do tb exec "$n" pkill -x ravden || true; done
echo "PASS"
