#!/bin/bash
# A test application under the Application convention
# (/bin/bash --login SCRIPT start|stop|forcedstop|status) whose answers each
# test sets in SCRIPT.conf, lines "key=value":
#   stop=hang, forcedstop=hang   that action never ends
#   status_after_stop=running    once started, status says running even after a stop
#   late_status=N                after each start the first N status calls say stopped
# Its state is a file beside its pid files; every action prints one line.
set -u

script=${BASH_SOURCE[0]}
conf=$script.conf
name=${script##*/}
name=${name%.sh}
state=/var/run/corvaneha/$name.state
late=/var/run/corvaneha/$name.late

stop=ok forcedstop=ok status_after_stop=stopped late_status=0
if [[ -r $conf ]]; then
  while IFS='=' read -r key value; do
    case $key in
      stop) stop=$value ;;
      forcedstop) forcedstop=$value ;;
      status_after_stop) status_after_stop=$value ;;
      late_status) late_status=$value ;;
    esac
  done <"$conf"
fi

(($# == 1)) || { echo "usage: $script start|stop|forcedstop|status" >&2; exit 2; }
echo "$name $1"
hang() { while :; do sleep 1; done; }

case $1 in
  start)
    echo running >"$state"
    echo "$late_status" >"$late"
    exit 0 ;;
  stop | forcedstop)
    how=$stop
    [[ $1 == forcedstop ]] && how=$forcedstop
    [[ $how == hang ]] && hang
    [[ -e $state ]] && echo stopped >"$state"
    exit 0 ;;
  status)
    now=$(cat "$state" 2>/dev/null)
    if [[ $now == stopped && $status_after_stop == running ]]; then exit 0; fi
    [[ $now == running ]] || exit 1
    left=$(cat "$late" 2>/dev/null || echo 0)
    if ((left > 0)); then
      echo $((left - 1)) >"$late"
      exit 1
    fi
    exit 0 ;;
  *) echo "bad action '$1'" >&2; exit 2 ;;
esac
