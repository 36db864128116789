#!/usr/bin/env python3
# Prints the UDP payloads of a capture file (Ethernet or Linux cooked), one
# record per datagram: "<src> > <dst>:<port>" then the payload, then "%%".
import socket
import struct
import sys

import pcap_records


def main(path):
    for linktype, pkt in pcap_records.records(path):
        if linktype == 1:
            proto, l3 = struct.unpack('!H', pkt[12:14])[0], pkt[14:]
        elif linktype == 113:
            proto, l3 = struct.unpack('!H', pkt[14:16])[0], pkt[16:]
        else:
            continue
        if proto == 0x0800 and len(l3) >= 20 and l3[9] == 17:
            ihl = (l3[0] & 15) * 4
            src, dst, udp = socket.inet_ntop(socket.AF_INET, l3[12:16]), socket.inet_ntop(socket.AF_INET, l3[16:20]), l3[ihl:]
        elif proto == 0x86dd and len(l3) >= 40 and l3[6] == 17:
            src, dst, udp = socket.inet_ntop(socket.AF_INET6, l3[8:24]), socket.inet_ntop(socket.AF_INET6, l3[24:40]), l3[40:]
        else:
            continue
        dport = struct.unpack('!H', udp[2:4])[0]
        payload = udp[8:].decode('latin-1').rstrip('\0')
        print(f"{src} > {dst}:{dport}|" + payload.replace('\n', '|'))


main(sys.argv[1])
