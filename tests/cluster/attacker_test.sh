#!/usr/bin/env bash
# A node without the cluster key attacks two cluster nodes over their
# heartbeat link: malformed frames of every kind, packets with wrong digests,
# then a flood of bad datagrams. Both daemons stay up with the same processes,
# neither declares the other dead, their logs grow by a bounded number of
# lines, and no log line (debug on, at its highest level) holds a digest.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

FLOOD_RATE=200     # datagrams a second, to each target
FLOOD_SECONDS=30
KEY=attacker-test-key-0123456789

cluster_up 3

setup() {
  local n=$1 peer=$2 dir
  dir=$(tb dir "$n")
  cat >"$dir/etc/ha.d/ha.cf" <<CF
keepalive 300ms
deadtime 2
initdead 4
worklink_hb off
logfile /var/log/ha-log
debugfile /var/log/ha-debug
ucast eth0 $(tb addr "$peer" 1)
node n1 $(tb addr n1 1)
node n2 $(tb addr n2 1)
CF
  write_authkeys "$dir" "$KEY"
}
stop() { tb exec "$1" env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha -k >/dev/null 2>&1 || true; }
logs() { echo "$(tb dir "$1")/var/log/ha-log" "$(tb dir "$1")/var/log/ha-debug"; }
lines() { cat $(logs "$1") 2>/dev/null | wc -l; }
pids() { tb exec "$1" pgrep -x corvaneha | sort -n | tr '\n' ' '; }
# signal_all NODE SIG COUNT: every daemon process of NODE gets SIG COUNT times.
signal_all() {
  local p i
  for p in $(tb exec "$1" pgrep -x corvaneha); do
    for ((i = 0; i < $3; i++)); do tb exec "$1" kill "-$2" "$p" || true; done
  done
}

# The sender inside n3: bounded in count and time, to the two targets only.
SENDER=$(tb dir)/attacker.py
cat >"$SENDER" <<'PY'
import random, socket, sys, time

mode, rate, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
targets = [(a, 694) for a in sys.argv[4:]]
rnd = random.Random(7)

def ns(b):
    return str(len(b)).encode() + b":" + b + b","

def hexdigest():
    return "".join(rnd.choice("0123456789abcdef") for _ in range(40)).encode()

def nested(depth):
    inner = b"###\n%%%\n"
    for _ in range(depth):
        inner = b"###\n" + ns(b"(2)s=" + inner) + b"%%%\n"
    return inner

status = [ns(b"(0)t=status"), ns(b"(0)src=n1"), ns(b"(0)st=active"), ns(b"(0)seq=1"),
          ns(b"(0)hg=1"), ns(b"(0)ts=" + b"%x" % int(time.time()))]
malformed = [
    b"###\n3:xyz,%%%\n",                      # field without type: the library asserts
    b">>>\nt=x\n",                            # classic without end line: the library leaks
    b"###\n0:,%%%\n",
    b"###\n11:(0)t=stat",                     # truncated netstring
    b"###\n11:(0)t=status",
    b"###\n99999999999:(0)t=status,%%%\n",    # huge length
    b"###\n4000000:(0)t=status,%%%\n",
    b"###\n6:(x)t=s,%%%\n",
    b"###\n7:(0t=s,,%%%\n",
    b"###\n5:(0)ts,%%%\n",
    b"###\n17:(2)c=###\n6:(0)k=v,,%%%\n",     # nested message without end line
    b"###\n" + b"".join(status),               # missing end line
    b"###\n" + b"".join(status) + b"%%%\n" + ns(b"1 " + hexdigest()) + b"trailing",
    nested(20),
    b">>>\n(2)s=>>>\x14k=v\x14\n<<<\n",
    b">>>\nt=status\nsrc=n1\n",
    b"\x00" * 64,
    b"<<<\n>>>\n",
]
def wrong_digest():
    if rnd.random() < 0.5:
        return b"###\n" + b"".join(status) + b"%%%\n" + ns(b"1 " + hexdigest())
    return b">>>\nt=status\nsrc=n1\nst=active\nseq=1\nhg=1\nts=1\nauth=1 " + hexdigest() + b"\n<<<\n"

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent = 0
if mode == "kinds":
    for pkt in malformed + [wrong_digest() for _ in range(10)] + [bytes(rnd.randrange(256) for _ in range(300))]:
        for t in targets:
            s.sendto(pkt, t)
            sent += 1
        time.sleep(0.01)
else:
    start = time.monotonic()
    limit = rate * seconds
    for i in range(limit):
        if time.monotonic() - start > seconds + 10:
            break
        k = i % 3
        pkt = malformed[i % len(malformed)] if k == 0 else wrong_digest() if k == 1 else \
            bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 200)))
        for t in targets:
            s.sendto(pkt, t)
            sent += 1
        delay = start + (i + 1) / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
print(sent)
PY
attack() { tb exec n3 python3 "$SENDER" "$1" "$FLOOD_RATE" "$FLOOD_SECONDS" "$(tb addr n1 1)" "$(tb addr n2 1)"; }

step "n1 and n2 come up and see each other"
setup n1 n2
setup n2 n1
for n in n1 n2; do
  tb exec "$n" sh -c 'ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha -v >/dev/null 2>&1 &'
done
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  wait_for 30 grep -qF "node $2: status active" $(logs "$1") || fail "$1 never saw $2 active"
done
before_n1=$(pids n1)
before_n2=$(pids n2)
[[ -n $before_n1 && -n $before_n2 ]] || fail "no daemon processes"

step "malformed frames of every kind and wrong digests, debug at its highest level"
signal_all n1 USR1 5
signal_all n2 USR1 5
attack kinds >/dev/null
for n in n1 n2; do
  wait_for 20 grep -qF "Dropped a malformed packet from $(tb addr n3 1)" $(logs "$n") ||
    fail "$n logged no dropped packet: $(tail -5 "$(tb dir "$n")/var/log/ha-log")"
done
[[ $(pids n1) == "$before_n1" ]] || fail "n1's daemon processes changed: $before_n1 -> $(pids n1)"
[[ $(pids n2) == "$before_n2" ]] || fail "n2's daemon processes changed: $before_n2 -> $(pids n2)"
signal_all n1 USR2 5
signal_all n2 USR2 5

step "baseline: log lines in 10s without attack"
l1=$(lines n1) l2=$(lines n2)
sleep 10  # a span to measure, not a wait for something
base=$(( ($(lines n1) - l1 + $(lines n2) - l2) * FLOOD_SECONDS / 10 ))
echo "baseline growth over ${FLOOD_SECONDS}s: $base lines"

step "flood: $FLOOD_RATE bad datagrams a second to each node for ${FLOOD_SECONDS}s"
l1=$(lines n1) l2=$(lines n2)
dead_before=$(cat $(logs n1) $(logs n2) | grep -cE "node n[12]: is dead|Link n[12]:eth0 dead" || true)
sent=$(attack flood)
grown=$(( $(lines n1) - l1 + $(lines n2) - l2 ))
echo "sent $sent datagrams; the logs grew by $grown lines"
((sent >= FLOOD_RATE * FLOOD_SECONDS)) || fail "the sender sent only $sent datagrams"
dead_after=$(cat $(logs n1) $(logs n2) | grep -cE "node n[12]: is dead|Link n[12]:eth0 dead" || true)
((dead_after == dead_before)) || fail "a live node or link was declared dead during the flood"
[[ $(pids n1) == "$before_n1" ]] || fail "n1's daemon processes changed during the flood"
[[ $(pids n2) == "$before_n2" ]] || fail "n2's daemon processes changed during the flood"
# One line per packet would be thousands; rate-limited refusals are a few
# dozen. The bound is generous: the baseline twice, plus 300 lines.
bound=$((2 * base + 300))
((bound < sent / 4)) || fail "the baseline ($base lines) is too large for the bound to mean anything"
((grown <= bound)) || fail "the logs grew by $grown lines (bound $bound): $(tail -5 "$(tb dir n1)/var/log/ha-log")"

step "no log line holds a digest or the key"
for n in n1 n2; do
  ! grep -aE "authstr|[0-9a-fA-F]{40}" $(logs "$n") || fail "$n logged a digest"
  ! grep -aF "$KEY" $(logs "$n") || fail "$n logged the key"
  mode=$(stat -c %a "$(tb dir "$n")/var/log/ha-log")
  [[ $mode == 640 ]] || fail "$n's log has mode $mode"
done
stop n1
stop n2
step "done"
