#!/usr/bin/env bash
# The administration library on two nodes: a service written on one node is
# byte-identical on both, and with the peer's ravden stopped the write fails
# and leaves the local file as it was; mac_global.cf lists every node's NICs
# in node order on every node; the node checks find a directory, user,
# script, NIC and address on exactly the nodes that have them; hostile
# values execute nothing on any node.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

build=${TESTBED_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}
probe=$build/admin/admin_probe
[[ -x $probe ]] || fail "no $probe (build with tests)"

cluster_up 2
d1=$(tb dir n1)
d2=$(tb dir n2)
a1=$(tb addr n1 1)
a2=$(tb addr n2 1)

# p NODE ARGS...: one library call on the node; prints nothing, returns its status.
p() { local n=$1; shift; tb exec "$n" "$probe" "$@" >/dev/null 2>&1; }
expect() { local want=$1; shift; local got=0; "$@" || got=$?; [[ $got == "$want" ]] || fail "$* gave $got, want $want"; }

step "cluster files and ravden on both nodes"
for n in n1 n2; do
  write_hacf "$n"
  write_authkeys "$(tb dir "$n")" test-cluster-key
done
for n in n1 n2; do
  tb exec "$n" sh -c '/usr/lib64/corvaneha/ravden </dev/null >/dev/null 2>&1 &'
done
ravden_up() { tb exec "$1" /usr/lib64/corvaneha/ravlet -g true "$2" >/dev/null 2>&1; }
ravden_down() { ! ravden_up "$@"; }
wait_for 20 ravden_up n1 "$a2" || fail "ravden of n2 does not answer"
wait_for 20 ravden_up n2 "$a1" || fail "ravden of n1 does not answer"

step "a service written on n1 is byte-identical on both nodes"
expect 0 p n1 write-service web
expect 0 p n1 write-service db
cmp -s "$d1/etc/ha.d/haservices.xml" "$d2/etc/ha.d/haservices.xml" || fail "haservices.xml differs"
grep -q '<service name="db"' "$d2/etc/ha.d/haservices.xml" || fail "n2 lacks the service"
expect 0 p n2 enable web 0
cmp -s "$d1/etc/ha.d/haservices.xml" "$d2/etc/ha.d/haservices.xml" || fail "haservices.xml differs after n2 wrote"
grep -q 'name="web" multinstance="no" enabled="no"' "$d1/etc/ha.d/haservices.xml" || fail "flag not written on n1"

step "mac_global.cf lists every node's NICs in node order"
tb exec n1 ip link add x0 type veth peer name x1
tb exec n1 ip link set x0 up
expect 0 p n2 gather
cmp -s "$d1/var/corvaneha/mac_global.cf" "$d2/var/corvaneha/mac_global.cf" || fail "mac_global.cf differs"
# The gathering node (n2) comes first, then ha.cf order.
[[ $(awk '{print $1}' "$d1/var/corvaneha/mac_global.cf" | uniq | tr '\n' ' ') == "n2 n1 " ]] ||
  fail "node order of mac_global.cf: $(cat "$d1/var/corvaneha/mac_global.cf")"
expect 0 p n1 gather
[[ $(awk '{print $1}' "$d2/var/corvaneha/mac_global.cf" | uniq | tr '\n' ' ') == "n1 n2 " ]] ||
  fail "node order of mac_global.cf: $(cat "$d2/var/corvaneha/mac_global.cf")"
grep -q "^n2 eth0 [0-9a-f:]* $a2" "$d1/var/corvaneha/mac_global.cf" || fail "n2's eth0 missing"

step "NIC and address found on exactly the nodes that have them"
expect 0 p n2 nic-on-node x0 n1
expect 255 p n2 nic-on-node x0 n2
expect 0 p n1 nic-on-node eth0 n2
expect 255 p n1 nic-on-node x n1
tb exec n2 ip addr add 203.0.113.22/32 dev eth0
expect 0 p n1 ip-on-node 203.0.113.22 n2
expect 255 p n1 ip-on-node 203.0.113.2 n2
expect 255 p n2 ip-on-node 203.0.113.22 n1
expect 0 p n2 ip-on-node 203.0.113.22 n2
expect 0 p n1 node-has-ip n2 "$a2"
expect 255 p n1 node-has-ip n1 "$a2"

step "directory, user and script found on exactly the nodes that have them"
dir=/var/lib/corvaneha/data
tb exec n1 mkdir -p "$dir"
expect 255 p n1 mountpoint "$dir" n1 n2
expect 255 p n2 mountpoint "$dir" n2
expect 0 p n2 mountpoint "$dir" n1
tb exec n2 mkdir -p "$dir"
expect 0 p n1 mountpoint "$dir" n1 n2
# A user and a group of n1 only: n1 gets its own /etc/passwd and /etc/group.
for f in passwd group; do
  tb exec n1 sh -c "cp /etc/$f /run/$f && mount --bind /run/$f /etc/$f"
done
tb exec n1 sh -c 'echo "only1:x:4242:4242::/:/bin/false" >>/etc/passwd; echo "only1grp:x:4242:" >>/etc/group'
expect 1 p n1 user only1
expect 1 p n2 user only1
expect 1 p n1 group only1grp
expect 0 p n1 user root
expect 1 p n1 user only
script=/var/lib/corvaneha/run.sh
for d in "$d1" "$d2"; do printf '#!/bin/sh\nexit 0\n' >"$d$script"; chmod 755 "$d$script"; done
expect 0 p n1 script "$script" n1 n2
chmod 644 "$d2$script"
expect 255 p n1 script "$script" n1 n2
expect 0 p n1 script "$script" n1
rm -f "$d1$script"
expect 255 p n2 script "$script" n2 n1
expect 0 p n1 devfile /etc/ha.d/ha.cf
expect 255 p n1 devfile /var/lib/corvaneha/absent

step "hostile values execute nothing on any node"
marker=/var/lib/corvaneha/pwned
for v in "x;touch $marker" "\$(touch $marker)" "\`touch $marker\`" "x' ; touch $marker ; '" \
         "x\" ; touch $marker ; \"" "x\\\"; touch $marker #"; do
  for n in n1 n2; do
    p "$n" mountpoint "/var/lib/corvaneha/$v" n1 n2 || true
    p "$n" script "/var/lib/corvaneha/$v" n1 n2 || true
    p "$n" user "$v" || true
    p "$n" group "$v" || true
    p "$n" devfile "/var/lib/corvaneha/$v" || true
    p "$n" ip-on-node "$v" n1 || true
    p "$n" ip-on-node "$v" n2 || true
  done
done
for d in "$d1" "$d2"; do [[ ! -e $d$marker ]] || fail "a hostile value ran a command"; done
for n in n1 n2; do ! tb exec "$n" test -e /tmp/pwned || fail "a hostile value ran a command on $n"; done

step "with n2's ravden stopped the write fails and n1's file is unchanged"
cp "$d1/etc/ha.d/haservices.xml" "$d1/etc/ha.d/before.xml"
tb exec n2 pkill -x ravden
wait_for 30 ravden_down n1 "$a2" || fail "ravden of n2 still answers"
expect 255 p n1 enable web 1
expect 255 p n1 write-service mail
cmp -s "$d1/etc/ha.d/haservices.xml" "$d1/etc/ha.d/before.xml" || fail "n1's haservices.xml changed"
expect 255 p n1 mountpoint "$dir" n1 n2

step "done"
