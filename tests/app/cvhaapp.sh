#!/bin/bash
# The SNMP agent's application script for the test hosts, under the
# Application convention (SCRIPT start|stop|forcedstop|status): runs net-snmp's
# snmpd under the name cvhaagent (a link, so `pgrep cvhaagent` finds it) with
# /etc/ha.d/CVHA-agent.conf, which makes it the AgentX master on
# tcp:localhost:10018 and names the trap receivers. Its state stays in /tmp.
set -u
. /etc/ha.d/shellfuncs || { echo "${0##*/}: cannot load /etc/ha.d/shellfuncs" >&2; exit 1; }

FAILED_NOW=153
agent=/tmp/cvhaagent
running() { pgrep -x cvhaagent >/dev/null; }
listening() { ss -Hltn 2>/dev/null | awk '$4 == "127.0.0.1:10018" { found = 1 } END { exit !found }'; }

(($# == 1)) || bad_args "usage: $0 start|stop|forcedstop|status"
case $1 in
  start)
    running && exit 0
    ln -sf /usr/sbin/snmpd "$agent" && mkdir -p /tmp/snmp || exit "$FAILED_NOW"
    SNMP_PERSISTENT_DIR=/tmp/snmp setsid "$agent" -f -C -c /etc/ha.d/CVHA-agent.conf -Lf /tmp/cvhaagent.log \
      udp:127.0.0.1:10161 </dev/null >/dev/null 2>&1 &
    for ((i = 0; i < 100; i++)); do
      listening && { ha_log info "cvhaagent started"; exit 0; }
      sleep 0.1
    done
    ha_log ERROR "cvhaagent does not listen"
    pkill -KILL -x cvhaagent
    exit "$FAILED_NOW" ;;
  stop | forcedstop)
    pkill -x cvhaagent
    for ((i = 0; i < 50; i++)); do
      running || exit 0
      sleep 0.1
    done
    pkill -KILL -x cvhaagent
    running && exit 1
    exit 0 ;;
  status)
    running && listening && exit 0
    exit 1 ;;
  *) bad_args "bad action '$1'" ;;
esac
