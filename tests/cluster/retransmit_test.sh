#!/usr/bin/env bash
# Two nodes over unicast, one of them losing about a third of what it sends:
# the other asks for the missing messages, gets them, and the gaps close.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 2
for n in n1 n2; do
  d=$(tb dir "$n")
  peer=n2; [[ $n == n2 ]] && peer=n1
  cat >"$d/etc/ha.d/ha.cf" <<CF
keepalive 200ms
deadtime 5
initdead 10
ucast eth0 $(tb addr "$peer" 1)
node n1 $(tb addr n1 1)
node n2 $(tb addr n2 1)
CF
  write_authkeys "$d" test-cluster-key
done
printf 'xmitloss=0.3\n' >"$(tb dir n2)/etc/ha.d/OnlyForTesting"

step "start both nodes"
for n in n1 n2; do tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha; done
log1="$(tb dir n1)/var/log/ha-log"
wait_for 20 grep -q "Link n2:eth0 up." "$log1" || fail "n1 never heard n2"

step "gaps are asked for and closed"
wait_for 30 grep -q "Rexmit \[n2\]" "$log1" || fail "n1 asked for nothing"
wait_for 30 grep -q "No pkts missing from n2!" "$log1" || fail "no gap closed: $(grep -E 'Rexmit|lost' "$log1")"
! grep -q "Irretrievably lost packet" "$log1" || fail "a packet still in n2's history was lost"
! grep -q "attempted replay attack" "$log1" || fail "n2's packets were taken for replays"

for n in n1 n2; do tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha -k >/dev/null 2>&1 || true; done
echo "PASS"
