#!/usr/bin/env bash
# Cluster start and stop with a mirror on two nodes of product type 2, each
# node with its own backing loop device under mirror r0 and a drbd DiskMount
# configured. A different global_common.conf on n2, or n2's backing disk
# mounted there, refuses ha-boot before any mirror command runs. ha-boot
# starts the mirror on both nodes; left unhealthy it prints "Mirror status
# isn't regular, Please check it." and exits 5, but goes on after
# `cvhahide -add mirrorwait 1`; once the mirror turns healthy it starts the
# cluster. ha-halt leaves the mirrors up while a service
# is disabled and stops them on both nodes when every service is enabled.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

NODES="n1 n2"
STANDIN=/var/run/corvaneha/standin
GLOBAL=/etc/drbd.d/global_common.conf
CFG=/etc/ha.d/haservices.xml

cluster_up 2 --links 2
declare -A DISK
for n in $NODES; do DISK[$n]=$(tb disk "mirror-$n" 32); done
# n2's disk carries a file system, so that it can be mounted there.
tb exec n2 mkfs.ext4 -q -F "${DISK[n2]}" >/dev/null

# service_xml ENABLED: the configuration with the mirror's DiskMount.
service_xml() {
  cat <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="ms" enabled="$1" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <DiskMount name="msfs" enable="yes" critical="yes" type="drbd" device="/dev/drbd0" mountpoint="/srv/ms" fstype="ext4" user="root" group="root" mode="755" options="defaults" limitation="95" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
  </service>
</haservices>
EOF
}

# One ha.cf for both nodes, as the start compares them; -ha-boot-only
# changes its auto_run line.
mirror_nodes_setup ha-boot-mirror-key 2 "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" \
  "auto_run on" "mcast eth0 225.0.0.1 694 1 0" "mcast eth1 225.0.0.2 694 1 0"
for n in $NODES; do
  d=$(tb dir "$n")
  {
    echo "resource r0 {"
    for h in $NODES; do
      printf '  on %s {\n    device /dev/drbd0;\n    disk %s;\n' "$h" "${DISK[$h]}"
      printf '    address %s:7788;\n    meta-disk internal;\n  }\n' "$(tb addr "$h" 1)"
    done
    echo "}"
  } >"$d/etc/drbd.d/r0.res"
  printf 'global {\n  usage-count no;\n}\ncommon {\n  protocol C;\n}\n' >"$d$GLOBAL"
  service_xml no >"$d$CFG"
  printf '<?xml version="1.0"?>\n<fence/>\n' >"$d/etc/ha.d/fence.xml"
  chmod 0600 "$d/etc/ha.d/fence.xml"
done
gather_macs "n1 n2"

# init_calls NODE: the mirror init script's calls on the node, one a line.
init_calls() { cat "$(tb dir "$1")$STANDIN/drbd-init.calls" 2>/dev/null || true; }
no_mirror_command() {
  local n
  for n in $NODES; do
    [[ -z $(init_calls "$n") ]] || fail "$n ran the mirror init script: $(init_calls "$n")"
    # Reading the tools' version changes nothing.
    ! grep -qv -- ' -Version$' "$(tb dir "$n")$STANDIN/drbdadm.calls" 2>/dev/null ||
      fail "$n ran drbdadm: $(cat "$(tb dir "$n")$STANDIN/drbdadm.calls")"
  done
}
module_loaded() { [[ -e $(tb dir "$1")$STANDIN/proc_drbd ]]; }

step "ravden on both nodes"
ravden_all

step "a different global_common.conf on n2 refuses the start before any mirror command"
cp "$(tb dir n2)$GLOBAL" "$(tb dir n2)/var/global.keep"
echo "# n2 only" >>"$(tb dir n2)$GLOBAL"
expect 255 "The configuration file $GLOBAL has broken between our host and n2." n1 ha-boot
none_running || fail "a refused start started the cluster"
no_mirror_command
mv "$(tb dir n2)/var/global.keep" "$(tb dir n2)$GLOBAL"

step "n2's backing disk mounted on n2 refuses the start before any mirror command"
tb exec n2 mkdir -p /mnt/backing
tb exec n2 mount "${DISK[n2]}" /mnt/backing
expect 255 "error: device ${DISK[n2]} has been mounted, please umount it first!" n1 ha-boot
tb exec n2 umount /mnt/backing
none_running || fail "a refused start started the cluster"
no_mirror_command

step "an unhealthy mirror stops ha-boot with exit 5 after starting it on both nodes"
expect 5 "Mirror status isn't regular, Please check it." n1 ha-boot
for n in $NODES; do
  grep -qx start <<<"$(init_calls "$n")" || fail "the mirror was not started on $n: $(init_calls "$n")"
  module_loaded "$n" || fail "no mirror report on $n"
  # The stand-in made the mirror's device from the node's own backing disk.
  [[ $(tb exec "$n" stat -c '%t:%T' /dev/drbd0) == "$(tb exec "$n" stat -L -c '%t:%T' "${DISK[$n]}")" ]] ||
    fail "$n's /dev/drbd0 is not its backing disk"
done
none_running || fail "the cluster started with an unhealthy mirror"

step "with mirrorwait the start goes on"
expect 0 - n1 cvhahide -add mirrorwait 1
expect 0 - n1 ha-boot
for n in $NODES; do running "$n" || fail "$n does not run after ha-boot with mirrorwait"; done

step "ha-halt leaves the mirrors up while a service is disabled"
expect 0 - n1 ha-halt
none_running || fail "a node still runs after ha-halt"
for n in $NODES; do
  ! grep -qx stop <<<"$(init_calls "$n")" || fail "$n's mirror was stopped with ms disabled"
  module_loaded "$n" || fail "$n's mirror is down with ms disabled"
done

step "ha-boot starts the mirrors on both nodes, waits for them to be healthy and starts the cluster"
expect 0 - n1 cvhahide -delete mirrorwait
starts() { grep -cx start <<<"$(init_calls "$1")" || true; }
declare -A STARTS
for n in $NODES; do
  service_xml yes >"$(tb dir "$n")$CFG"
  STARTS[$n]=$(starts "$n")
done
# The peers are the test's: once a node's mirror is started again, its
# report says connected, until ha-boot is done (or this script is gone).
healthy=$(tb dir n1)/var/healthy.done
(
  while kill -0 $$ 2>/dev/null && [[ ! -e $healthy ]]; do
    for n in $NODES; do
      if (($(starts "$n") > STARTS[$n])); then
        tb exec "$n" /usr/lib64/corvaneha/drbd-standin set 0 r0 Connected Secondary/Secondary UpToDate/UpToDate
      fi
    done
    sleep 0.2
  done
) &
setter=$!
rc=0
out=$(run n1 ha-boot) || rc=$?
touch "$healthy"
wait "$setter"
[[ $rc == 0 ]] || fail "ha-boot with a mirror that becomes healthy exited $rc: $out"
for n in $NODES; do
  (($(starts "$n") > STARTS[$n])) || fail "ha-boot did not start the mirror on $n: $(init_calls "$n")"
  running "$n" || fail "$n does not run after ha-boot"
done

step "ha-halt stops the mirrors on both nodes when every service is enabled"
expect 0 - n1 ha-halt
none_running || fail "a node still runs after ha-halt"
for n in $NODES; do
  grep -qx stop <<<"$(init_calls "$n")" || fail "$n's mirror was not stopped: $(init_calls "$n")"
  ! module_loaded "$n" || fail "$n's mirror report is still there"
done
echo "PASS"
