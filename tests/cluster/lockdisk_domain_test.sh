#!/usr/bin/env bash
# Lock disks of domains on four test hosts of product type 5, each domain
# with a loop device of its own, from n1:
# - -add-domain "n2 n3" -lockdisk <dev2> -format yes formats dev2 on n2
#   alone (only n2's log has the dd of the format) and writes the
#   domain_node line on every node; "n1 n4" with dev1 formats on n1;
# - diskvote's argument table: wrong counts and modes print the usage, a
#   path of 100 characters is too long, one of 99 is merely not a device,
#   a wrong status id in slot 20 fails mode 0 without a message;
# - ha-boot initialises each domain's disk with that domain's nodes: n1's
#   own and, through the first node of the other domain, n2's.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"
# shellcheck source=tests/cluster/lockdisk_lib.sh
source "$(dirname "$0")/lockdisk_lib.sh"

NODES="n1 n2 n3 n4"

cluster_up 4 --links 2
dev1=$(tb disk dom1 32)
dev2=$(tb disk dom2 32)
lockdisk_nodes 5 lockdisk-domain-key

# formats NODE DEV: the node's log holds the dd of a format of DEV.
formats() { grep -aqE "cmd :dd if=/dev/zero of='?$2'? " "$(log "$1")"; }
domain_line_everywhere() {
  local n
  for n in $NODES; do
    grep -qx "domain_node $1" "$(tb dir "$n")/etc/ha.d/ha.cf" || fail "$n's ha.cf: $(cat "$(tb dir "$n")/etc/ha.d/ha.cf")"
  done
}

step "ravden on every node"
lockdisk_ravden

step "a domain with a lock disk formats it on the domain's first node only"
expect 0 - n1 cvhacluster -add-domain "n2 n3" -lockdisk "$dev2" -format yes
domain_line_everywhere "n2 n3 lockdisk $dev2"
formats n2 "$dev2" || fail "n2 did not format $dev2: $(grep -a "cmd :" "$(log n2)")"
for n in n1 n3 n4; do ! formats "$n" "$dev2" || fail "$n formatted $dev2"; done
for n in n2 n3; do
  expect 0 - "$n" diskvote "$dev2" 0
  expect 0 - "$n" diskvote "$dev2" 1
done
[[ $(word_at "$dev2" $((0x48000 + 31 * 0x2000))) == faf7b93e ]] || fail "status id 31 of $dev2"
expect 0 - n1 cvhacluster -add-domain "n1 n4" -lockdisk "$dev1" -format yes
domain_line_everywhere "n1 n4 lockdisk $dev1"
formats n1 "$dev1" || fail "n1 did not format $dev1"
for n in n2 n3 n4; do ! formats "$n" "$dev1" || fail "$n formatted $dev1"; done
expect 0 - n4 diskvote "$dev1" 0

step "diskvote's argument table"
USAGE=$'usage:\ndiskvote [devname] [0:format; 1:lock disk]'
usage_cases=(
  ""
  "$dev2"
  "$dev2|0|1"
  "$dev2|01"
  "$dev2|"
  "$dev2|2"
)
for c in "${usage_cases[@]}"; do
  args=()
  [[ -z $c ]] || IFS='|' read -r -a args <<<"$c"
  [[ $c != *"|" ]] || args+=("")
  rc=0
  out=$(run n2 diskvote "${args[@]}") || rc=$?
  [[ $rc == 255 && $out == "$USAGE" ]] || fail "diskvote [${args[*]}] exited $rc: [$out]"
done
long=/dev/$(printf 'x%.0s' $(seq 1 95))
[[ ${#long} == 100 ]] || fail "the long path has ${#long} characters"
rc=0
out=$(run n2 diskvote "$long" 0) || rc=$?
[[ $rc == 255 && $out == "dev name is too loog." ]] || fail "a path of 100 characters: $rc [$out]"
rc=0
out=$(run n2 diskvote "${long%x}" 0) || rc=$?
[[ $rc == 255 && $out == "ERROR: Lock disk(${long%x}) is not valid" ]] || fail "a path of 99 characters: $rc [$out]"
# Slot 20's status id one off: mode 0 fails silently, mode 1 still passes.
slot20=$((0x48000 + 20 * 0x2000))
sector=$(tb dir)/slot20.sector
dd if="$dev2" of="$sector" bs=512 skip=$((slot20 / 512)) count=1 iflag=direct 2>/dev/null
cp "$sector" "$sector.bad"
printf '\x00' | dd of="$sector.bad" bs=1 count=1 conv=notrunc 2>/dev/null
dd if="$sector.bad" of="$dev2" bs=512 seek=$((slot20 / 512)) count=1 oflag=direct conv=notrunc 2>/dev/null
[[ $(word_at "$dev2" "$slot20") != "$(printf '%08x' $(((0x57D6B601 + 20 * 0x5432123) & 0xffffffff)))" ]] ||
  fail "slot 20 was not changed"
rc=0
out=$(run n2 diskvote "$dev2" 0) || rc=$?
[[ $rc == 255 && -z $out ]] || fail "a wrong status id in slot 20: $rc [$out]"
expect 0 - n2 diskvote "$dev2" 1
dd if="$sector" of="$dev2" bs=512 seek=$((slot20 / 512)) count=1 oflag=direct conv=notrunc 2>/dev/null
expect 0 - n2 diskvote "$dev2" 0

step "ha-boot initialises every domain's disk with that domain's nodes"
expect 0 - n1 ha-boot
[[ $(node_names "$dev1") == "n1|n4|||" ]] || fail "$dev1 nodes: $(node_names "$dev1")"
[[ $(node_names "$dev2") == "n2|n3|||" ]] || fail "$dev2 nodes: $(node_names "$dev2")"
for d in "$dev1" "$dev2"; do
  [[ $(lock_names "$d") == "web|db:1|db:2||" ]] || fail "$d lock names: $(lock_names "$d")"
  expect 0 - n2 diskvote "$d" 1
  expect 255 "something dirty in qh info." n2 diskvote "$d" 0
done
for n in $NODES; do running "$n" || fail "$n does not run after ha-boot"; done
expect 0 - n1 ha-halt
wait_for 120 none_running || fail "a node still runs after ha-halt"
