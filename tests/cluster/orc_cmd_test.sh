#!/usr/bin/env bash
# Tool commands through a node that is not the master, on three nodes with a
# floating-address service and `auto_run off` (nothing starts by itself): the
# test client signs on to n2's orc and starts the service on a named node,
# stops it, starts it again and migrates it to another node, then switches
# its management off and on. Each command is answered at once by n2; after
# each, every node's state file shows the result (run_node, auto_run, mgmt
# and the srvnode statuses) and the address is on the expected node only.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

ORCCLIENT="$TESTBED_BUILD/tests/orcclient"
[[ -x $ORCCLIENT ]] || fail "no test client at $ORCCLIENT"
IP=203.0.113.10
NODES="n1 n2 n3"
TOOL=n2

cluster_up 3 --links 3
setup_service_nodes orc-cmd-key
for n in $NODES; do
  d=$(tb dir "$n")
  echo "auto_run off" >>"$d/etc/ha.d/ha.cf"
  cat >"$d/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
      <member nodename="n1" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
      <member nodename="n2" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
      <member nodename="n3" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
    </IP>
  </service>
</haservices>
EOF
done

# has_ip NODE: the floating address is on the node's eth2.
has_ip() { tb exec "$1" ip -o -4 addr show dev eth2 2>/dev/null | grep -qF " inet $IP/"; }

# ip_on: the nodes that hold the address, blank-separated.
ip_on() {
  local n out=()
  for n in $NODES; do if has_ip "$n"; then out+=("$n"); fi; done
  echo "${out[*]}"
}

# shows RUN_NODE AUTO_RUN MGMT STATUSES: every node's file parses, all agree,
# and show web with that run node (empty: none), auto_run and mgmt, and the
# srvnode statuses of n1 n2 n3 in that order ("1 0 0"; "-" for any).
shows() {
  local st n i=0 want
  local -a statuses
  read -ra statuses <<<"$4"
  online_agree "$NODES" || return 1
  st=$(online_state n1) || return 1
  grep -qE "^service\[web\] .*auto_run=$2 .*mgmt=$3 .*run_node=$1( |$)" <<<"$st" || return 1
  for n in $NODES; do
    want=${statuses[$i]}
    i=$((i + 1))
    [[ $want == - ]] && continue
    grep -qE "^service\[web\]/srvnode\[$n\] .* status=$want( |$)" <<<"$st" || return 1
  done
}

# orccmd COMMAND ARG...: the test client on the tool node ("opsrv web 1 n3"); its output.
orccmd() { tb exec "$TOOL" env ASAN_OPTIONS=detect_leaks=0 "$ORCCLIENT" "$@" 2>&1; }

# send_cmd WHAT COMMAND ARG...: sends the command and checks n2's immediate
# answer: the command's answer type with ret 1 in the handle's state.
send_cmd() {
  local what=$1 out
  shift
  step "$what"
  out=$(orccmd "$@") || fail "$what: the client failed: $out"
  grep -qxF "c_$1 result 1 answer c_$1_ret ret 1 state 1" <<<"$out" || fail "$what: unexpected answer: $out"
}

# expect WHAT RUN_NODE AUTO_RUN MGMT STATUSES IP_NODES: waits for the files
# and the address.
expect() {
  local what=$1 ipn=$6
  wait_for 120 shows "$2" "$3" "$4" "$5" ||
    fail "$what: the files do not show run_node=[$2] auto_run=$3 mgmt=$4 statuses [$5]: $(online_report "$NODES")
$(grep -saE 'orc.*(web|c_)' "$(log "$master")" | tail -12)"
  wait_for 60 eval '[[ $(ip_on) == "$ipn" ]]' || fail "$what: the address is on [$(ip_on)], not [$ipn]"
}

step "every node starts; n1 becomes master, web stays stopped"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
start_corvaneha n3
for n in $NODES; do
  wait_for 120 eval '[[ $(orc_master $n) == n1 ]]' || fail "$n names master [$(orc_master "$n")], not n1"
done
master=n1
wait_for 120 test -S "$(tb dir $TOOL)/var/run/corvaneha/orc_cmd_sock" || fail "$TOOL: no command socket"
# Nothing probes the nodes yet, so their statuses may still be unknown.
expect "at start" "" 0 1 "- - -" ""

send_cmd "start web on n3 (from $TOOL)" opsrv web 1 n3
expect "started on n3" n3 1 1 "0 0 1" n3
grep -saqF "manually start service web in n3" "$(log $master)" || fail "the master did not log the start"

send_cmd "stop web" opsrv web 0
expect "stopped" "" 0 1 "0 0 0" ""

send_cmd "start web on n3 again" opsrv web 1 n3
expect "started on n3 again" n3 1 1 "0 0 1" n3

send_cmd "migrate web from n3 to n1" trans n3 n1 web
expect "migrated to n1" n1 1 1 "1 0 0" n1
grep -saqF "service web migrate from n3 to n1" "$(log $master)" || fail "the master did not log the migration"

send_cmd "switch web's management off" mgsrv web 0
expect "management off" "" 1 0 "5 5 5" n1

send_cmd "switch web's management on" mgsrv web 1
expect "management on" n1 1 1 "1 0 0" n1

for n in $NODES; do stop "$n"; done
echo "PASS"
