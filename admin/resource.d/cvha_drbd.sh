#!/bin/sh
# Application script of one mirror resource in a mirror service. The
# resource is brought up on start; stop leaves it up, as the other domain
# still replicates through it.
drbd_res=r0

case "$1" in
start)
        drbdadm cstate "$drbd_res" >/dev/null 2>&1 || drbdadm up "$drbd_res" >/dev/null 2>&1
        drbdadm cstate "$drbd_res" >/dev/null 2>&1
        ;;
stop)
        exit 0
        ;;
status)
        drbdadm cstate "$drbd_res" >/dev/null 2>&1
        ;;
*)
        echo "usage: $0 start|stop|status"
        exit 1
        ;;
esac
