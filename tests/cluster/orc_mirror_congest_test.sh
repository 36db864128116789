#!/usr/bin/env bash
# Mirror congestion on a two-node cluster of product type 3: one proxied
# mirror r0 under the file system of a service running on n1 (primary), the
# proxy stand-in running on both nodes, `mirror_congest 5` in hide.cf and the
# congestion script of tests/app answering what a control file says. A
# congested answer on n1 stops the proxy on both nodes and leaves
# "mirror_conn 0" in both nodes' .mirror_conn; a later relief answer starts
# the proxy again and removes the file; the secondary n2 never runs the
# script; a script that never ends is given up after 90 s and the checks go on.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2"
STANDIN=/var/run/corvaneha/standin
STAGE=${TESTBED_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}/stage
CONGEST_SRC="$(cd "$(dirname "$0")/.." && pwd)/app/cvha_mrr_congest.sh"

set_state() { tb exec "$1" /usr/lib64/corvaneha/drbd-standin set 0 r0 "$2" "$3" "$4"; }
# answer WORD: what n1's congestion script answers from now on.
answer() { echo "$1" >"$(tb dir n1)$STANDIN/congest"; }
# script_calls NODE: how many times the node ran the congestion script.
script_calls() { cat "$(tb dir "$1")$STANDIN/congest.calls" 2>/dev/null | grep -c . || true; }
proxy_runs() { tb exec "$1" /etc/init.d/drbd-proxy status >/dev/null 2>&1; }
proxy_on() { local n; for n in $NODES; do proxy_runs "$n" || return 1; done; }
proxy_off() { local n; for n in $NODES; do ! proxy_runs "$n" || return 1; done; }
conn_file() { echo "$(tb dir "$1")/etc/ha.d/.mirror_conn"; }
conn_zero() {
  local n
  for n in $NODES; do grep -qx "mirror_conn 0" "$(conn_file "$n")" 2>/dev/null || return 1; done
}
conn_gone() { local n; for n in $NODES; do [[ ! -e $(conn_file "$n") ]] || return 1; done; }
proxy_report() {
  local n
  for n in $NODES; do
    printf '\n-- %s: proxy %s, .mirror_conn: %s, cvhamirror: %s' "$n" \
      "$(proxy_runs "$n" && echo running || echo stopped)" "$(cat "$(conn_file "$n")" 2>&1)" \
      "$(tail -3 "$(tb dir "$n")$STANDIN/cvhamirror.calls" 2>&1)"
  done
  printf '\n-- n1 log:\n%s' "$(grep -aE 'orc.*(proxy|congest)' "$(log n1)" | tail -8)"
}

cluster_up 2 --links 2
# What orc asks of the mirror tool is recorded by the stand-in, first on PATH.
for n in $NODES; do ln -s /usr/lib64/corvaneha/cvhamirror-standin "$(tb dir "$n")/safety/bin/cvhamirror"; done
dev=$(tb disk ms 32)
tb exec n1 mkfs.ext4 -q -F "$dev" >/dev/null
for n in $NODES; do
  d=$(tb dir "$n")
  peer=n2; [[ $n == n2 ]] && peer=n1
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" \
    "ucast eth0 $(tb addr "$peer" 1)" "ucast eth1 $(tb addr "$peer" 2)"
  write_authkeys "$d" orc-congest-key
  echo 3 >"$d/etc/ha.d/product_type"
  echo "mirror_congest 5" >"$d/etc/ha.d/hide.cf"
  mkdir -p "$d/etc/ha.d/resource.d"
  install -m 0755 "$CONGEST_SRC" "$d/etc/ha.d/resource.d/cvha_mrr_congest.sh"
  read -r major minor < <(tb exec "$n" stat -L -c '%t %T' "$dev")
  tb exec "$n" mknod /dev/drbd0 b $((16#$major)) $((16#$minor))
  {
    echo "resource r0 {"
    echo "  proxy {"
    echo "    memlimit 16M;"
    echo "  }"
    for h in $NODES; do
      printf '  on %s {\n    device /dev/drbd0;\n    disk /dev/sdb1;\n' "$h"
      printf '    address 127.0.0.1:7789;\n    meta-disk internal;\n'
      printf '    proxy on %s {\n      inside 127.0.0.1:7788;\n      outside %s:7788;\n    }\n' "$h" "$(tb addr "$h" 1)"
      printf '  }\n'
    done
    echo "}"
  } >"$d/etc/drbd.d/r0.res"
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="ms" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="2" checktimeout="10" maxerrcount="3" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <DiskMount name="msfs" enable="yes" critical="yes" type="drbd" device="/dev/drbd0" mountpoint="/srv/ms" fstype="ext4" user="root" group="root" mode="755" options="defaults" limitation="95" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
  </service>
</haservices>
EOF
  # The proxy program is installed in /usr/bin, which the test hosts take
  # from the machine: the stage's on top, in this node only.
  tb exec "$n" mount -t overlay overlay -o "lowerdir=$STAGE/usr/bin:/usr/bin" /usr/bin
  # The proxy stand-in and the node's ravden, through which the stop and
  # start of the proxy and the .mirror_conn changes reach every node.
  tb exec "$n" /etc/init.d/drbd-proxy start
  tb exec "$n" sh -c '/usr/lib64/corvaneha/ravden </dev/null >/dev/null 2>&1 &'
done
for n in $NODES; do
  peer=n2; [[ $n == n2 ]] && peer=n1
  wait_for 30 tb exec "$n" /usr/lib64/corvaneha/ravlet -g true "$(tb addr "$peer" 1)" >/dev/null 2>&1 ||
    fail "ravden of $peer does not answer $n"
done
proxy_on || fail "the proxy did not start: $(proxy_report)"
set_state n1 Connected Primary/Secondary UpToDate/UpToDate
set_state n2 Connected Secondary/Primary UpToDate/UpToDate

step "both nodes start; ms runs on n1 and n1 alone runs the congestion script"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(grep -aiE 'error|warn|crit' "$(log n1)" | head -12)"
start_corvaneha n2
wait_for 300 eval 'mounted n1 /srv/ms && owned_in ms "$NODES" n1' ||
  fail "ms is not settled on n1: $(online_report "$NODES") $(orc_ops n1 ms)"
wait_for 60 eval '(($(script_calls n1) >= 2))' || fail "n1 does not run the congestion script: $(proxy_report)"
proxy_on && conn_gone || fail "nothing to report changed the proxy: $(proxy_report)"

step "a congested answer stops the proxy on both nodes and leaves mirror_conn 0 on both"
m=$(mark n1)
answer 1
wait_for 60 eval 'proxy_off && conn_zero' || fail "the proxy was not stopped everywhere: $(proxy_report)"
wait_for 30 logged n1 "$m" "disconnect proxy r0 complete" || fail "the stop is not logged complete: $(proxy_report)"
[[ $(grep -c -- "-proxy-stop r0 -node all -nonlog" "$(tb dir n1)$STANDIN/cvhamirror.calls") == 1 ]] ||
  fail "the proxy was stopped more than once: $(proxy_report)"

step "while stopped for congestion, a relief answer starts the proxy again and removes the file"
calls=$(script_calls n1)
answer 0
wait_for 120 eval 'proxy_on && conn_gone' || fail "the proxy was not started again: $(proxy_report)"
wait_for 30 logged n1 "$m" "connect proxy r0 complete" || fail "the start is not logged complete: $(proxy_report)"
(($(script_calls n1) > calls)) || fail "the relief ran no script"

step "the secondary n2 never ran the script nor the proxy commands"
[[ $(script_calls n2) == 0 ]] || fail "n2 ran the congestion script $(script_calls n2) times"
[[ ! -s $(tb dir n2)$STANDIN/cvhamirror.calls ]] || fail "n2 ran cvhamirror: $(cat "$(tb dir n2)$STANDIN/cvhamirror.calls")"

step "a script that never ends is given up after 90 s and the checks go on"
m=$(mark n1)
calls=$(script_calls n1)
answer hang
wait_for 60 tb exec n1 pgrep -fx "sleep 86400" >/dev/null || fail "no check ran the hanging script"
# Answers from now on end at once: only the check already running hangs.
answer 100
wait_for 60 logged_re n1 "$m" "mirror r0 is checking by congestion child process [0-9]+" ||
  fail "the hanging check did not hold the next ones back"
wait_for 200 logged n1 "$m" "deal with mirror congestion timeout, exit" ||
  fail "the hanging check was never given up: $(since n1 "$m" | grep -a congest | tail -5)"
calls=$(script_calls n1)
wait_for 60 eval '(($(script_calls n1) > calls))' || fail "no check ran after the hanging one was given up"
proxy_on && conn_gone || fail "the proxy changed without a congested answer: $(proxy_report)"

stop n1
stop n2
echo "PASS"
