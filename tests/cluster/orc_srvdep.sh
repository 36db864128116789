# shellcheck shell=bash
# Set-up shared by the service-dependency tests (orc_srvdep_*_test.sh),
# sourced after lib.sh and orc_svc.sh: three nodes with a service network,
# alpha (a floating address and a name-answering application on it) and beta
# (an application whose start fails unless alpha's application answers at
# alpha's address), beta relying on alpha. Every start and stop of the two
# applications is written, in order, to the node's /var/log/depapps.log.

NODES="n1 n2 n3"
ALPHA_IP=203.0.113.41
ALPHA_PORT=8080

# srvdep_nodes: three fresh nodes with both applications installed.
srvdep_nodes() {
  local n d
  cluster_up 3 --links 3
  setup_service_nodes srvdep-key
  for n in $NODES; do
    d=$(tb dir "$n")
    install_app "$n" alphasrv "$ALPHA_IP" "$ALPHA_PORT"
    install_app "$n" betasrv 127.0.0.1 8091
    echo "$ALPHA_IP $ALPHA_PORT" >"$d/etc/ha.d/resource.d/beta.needs"
    for a in alpha beta; do
      cat >"$d/etc/ha.d/resource.d/$a.sh" <<'APP'
#!/bin/bash
# NAME.sh start|stop|forcedstop|status: the server NAMEsrv.sh, each start
# and stop noted. With NAME.needs ("ADDR PORT") a start fails unless that
# address answers; with /var/run/corvaneha/NAME.stopfails stops fail.
name=${BASH_SOURCE[0]##*/}
name=${name%.sh}
dir=/etc/ha.d/resource.d
note() { echo "$name $*" >>/var/log/depapps.log; }
case $1 in
  status) exec /bin/bash "$dir/${name}srv.sh" status ;;
  start)
    note "start begin"
    if [[ -r $dir/$name.needs ]]; then
      read -r addr port <"$dir/$name.needs"
      if [[ -z $(timeout 5 socat -u "TCP:$addr:$port,connect-timeout=2" - 2>/dev/null) ]]; then
        note "start refused: $addr:$port does not answer"
        exit 153
      fi
    fi ;;
  stop | forcedstop)
    note "$1 begin"
    if [[ -e /var/run/corvaneha/$name.stopfails ]]; then
      note "$1 failed"
      exit 153
    fi ;;
esac
/bin/bash "$dir/${name}srv.sh" "$1"
rc=$?
note "$1 end $rc"
exit $rc
APP
      chmod 0755 "$d/etc/ha.d/resource.d/$a.sh"
    done
  done
}

# srvdep_config REL TYPE ALPHA_NODES BETA_NODES: haservices.xml on every node,
# each list also the service's auto-start list.
srvdep_config() {
  local n
  for n in $NODES; do
    cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="alpha" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="$3" autostartlist="$3">
    <IP name="alphaip" enable="yes" critical="yes" type="ipv4">
$(ip_members "$ALPHA_IP")
    </IP>
    <Application name="alphaapp" enable="yes" critical="yes" script="/etc/ha.d/resource.d/alpha.sh" faultonchecktimeouts="1"/>
    <resdep><member parent="alphaapp" child="alphaip"/></resdep>
  </service>
  <service name="beta" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="$4" autostartlist="$4">
    <Application name="betaapp" enable="yes" critical="yes" script="/etc/ha.d/resource.d/beta.sh" faultonchecktimeouts="1"/>
  </service>
  <srvdep>
    <member child="alpha" parent="beta" relationship="$1" dependency-type="$2"/>
  </srvdep>
</haservices>
EOF
    # The configuration in force, as a cluster start by the tools leaves it.
    cp "$(tb dir "$n")/etc/ha.d/haservices.xml" "$(tb dir "$n")/var/corvaneha/haservices.xml.start.bak"
    cp "$(tb dir "$n")/etc/ha.d/ha.cf" "$(tb dir "$n")/var/corvaneha/ha.cf.start.bak"
  done
}

# srvdep_start: n1 first (it becomes master), then n2 and n3.
srvdep_start() {
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  start_corvaneha n3
}

srv() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhasrv "$@" 2>&1; }
applog() { cat "$(tb dir "$1")/var/log/depapps.log" 2>/dev/null || true; }
# app_line NODE TEXT [FROM]: the number of the first line after line FROM of
# the node's application log that is TEXT; empty when none.
app_line() { applog "$1" | awk -v from="${3:-0}" -v t="$2" 'NR > from && $0 == t { print NR; exit }'; }
app_lines() { applog "$1" | wc -l; }
# runs NODE NAME: the service's application serves on the node.
runs() { app_pid "$1" "${2}srv" >/dev/null; }
alpha_on() { has_ip "$1" "$ALPHA_IP" && runs "$1" alpha; }
# whole NODES SRV OWNER: the live nodes' files agree that the service runs on
# OWNER (empty: nowhere): its run node, and its state on each of those nodes
# that is in its node list (1 on OWNER, 0 elsewhere).
whole() {
  local st n want line
  online_agree "$1" || return 1
  st=$(online_state "${1%% *}") || return 1
  grep -qE "^service\[$2\] .*run_node=$3( |$)" <<<"$st" || return 1
  for n in $1; do
    line=$(grep -E "^service\[$2\]/srvnode\[$n\] " <<<"$st") || continue
    want=0
    [[ $n == "$3" ]] && want=1
    grep -qE " status=$want( |$)" <<<"$line" || return 1
  done
}
stopped_in() { whole "$1" "$2" ""; }
# pair_on NODES NODE: alpha and beta both run whole on NODE.
pair_on() { whole "$1" alpha "$2" && whole "$1" beta "$2"; }
# together NODES: alpha and beta run whole on one node; `at` names it.
together() {
  at=$(run_node alpha "${1%% *}")
  [[ -n $at ]] && pair_on "$1" "$at"
}
# started_in_order NODE FROM: after line FROM of the node's application log
# alpha's start ended well before beta's began, and beta's ended well.
started_in_order() {
  local a b e
  a=$(app_line "$1" "alpha start end 0" "$2")
  b=$(app_line "$1" "beta start begin" "$2")
  e=$(app_line "$1" "beta start end 0" "$2")
  [[ -n $a && -n $b && -n $e ]] && ((a < b))
}
# stopped_in_order NODE FROM: beta's stop ended before alpha's began.
stopped_in_order() {
  local b a
  b=$(applog "$1" | awk -v from="$2" 'NR > from && $0 ~ /^beta (stop|forcedstop) end/ { print NR; exit }')
  a=$(app_line "$1" "alpha stop begin" "$2")
  [[ -n $b && -n $a ]] && ((b < a))
}

# srvdep_up_fixed REL ALPHA_NODES BETA_NODES: a fresh cluster with a fixed
# link; n1 and n2 start first so alpha (never on n1) starts on n2, then n3
# joins.
srvdep_up_fixed() {
  srvdep_nodes
  srvdep_config "$1" fixed "$2" "$3"
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  wait_for 240 whole "n1 n2" alpha n2 || fail "alpha did not start on n2: $(online_report "n1 n2")"
  start_corvaneha n3
  wait_for 120 eval 'online_agree "$NODES" && grep -qx "node\[n3\] status=2" <<<"$(online_state n1)"' ||
    fail "n3 did not join: $(online_report "$NODES")"
}
