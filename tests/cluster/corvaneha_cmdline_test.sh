#!/usr/bin/env bash
# corvaneha's command line on a test host: version, usage, status and stop
# without a daemon (the stop's sweep by name stays inside the node), and a
# faulty configuration refused without leaving a process or a pid file.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 1
node_dir=$(tb dir n1)
cvha() { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 /usr/lib64/corvaneha/corvaneha "$@"; }
expect_rc() { # expect_rc RC WHAT CMD...
  local want=$1 what=$2 rc=0
  shift 2
  "$@" >"$node_dir/out" 2>"$node_dir/err" || rc=$?
  [[ $rc == "$want" ]] || fail "$what: exit $rc, expected $want ($(cat "$node_dir/err"))"
}

step "version"
expect_rc 0 "-V" cvha -V
[[ $(cat "$node_dir/out") == "5.0.4" ]] || fail "-V printed '$(cat "$node_dir/out")'"

step "usage"
usage=$'\nUsage: corvaneha [-dDkMrRsvWlV] [-C unknown-flag-argument]\n\t-C only valid with -R\n\t-r is mutually exclusive with -R'
for args in "-d" "-M" "-C x" "extra"; do
  # shellcheck disable=SC2086
  expect_rc 2 "$args" cvha $args
  [[ $(cat "$node_dir/err") == "$usage" ]] || fail "$args: usage text differs: $(cat -A "$node_dir/err")"
done

step "status and stop without a daemon"
expect_rc 3 "-s" cvha -s
[[ $(cat "$node_dir/out") == "corvaneha is stopped. No process" ]] || fail "-s printed '$(cat "$node_dir/out")'"
# A stray process of the product name (no arguments: 8 words in ps -ef) is swept.
tb exec n1 sh -c 'cp /bin/cat /tmp/corvaneha; (sleep 600 | /tmp/corvaneha) >/dev/null 2>&1 &'
wait_for 30 tb exec n1 pgrep -x corvaneha >/dev/null || fail "the stray process did not start"
expect_rc 0 "-k" cvha -k
grep -q "DEBUG: CorvaneHA already stopped." "$node_dir/err" || fail "-k said: $(cat "$node_dir/err")"
wait_for 30 bash -c "! '$TESTBED' exec n1 pgrep -x corvaneha >/dev/null" || fail "-k left the stray process"

step "faulty configuration"
cat >"$node_dir/etc/ha.d/ha.cf" <<CF
keepalive 1
deadtime 10
ucast eth0 192.0.2.2
node n1 192.0.2.1
CF
printf 'auth 1\n1 sha1 secret\n' >"$node_dir/etc/ha.d/authkeys"
chmod 0644 "$node_dir/etc/ha.d/authkeys"
# A daemon forked before the refusal would exist by the time the command ends.
expect_rc 6 "refused start" cvha
! tb exec n1 pgrep -x corvaneha >/dev/null || fail "a daemon runs after a refused start"
! tb exec n1 test -e /var/run/corvaneha.pid || fail "a pid file was left"
log=$(cat "$node_dir/var/log/ha-log")
grep -q "Configuration error, corvaneha not started." <<<"$log" || fail "no configuration error logged"
grep -q "Bad permissions on keyfile \[/etc/ha.d/authkeys\], 600 recommended." <<<"$log" ||
  fail "no permission message logged: $log"
echo "PASS"
