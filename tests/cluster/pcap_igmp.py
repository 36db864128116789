#!/usr/bin/env python3
# Prints the IGMP frames of an Ethernet capture file, one line each:
# "<src mac> <src ip> > <dst ip> ihl=<n> len=<n> type=<hex> records=<n> rectype=<n> group=<ip> ipsum=<ok|bad> igmpsum=<ok|bad>".
import socket
import struct
import sys

import pcap_records


def csum_ok(data):
    if len(data) % 2:
        data += b'\0'
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return s == 0xffff


def main(path):
    for linktype, pkt in pcap_records.records(path):
        if linktype != 1:
            return
        if len(pkt) < 34 or struct.unpack('!H', pkt[12:14])[0] != 0x0800:
            continue
        ip = pkt[14:]
        ihl = (ip[0] & 15) * 4
        if ip[9] != 2 or len(ip) < ihl + 8:
            continue
        total = struct.unpack('!H', ip[2:4])[0]
        igmp = ip[ihl:total]
        mac = ':'.join('%02x' % b for b in pkt[6:12])
        src, dst = socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
        records = struct.unpack('!H', igmp[6:8])[0] if igmp[0] == 0x22 and len(igmp) >= 8 else 0
        rectype, group = (igmp[8], socket.inet_ntoa(igmp[12:16])) if records and len(igmp) >= 16 else (0, '-')
        print(f"{mac} {src} > {dst} ihl={ihl // 4} len={total} type={igmp[0]:#04x} records={records} "
              f"rectype={rectype} group={group} ipsum={'ok' if csum_ok(ip[:ihl]) else 'bad'} "
              f"igmpsum={'ok' if csum_ok(igmp) else 'bad'}")


main(sys.argv[1])
