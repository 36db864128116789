#!/usr/bin/env bash
# Cluster start and stop from n1 with ha-boot and ha-halt on three nodes,
# through the init script /etc/init.d/corvaneha of every node. A start is
# refused before anything runs when product type 1 has three nodes or when
# n2's haservices.xml differs. ha-boot starts every node: one master named by
# all, web started automatically, identical .start.bak copies everywhere and
# the fencing copy 0600 even over an old 0644 one. ha-boot n2 is refused while
# n2 runs; ha-halt n2 stops n2 alone (n1's status table shows it DOWN) and
# ha-boot n2 brings it back; ha-halt stops every node. ha-boot -ha-boot-only
# starts without starting web and leaves auto_run on; ha-halt -ha-halt-only
# stops the cluster software only, web's application keeps running, web is
# enabled again and db, disabled before, stays disabled; on a stopped
# cluster it says so and exits 0.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2 n3"
CFG=/etc/ha.d/haservices.xml
FENCE_BAK=/var/corvaneha/fence.xml.start.bak

cluster_up 3 --links 3
setup_service_nodes ha-boot-key
for n in $NODES; do
  d=$(tb dir "$n")
  # One ha.cf for every node, as the configuration tool writes it; it has an
  # auto_run line, which cvhacluster changes in place but never adds.
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "auto_run on" \
    "mcast eth0 225.0.0.1 694 1 0" "mcast eth1 225.0.0.2 694 1 0"
  cat >"$d/etc/ha.d/resource.d/app.sh" <<'EOF'
#!/bin/bash
flag=/var/run/corvaneha/app.running
case $1 in
  start) touch "$flag" ;;
  stop | forcedstop) rm -f "$flag" ;;
  status) [[ -e $flag ]] ;;
  *) exit 1 ;;
esac
EOF
  chmod 0755 "$d/etc/ha.d/resource.d/app.sh"
  cat >"$d$CFG" <<'EOF'
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3" preferrednode="n1">
    <Application name="app1" displayname="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app.sh" faultonchecktimeouts="1"/>
  </service>
  <service name="db" enabled="no" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <Application name="app2" displayname="app2" enable="yes" critical="yes" script="/bin/true" faultonchecktimeouts="1"/>
  </service>
</haservices>
EOF
  printf '<?xml version="1.0"?>\n<fence/>\n' >"$d/etc/ha.d/fence.xml"
  chmod 0600 "$d/etc/ha.d/fence.xml"
done
# An old copy readable by everyone, left by an earlier start.
install -m 0644 /dev/null "$(tb dir n2)$FENCE_BAK"

enabled_of() { sed -nE 's/.*<service name="'"$2"'" enabled="([a-z]*)".*/\1/p' "$(tb dir "$1")$CFG"; }
app_running() { [[ -e $(tb dir "$1")/var/run/corvaneha/app.running ]]; }
status_table() { run n1 cvhastat -status || true; }

step "the init script is installed and says stopped"
for n in $NODES; do
  tb exec "$n" test -x /etc/init.d/corvaneha || fail "$n has no init script"
  ! running "$n" || fail "$n reports running before any start"
done

step "ravden on every node"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done

step "product type 1 with three nodes refuses the start"
echo 1 >"$(tb dir n1)/etc/ha.d/product_type"
expect 255 "The number of nodes cannot exceed 2, but current number is 3." n1 ha-boot
echo 4 >"$(tb dir n1)/etc/ha.d/product_type"
none_running || fail "a refused start started something"

step "a differing haservices.xml on n2 refuses the start before anything runs"
cp "$(tb dir n2)$CFG" "$(tb dir n2)/var/tmp.cfg"
echo '<!-- n2 only -->' >>"$(tb dir n2)$CFG"
expect 255 "The configuration file /etc/ha.d/haservices.xml has broken between our host and n2." n1 ha-boot
none_running || fail "a start refused for a differing configuration started something"
mv "$(tb dir n2)/var/tmp.cfg" "$(tb dir n2)$CFG"

step "ha-boot starts every node"
expect 0 - n1 ha-boot
for n in $NODES; do running "$n" || fail "$n does not run after ha-boot"; done
wait_for 180 masters_agree || fail "masters differ: $(for n in $NODES; do echo "$n: $(orc_master "$n")"; done)"
wait_for 180 eval 'owned_in web "$NODES" n1' || fail "web was not started on n1: $(online_report "$NODES")"
app_running n1 || fail "web's application does not run on n1"
for n in $NODES; do
  d=$(tb dir "$n")
  for f in haservices.xml ha.cf fence.xml; do
    cmp -s "$(tb dir n1)/etc/ha.d/$f" "$d/var/corvaneha/$f.start.bak" || fail "$n: $f.start.bak is not n1's $f"
  done
  mode=$(stat -c %a "$d$FENCE_BAK")
  [[ $mode == 600 ]] || fail "$n: $FENCE_BAK has mode $mode"
done

step "ha-boot n2 is refused while n2 runs"
expect 255 "Warning: The HA system is running on remote node n2." n1 ha-boot n2

step "ha-halt n2 stops n2 alone"
expect 0 - n1 ha-halt n2
! running n2 || fail "n2 still runs after ha-halt n2"
running n1 && running n3 || fail "ha-halt n2 stopped another node"
wait_for 120 eval 'status_table | grep -qE "^ n2 +DOWN "' || fail "n1 does not show n2 down: $(status_table)"

step "ha-boot n2 brings n2 back"
expect 0 - n1 ha-boot n2
running n2 || fail "n2 does not run after ha-boot n2"
wait_for 120 eval 'status_table | grep -qE "^ n2 +UP "' || fail "n1 does not show n2 up: $(status_table)"

step "ha-halt stops every node"
expect 0 - n1 ha-halt
none_running || fail "a node still runs after ha-halt"

step "ha-boot -ha-boot-only starts without starting services and leaves auto_run on"
tb exec n1 rm -f /var/run/corvaneha/app.running
expect 0 - n1 ha-boot -ha-boot-only
for n in $NODES; do
  running "$n" || fail "$n does not run after ha-boot -ha-boot-only"
  grep -qx "auto_run on" "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n: ha.cf has no 'auto_run on': $(cat "$(tb dir "$n")/etc/ha.d/ha.cf")"
  grep -qx "auto_run off" "$(tb dir "$n")/var/corvaneha/ha.cf.start.bak" || fail "$n: the cluster was not started with auto_run off"
done
wait_for 180 masters_agree || fail "masters differ after ha-boot -ha-boot-only"
for n in $NODES; do ! app_running "$n" || fail "web was started automatically on $n"; done
expect 0 - n1 cvhasrv -start web n1

step "ha-halt -ha-halt-only stops only the cluster software"
wait_for 120 eval 'owned_in web "$NODES" n1' || fail "web does not run on n1: $(online_report "$NODES")"
expect 0 - n1 ha-halt -ha-halt-only
none_running || fail "a node still runs after ha-halt -ha-halt-only"
app_running n1 || fail "web's application was stopped"
for n in $NODES; do
  [[ $(enabled_of "$n" web) == yes ]] || fail "$n: web is not enabled again: $(cat "$(tb dir "$n")$CFG")"
  [[ $(enabled_of "$n" db) == no ]] || fail "$n: db, disabled before, was enabled"
done
expect 0 "The cluster is not running." n1 ha-halt -ha-halt-only
echo "PASS"
