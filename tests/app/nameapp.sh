#!/bin/bash
# A test application under the Application convention
# (/bin/bash --login SCRIPT start|stop|forcedstop|status): it serves a TCP
# port on an address and answers every connection with its node's name.
# Its settings are in SCRIPT.conf, lines "address=ADDR" and "port=PORT", so
# each copy of the script (one per node or service) has its own.
set -u
# shellcheck source=../../platform/agents/shellfuncs
. /etc/ha.d/shellfuncs || { echo "${0##*/}: cannot load /etc/ha.d/shellfuncs" >&2; exit 1; }

# Codes of the convention.
FAILED_NOW=153

script=${BASH_SOURCE[0]}
conf=$script.conf
name=${script##*/}
name=${name%.sh}
pidfile=/var/run/corvaneha/$name.pid

(($# == 1)) || bad_args "usage: $script start|stop|forcedstop|status"
address='' port=''
while IFS='=' read -r key value; do
  case $key in
    address) address=$value ;;
    port) port=$value ;;
  esac
done <"$conf" || bad_args "cannot read $conf"
valid_ipv4 "$address" || valid_ipv6 "$address" || bad_args "bad address '$address' in $conf"
[[ $port =~ ^[1-9][0-9]{0,4}$ ]] && ((port <= 65535)) || bad_args "bad port '$port' in $conf"
if [[ $address == *:* ]]; then
  listen="TCP6-LISTEN:$port,bind=[$address]" shown="[$address]:$port"
else
  listen="TCP4-LISTEN:$port,bind=$address" shown="$address:$port"
fi

# The server of this copy runs (its pid file names a live socat).
running() {
  local pid comm
  read -r pid 2>/dev/null <"$pidfile" || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  read -r comm 2>/dev/null <"/proc/$pid/comm" || return 1
  [[ $comm == socat ]]
}
listening() { ss -Hltn 2>/dev/null | awk -v a="$shown" '$4 == a { found = 1 } END { exit !found }'; }
server_pid() { local pid; read -r pid <"$pidfile"; echo "$pid"; }

case $1 in
  start)
    running && exit 0
    # Its own session: nothing of the caller waits for it or signals it.
    setsid socat "$listen,reuseaddr,fork" EXEC:"uname -n" </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$pidfile"
    for ((i = 0; i < 50; i++)); do
      # Alive (it may not be socat yet: setsid still runs).
      kill -0 "$pid" 2>/dev/null || break
      if listening; then
        ha_log info "$name serves $shown"
        exit 0
      fi
      sleep 0.1
    done
    ha_log ERROR "$name cannot serve $shown"
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    rm -f -- "$pidfile"
    exit "$FAILED_NOW" ;;
  stop)
    running || { rm -f -- "$pidfile"; exit 0; }
    kill -TERM -- "-$(server_pid)" 2>/dev/null
    for ((i = 0; i < 50; i++)); do
      running || { rm -f -- "$pidfile"; ha_log info "$name stopped"; exit 0; }
      sleep 0.1
    done
    ha_log ERROR "$name does not stop"
    exit 1 ;;
  forcedstop)
    if running; then kill -KILL -- "-$(server_pid)" 2>/dev/null; fi
    for ((i = 0; i < 50; i++)); do
      running || { rm -f -- "$pidfile"; ha_log info "$name killed"; exit 0; }
      sleep 0.1
    done
    exit 1 ;;
  status)
    running && listening && exit 0
    exit 1 ;;
  *) bad_args "bad action '$1'" ;;
esac
