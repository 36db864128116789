#!/usr/bin/env bash
# Split brain without the work-link heartbeat (worklink_hb off), three nodes
# with two heartbeat links (eth0, eth1) and a service network (eth2, the work
# links whose addresses mac_global.cf gives). web runs on n3, db on n2.
# - One heartbeat cable of n3 pulled: only its link trap.
# - Its second cable pulled more than 20 s later, while its eth2 address
#   answers: the master declares split brain (trap 17), n3's services are
#   unknown in the survivors' state files and web stays frozen on n3 (its
#   address on n3 only); n1 and n2 still start and migrate db.
# - Both cables pulled less than 20 s apart, with its eth2 cable (a dead
#   node): nothing is declared and web fails over as usual.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

WEB=203.0.113.20
DB=203.0.113.21
NODES="n1 n2 n3"
CFG=/etc/ha.d/haservices.xml

cluster_up 3 --links 3
setup_service_nodes orc-splitbrain-key

# service NAME ADDR AUTOSTART: a service with its own PubNIC on eth2 and a
# floating address.
service() {
  cat <<EOF
  <service name="$1" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="$3">
    <PubNIC name="nic_$1" enable="yes" critical="yes" type="single" networkhostip="">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
      <member nodename="n3" device="eth2"/>
    </PubNIC>
    <IP name="ip_$1" enable="yes" critical="yes" type="ipv4">
$(ip_members "$2")
    </IP>
  </service>
EOF
}
for n in $NODES; do
  {
    echo '<?xml version="1.0"?>'
    echo '<haservices>'
    service web "$WEB" "n3 n1 n2"
    service db "$DB" "n2 n1 n3"
    echo '</haservices>'
  } >"$(tb dir "$n")$CFG"
  # The configuration in force, as a cluster start by the tools leaves it.
  cp "$(tb dir "$n")$CFG" "$(tb dir "$n")/var/corvaneha/haservices.xml.start.bak"
done

srv() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhasrv "$@" 2>&1; }

# unknown_in PEER NODES: every one of the nodes' files has the peer's state
# of both services unknown (5).
unknown_in() {
  local n st
  for n in $2; do
    st=$(online_state "$n") || return 1
    grep -qE "^service\[web\]/srvnode\[$1\] .* status=5( |$)" <<<"$st" || return 1
    grep -qE "^service\[db\]/srvnode\[$1\] .* status=5( |$)" <<<"$st" || return 1
  done
}

# start_all: the cluster up with n1 as master, web on n3 and db on n2.
start_all() {
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  start_corvaneha n3
  wait_for 240 eval 'owned_in web "$NODES" n3 && owned_in db "$NODES" n2 && [[ $(ip_on $WEB "$NODES") == n3 && $(ip_on $DB "$NODES") == n2 ]]' ||
    fail "web and db did not come up on n3 and n2: $(online_report "$NODES")"
}

# pull NODE LINK: the node's cable of that link pulled; prints the time.
pull() {
  tb link "$1" "$2" down
  date +%s.%N
}
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$2"; }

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

step "restart with every cable in: web on n3, db on n2"
for n in $NODES; do stop "$n"; done
for n in $NODES; do wait_for 60 eval "! tb exec $n pgrep -x orc >/dev/null" || fail "orc of $n did not end"; done
tb link n3 eth0 up
tb link n3 eth1 up
# Whatever a stop in the split left behind goes, so the restart starts clean.
for n in $NODES; do
  for a in $WEB $DB; do tb exec "$n" ip addr del "$a/25" dev eth2 2>/dev/null || true; done
done
m1=$(mark n1)
m2=$(mark n2)
start_all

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
