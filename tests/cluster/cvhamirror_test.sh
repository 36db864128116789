#!/usr/bin/env bash
# The mirror tool on two nodes of product type 2, each with its own backing
# loop device: the gates and refusals of the command line (nothing written
# anywhere); -add of r0 for n1 and n2 gives one r0.res on both nodes; -valid,
# -start and -set -primary bring r0 up (stand-in logs); -state prints the
# three states; -format leaves a mounted ext4 file system; -check-link is 0,
# and 100 with the peer's mirror address cut; -full-sync without a primary
# fails; a second address per host becomes the active link in both files,
# -switch-link back to the first makes that active in both and adjusts r0
# where it runs, and a later port change keeps it; -delete removes r0.res everywhere, a bad name removes
# nothing; -create-script without its template fails.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

NODES="n1 n2"
STANDIN=/var/run/corvaneha/standin
RES=/etc/drbd.d/r0.res

cluster_up 2 --links 3
# The meta-data set-up zeroes the first 128 MiB of each backing disk.
declare -A DISK
for n in $NODES; do DISK[$n]=$(tb disk "mirror-$n" 160); done

for n in $NODES; do
  d=$(tb dir "$n")
  write_hacf "$n" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" \
    "mcast eth0 225.0.0.1 694 1 0"
  write_authkeys "$d" cvhamirror-key
  echo 2 >"$d/etc/ha.d/product_type"
  tb exec "$n" rm -f /dev/drbd0
done

mirror() { run "$1" cvhamirror "${@:2}"; }
# exits STATUS NODE ARGS...: cvhamirror ARGS on NODE exits with STATUS.
exits() {
  local want=$1 n=$2 rc=0 out
  shift 2
  out=$(mirror "$n" "$@") || rc=$?
  [[ $rc == "$want" ]] || fail "cvhamirror $* on $n: exit $rc, want $want [$out]"
}
same_on_both() { cmp -s "$(tb dir n1)$1" "$(tb dir n2)$1" || fail "$1 differs: $(cat "$(tb dir n1)$1") --- $(cat "$(tb dir n2)$1")"; }
# active NODE ADDR: the file of NODE has ADDR on an unmarked address line.
active() { grep -qE "^[[:space:]]+address $2:" "$(tb dir "$1")$RES"; }
parked() { grep -qE "^[[:space:]]*#@address $2:" "$(tb dir "$1")$RES"; }
drbdadm_ran() { grep -qE "^(/usr/sbin/)?drbdadm $2\$" "$(tb dir "$1")$STANDIN/drbdadm.calls" 2>/dev/null; }
nothing_written() {
  local n
  for n in $NODES; do
    [[ -z $(ls "$(tb dir "$n")/etc/drbd.d" 2>/dev/null) ]] || fail "$n has $(ls "$(tb dir "$n")/etc/drbd.d")"
  done
  [[ ! -e $(tb dir n1)/etc/x.res ]] || fail "/etc/x.res written"
}

step "ravden on both nodes"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done

step "the gates and refusals of the command line"
echo 1 >"$(tb dir n1)/etc/ha.d/product_type"
for args in "-help" "-display code" "-state r0 cs"; do
  # shellcheck disable=SC2086
  out=$(mirror n1 $args) && fail "$args ran under product type 1"
  [[ $out == "The product is not a mirror version." ]] || fail "$args under product type 1: [$out]"
done
echo 4 >"$(tb dir n1)/etc/ha.d/product_type"
exits 255 n1 -help
echo 2 >"$(tb dir n1)/etc/ha.d/product_type"
[[ $(mirror n1 -help vv | grep -c .) == $(($(mirror n1 -help | grep -c .) + 7)) ]] || fail "-help vv: $(mirror n1 -help vv)"
for args in "-up r0 -nonlog" "-res r0 -modify k v"; do
  # shellcheck disable=SC2086
  out=$(mirror n1 $args) && fail "$args ran"
  [[ $(head -1 <<<"$out") == "Command error!" ]] || fail "$args: [$out]"
done
A1=$(tb addr n1 2) A2=$(tb addr n2 2) B1=$(tb addr n1 3) B2=$(tb addr n2 3)
exits 255 n1 -add -res r0 -node n1 -ip "$A1 $B1 10.9.9.1 10.9.9.2" -disk "${DISK[n1]}"
exits 255 n1 -add -res ../x -node n1 -ip "$A1" -disk "${DISK[n1]}"
exits 255 n1 -add -res 'r0$(touch /x)' -node n1 -ip "$A1" -disk "${DISK[n1]}"
nothing_written

step "-add of r0 for n1 and n2 gives the same r0.res on both nodes"
exits 0 n1 -add -res r0 -node n1 -ip "$A1" -disk "${DISK[n1]}"
exits 0 n1 -add -res r0 -node n2 -ip "$A2" -disk "${DISK[n2]}"
same_on_both $RES
active n1 "$A1" && active n1 "$A2" || fail "r0.res: $(cat "$(tb dir n1)$RES")"
grep -aqF -- "cmd 'cvhamirror -add -res r0 -node n2 -ip $A2 -disk ${DISK[n2]}' execute result: ok" "$(log n1)" ||
  fail "the -add is not logged: $(grep -a cvhamirror "$(log n1)" | tail -4)"

step "-valid on each node, -start and -set -primary bring r0 up"
exits 0 n1 -valid r0
exits 0 n2 -valid r0
for n in $NODES; do grep -q "create-md" "$(tb dir "$n")$STANDIN/drbdadm.calls" || fail "no meta-data on $n"; done
exits 0 n1 -start -res r0
for n in $NODES; do wait_for 30 drbdadm_ran "$n" "up r0" || fail "r0 not up on $n"; done
tb exec n1 /usr/lib64/corvaneha/drbd-standin set 0 r0 Connected Secondary/Secondary UpToDate/UpToDate
tb exec n2 /usr/lib64/corvaneha/drbd-standin set 0 r0 Connected Secondary/Secondary UpToDate/UpToDate
exits 255 n1 -full-sync r0
exits 0 n1 -set r0 -primary
out=$(mirror n1 -state r0)
[[ $out == $'cstate: Connected\ndstate: UpToDate/UpToDate\nrole: Primary/Secondary' ]] || fail "-state r0: [$out]"
[[ $(mirror n1 -state r0 ro) == Primary/Secondary ]] || fail "-state r0 ro: $(mirror n1 -state r0 ro)"

step "-format leaves a mounted ext4 file system"
tb exec n1 mkdir -p /srv/r0
exits 0 n1 -format ext4 -res r0 -mnt /srv/r0
tb exec n1 findmnt -n -o FSTYPE /srv/r0 | grep -qx ext4 || fail "/srv/r0: $(tb exec n1 findmnt /srv/r0)"
tb exec n1 umount /srv/r0

step "-check-link: 0, then 100 with n2's mirror address cut"
exits 0 n1 -check-link r0
tb link n2 eth1 down
exits 100 n1 -check-link r0
tb link n2 eth1 up

step "a second address per host becomes the active link in both files; -switch-link moves back to the first"
# The added address goes first in its host block, active; the older one is parked.
exits 0 n1 -add-link r0 -node n1 -ip "$B1"
exits 0 n1 -add-link r0 -node n2 -ip "$B2"
for n in $NODES; do
  active "$n" "$B1" && active "$n" "$B2" && parked "$n" "$A1" && parked "$n" "$A2" ||
    fail "after -add-link on $n: $(cat "$(tb dir "$n")$RES")"
done
same_on_both $RES
exits 0 n1 -switch-link r0 -ip "$A1" -force
for n in $NODES; do
  wait_for 30 eval 'active $n "$A1" && active $n "$A2" && parked $n "$B1" && parked $n "$B2"' ||
    fail "after -switch-link on $n: $(cat "$(tb dir "$n")$RES")"
done
# r0 runs on both nodes, and the repeat carries -force.
for n in $NODES; do
  wait_for 30 drbdadm_ran "$n" "adjust r0" || fail "no adjust on $n: $(cat "$(tb dir "$n")$STANDIN/drbdadm.calls")"
done
exits 0 n1 -modify -res r0 port 7790
same_on_both $RES
active n1 "$A1" && active n1 "$A2" && parked n1 "$B1" || fail "the port change moved the link: $(cat "$(tb dir n1)$RES")"
grep -q ":7790;" "$(tb dir n1)$RES" || fail "no port 7790: $(cat "$(tb dir n1)$RES")"

step "-create-script without its template fails; -delete of a bad name removes nothing, of r0 everywhere"
tb exec n1 rm -f /etc/ha.d/resource.d/cvha_drbd.sh
exits 255 n1 -create-script r0
exits 0 n1 -down r0
exits 0 n2 -down r0
out=$(mirror n1 -delete '../x') || fail "-delete ../x failed: $out"
[[ $out == "Warning: The mirror resource '../x' does not exist." ]] || fail "-delete ../x: [$out]"
for n in $NODES; do [[ -f $(tb dir "$n")$RES ]] || fail "r0.res gone on $n"; done
exits 0 n1 -delete r0
for n in $NODES; do [[ ! -e $(tb dir "$n")$RES ]] || fail "r0.res still on $n"; done
echo "PASS"
