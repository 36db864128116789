#!/usr/bin/env bash
# Two nodes whose only media are multicast, on both links with the same group
# and port: over IPv4 (mcast), then IPv6 (mcast6). They see each other and a
# client's message crosses; a cut link is declared dead while the other stays
# up (each medium hears only its own device); with mcast each node sends its
# own IGMPv3 membership reports for the group, again and again.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
PCAP_IGMP="$(dirname "$0")/pcap_igmp.py"
HBC="$TESTBED_BUILD/tests/hbclient"
[[ -x $HBC ]] || fail "no test client at $HBC"

# run_kind KIND GROUP
run_kind() {
  local kind=$1 group=$2 n
  cluster_up 2 --links 2
  for n in n1 n2; do
    write_hacf "$n" "keepalive 300ms" "deadtime 2" "initdead 4" "worklink_hb off" \
      "$kind eth0 $group 694 1 0" "$kind eth1 $group 694 1 0" "apiauth tc uid=root"
    write_authkeys "$(tb dir "$n")" mcast-test-key
  done
  if [[ $kind == mcast ]]; then
    tb exec n1 sh -c 'tcpdump -i eth0 -nn -U -w /var/log/igmp.pcap igmp >/var/log/tcpdump.out 2>&1 &'
    wait_for 30 grep -a -q listening "$(tb dir n1)/var/log/tcpdump.out" || fail "tcpdump did not start"
  fi
  start_corvaneha n1
  start_corvaneha n2

  step "$kind: the nodes see each other on both links"
  for pair in "n1 n2" "n2 n1"; do
    set -- $pair
    wait_for 30 grep -aqF "node $2: status active" "$(log "$1")" || fail "$kind: $1 never saw $2 active: $(tail -5 "$(log "$1")")"
    for i in eth0 eth1; do
      wait_for 30 grep -aqF "Link $2:$i up." "$(log "$1")" || fail "$kind: $1: link $2:$i never came up"
    done
  done

  step "$kind: a client's message reaches the peer's client"
  local out
  out="$(tb dir n2)/var/log/hbclient.out"
  tb exec n2 sh -c "ASAN_OPTIONS=detect_leaks=0 '$HBC' tc listen mc-ping 20 >/var/log/hbclient.out 2>&1 &"
  wait_for 30 grep -q "signed on" "$out" || fail "$kind: listener did not sign on: $(cat "$out")"
  tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$HBC" tc send mc-ping >/dev/null || fail "$kind: send failed"
  wait_for 30 grep -q "message mc-ping from n1" "$out" || fail "$kind: n2's client got nothing: $(cat "$out")"

  if [[ $kind == mcast ]]; then
    step "mcast: each node reports its group with IGMPv3, repeatedly"
    # The daemon's own reports: no IP options (the kernel's carry router
    # alert), 36 bytes, one record "change to exclude" for the group.
    for n in n1 n2; do
      local mac ip want
      mac=$(tb exec "$n" cat /sys/class/net/eth0/address)
      ip=$(tb addr "$n" 1)
      want="$mac $ip > 224.0.0.22 ihl=5 len=36 type=0x22 records=1 rectype=4 group=$group ipsum=ok igmpsum=ok"
      wait_for 40 bash -c "[[ \$(python3 '$PCAP_IGMP' '$(tb dir n1)/var/log/igmp.pcap' | grep -cxF '$want') -ge 2 ]]" ||
        fail "mcast: too few reports from $n: $(python3 "$PCAP_IGMP" "$(tb dir n1)/var/log/igmp.pcap" | sort | uniq -c)"
    done
  fi

  step "$kind: n2's eth1 cut: n1 declares that link dead, eth0 stays up"
  tb link n2 eth1 down
  wait_for 20 grep -aqF "Link n2:eth1 dead." "$(log n1)" || fail "$kind: n1 never declared link n2:eth1 dead"
  pause_ms $((3 * $(hacf_ms n1 deadtime)))  # nothing more may follow
  ! grep -aqF "Link n2:eth0 dead." "$(log n1)" || fail "$kind: the healthy link n2:eth0 was declared dead"
  ! grep -aqF "node n2: is dead" "$(log n1)" || fail "$kind: n2 was declared dead with one link left"
  tb link n2 eth1 up
  wait_for 20 bash -c "[[ \$(grep -acF 'Link n2:eth1 up.' '$(log n1)') -ge 2 ]]" || fail "$kind: link n2:eth1 did not come back"
  stop n1
  stop n2
  cluster_down
}

run_kind mcast 225.0.0.1
run_kind mcast6 ff02::1:2
echo "PASS"
