#!/usr/bin/env python3
# Sends again, for a while, the UDP payloads of a capture file that match a
# pattern: the way an outsider without the key replays captured packets.
#   pcap_replay.py FILE REGEX GROUP:PORT LOCAL_ADDR SECONDS ROUNDS_FILE
# Multicast with TTL 1 from LOCAL_ADDR's interface; each round sends every
# matching payload once and is counted in ROUNDS_FILE.
import re
import socket
import struct
import sys
import time

import pcap_records


def payloads(path, pattern):
    out = []
    for linktype, pkt in pcap_records.records(path):
        l3 = pkt[14:] if linktype == 1 else pkt[16:] if linktype == 113 else b''
        if len(l3) < 20 or l3[0] >> 4 != 4 or l3[9] != 17:
            continue
        data = l3[(l3[0] & 15) * 4 + 8:]
        if re.search(pattern, data):
            out.append(data)
    return out


def main(path, pattern, target, local, seconds, rounds_file):
    group, port = target.rsplit(':', 1)
    sent = payloads(path, pattern.encode())
    if not sent:
        sys.exit(f"nothing in {path} matches {pattern}")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(local))
    end, rounds = time.monotonic() + float(seconds), 0
    while time.monotonic() < end:
        for data in sent:
            s.sendto(data, (group, int(port)))
            time.sleep(0.002)
        rounds += 1
        with open(rounds_file, 'w') as f:
            f.write(f"{rounds} {len(sent)}\n")
        time.sleep(0.1)


main(*sys.argv[1:7])
