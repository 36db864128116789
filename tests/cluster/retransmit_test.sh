#!/usr/bin/env bash
# Two nodes over unicast, one of them losing about a third of what it sends:
# the other asks for the missing messages, gets them, and the gaps close.
# Every datagram, first sends and retransmissions alike, is in the configured
# message format: classic text by default, netstring under `msgfmt netstring`.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
PCAP_UDP="$(dirname "$0")/pcap_udp.py"

# wire_check FORMAT: reads the datagrams of n2's capture (pcap_udp.py) and
# prints "retransmissions N" (n2's datagrams whose sequence number n1 had
# asked for: their first send was lost before the wire) and every datagram
# not in FORMAT.
wire_check() {
  python3 "$PCAP_UDP" "$(tb dir n2)/var/log/cap.pcap" >"$(tb dir n2)/var/log/cap.txt"
  python3 - "$1" "$(tb addr n1 1)" "$(tb addr n2 1)" "$(tb dir n2)/var/log/cap.txt" <<'PY'
import re, sys
fmt, a1, a2 = sys.argv[1], sys.argv[2], sys.argv[3]
form = re.compile(r'^>>>\|.*\|<<<\|$' if fmt == 'classic' else r'^###\|.*%%%\|')
field = lambda name, rec: re.search(r'[|)]' + name + r'=([0-9a-f]+)[|,]', rec)
asked, rexmits, bad = [], 0, []
# Only a line feed ends a record: a binary field may hold a carriage return.
for line in open(sys.argv[4], encoding='latin-1', newline='\n'):
    head, _, rec = line.rstrip('\n').partition('|')
    src = head.split(' > ')[0]
    if not form.match(rec):
        bad.append(line.strip())
    if src == a1 and re.search(r'[|)]t=NS_rexmit[|,]', rec):
        # Requests carry decimal numbers, datagrams hexadecimal ones.
        first, last = field('firstseq', rec), field('lastseq', rec)
        if first and last:
            asked.append((int(first.group(1)), int(last.group(1))))
    elif src == a2:
        seq = field('seq', rec)
        if seq and any(f <= int(seq.group(1), 16) <= l for f, l in asked):
            rexmits += 1
print('retransmissions', rexmits)
for b in bad[:5]:
    print('not', fmt + ':', b)
PY
}

run_format() { # run_format classic|netstring
  local fmt=$1 n extra=()
  [[ $fmt == netstring ]] && extra=("msgfmt netstring")
  cluster_up 2
  setup_ucast_pair test-cluster-key "keepalive 200ms" "deadtime 5" "initdead 10" "${extra[@]}"
  printf 'xmitloss=0.3\n' >"$(tb dir n2)/etc/ha.d/OnlyForTesting"
  tb exec n2 sh -c 'tcpdump -i eth0 -nn -U -w /var/log/cap.pcap udp port 694 >/var/log/tcpdump.out 2>&1 &'
  wait_for 30 grep -a -q listening "$(tb dir n2)/var/log/tcpdump.out" || fail "$fmt: tcpdump did not start"

  step "$fmt: start both nodes"
  for n in n1 n2; do start_corvaneha "$n"; done
  local log1
  log1=$(log n1)
  wait_for 30 grep -q "Link n2:eth0 up." "$log1" || fail "$fmt: n1 never heard n2"

  step "$fmt: gaps are asked for and answered on the wire"
  wait_for 30 grep -q "Rexmit \[n2\]" "$log1" || fail "$fmt: n1 asked for nothing"
  wait_for 60 eval '[[ $(wire_check "$fmt" | sed -n 1p) != "retransmissions 0" ]]' ||
    fail "$fmt: no retransmission in the capture ($(grep -ac 't=NS_rexmit' "$(tb dir n2)/var/log/cap.txt") requests captured)"

  step "$fmt: gaps close"
  # Under lasting loss new gaps keep opening; once n2 stops losing, every
  # gap left must close through retransmission.
  printf 'xmitloss=0\n' >"$(tb dir n2)/etc/ha.d/OnlyForTesting"
  tb exec n2 sh -c 'kill -HUP "$(cat /var/run/corvaneha.pid)"'
  wait_for 60 grep -q "No pkts missing from n2!" "$log1" || fail "$fmt: no gap closed: $(grep -E 'Rexmit|lost' "$log1")"
  ! grep -q "Irretrievably lost packet" "$log1" || fail "$fmt: a packet still in n2's history was lost"
  ! grep -q "attempted replay attack" "$log1" || fail "$fmt: n2's packets were taken for replays"

  step "$fmt: first sends and retransmissions on the wire in $fmt form"
  local bad
  bad=$(wire_check "$fmt" | grep -v '^retransmissions' || true)
  [[ -z $bad ]] || fail "$fmt: datagrams in another form: $bad"
  for n in n1 n2; do stop "$n"; done
  cluster_down
}

run_format classic
run_format netstring
echo "PASS"
