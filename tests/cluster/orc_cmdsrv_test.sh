#!/usr/bin/env bash
# orc's tool command sockets on one node's real orc, through the command
# client library (tests/orcclient): root and hacluster sign on and their
# commands are forwarded to the master and answered at once; any other user
# is refused; a peer that connects to the callback socket and stays silent
# holds up no other tool; orc removes nothing it did not make.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 1
D=$(tb dir n1)
OC="$TESTBED_BUILD/tests/orcclient"
[[ -x $OC ]] || fail "no $OC"

write_hacf n1 "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "ucast eth0 192.0.2.250"
write_authkeys "$D" cmdsrv-key
echo 4 >"$D/etc/ha.d/product_type"
printf '<?xml version="1.0"?>\n<haservices/>\n' >"$D/etc/ha.d/haservices.xml"

# orcclient USER ARGS...: runs the tool in n1 as USER; prints its output and
# exit status.
orcclient() {
  local user=$1 rc=0 out
  shift
  if [[ $user == root ]]; then
    out=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$OC" "$@" 2>/dev/null) || rc=$?
  else
    out=$(tb exec n1 setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
      env ASAN_OPTIONS=detect_leaks=0 "$OC" "$@" 2>/dev/null) || rc=$?
  fi
  echo "$out rc=$rc"
}

step "corvaneha with ccm and orc; n1 becomes master"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "no master: $(tail -5 "$(log n1)")"
wait_for 30 test -S "$D/var/run/corvaneha/orc_cmd_sock" || fail "no command socket"

step "root: a command is forwarded to the master and answered with ret 1"
out=$(orcclient root mgsrv web 1)
[[ $out == "c_mgsrv result 1 answer c_mgsrv_ret ret 1 state 1 rc=0" ]] || fail "root: $out"
wait_for 20 eval '(( $(count n1 "client orcclient [") >= 1 ))' || fail "no registration line"
(( $(count n1 "no master known") == 0 )) || fail "forwarded without a master"

step "hacluster signs on; nobody is refused"
id hacluster >/dev/null 2>&1 || fail "no user hacluster"
out=$(orcclient hacluster opsrv web 1 -)
[[ $out == "c_opsrv result 1 answer c_opsrv_ret ret 1 state 1 rc=0" ]] || fail "hacluster: $out"
out=$(orcclient nobody signon)
[[ $out == *"rc=3" ]] || fail "nobody was not refused: $out"

step "a silent peer on the callback socket delays no other tool"
tb exec n1 sh -c 'exec socat -u UNIX-CONNECT:/var/run/corvaneha/orc_callback_sock,forever EXEC:"sleep 60" >/dev/null 2>&1 &'
wait_for 10 tb exec n1 pgrep -f "sleep 60" >/dev/null || fail "silent peer not started"
# A blocked orc would leave the tool's 5 s wait without an answer.
out=$(orcclient root clrf web -)
[[ $out == "c_clrf result 1 answer c_clrf_ret ret 1 state 1 rc=0" ]] || fail "with a silent peer: $out"
tb exec n1 pkill -f "sleep 60" || true

step "orc's log holds no refusal of root or hacluster"
! grep -aqF "failed to receive a reply message" "$(log n1)" || fail "a refused registration"
stop n1
wait_for 60 eval '! tb exec n1 pgrep -x orc >/dev/null' || fail "orc did not stop"
echo PASS
