#!/usr/bin/env bash
# The status tool on three nodes with a floating-address service and
# `auto_run off`: the test client starts the service on n2; on every node
# cvhastat then answers the service, node and resource questions with the
# running state as exit status, and its status table shows the service
# running under n2 and stopped under the others. A misspelt display word is
# an error; with the cluster stopped every query says it does not run (200).
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

ORCCLIENT="$TESTBED_BUILD/tests/orcclient"
[[ -x $ORCCLIENT ]] || fail "no test client at $ORCCLIENT"
IP=203.0.113.10
NODES="n1 n2 n3"

cluster_up 3 --links 3
setup_service_nodes cvhastat-key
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

# cvhastat NODE ARG...: the tool on the node; its output and exit status.
cvhastat() {
  local n=$1
  shift
  tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 /usr/sbin/cvhastat "$@"
}

# status_of NODE ARG...: the tool's exit status alone.
status_of() {
  local rc=0
  cvhastat "$@" >/dev/null 2>&1 || rc=$?
  echo "$rc"
}

# expect_status WANT NODE ARG...: fails unless the tool exits with WANT.
expect_status() {
  local want=$1 got
  shift
  got=$(status_of "$@")
  [[ $got == "$want" ]] || fail "cvhastat ${*:2} on $1 exited $got, not $want: $(cvhastat "$@" 2>&1 || true)"
}

# table_rows NODE STATE: the node names under which the status table of the
# given node shows web in that state, blank-separated.
table_rows() {
  cvhastat "$1" -status | awk -v st="$2" '
    /^ [^ -]/ { node = $1 }
    { for (i = 1; i < NF; i++) if ($i == "web" && index($(i + 1), st) == 1) print node }' | paste -sd' '
}

has_ip() { tb exec "$1" ip -o -4 addr show dev eth2 2>/dev/null | grep -qF " inet $IP/"; }

step "a misspelt display word is an error, before and while the cluster runs"
expect_status 255 n1 -display hbtpye
expect_status 0 n1 -display code
expect_status 200 n1 -node n1

step "every node starts; web stays stopped"
for n in $NODES; do start_corvaneha "$n"; done
# masters_agree: every node names the same master.
masters_agree() {
  local n m
  m=$(orc_master n1)
  [[ -n $m ]] || return 1
  for n in $NODES; do [[ $(orc_master "$n") == "$m" ]] || return 1; done
}
wait_for 180 masters_agree || fail "the nodes name masters [$(for n in $NODES; do orc_master "$n"; done)]"
wait_for 120 test -S "$(tb dir n1)/var/run/corvaneha/orc_cmd_sock" || fail "n1: no command socket"
for n in $NODES; do
  # A node that is up shows 1 or 2.
  wait_for 120 eval '[[ $(status_of $n -node n2) == [12] ]]' || fail "$n: cvhastat -node n2 does not show it up"
done
expect_status 0 n1 -service web
expect_status 255 n1 -display hbtpye

step "the test client starts web on n2"
out=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$ORCCLIENT" opsrv web 1 n2 2>&1) || fail "the client failed: $out"
for n in $NODES; do
  wait_for 120 eval '[[ $(status_of $n -service web n2) == 1 ]]' ||
    fail "$n: cvhastat -service web n2 exits $(status_of "$n" -service web n2): $(online_report "$NODES")"
done
wait_for 60 has_ip n2 || fail "the address is not on n2"

step "every node answers the running state"
for n in $NODES; do
  expect_status 1 "$n" -service web
  expect_status 0 "$n" -service web n1
  expect_status 0 "$n" -service web n3
  [[ $(status_of "$n" -node n3) == [12] ]] || fail "$n: cvhastat -node n3 exits $(status_of "$n" -node n3)"
  expect_status 1 "$n" -resource ip1 n2
  expect_status 0 "$n" -abnormal web n2
  expect_status 255 "$n" -service nosuch
  expect_status 255 "$n" -node n4
done
# Without a node the abnormal test asks about the local node.
expect_status 0 n2 -abnormal web
[[ $(cvhastat n3 -service web n2) == 1 ]] || fail "the service state is not printed"
grep -saqF "cvhastat -service web n2' execute result: unknown, 1" "$(log n3)" ||
  fail "n3 did not log the query's outcome: $(grep -sa cvhastat "$(log n3)" | tail -3)"
! grep -saqF "cvhastat -service web'" "$(log n3)" || fail "the overall service state was logged"

step "the status table shows web running under n2 only"
for n in $NODES; do
  [[ $(table_rows "$n" running) == n2 ]] || fail "$n: web runs under [$(table_rows "$n" running)]: $(cvhastat "$n" -status)"
  [[ $(table_rows "$n" stopped) == "n1 n3" ]] || fail "$n: web stopped under [$(table_rows "$n" stopped)]: $(cvhastat "$n" -status)"
done
cvhastat n1 -status | grep -qE '^ n2 +UP ' || fail "n2 is not shown up: $(cvhastat n1 -status)"

step "with the cluster stopped every query says so"
for n in $NODES; do stop "$n"; done
for n in $NODES; do
  wait_for 120 eval '[[ ! -e $(tb dir $n)/var/corvaneha/online_status.xml ]]' || fail "$n kept its state file"
done
out=$(cvhastat n1 -node n1 2>&1) && fail "cvhastat -node n1 succeeded: $out"
[[ $out == "Warning: CorvaneHA is not running." ]] || fail "unexpected output: $out"
expect_status 200 n1 -node n1
expect_status 200 n2 -service web
expect_status 200 n3 -status
expect_status 255 n1 -display nosuch
echo "PASS"
