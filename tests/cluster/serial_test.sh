#!/usr/bin/env bash
# Two nodes whose only medium is a serial line (a pseudo-terminal pair): both
# come up and see the other's link up; a message of many fragments sent into
# n1's FIFO reaches a client on n2 (its signature checked there, so whole);
# the line's lock file names n1's daemon while it runs and is gone once a
# SIGTERM has stopped it.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

HBC="$TESTBED_BUILD/tests/hbclient"
[[ -x $HBC ]] || fail "no test client at $HBC"
cluster_up 2
read -r tty1 tty2 < <(tb serial hb | paste -sd ' ')

for n in n1 n2; do
  d=$(tb dir "$n")
  tty=$tty1; [[ $n == n2 ]] && tty=$tty2
  write_hacf "$n" "keepalive 500ms" "deadtime 10" "worklink_hb off" "baud 19200" "serial $tty" "apiauth tc uid=root"
  write_authkeys "$d" serial-cluster-key
done

step "both nodes come up over the serial line alone"
for n in n1 n2; do tb exec "$n" sh -c "ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha >/dev/null 2>&1"; done
wait_for 60 grep -qF "Link n2:$tty1 up." "$(log n1)" || fail "n1 never saw link n2:$tty1 up: $(tail -5 "$(log n1)")"
wait_for 60 grep -qF "Link n1:$tty2 up." "$(log n2)" || fail "n2 never saw link n1:$tty2 up: $(tail -5 "$(log n2)")"
for pair in "n1 n2" "n2 n1"; do
  set -- $pair
  wait_for 60 grep -qF "node $2: status active" "$(log "$1")" || fail "$1 never saw $2 active"
done

step "the line is locked for n1's daemon"
lock=/var/lock/LCK..$(readlink -f "$tty1" | sed 's|^/dev/||; s|/|_|g')
master=$(tb exec n1 cat /var/run/corvaneha.pid | tr -d " \n")
[[ $(tb exec n1 cat "$lock" | tr -d ' \n') == "$master" ]] ||
  fail "lock $lock does not name n1's daemon $master: $(tb exec n1 cat "$lock" 2>&1)"

step "a message of many fragments reaches n2 whole"
out="$(tb dir n2)/var/log/hbclient.out"
tb exec n2 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen serial-bulk 90 >/var/log/hbclient.out 2>&1 &"
wait_for 20 grep -q "signed on" "$out" || fail "n2's client did not sign on: $(cat "$out")"
# About 6 KB, a dozen fragments at 19200 baud, in short lines (the FIFO's
# reader takes lines of a few hundred bytes). A lost or changed byte would fail
# the signature check on n2 and the message would never be delivered.
body=">>>"$'\n'"t=serial-bulk"$'\n'
for i in $(seq 48); do body+="part$i=$(head -c 60 /dev/urandom | od -An -tx1 | tr -d ' \n')"$'\n'; done
body+="<<<"$'\n'
printf '%s' "$body" >"$(tb dir n1)/var/lib/corvaneha/bulk.msg"
tb exec n1 sh -c 'cat /var/lib/corvaneha/bulk.msg > /var/lib/corvaneha/fifo'
wait_for 60 grep -q "message serial-bulk from n1" "$out" || fail "the large message never reached n2: $(cat "$out")"

step "SIGTERM stops n1's daemon and its lock goes"
tb exec n1 kill -TERM "$master"
wait_for 60 eval '! tb exec n1 pgrep -x corvaneha >/dev/null' || fail "n1's daemon did not stop"
! tb exec n1 test -e "$lock" || fail "lock $lock left behind: $(tb exec n1 cat "$lock")"

stop n2
echo "PASS"
