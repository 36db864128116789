#!/usr/bin/env bash
# Two nodes over unicast with a test client on each: both sign on through the
# client library, walk the nodes, and one's message reaches the other's
# client of the same name by its type callback; an "NS_" type, a "status" and
# a message larger than a datagram are refused; only root and haclient may
# connect, and a connection that never signs on is closed.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

HBC="$TESTBED_BUILD/tests/hbclient"
[[ -x $HBC ]] || fail "no test client at $HBC"
cluster_up 2
setup_ucast_pair test-cluster-key "keepalive 200ms" "deadtime 5" "initdead 10" "apiauth tc uid=root"

step "start both nodes"
for n in n1 n2; do tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha; done
for n in n1 n2; do
  wait_for 30 test -S "$(tb dir "$n")/var/run/corvaneha/register" || fail "$n: no registration socket"
done

step "a client walks the nodes and links"
walk=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc nodes) || fail "walk failed: $walk"
grep -q "^node n1 " <<<"$walk" || fail "n1 missing: $walk"
grep -q "^node n2 " <<<"$walk" || fail "n2 missing: $walk"
grep -q "^link n2:eth0 up" <<<"$walk" || fail "link n2:eth0 not up: $walk"

step "a message reaches the peer's client of the same name"
out="$(tb dir n2)/var/log/hbclient.out"
tb exec n2 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen tc-ping 8 >/var/log/hbclient.out 2>&1 &"
wait_for 30 grep -q "signed on" "$out" || fail "listener did not sign on: $(cat "$out")"
sent=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc send tc-ping) || fail "send failed: $sent"
wait_for 30 grep -q "message tc-ping from n1" "$out" || fail "n2's client got nothing: $(cat "$out")"

step "an NS_ type is refused"
ns=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc send NS_st) || true
grep -q "connected 0" <<<"$ns" || fail "client not dropped: $ns"
wait_for 30 grep -q "client n1 tc leave" "$out" || fail "n2 saw no leave: $(cat "$out")"

step "the registration socket: not for nobody; a connection that never signs on is closed"
sock=/var/run/corvaneha/register
if tb exec n1 setpriv --reuid=65534 --regid=65534 --clear-groups socat -u UNIX-CONNECT:$sock STDOUT </dev/null >/dev/null 2>&1; then
  fail "nobody could connect to the registration socket"
fi
# Sends nothing and keeps its end open: only the daemon can end it before the bound (124).
idle_rc=0
tb exec n1 timeout 60 socat UNIX-CONNECT:$sock EXEC:'sleep 50' >/dev/null 2>&1 || idle_rc=$?
((idle_rc == 0)) || fail "the idle connection was not closed by the daemon (rc $idle_rc)"

step "a client may not send a status, nor a message no datagram carries"
st=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc send status) || true
grep -q "refused EPERM" <<<"$st" || fail "status not refused: $st"
grep -q "connected 0" <<<"$st" || fail "client not dropped after status: $st"
out3="$(tb dir n2)/var/log/hbclient3.out"
wait_for 20 eval '! tb exec n2 pgrep -f "hbclient tc listen" >/dev/null' || fail "n2's earlier listener did not end"
tb exec n2 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen tc-after 40 >/var/log/hbclient3.out 2>&1 &"
wait_for 10 grep -q "signed on" "$out3" || fail "n2's listener did not sign on: $(cat "$out3")"
big=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc sendbig tc-big 150000) || true
grep -q "refused EMSGSIZE" <<<"$big" || fail "large message not refused: $big"
grep -q "connected 1" <<<"$big" || fail "client dropped after a large message: $big"
# The next message reaches n2 with no gap before it: the refused one never
# took a sequence number, so nothing is asked for again.
tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc send tc-after >/dev/null || fail "tc-after not sent"
wait_for 10 grep -q "message tc-after from n1" "$out3" || fail "n2's client got no tc-after: $(cat "$out3")"
! grep -q "message tc-big" "$out3" || fail "n2 got the large message"
! grep -q "Rexmit \[n1\]" "$(tb dir n2)/var/log/ha-log" || fail "n2 asked n1 for a retransmission"
tb exec n2 pkill -TERM -f "hbclient tc listen tc-after" || true
wait_for 20 eval '! tb exec n2 pgrep -f "hbclient tc listen tc-after" >/dev/null' || fail "n2's tc-after listener did not end"

step "a killed client's leave reaches the peer's client"
# One client of a name per node: the first listener must have signed off.
wait_for 20 eval '! tb exec n2 pgrep -f "hbclient tc listen tc-ping" >/dev/null' || fail "n2's first listener did not end"
out2="$(tb dir n2)/var/log/hbclient2.out"
tb exec n2 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen tc-none 40 >/var/log/hbclient2.out 2>&1 &"
wait_for 30 grep -q "signed on" "$out2" || fail "n2's listener did not sign on: $(cat "$out2")"
out1="$(tb dir n1)/var/log/hbclient1.out"
tb exec n1 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen tc-none 40 >/var/log/hbclient1.out 2>&1 &"
wait_for 30 grep -q "signed on" "$out1" || fail "n1's listener did not sign on: $(cat "$out1")"
tb exec n1 pkill -KILL -f "hbclient tc listen tc-none"
wait_for 20 grep -q "client n1 tc leave" "$out2" || fail "n2 saw no leave of the killed client: $(cat "$out2")"

for n in n1 n2; do stop "$n"; done
echo "PASS"
