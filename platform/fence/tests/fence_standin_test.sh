#!/usr/bin/env bash
# The fencing stand-ins on a state directory of their own: key listing with
# and without leading zeros, reservation conflicts, clearing, and fence_node
# for scsi (keys removed, the reservation passed on) and for a power switch.
set -euo pipefail
SCRIPT=$(cd "$(dirname "$0")/.." && pwd)/fence_standin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/state"
for n in sg_persist sg_inq pvs pvscan lvdisplay fence_node; do ln -s "$SCRIPT" "$work/bin/$n"; done
export PATH=$work/bin:$PATH FENCE_STANDIN_DIR=$work/state FENCE_STANDIN_CONF=$work/fence.xml
fail() { echo "FAIL: $*" >&2; exit 1; }
as() { FENCE_STANDIN_HOST=$1; export FENCE_STANDIN_HOST; }
DEV=$work/disk
: >"$DEV"

echo "$DEV vgf" >"$work/state/pv"
grep -qx "  $DEV vgf lvm2 a--  1.00g 0 " <<<"$(pvs)" || fail "pvs: $(pvs)"
grep -q "^  PV $DEV   VG vgf   lvm2 \[" <<<"$(pvscan)" || fail "pvscan: $(pvscan)"
lvdisplay /dev/vgf/lv1 >/dev/null && lvdisplay /dev/mapper/vgf-lv1 >/dev/null || fail "lvdisplay of vgf"
! lvdisplay /dev/vgx/lv1 >/dev/null && ! lvdisplay /dev/vgf/a/b >/dev/null || fail "lvdisplay of others"

as n1
grep -qF "there are NO registered reservation keys" <<<"$(sg_persist --in --read-keys --device="$DEV")" || fail "empty listing"
sg_persist --out --register --param-sark=01616e31 "$DEV"
as n2
sg_persist --out --register --param-sark=0x1616E32 "$DEV"
out=$(sg_persist --in --read-keys --device="$DEV")
[[ $out == "  PR generation=0x2, 2 registered reservation keys follow:
    0x1616e31
    0x1616e32" ]] || fail "listing: $out"

rc=0; out=$(sg_persist -i -r "$DEV") || rc=$?
[[ $rc == 1 ]] && grep -q "there is NO reservation held" <<<"$out" || fail "-i -r without reservation: $rc $out"
as n1
sg_persist -n -o -R -T 5 -K 01616e31 -d "$DEV" || fail "reserve"
rc=0; sg_persist -n -o -R -T 5 -K 1616e32 -d "$DEV" 2>/dev/null || rc=$?
[[ $rc == 24 ]] || fail "a second holder: rc $rc"
rc=0; sg_persist -n -o -R -T 5 -K 99 -d "$DEV" 2>/dev/null || rc=$?
[[ $rc == 24 ]] || fail "an unregistered key reserved: rc $rc"
grep -q "Key=0x1616e31" <<<"$(sg_persist -i -r "$DEV")" || fail "holder"

cat >"$work/fence.xml" <<'EOF'
<fenceconfig><fencedevices><fencedevice type="scsi"/></fencedevices><clusternodes>
<clusternode name="n1"><fence><agentpara type="scsi" device="/dev/vgf/lv" passwd="top-secret"/></fence></clusternode>
<clusternode name="n2"><fence><agentpara type="scsi" device="/dev/vgf/lv" passwd="top-secret"/></fence></clusternode>
</clusternodes></fenceconfig>
EOF
# n2 fences n1: n1's key goes and its reservation passes to n2's key.
printf '3\n0\n' >"$work/state/fence.status.n2"
as n2
rc=0; fence_node n1 || rc=$?
[[ $rc == 3 ]] || fail "scripted status: rc $rc"
grep -q "Key=0x1616e31" <<<"$(sg_persist -i -r "$DEV")" || fail "a failed fence changed the holder"
fence_node n1 || fail "second call"
fence_node n1 || fail "default status"
out=$(sg_persist --in --read-keys --device="$DEV")
grep -q 0x1616e32 <<<"$out" && ! grep -q 0x1616e31 <<<"$out" || fail "after fence: $out"
grep -q "Key=0x1616e32" <<<"$(sg_persist -i -r "$DEV")" || fail "reservation not passed on"
grep -q "^n2 fence_node n1 type=scsi .*device=/dev/vgf/lv rc=3$" "$work/state/fence.log" || fail "log: $(cat "$work/state/fence.log")"
! grep -q secret "$work/state/fence.log" || fail "password logged"
[[ ! -e $work/state/off/n1 ]] || fail "scsi fence powered off"

rc=0; sg_persist -o -C -K 1616e31 "$DEV" 2>/dev/null || rc=$?
((rc != 0)) || fail "clear by a removed key"
sg_persist -o -C -K 1616e32 "$DEV" || fail "clear"
grep -qF "NO registered" <<<"$(sg_persist --in --read-keys --device="$DEV")" || fail "clear left keys"

sed -i 's/scsi/ipmilan/g' "$work/fence.xml"
fence_node n1 || fail "ipmilan fence"
[[ -e $work/state/off/n1 ]] || fail "not powered off"
grep -qF "[SPC-3]" <<<"$(sg_inq "$DEV")" || fail "sg_inq"
echo "$DEV" >"$work/state/spc2"
grep -qF "[SPC-2]" <<<"$(sg_inq "$DEV")" || fail "sg_inq of a marked device"
echo PASS
