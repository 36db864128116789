#!/usr/bin/env bash
# Giving up resources at shutdown, on three nodes: n2 runs web (address and
# application), db (address, file system on a shared loop device and
# application) and CvhaService. `corvaneha -k` on n2 stops web and db at once
# and CvhaService after them, all before orc ends (no address, mount or
# application left on n2 when the command returns), answers nobody for these
# stops, and the survivors take the services over. Then n3, which also runs a
# service whose stop and forced stop fail, is stopped the same way: that
# service ends unstable and the node still shuts down.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2 n3"
WEB_IP=203.0.113.21
DB_IP=203.0.113.22
CVHA_APP="$(cd "$(dirname "$0")/.." && pwd)/app/cvhaapp.sh"

cluster_up 3 --links 3
setup_service_nodes giveup-key
DEV=$(tb disk db 32)
tb exec n1 mkfs.ext4 -q -F "$DEV" >/dev/null

# service NAME NODELIST RESOURCES...: one service element, checked every 5 s.
service() {
  local name=$1 nodes=$2
  shift 2
  echo "  <service name=\"$name\" enabled=\"yes\" multinstance=\"no\" starttimeout=\"30\" stoptimeout=\"30\" checkinterval=\"5\" checktimeout=\"10\" maxerrcount=\"1\" maxlockcount=\"1\" restartaftercheckfail=\"no\" startanyway=\"no\" nodelist=\"$nodes\" autostartlist=\"$nodes\">"
  printf '    %s\n' "$@"
  echo "  </service>"
}
app() { echo "<Application name=\"$1\" enable=\"yes\" critical=\"yes\" script=\"/etc/ha.d/resource.d/$1.sh\" faultonchecktimeouts=\"1\"/>"; }
ip_rsc() { echo "<IP name=\"$1\" enable=\"yes\" critical=\"yes\" type=\"ipv4\">"; ip_members "$2"; echo "</IP>"; }

for n in $NODES; do
  d=$(tb dir "$n")
  install_app "$n" webapp "$WEB_IP" 8080
  install_app "$n" dbapp "$DB_IP" 8081
  install -m 0755 "$CVHA_APP" "$d/etc/ha.d/resource.d/cvhaapp.sh"
  # An application whose stop and forced stop fail while its marker exists.
  cat >"$d/etc/ha.d/resource.d/stuckapp.sh" <<'EOF'
#!/bin/bash
on=/var/run/corvaneha/stuckapp.on
case $1 in
  start) touch "$on"; exit 0 ;;
  stop | forcedstop) [[ -e /var/run/corvaneha/stuckapp.fail ]] && exit 153; rm -f "$on"; exit 0 ;;
  status) [[ -e $on ]] && exit 0; exit 1 ;;
esac
exit 1
EOF
  chmod 0755 "$d/etc/ha.d/resource.d/stuckapp.sh"
  cat >"$d/etc/ha.d/CVHA-agent.conf" <<EOF
master agentx
agentXSocket tcp:localhost:10018
rocommunity public 127.0.0.1
EOF
  {
    echo '<?xml version="1.0"?>'
    echo '<haservices>'
    service CvhaService "n2 n3" "$(app cvhaapp)"
    service web "n2 n3 n1" "$(ip_rsc webip "$WEB_IP")" "$(app webapp)" \
      '<resdep><member parent="webapp" child="webip"/></resdep>'
    service db "n2 n3 n1" "$(ip_rsc dbip "$DB_IP")" \
      "<DiskMount name=\"dbfs\" enable=\"yes\" critical=\"yes\" type=\"normal\" device=\"$DEV\" mountpoint=\"/srv/db\" fstype=\"ext4\" user=\"\" group=\"\" mode=\"\" options=\"\" limitation=\"\" stopWhenRO=\"no\" FsckOpt=\"no\" NetStorage=\"no\" notcheck=\"no\"/>" \
      "$(app dbapp)" '<resdep><member parent="dbapp" child="dbip"/><member parent="dbapp" child="dbfs"/></resdep>'
    service stuck "n3 n1" "$(app stuckapp)"
    echo '</haservices>'
  } >"$d/etc/ha.d/haservices.xml"
done

cvha_runs() { tb exec "$1" pgrep -x cvhaagent >/dev/null; }
stuck_runs() { tb exec "$1" test -e /var/run/corvaneha/stuckapp.on; }
# holds_any NODE: some part of web, db or CvhaService is still on the node.
holds_any() {
  has_ip "$1" "$WEB_IP" || has_ip "$1" "$DB_IP" || mounted "$1" /srv/db || app_pid "$1" webapp >/dev/null ||
    app_pid "$1" dbapp >/dev/null || cvha_runs "$1"
}
# all_on NODE: web, db and CvhaService run whole on the node, as the files of NODES_UP say.
all_on() {
  has_ip "$1" "$WEB_IP" && app_pid "$1" webapp >/dev/null && has_ip "$1" "$DB_IP" && mounted "$1" /srv/db &&
    app_pid "$1" dbapp >/dev/null && owned_in web "$NODES_UP" "$1" && owned_in db "$NODES_UP" "$1"
}
orc_gone() { ! tb exec "$1" pgrep -x orc >/dev/null; }
# line_of NODE MARK TEXT [N]: the line (after MARK) of the Nth line holding TEXT.
line_of() { nth_line "$1" "$2" "${4:-1}" "$3"; }

step "the cluster starts: web, db and CvhaService on n2, stuck on n3"
start_corvaneha n1
wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
start_corvaneha n2
start_corvaneha n3
NODES_UP=$NODES
wait_for 300 eval 'all_on n2 && cvha_runs n2 && stuck_runs n3 && owned_in stuck "n1 n3" n3' ||
  fail "services not settled: $(online_report "$NODES")"

step "corvaneha -k on n2: both services stop at once, CvhaService last, before orc ends"
m=$(mark n2)
stop n2
orc_gone n2 || fail "orc still runs on n2 after corvaneha -k returned"
! holds_any n2 || fail "n2 still holds a part of a service after its orc ended"
logged n2 "$m" "orc is shutting down" || fail "n2's orc did not shut down"
web_at=$(line_of n2 "$m" "stop service web.")
db_at=$(line_of n2 "$m" "stop service db.")
first_done=$(line_of n2 "$m" "post-stop check will be started")
final1=$(line_of n2 "$m" "update_srv_done: final service is stopped, shutdown")
cvha_at=$(line_of n2 "$m" "stop service CvhaService.")
final2=$(line_of n2 "$m" "update_srv_done: final service is stopped, shutdown" 2)
ended=$(line_of n2 "$m" "orc stopped")
[[ -n $web_at && -n $db_at && -n $first_done && -n $final1 && -n $cvha_at && -n $final2 && -n $ended ]] ||
  fail "n2's shutdown is missing a step: $(since n2 "$m" | grep -aE 'orc.*(stop|shutdown)' | tail -20)"
((web_at < first_done && db_at < first_done)) || fail "web and db were not stopped together"
((final1 < cvha_at && cvha_at < final2 && final2 < ended)) || fail "CvhaService was not stopped last"
logged n2 "$m" "stop success on node n2" && fail "n2 answered the master for a stop of its shutdown"

step "the survivors take web, db and CvhaService over"
NODES_UP="n1 n3"
wait_for 300 eval 'all_on n3 && cvha_runs n3' || fail "n3 did not take the services over: $(online_report "$NODES_UP")"

step "corvaneha -k on n3 while stuck's stop fails: stuck ends unstable, n3 still shuts down"
tb exec n3 touch /var/run/corvaneha/stuckapp.fail
m=$(mark n3)
stop n3
orc_gone n3 || fail "orc still runs on n3 after corvaneha -k returned"
logged n3 "$m" "stop resource stuckapp failed, do service forcedstop." || fail "stuck's stop did not fail: $(orc_ops n3 stuck)"
logged n3 "$m" "orc stopped" || fail "n3's orc did not end its shutdown: $(since n3 "$m" | tail -20)"
! holds_any n3 || fail "n3 still holds a part of a service after its orc ended"
NODES_UP="n1"
wait_for 300 all_on n1 || fail "n1 did not take web and db over: $(online_report n1)"

stop n1
echo "PASS"
