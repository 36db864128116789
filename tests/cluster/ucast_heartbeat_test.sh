#!/usr/bin/env bash
# Two nodes heartbeat each other over ucast (IPv4), then over ucast6: each
# node's capture shows its signed status datagrams to the peer on port 694,
# in classic text (the default message format), one per send (distinct
# sequence numbers), and a message written into one node's FIFO goes out to
# the other node signed and is accepted there.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
PCAP_UDP="$(dirname "$0")/pcap_udp.py"

run_pair() { # run_pair ucast|ucast6 4|6
  local kind=$1 fam=$2 n peer dir
  cluster_up 2
  for n in 1 2; do
    peer=$((3 - n))
    dir=$(tb dir "n$n")
    write_hacf "n$n" "keepalive 300ms" "deadtime 3" "worklink_hb off" "$kind eth0 $(tb addr "n$peer" 1 "$fam")"
    write_authkeys "$dir" wire-test-key
    tb exec "n$n" sh -c 'tcpdump -i eth0 -nn -U -w /var/log/cap.pcap udp port 694 >/var/log/tcpdump.out 2>&1 &'
  done
  wait_for 30 grep -a -q listening "$(tb dir n1)/var/log/tcpdump.out" || fail "$kind: tcpdump n1 did not start"
  wait_for 30 grep -a -q listening "$(tb dir n2)/var/log/tcpdump.out" || fail "$kind: tcpdump n2 did not start"
  for n in 1 2; do
    start_corvaneha "n$n"
  done

  # Status datagrams from each node to its peer, in the wire form, signed.
  local n peer to recs bad dups
  for n in 1 2; do
    peer=$((3 - n))
    to=$(tb addr "n$peer" 1 "$fam")
    dgrams() { python3 "$PCAP_UDP" "$(tb dir "n$1")/var/log/cap.pcap"; }
    wait_for 30 bash -c "[[ \$(python3 '$PCAP_UDP' '$(tb dir "n$n")/var/log/cap.pcap' | grep -a -F '> $to:694|' | grep -a -Ec '[|)]t=status[|,]') -ge 3 ]]" ||
      fail "$kind: n$n sent too few status messages: $(tail -20 "$(tb dir "n$n")/var/log/ha-log")"
    recs=$(dgrams "$n" | grep -a -F "> $to:694|" | grep -a -E '[|)]t=status[|,]')
    # Classic text, the default message format.
    bad=$(grep -a -Ev '^[^|]*\|>>>\|.*\|<<<\|$' <<<"$recs" || true)
    [[ -z $bad ]] || fail "$kind: status datagram from n$n not in classic text: $bad"
    for field in "src=n$n" 'seq=[0-9a-f]+' 'hg=[0-9a-f]+' 'ttl=[0-9]+' 'auth=1 [0-9a-f]{40}'; do
      bad=$(grep -a -Ev "[|)]${field}[|,]" <<<"$recs" || true)
      [[ -z $bad ]] || fail "$kind: status datagram from n$n without $field: $bad"
    done
    # One datagram per send: no sequence number twice.
    dups=$(grep -a -Eo '[|)]seq=[0-9a-f]+[|,]' <<<"$recs" | sort | uniq -d)
    [[ -z $dups ]] || fail "$kind: n$n sent status $dups more than once"
  done

  # A message written into n1's FIFO goes to n2, signed by n1's master.
  tb exec n1 sh -c 'printf ">>>\nt=wireprobe\nfoo=bar\n<<<\n" > /var/lib/corvaneha/fifo'
  to=$(tb addr n2 1 "$fam")
  wait_for 20 bash -c "python3 '$PCAP_UDP' '$(tb dir n2)/var/log/cap.pcap' | grep -a -F '> $to:694|' | grep -a -E '[|)]t=wireprobe[|,]' | grep -a -E '[|)]foo=bar[|,]' | grep -a -E '[|)]src=n1[|,]' | grep -a -Eq '[|)]auth=1 [0-9a-f]{40}[|,]'" ||
    fail "$kind: the FIFO message did not reach n2"
  # n2 accepts n1's messages: the link comes up and nothing is dropped.
  local log2
  log2="$(tb dir n2)/var/log/ha-log"
  wait_for 30 grep -a -q "Link n1:eth0 up." "$log2" || fail "$kind: n2 never accepted a message from n1"
  tb exec n1 sh -c 'printf ">>>\nt=wireprobe2\n<<<\n" > /var/lib/corvaneha/fifo'
  wait_for 20 bash -c "python3 '$PCAP_UDP' '$(tb dir n2)/var/log/cap.pcap' | grep -a -Eq '[|)]t=wireprobe2[|,]'" ||
    fail "$kind: the second FIFO message did not reach n2"
  pause_ms "$(hacf_ms n2 deadtime)"  # n2 has long taken in what reached it
  ! grep -a -E "should_drop_message|process_clustermsg:|Rexmit|cannot authenticate" "$log2" ||
    fail "$kind: n2 dropped messages of n1"
  # Heartbeats keep both nodes alive in each other's eyes.
  for n in 1 2; do
    ! grep -a -E "is dead|No local corvaneha|Link n[12]:eth0 dead" "$(tb dir "n$n")/var/log/ha-log" ||
      fail "$kind: n$n declared a node or link dead"
    grep -a -q "node n$((3 - n)): status" "$(tb dir "n$n")/var/log/ha-log" || fail "$kind: n$n never saw the peer's status"
  done
  # A master that stops sending is declared dead by its peer, with its link.
  tb exec n2 sh -c 'kill -STOP "$(cat /var/run/corvaneha.pid)"'
  wait_for 30 grep -a -q "node n2: is dead" "$(tb dir n1)/var/log/ha-log" || fail "$kind: n1 never declared n2 dead"
  wait_for 30 grep -a -q "Link n2:eth0 dead." "$(tb dir n1)/var/log/ha-log" || fail "$kind: n2's link stayed up"
  cluster_down
}

step "ucast over IPv4"
run_pair ucast 4
step "ucast6 over IPv6"
run_pair ucast6 6
echo "PASS"
