#!/usr/bin/env bash
# The periodic check with restartaftercheckfail off, on three nodes and a
# service with a floating address, a file system on a loop device that stops
# when read-only and the name-answering application, running on n1 with
# maxerrcount 2: its application killed, the node stops the service after
# the second failed round and reports it abnormal (n_ab), and the master
# moves it; its file system then remounted read-only on the new node fails
# it there, and the master moves it again. Every node's online_status.xml
# agrees after each step.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/orc_chk.sh
source "$(dirname "$0")/orc_chk.sh"

SRV=db
ADDR=203.0.113.11
check_cluster no yes

step "the application killed: n1 stops db and reports it abnormal; the master moves it"
m=$(mark n1)
tb exec n1 kill -9 "$(app_pid n1 dbapp)"
wait_for 120 eval 'logged n1 "$m" "service db status abnormal on node n1"' ||
  fail "no abnormal report of db from n1: $(orc_ops n1 db)"
stopped_after_second_round n1 "$m"
! logged n1 "$m" "restart when it is abnormal" || fail "db was restarted"
wait_for 180 moved db n1 || fail "the master did not move db: $(online_report "$NODES")"
node=$moved_to
expect_on "$node"

step "the file system read-only with stopWhenRO on $node: db fails and moves"
m=$(mark "$node")
mm=$(mark n1)
tb exec "$node" mount -o remount,ro /srv/db
wait_for 120 eval 'logged n1 "$mm" "service db status abnormal on node $node"' ||
  fail "no abnormal report of db from $node: $(orc_ops "$node" db)"
logged "$node" "$m" "service db is abnormal, stop it" || fail "$node did not stop db"
wait_for 180 moved db "$node" || fail "the master did not move db from $node: $(online_report "$NODES")"
expect_on "$moved_to"

for n in $NODES; do stop "$n"; done
echo "PASS"
