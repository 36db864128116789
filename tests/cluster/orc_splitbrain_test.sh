#!/usr/bin/env bash
# Split brain without the work-link heartbeat (set-up in orc_splitbrain.sh):
# - One heartbeat cable of n3 pulled: only its link trap.
# - Its second cable pulled more than 20 s later, while its eth2 address
#   answers: the master declares split brain (trap 17), n3's services are
#   unknown in the survivors' state files and web stays frozen on n3 (its
#   address on n3 only); n1 and n2 still start and migrate db.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_splitbrain.sh
source "$(dirname "$0")/orc_splitbrain.sh"

step "every node starts: web on n3, db on n2"
start_all

step "one heartbeat cable of n3 pulled: only its link trap"
m1=$(mark n1)
m2=$(mark n2)
t1=$(pull n3 eth0)
for n in n1 n2; do
  m=$([[ $n == n1 ]] && echo "$m1" || echo "$m2")
  wait_for 30 logged "$n" "$m" "Event_Snmp: n3 heartbeat eth0 offline" ||
    fail "$n logged no link trap for n3's eth0: $(grep -a hblink "$(log "$n")" | tail -5)"
done
seen=$(date +%s.%N)

step "n3's second cable pulled more than 20 s after the first broke: split brain declared"
# The second break reaches orc a dead time after the pull, and the first was
# seen no earlier than it was handled: 21 s after seeing it is past 20 s.
wait_for 60 eval '(( $(elapsed "$seen" "$(date +%s.%N)" | cut -d. -f1) >= 21 ))'
for n in n1 n2; do
  m=$([[ $n == n1 ]] && echo "$m1" || echo "$m2")
  ! logged_re "$n" "$m" "All hb-link had broken|split-brain occured|fence occured|node n3 exited cluster" ||
    fail "$n acted on one pulled cable: $(since "$n" "$m" | grep -a -e hb-link -e split -e exited | head -5)"
done
owned_in web "$NODES" n3 || fail "web left n3 with one cable pulled: $(online_report "$NODES")"
t2=$(pull n3 eth1)
echo "second cable pulled $(elapsed "$t1" "$t2") s after the first"
wait_for 60 logged n1 "$m1" "hblink_status_cbk: Remote worklink ip_exist,split-brain occured" ||
  fail "n1 declared no split brain: $(since n1 "$m1" | grep -a -e hblink -e hb-link -e remote_ip | tail -8)"
logged n1 "$m1" "Event_Snmp: HA believes remote node is still active, even though all heartbeats have broken" ||
  fail "n1 logged no split-brain trap"
logged n1 "$m1" "remote_ip_exist: ping n3: $(tb addr n3 3)" || fail "n1 did not ping n3's work-link address"
wait_for 60 unknown_in n3 "n1 n2" || fail "n3's services are not unknown everywhere: $(online_report "n1 n2")"

step "n1 and n2 still start and migrate db; web stays frozen on n3"
wait_for 120 logged n1 "$m1" "Event_Snmp: node n3 exited cluster" || fail "n3 never left the membership"
out=$(srv n2 -migrate db n1) || fail "cvhasrv -migrate db n1 failed: $out"
wait_for 120 eval 'owned_in db "n1 n2" n1 && [[ $(ip_on $DB "n1 n2") == n1 ]]' ||
  fail "db did not move to n1: $(online_report "n1 n2")"
out=$(srv n1 -stop db) || fail "cvhasrv -stop db failed: $out"
wait_for 120 eval '[[ -z $(ip_on $DB "n1 n2") && $(run_node db n1) == "" ]]' || fail "db did not stop: $(online_report "n1 n2")"
out=$(srv n1 -start db n2) || fail "cvhasrv -start db n2 failed: $out"
wait_for 120 eval 'owned_in db "n1 n2" n2 && [[ $(ip_on $DB "n1 n2") == n2 ]]' ||
  fail "db did not start on n2: $(online_report "n1 n2")"
m=$(mark n1)
srv n2 -start web n1 >/dev/null || true
wait_for 60 logged n1 "$m" "service web is frozen, manual start is ignored" ||
  fail "a start of web was not refused: $(since n1 "$m" | grep -a web | tail -5)"
[[ $(ip_on $WEB "$NODES") == n3 ]] || fail "web's address is on [$(ip_on $WEB "$NODES")], not on n3 only"
unknown_in n3 "n1 n2" || fail "n3's services are no longer unknown: $(online_report "n1 n2")"

for n in $NODES; do stop "$n"; done
echo "PASS"
