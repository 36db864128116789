#!/usr/bin/env bash
# Without the work-link heartbeat (set-up in orc_splitbrain.sh), both
# heartbeat cables of n3 pulled less than 20 s apart, with its eth2 cable (a
# dead node): nothing is declared and web fails over as usual.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_splitbrain.sh
source "$(dirname "$0")/orc_splitbrain.sh"

step "every node starts: web on n3, db on n2"
start_all
m1=$(mark n1)
m2=$(mark n2)

step "both cables of n3 pulled less than 20 s apart, with eth2: no split brain, web fails over"
# n3 dies as a whole: still on eth2, it would keep web's address answering.
t1=$(pull n3 eth0)
tb link n3 eth2 down
t2=$(pull n3 eth1)
gap=$(elapsed "$t1" "$t2")
echo "second cable pulled $gap s after the first"
(( ${gap%.*} < 20 )) || fail "the cables were pulled $gap s apart"
wait_for 180 eval 'owned_in web "n1 n2" n1 || owned_in web "n1 n2" n2' ||
  fail "web did not fail over: $(online_report "n1 n2")"
wait_for 60 eval '[[ $(ip_on $WEB "n1 n2") == n1 || $(ip_on $WEB "n1 n2") == n2 ]]' ||
  fail "web's address is on [$(ip_on $WEB "n1 n2")]"
for n in n1 n2; do
  m=$([[ $n == n1 ]] && echo "$m1" || echo "$m2")
  logged "$n" "$m" "Event_Snmp: n3 heartbeat eth1 offline" || fail "$n logged no trap for n3's eth1"
  ! logged_re "$n" "$m" "split-brain occured|fence occured|All hb-link had broken" ||
    fail "$n declared split brain: $(since "$n" "$m" | grep -a -e split -e hb-link | head -5)"
done

for n in $NODES; do stop "$n"; done
echo "PASS"
