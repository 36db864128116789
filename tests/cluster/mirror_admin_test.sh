#!/usr/bin/env bash
# Mirror resources administered from n1 on two nodes of product type 2, each
# with its own backing loop devices: two added resources give byte-identical
# r0.res and r1.res on both nodes; names that are paths, commands or options
# are refused with nothing written or run anywhere; an edit of a file whose
# active address is not its first keeps that address active. Meta-data
# creation on n2 zeroes the meta-data device both resources share once, and
# not at all while a resource outside the request keeps it. Split-brain
# recovery with n1 as source sends the discard commands to n2 only; without
# a split brain it says so. The proxy restart acts on the node it names.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

NODES="n1 n2"
STANDIN=/var/run/corvaneha/standin
OPS=$TESTBED_BUILD/tests/mirrorops
[[ -x $OPS ]] || fail "no $OPS (build with tests)"

cluster_up 2 --links 2
declare -A D0 D1 META A B
for n in $NODES; do
  D0[$n]=$(tb disk "r0-$n" 8)
  D1[$n]=$(tb disk "r1-$n" 8)
  A[$n]=$(tb addr "$n" 1)
  B[$n]=$(tb addr "$n" 2)
done
# The meta-data zeroing writes 128 MiB: only n2's shared device is zeroed.
META[n1]=$(tb disk meta-n1 8)
META[n2]=$(tb disk meta-n2 129)
mirror_nodes_setup mirror-admin-key 2
ravden_all

# res_file NODE RES: the resource's file on the node.
res_file() { echo "$(tb dir "$1")/etc/drbd.d/$2.res"; }
# golden RES DEVICE PORT DATA_DISKS_ARRAY INDEX: the text a new resource has.
golden() {
  local -n disks=$4
  local n
  echo "resource $1 {"
  for n in $NODES; do
    printf '        on %s {\n                device  %s;\n                disk    %s;\n' "$n" "$2" "${disks[$n]}"
    printf '                meta-disk  %s[%s];\n                address %s:%s;\n        }\n' "${META[$n]}" "$5" "${A[$n]}" "$3"
  done
  printf '}\n\n'
}
# calls NODE: the node's mirror commands, without the reading of the tools'
# version, which changes nothing.
calls() { grep -v -- ' -Version$' "$(tb dir "$1")$STANDIN/drbdadm.calls" 2>/dev/null || true; }
# state NODE: what could change on the node: its mirror files, the mirror
# tools' calls and anything an injected command would have made.
state() {
  local d
  d=$(tb dir "$1")
  (cd "$d/etc/drbd.d" && ls -la --time-style=+%s.%N)
  calls "$1"
  cat "$d$STANDIN/drbdsetup.calls" 2>/dev/null || true
  ls "$d/var/corvaneha"
}

step "two added resources are the same file on both nodes"
expect 0 - n1 "$OPS" add r0 "n1=${D0[n1]}=${A[n1]}=${META[n1]}[0]" "n2=${D0[n2]}=${A[n2]}=${META[n2]}[0]"
expect 0 - n1 "$OPS" add r1 "n1=${D1[n1]}=${A[n1]}=${META[n1]}[1]" "n2=${D1[n2]}=${A[n2]}=${META[n2]}[1]"
for n in $NODES; do
  diff <(golden r0 /dev/drbd0 7788 D0 0) "$(res_file "$n" r0)" >&2 || fail "r0.res on $n is not the golden text"
  diff <(golden r1 /dev/drbd1 7789 D1 1) "$(res_file "$n" r1)" >&2 || fail "r1.res on $n is not the golden text"
done
cmp "$(tb dir n1)/etc/drbd.d/global_common.conf" "$(tb dir n2)/etc/drbd.d/global_common.conf" ||
  fail "global_common.conf differs between the nodes"

step "names that are paths, commands or options are refused with nothing written or run"
for n in $NODES; do state "$n" >"$(tb dir n1)/var/before.$n"; done
for name in '../x' 'r0$(touch /var/corvaneha/x)' '-x'; do
  out=$(run n1 "$OPS" add "$name" "n1=${D1[n1]}=${A[n1]}" "n2=${D1[n2]}=${A[n2]}") &&
    fail "the name $name was taken: $out"
  grep -qE "The value must be make up by|can not begin with '-'" <<<"$out" ||
    fail "$name was not refused for its name: $out"
done
for n in $NODES; do
  diff "$(tb dir n1)/var/before.$n" <(state "$n") >&2 || fail "a refused name changed something on $n"
done

step "an edit keeps a host's active address active when it is not its first"
expect 0 - n1 "$OPS" modify r0 "n1 IP" "${A[n1]} ${B[n1]}"
# Make the second address the active one on both nodes, as a link switch does.
for n in $NODES; do
  f=$(res_file "$n" r0)
  sed -i -e "s|^                address ${A[n1]}:7788;|              #@address ${A[n1]}:7788;|" \
    -e "s|^              #@address ${B[n1]}:7788;|                address ${B[n1]}:7788;|" "$f"
  grep -qxF "                address ${B[n1]}:7788;" "$f" || fail "the set-up did not activate ${B[n1]} on $n"
done
expect 0 - n1 "$OPS" modify r0 port 7790
for n in $NODES; do
  f=$(res_file "$n" r0)
  grep -qxF "                address ${B[n1]}:7790;" "$f" || fail "n1's active address is not kept on $n: $(cat "$f")"
  grep -qxF "              #@address ${A[n1]}:7790;" "$f" || fail "n1's first address is not parked on $n: $(cat "$f")"
done
cmp "$(res_file n1 r0)" "$(res_file n2 r0)" || fail "r0.res differs between the nodes after the edit"

# zeroed: the shared meta-data device of n2 no longer holds the mark.
mark_meta() { tb exec n2 sh -c "printf cvha-mark | dd of='${META[n2]}' conv=notrunc status=none"; }
meta_marked() { [[ $(tb exec n2 head -c 9 "${META[n2]}" | tr -d '\0') == cvha-mark ]]; }
zeroings() { grep -ac 'records out' "$(log n2)" || true; }

step "meta-data of one resource leaves the device another resource keeps"
mark_meta
before=$(zeroings)
expect 0 "Create meta-data for resource r0 success" n1 "$OPS" create-md n2 r0
meta_marked || fail "n2's shared meta-data device was zeroed for r0 alone"
[[ $(zeroings) == "$before" ]] || fail "something was zeroed on n2"
grep -q 'create-md r0' <<<"$(calls n2)" || fail "no meta-data made for r0 on n2"

step "meta-data of both resources zeroes their shared device once, on n2 only"
before=$(zeroings)
n1_calls=$(calls n1)
expect 0 "Create meta-data for resource r1 success" n1 "$OPS" create-md n2 r0 r1
! meta_marked || fail "n2's shared meta-data device was not zeroed"
[[ $(zeroings) == $((before + 1)) ]] || fail "n2's shared device was zeroed $(($(zeroings) - before)) times"
[[ $(grep -c 'create-md r1' <<<"$(calls n2)") == 1 ]] || fail "no meta-data made for r1 on n2"
[[ $(calls n1) == "$n1_calls" ]] || fail "n1 ran mirror commands for n2's meta-data"

# both_report CS RO DS: both nodes report that state of r0, their mirror
# command logs emptied.
both_report() {
  local n
  for n in $NODES; do
    tb exec "$n" /usr/lib64/corvaneha/drbd-standin set 0 r0 "$@"
    : >"$(tb dir "$n")$STANDIN/drbdadm.calls"
  done
}

step "split-brain recovery with n1 as source discards n2's data only"
both_report StandAlone Secondary/Unknown UpToDate/DUnknown
expect 0 "Manually split-brain recover successful" n1 "$OPS" splitbrain r0 0
n2_calls=$(calls n2)
n1_calls=$(calls n1)
grep -qE '^(\S*/)?drbdadm secondary r0$' <<<"$n2_calls" || fail "n2 was not made secondary: $n2_calls"
grep -qE -- '^(\S*/)?drbdadm -- --discard-my-data connect r0$' <<<"$n2_calls" || fail "n2 did not discard its data: $n2_calls"
! grep -q discard <<<"$n1_calls" || fail "n1 discarded its data: $n1_calls"
grep -qE '^(\S*/)?drbdadm connect r0$' <<<"$n1_calls" || fail "n1, standing alone, was not reconnected: $n1_calls"

step "without a split brain the recovery changes nothing"
both_report Connected Secondary/Secondary UpToDate/UpToDate
expect 1 "no split-brain occured, exit!" n1 "$OPS" splitbrain r0 0
for n in $NODES; do
  ! grep -qvE '^$|^(\S*/)?drbdadm (cstate|role|dstate) ' <<<"$(calls "$n")" || fail "$n changed the mirror: $(calls "$n")"
done

step "the proxy restart acts on the node it names, by that node's pid file"
for n in $NODES; do tb exec "$n" mount -t overlay overlay -o "lowerdir=$TESTBED_BUILD/stage/usr/bin:/usr/bin" /usr/bin; done
proxy_pid() { tb exec "$1" cat /var/run/drbdproxy.pid 2>/dev/null || true; }
proxy_runs() { tb exec "$1" /etc/init.d/drbd-proxy status; }
# restarted MODE: n2's proxy is replaced by a new one.
restarted() {
  local old
  old=$(proxy_pid n2)
  expect 0 - n1 "$OPS" proxy-restart n2 "$1"
  [[ -n $(proxy_pid n2) && $(proxy_pid n2) != "$old" ]] || fail "n2's proxy was not replaced (mode $1)"
  ! tb exec n2 kill -0 "$old" 2>/dev/null || fail "n2's old proxy still runs (mode $1)"
  proxy_runs n2 || fail "no proxy runs on n2 (mode $1)"
}
expect 0 - n1 "$OPS" proxy-restart n2 0
proxy_runs n2 || fail "the proxy was not started on n2"
! proxy_runs n1 || fail "a proxy was started on n1"
# n2 has the pid file, n1 none: n2's proxy is restarted, not started again.
restarted 0
restarted 1
tb exec n1 /etc/init.d/drbd-proxy start
p1=$(proxy_pid n1)
restarted 0
[[ $(proxy_pid n1) == "$p1" ]] && proxy_runs n1 || fail "n1's proxy was touched"
echo "PASS"
