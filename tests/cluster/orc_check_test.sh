#!/usr/bin/env bash
# The periodic check with restartaftercheckfail on, on three nodes and a
# service with a floating address, a file system on a loop device and the
# name-answering application, running on n1 with maxerrcount 2: its
# application killed, the first failed round leaves the service as it is,
# the second restarts it on n1 (trap 11 logged) and no abnormal report
# reaches the master; its file system remounted read-only fails nothing, as
# the file system does not stop when read-only. Every node's
# online_status.xml agrees after each step.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/orc_chk.sh
source "$(dirname "$0")/orc_chk.sh"

SRV=web
ADDR=203.0.113.10
check_cluster yes no

step "the application killed: left after one failed round, restarted on n1 after the second"
m=$(mark n1)
tb exec n1 kill -9 "$(app_pid n1 webapp)"
wait_for 120 eval 'logged n1 "$m" "service web restart successful"' || fail "web was not restarted: $(orc_ops n1 web)"
stopped_after_second_round n1 "$m"
logged n1 "$m" "Event_Snmp: service web restart when it is abnormal" || fail "no restart trap logged"
expect_on n1
! logged n1 "$m" "service web status abnormal" || fail "the master got an abnormal report of web"

step "the file system read-only without stopWhenRO: three rounds fail nothing"
m=$(mark n1)
tb exec n1 mount -o remount,ro /srv/web
wait_for 60 eval '(($(count_since n1 "$m" "webfs diskmount exit code") >= 3))' ||
  fail "the check does not see the read-only file system: $(orc_ops n1 web)"
tb exec n1 mount -o remount,rw /srv/web
! logged_re n1 "$m" "service web is abnormal|check resource webfs status...stopped|web: opsrv->op_ret" ||
  fail "a read-only file system without stopWhenRO failed web: $(orc_ops n1 web)"
logged n1 "$m" "filesystem can not be write" || fail "the read-only state is not logged"
expect_on n1

for n in $NODES; do stop "$n"; done
echo "PASS"
