#!/usr/bin/env bash
# A lock disk administered with cvhacluster on three test hosts sharing one
# loop device, from n1:
# - -format no prints the warning and leaves the disk; a 20 MB device is
#   refused with the size message and left; while the cluster runs on a peer
#   the add is refused and the disk left;
# - the add formats the disk and writes the lockdisk line on every node:
#   diskvote passes both modes on every node, the status ids of slots 0 and
#   31 read as formatted; a second lock disk is refused;
# - ha-boot fills the tables (service lock names in file order, instance
#   services as name:id): diskvote mode 1 passes, mode 0 fails with "something
#   dirty in qh info.", lockdiskd runs on every node and cvhastat shows
#   LDisk(ONLINE) in every node's block;
# - -valid-lockdisk on the running cluster exits 0 and leaves the tables;
# - with 17 services ha-boot prints "Lock disk starts fail,please check it
#   first!!", the tables keep their bytes and the start goes on;
# - -delete -lockdisk removes the line on every node and leaves the disk.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"
# shellcheck source=tests/cluster/lockdisk_lib.sh
source "$(dirname "$0")/lockdisk_lib.sh"

NODES="n1 n2 n3"

cluster_up 3 --links 2
disk=$(tb disk lock 32)
small=$(tb disk small 19)
lockdisk_nodes 4 lockdisk-admin-key

ldisk_online_in_block() {
  run n1 cvhastat -status | awk -v n="$1" '$1 == n { f = 1 } f && /LDisk\(ONLINE\)/ { ok = 1 } f && /^$/ { exit } END { exit !ok }'
}

step "ravden on every node"
lockdisk_ravden

step "-format no, a 20 MB device, and a running peer leave the disk"
fresh=$(sum_of "$disk")
expect 255 "Warning: The disk must be format, so option 'format' needs argument 'yes'" n1 cvhacluster -add -lockdisk "$disk" -format no
small_sum=$(sum_of "$small")
expect 255 "ERROR: Size of lock disk should be larger than 30M." n1 cvhacluster -add -lockdisk "$small" -format yes
[[ $(sum_of "$small") == "$small_sum" ]] || fail "the 20 MB device was written"
start_corvaneha n3
wait_for 60 running n3 || fail "n3 did not start"
expect 255 "HA is running or network is invalid, please check it first." n1 cvhacluster -add -lockdisk "$disk" -format yes
stop n3
wait_for 60 none_running || fail "n3 did not stop"
[[ $(sum_of "$disk") == "$fresh" ]] || fail "a refused add wrote the disk"
for n in $NODES; do ! grep -q lockdisk "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n's ha.cf got a lockdisk line"; done

step "the add formats the disk and writes lockdisk on every node"
expect 0 - n1 cvhacluster -add -lockdisk "$disk" -format yes
for n in $NODES; do
  grep -qx "lockdisk $disk" "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n's ha.cf: $(cat "$(tb dir "$n")/etc/ha.d/ha.cf")"
  expect 0 - "$n" diskvote "$disk" 0
  expect 0 - "$n" diskvote "$disk" 1
done
[[ $(word_at "$disk" $((0x48000))) == 57d6b601 ]] || fail "status id 0: $(word_at "$disk" $((0x48000)))"
[[ $(word_at "$disk" $((0x48000 + 31 * 0x2000))) == faf7b93e ]] || fail "status id 31: $(word_at "$disk" $((0x48000 + 31 * 0x2000)))"
other=$(tb disk other 32)
expect 255 "Warning: There is a lock disk in cluster, you can not add more!" n1 cvhacluster -add -lockdisk "$other" -format yes

step "ha-boot fills the tables; lockdiskd runs and every node shows its lock disk online"
expect 0 - n1 ha-boot
for n in $NODES; do running "$n" || fail "$n does not run after ha-boot"; done
expect 0 - n2 diskvote "$disk" 1
expect 255 "something dirty in qh info." n2 diskvote "$disk" 0
names=$(lock_names "$disk")
[[ $names == "web|db:1|db:2||" ]] || fail "service lock names: $names"
for n in $NODES; do
  wait_for 60 tb exec "$n" pgrep -x lockdiskd >/dev/null || fail "no lockdiskd on $n"
done
for n in $NODES; do
  wait_for 120 ldisk_online_in_block "$n" || fail "$n's block lacks LDisk(ONLINE): $(run n1 cvhastat -status)"
done

step "-valid-lockdisk on the running cluster leaves the tables"
tables=$(tables_of "$disk")
expect 0 - n1 cvhacluster -valid-lockdisk
[[ $(tables_of "$disk") == "$tables" ]] || fail "-valid-lockdisk changed the tables of a running cluster"

step "17 services: the start says the lock disk failed, keeps the tables and goes on"
expect 0 - n1 ha-halt
wait_for 120 none_running || fail "a node still runs after ha-halt"
tables=$(tables_of "$disk")
for n in $NODES; do
  {
    echo '<?xml version="1.0"?>'
    echo '<haservices>'
    for i in $(seq 1 17); do
      echo "  <service name=\"s$i\" enabled=\"no\" multinstance=\"no\" starttimeout=\"30\" stoptimeout=\"30\" checkinterval=\"10\" checktimeout=\"10\" maxerrcount=\"1\" maxlockcount=\"1\" restartaftercheckfail=\"no\" startanyway=\"no\" nodelist=\"n1 n2 n3\" autostartlist=\"n1 n2 n3\"><Application name=\"a$i\" displayname=\"a$i\" enable=\"yes\" critical=\"yes\" script=\"/bin/true\" faultonchecktimeouts=\"1\"/></service>"
    done
    echo '</haservices>'
  } >"$(tb dir "$n")$CFG"
done
out=$(run n1 ha-boot) || true
grep -qxF "Lock disk starts fail,please check it first!!" <<<"$out" || fail "ha-boot printed: $out"
[[ $(tables_of "$disk") == "$tables" ]] || fail "the failed initialisation changed the tables"
for n in $NODES; do running "$n" || fail "$n does not run after ha-boot with 17 services"; done
expect 0 - n1 ha-halt
wait_for 120 none_running || fail "a node still runs after ha-halt"

step "-delete -lockdisk removes the line everywhere and leaves the disk"
tables=$(tables_of "$disk")
expect 0 - n1 cvhacluster -delete -lockdisk "$disk"
for n in $NODES; do ! grep -q lockdisk "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n's ha.cf keeps its lockdisk line"; done
[[ $(tables_of "$disk") == "$tables" ]] || fail "deleting the lock disk changed it"
