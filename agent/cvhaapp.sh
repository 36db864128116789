#!/bin/bash
# The application script of CvhaService (SCRIPT start|stop|forcedstop|status):
# starts the SNMP agent cvhaagent, ends it through its pid file, and tells
# whether it runs.
set -u
. /etc/ha.d/shellfuncs || { echo "${0##*/}: cannot load /etc/ha.d/shellfuncs" >&2; exit 1; }

FAILED_NOW=153
AGENT_BIN=/usr/sbin/cvhaagent
PID_FILE=/var/run/cvhaagent.pid
# Bounds of the waits, in tenths of a second: a start may first end an
# agent that another start left (up to 15 s), a stop waits for the last pass.
START_WAIT=300
STOP_WAIT=100

# The agent's pid when the pid file names a running cvhaagent.
agent_pid() {
  local pid comm
  [[ -r $PID_FILE ]] || return 1
  read -r pid <"$PID_FILE" 2>/dev/null || return 1
  [[ $pid =~ ^[1-9][0-9]{0,9}$ ]] || return 1
  read -r comm <"/proc/$pid/comm" 2>/dev/null || return 1
  [[ $comm == cvhaagent ]] || return 1
  echo "$pid"
}

(($# == 1)) || bad_args "usage: $0 start|stop|forcedstop|status"
case $1 in
  start)
    agent_pid >/dev/null && exit 0
    "$AGENT_BIN" </dev/null >/dev/null 2>&1 || { ha_log ERROR "cvhaagent did not start"; exit "$FAILED_NOW"; }
    for ((i = 0; i < START_WAIT; i++)); do
      agent_pid >/dev/null && { ha_log info "cvhaagent started"; exit 0; }
      sleep 0.1
    done
    ha_log ERROR "cvhaagent did not start"
    exit "$FAILED_NOW" ;;
  stop | forcedstop)
    pid=$(agent_pid) || exit 0
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < STOP_WAIT; i++)); do
      agent_pid >/dev/null || exit 0
      sleep 0.1
    done
    [[ $1 == forcedstop ]] || { ha_log ERROR "cvhaagent did not stop"; exit 1; }
    kill -KILL "$pid" 2>/dev/null
    for ((i = 0; i < STOP_WAIT; i++)); do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.1
    done
    exit 1 ;;
  status)
    agent_pid >/dev/null && exit 0
    exit 1 ;;
  *) bad_args "bad action '$1'" ;;
esac
