# shellcheck shell=bash
# Set-up shared by the service tool's cluster tests (cvhasrv_test.sh,
# cvhasrv_ops_test.sh): three nodes with a service network (auto_run off),
# two application scripts (app.sh cannot start on a node while
# /etc/ha.d/app.nostart is there), ravden on every node, and the helpers.
#   source "$(dirname "$0")/cvhasrv_setup.sh"
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

IP=203.0.113.10
NODES="n1 n2 n3"
CFG=/etc/ha.d/haservices.xml

cluster_up 3 --links 3
setup_service_nodes cvhasrv-key
for n in $NODES; do
  d=$(tb dir "$n")
  echo "auto_run off" >>"$d/etc/ha.d/ha.cf"
  cat >"$d/etc/ha.d/resource.d/app.sh" <<'APP'
#!/bin/bash
flag=/var/run/corvaneha/app.running
case $1 in
  start) [[ -e /etc/ha.d/app.nostart ]] && exit 1; touch "$flag" ;;
  stop | forcedstop) rm -f "$flag" ;;
  status) [[ -e $flag ]] ;;
  *) exit 1 ;;
esac
APP
  chmod 0755 "$d/etc/ha.d/resource.d/app.sh"
  sed -e 's/app.running/app2.running/' -e 's/app.nostart/app2.nostart/' "$d/etc/ha.d/resource.d/app.sh" >"$d/etc/ha.d/resource.d/app2.sh"
  chmod 0755 "$d/etc/ha.d/resource.d/app2.sh"
done

# srv NODE ARGS...: cvhasrv on the node; its output (both streams) and status.
srv() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhasrv "$@" 2>&1; }
# stat NODE ARGS...: cvhastat's exit status on the node.
stat() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhastat "$@" >/dev/null 2>&1; }
# status_text: the status table on n1.
status_text() { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhastat -status 2>/dev/null; }
# expect WANT_STATUS WANT_LINE NODE ARGS...: cvhasrv gives that status and
# prints that line ("-": any output).
expect() {
  local want=$1 text=$2 out rc=0
  shift 2
  out=$(srv "$@") || rc=$?
  [[ $rc == "$want" ]] || fail "cvhasrv ${*:2} on $1 exited $rc, want $want: $out"
  [[ $text == - ]] || grep -qxF -- "$text" <<<"$out" || fail "cvhasrv ${*:2} on $1 printed [$out], want [$text]"
}
same_everywhere() {
  local n
  for n in n2 n3; do cmp -s "$(tb dir n1)$CFG" "$(tb dir "$n")$CFG" || return 1; done
}
# The commands any node's orc logged for a service ("manually start service web").
orc_cmds() {
  local n sum=0 c
  for n in $NODES; do
    c=$(grep -saE "manually (start|stop|enable|disable) service $1|service $1 migrate|clear service $1" "$(log "$n")" | wc -l)
    sum=$((sum + c))
  done
  echo "$sum"
}
has_ip() { tb exec "$1" ip -o -4 addr show dev eth2 2>/dev/null | grep -qF " inet $IP/"; }
ip_on() {
  local n out=()
  for n in $NODES; do if has_ip "$n"; then out+=("$n"); fi; done
  echo "${out[*]}"
}
# srv_states SRV: the service's srvnode states on n1, e.g. "0 0 1".
srv_states() {
  online_state n1 | grep -E "^service\[$1\]/srvnode\[" | grep -oE ' status=[0-9]+' | cut -d= -f2 | paste -sd' '
}
# stopped_everywhere SRV: true when the service is stopped on every node; when
# it only runs (nothing starting or stopping), asks for a stop on the way.
stopped_everywhere() {
  local st
  st=$(srv_states "$1") || return 1
  [[ -n $st && -z ${st//[0 ]/} ]] && return 0
  [[ -n $st && -z ${st//[01 ]/} ]] && srv n1 -stop "$1" >/dev/null
  return 1
}

# add_services: web and front written by cvhasrv on n1, each with every node
# in its lists.
add_services() {
  local s
  for s in web front; do
    expect 0 - n1 -add "$s"
    expect 0 - n1 -modify "$s" multinstance no
    expect 0 - n1 -modify "$s" nodelist "n1 n2 n3"
    expect 0 - n1 -modify "$s" autostartlist "n1 n2 n3"
  done
}

# add_resources: the floating address and app.sh in web, app2.sh in front,
# and front relying on web (global, any), copied to every node; the result
# must pass -checkcfg.
add_resources() {
  local n
  python3 - "$(tb dir n1)$CFG" "$IP" <<'PY'
import sys
import xml.etree.ElementTree as ET
path, ip = sys.argv[1], sys.argv[2]
tree = ET.parse(path)
root = tree.getroot()
for s in root.findall("service"):
    if s.get("name") == "web":
        e = ET.SubElement(s, "IP", name="ip1", enable="yes", critical="yes", type="ipv4")
        for n in ("n1", "n2", "n3"):
            ET.SubElement(e, "member", nodename=n, ipaddr=ip, netmask="255.255.255.128", netprefix="25",
                          PubNICResName="eth2")
        ET.SubElement(s, "Application", name="app1", enable="yes", critical="yes",
                      script="/etc/ha.d/resource.d/app.sh", faultonchecktimeouts="1")
    if s.get("name") == "front":
        ET.SubElement(s, "Application", name="app2", enable="yes", critical="yes",
                      script="/etc/ha.d/resource.d/app2.sh", faultonchecktimeouts="1")
dep = ET.SubElement(root, "srvdep")
ET.SubElement(dep, "member", parent="front", child="web", relationship="global")
dep.find("member").set("dependency-type", "any")
tree.write(path, xml_declaration=True, encoding="UTF-8")
PY
  for n in n2 n3; do cp "$(tb dir n1)$CFG" "$(tb dir "$n")$CFG"; done
  expect 0 - n1 -checkcfg
}

# start_cluster: the configuration in force copied as a cluster start by the
# tools leaves it, then the daemons on n1 (master), n2 and n3; returns when
# every node names n1 master, has its command socket and agrees on the state.
start_cluster() {
  local n
  for n in $NODES; do
    cp "$(tb dir "$n")$CFG" "$(tb dir "$n")/var/corvaneha/haservices.xml.start.bak"
    cp "$(tb dir "$n")/etc/ha.d/ha.cf" "$(tb dir "$n")/var/corvaneha/ha.cf.start.bak"
  done
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master"
  start_corvaneha n2
  start_corvaneha n3
  for n in $NODES; do
    wait_for 120 eval '[[ $(orc_master '"$n"') == n1 ]]' || fail "$n names master [$(orc_master "$n")], not n1"
    wait_for 120 test -S "$(tb dir "$n")/var/run/corvaneha/orc_cmd_sock" || fail "$n: no command socket"
  done
  wait_for 60 eval 'stat n1 -service web; [[ $? == 0 ]]' || fail "web is not known stopped"
  wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"
}

# stop_all: the daemons and ravden stopped on every node.
stop_all() {
  local n
  for n in $NODES; do stop "$n"; done
  for n in $NODES; do tb exec "$n" pkill -x ravden || true; done
}

for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done
