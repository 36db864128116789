#!/usr/bin/env bash
# Captured packets sent again by a third host without the key: n2's status
# and retransmission requests, replayed to n1 after n2's daemon was killed,
# neither keep n2 alive nor make n1 send anything again.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
GROUP=225.0.0.9
DEADTIME=2

cluster_up 3
for n in n1 n2; do
  d=$(tb dir "$n")
  cat >"$d/etc/ha.d/ha.cf" <<CF
keepalive 250ms
deadtime $DEADTIME
initdead 4
worklink_hb off
mcast eth0 $GROUP 694 1 0
node n1 $(tb addr n1 1)
node n2 $(tb addr n2 1)
CF
  write_authkeys "$d" replay-test-key
done
# n2 loses a third of what n1 sends, so it asks n1 for messages again.
printf 'rcvloss=0.3\n' >"$(tb dir n2)/etc/ha.d/OnlyForTesting"
log1="$(tb dir n1)/var/log/ha-log"
n3dir=$(tb dir n3)

# capture NAME FILTER: tcpdump on n3's eth0 into /var/log/NAME.pcap.
capture() {
  tb exec n3 sh -c "tcpdump -i eth0 -nn -U -w /var/log/$1.pcap '$2' >/var/log/$1.out 2>&1 & echo \$! >/var/log/$1.pid"
  wait_for 10 grep -a -q listening "$n3dir/var/log/$1.out" || fail "tcpdump $1 did not start"
}
stop_capture() { tb exec n3 sh -c "kill \$(cat /var/log/$1.pid)" || true; }
udp_text() { python3 "$HERE/pcap_udp.py" "$n3dir/var/log/$1.pcap"; }

capture n2 "udp and src host $(tb addr n2 1)"
start_corvaneha n1
start_corvaneha n2

step "n3 captures n2's status messages and retransmission requests"
wait_for 30 grep -aqF "node n2: status active" "$log1" || fail "n1 never saw n2 active: $(tail -5 "$log1")"
wait_for 60 bash -c "[[ \$(python3 '$HERE/pcap_udp.py' '$n3dir/var/log/n2.pcap' | grep -ac 't=NS_rexmit') -ge 5 ]]" ||
  fail "n2 asked n1 for nothing: $(udp_text n2 | cut -c1-120 | tail -3)"
wait_for 10 bash -c "python3 '$HERE/pcap_udp.py' '$n3dir/var/log/n2.pcap' | grep -aq 't=status'" || fail "no status captured"

step "n2's daemon killed; n3 keeps replaying its packets to n1"
capture n1 "udp and src host $(tb addr n1 1)"
killed=$(date +%s.%N)
tb exec n2 sh -c 'kill -9 "$(cat /var/run/corvaneha.pid)"'
stop_capture n2
tb exec n3 sh -c "python3 '$HERE/pcap_replay.py' /var/log/n2.pcap '(^|\n|[)])t=(status|NS_)' $GROUP:694 $(tb addr n3 1) 120 /var/log/rounds >/var/log/replay.out 2>&1 & echo \$! >/var/log/replay.pid"
wait_for 10 test -s "$n3dir/var/log/rounds" || fail "replay did not start: $(cat "$n3dir/var/log/replay.out")"
echo "replaying $(cut -d' ' -f2 "$n3dir/var/log/rounds") captured packets per round"

step "n1 declares n2 dead all the same"
wait_for 90 grep -aqF "node n2: is dead" "$log1" || fail "replayed packets kept n2 alive: $(tail -5 "$log1")"
dead=$(date +%s.%N)
echo "figure: n2 declared dead $(python3 -c "print(round($dead - $killed - $DEADTIME, 2))") s after its dead time (${DEADTIME} s)"
rounds_at_dead=$(cut -d' ' -f1 "$n3dir/var/log/rounds")
stop_capture n1
capture n1after "udp and src host $(tb addr n1 1)"
wait_for 60 bash -c "(( \$(cut -d' ' -f1 '$n3dir/var/log/rounds') >= $rounds_at_dead + 20 ))" || fail "replay stalled"
sleep 1  # let the last round's answers, if any, reach the capture
stop_capture n1after
tb exec n3 sh -c 'kill "$(cat /var/log/replay.pid)"' || true

step "n1 sent nothing again while the replays went on"
# After the death only n1's own status messages may leave it, each with a
# new sequence number; a retransmitted packet repeats an old one.
udp_text n1after | python3 -c '
import re, sys
total = other = high = 0
for line in sys.stdin:
    # Classic text (name=value lines) or netstring ("N:(0)name=value,").
    t = re.search(r"(?:^|[|)])t=([^,|]*)", line)
    s = re.search(r"(?:^|[|)])seq=([0-9a-f]+)", line)
    t, seq = (t.group(1) if t else None), (int(s.group(1), 16) if s else 0)
    total += 1
    if t != "status" or seq <= high:
        other += 1
        print("  resent: t=%s seq=%x" % (t, seq), file=sys.stderr)
    high = max(high, seq)
print("n1 sent %d datagrams after the death, %d of them not a new status" % (total, other))
sys.exit(1 if other or not total else 0)' ||
  fail "n1 resent packets on replayed requests"
grep -aq "is not current" "$log1" || fail "n1 never saw a replayed request as stale"
! grep -aE "node n2: status|returning after partition" <(sed -n '/node n2: is dead/,$p' "$log1") ||
  fail "a replayed status brought n2 back"

tb exec n1 env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha -k >/dev/null 2>&1 || true
echo "PASS"
