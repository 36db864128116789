#!/usr/bin/env bash
# Two nodes over unicast with a test client on each: both sign on through the
# client library, walk the nodes, and one's message reaches the other's
# client of the same name by its type callback; an "NS_" type is refused.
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
