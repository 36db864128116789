#!/usr/bin/env bash
# Remote execution and file distribution on three test hosts, each running
# ravden: commands and their status, an unreachable or wrongly keyed ravden,
# a hostile value, a key/value file saved and sent (and kept when sending
# fails), files sent and fetched with ravlet -f.
source "$(dirname "$0")/lib.sh"

BUILD=${TESTBED_BUILD:?}
PROBE=$BUILD/admin/admin_probe
RAVLET=/usr/lib64/corvaneha/ravlet
RAVDEN=/usr/lib64/corvaneha/ravden

step "three nodes"
cluster_up 3
declare -A PID DIR
for n in n1 n2 n3; do
  DIR[$n]=$(tb dir $n)
  write_hacf "$n"
  write_authkeys "${DIR[$n]}" test-cluster-key
done

start_ravden() {
  PID[$1]=$(tb exec "$1" sh -c "$RAVDEN >/var/log/ravden.out 2>&1 & echo \$!")
  local i=${1#n}
  wait_for 30 tb exec n1 "$RAVLET" -g true "192.0.2.$i" || fail "ravden of $1 does not answer"
}
stop_ravden() { tb exec "$1" kill "${PID[$1]}"; }
for n in n2 n3; do start_ravden $n; done
start_ravden n1

step "a command runs on the peer"
out=$(tb exec n1 "$RAVLET" -g "uname -n" 192.0.2.2) || fail "ravlet -g failed"
[[ $out == n2 ]] || fail "uname -n on n2 printed '$out'"
set +e
tb exec n1 "$RAVLET" -g "exit 7" 192.0.2.3; rc=$?
set -e
((rc == 7)) || fail "exit status $rc, expected 7"

step "a wrong key runs nothing"
printf 'auth 1\n1 sha1 another-key\n' >"${DIR[n1]}/etc/ha.d/authkeys"
set +e
tb exec n1 "$RAVLET" -g "touch /var/corvaneha/pwned" 192.0.2.2; rc=$?
set -e
((rc == 200)) || fail "wrong key: status $rc, expected 200"
[[ ! -e ${DIR[n2]}/var/corvaneha/pwned ]] || fail "a request with a wrong key ran"
printf 'auth 1\n1 sha1 test-cluster-key\n' >"${DIR[n1]}/etc/ha.d/authkeys"

step "a stopped ravden gives 200"
stop_ravden n2
set +e
tb exec n1 "$RAVLET" -g "uname -n" 192.0.2.2; rc=$?
set -e
((rc == 200)) || fail "stopped ravden: status $rc, expected 200"
start_ravden n2

step "a hostile value runs nothing but the intended command on any node"
value='a'"'"'b"c $HOME `touch /var/corvaneha/pwned1`; touch /var/corvaneha/pwned2 $(touch /var/corvaneha/pwned3) \ end'
tb exec n1 "$PROBE" printf-all "$value" /var/corvaneha/got || fail "printf on every node failed"
for n in n1 n2 n3; do
  [[ $(<"${DIR[$n]}/var/corvaneha/got") == "$value" ]] || fail "$n got '$(<"${DIR[$n]}/var/corvaneha/got")'"
  for f in pwned1 pwned2 pwned3; do
    [[ ! -e ${DIR[$n]}/var/corvaneha/$f ]] || fail "$n ran a part of the value ($f)"
  done
done

step "a changed key/value file reaches every node byte for byte"
for n in n1 n2 n3; do printf '# hidden options\nsamehost 0\nmirrorwait 30\n' >"${DIR[$n]}/etc/ha.d/hide.cf"; done
tb exec n1 "$PROBE" modify /etc/ha.d/hide.cf mirrorwait 60 || fail "save failed"
printf 'samehost 0\nmirrorwait 60\n' | cmp - "${DIR[n1]}/etc/ha.d/hide.cf" || fail "n1 file"
for n in n2 n3; do cmp "${DIR[n1]}/etc/ha.d/hide.cf" "${DIR[$n]}/etc/ha.d/hide.cf" || fail "$n differs"; done

step "with one ravden stopped the save fails and the local file stays"
cp "${DIR[n1]}/etc/ha.d/hide.cf" "$(tb dir)/hide.before"
stop_ravden n3
if tb exec n1 "$PROBE" modify /etc/ha.d/hide.cf mirrorwait 90; then fail "save succeeded without n3"; fi
cmp "$(tb dir)/hide.before" "${DIR[n1]}/etc/ha.d/hide.cf" || fail "n1 file changed by a failed save"
start_ravden n3

step "ravlet -f sends to every node and fetches a peer's file"
head -c 5000 /dev/urandom >"${DIR[n1]}/etc/ha.d/dist.cf"
tb exec n1 "$RAVLET" -f /etc/ha.d/dist.cf 192.0.2.2:/etc/ha.d/dist.cf 192.0.2.3:/etc/ha.d/dist.cf \
  || fail "send failed"
for n in n2 n3; do cmp "${DIR[n1]}/etc/ha.d/dist.cf" "${DIR[$n]}/etc/ha.d/dist.cf" || fail "$n copy"; done
printf 'only on n2\n' >"${DIR[n2]}/etc/ha.d/peer.cf"
tb exec n1 "$RAVLET" -f 192.0.2.2:/etc/ha.d/peer.cf /var/corvaneha/peer.cf || fail "fetch failed"
cmp "${DIR[n2]}/etc/ha.d/peer.cf" "${DIR[n1]}/var/corvaneha/peer.cf" || fail "fetched copy differs"

step "done"
