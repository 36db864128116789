#!/usr/bin/env bash
# Building ha.cf from nothing with cvhacluster on three test hosts of product
# type 5, from n1: the cluster name and the first node stay on n1, the second
# node brings the default block to n1 and n2, the third reaches all three, a
# multicast link is completed everywhere, and every add removes hb_uuid on
# every node of the file. Refused commands (an existing cluster, a silent
# address, a modify without its pair, a second -ip, keepalive against
# deadtime, a third node under product type 1) leave every node's file as it
# was. Domains: added on every node, refused for all nodes or a reused node,
# and deleted by any of its nodes.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

NODES="n1 n2 n3"
HACF=/etc/ha.d/ha.cf
UUID=/var/lib/corvaneha/hb_uuid
RAVDEN=/usr/lib64/corvaneha/ravden
RAVLET=/usr/lib64/corvaneha/ravlet

cluster_up 3 --links 2
declare -A DIR
for n in $NODES; do
  DIR[$n]=$(tb dir "$n")
  write_authkeys "${DIR[$n]}" cvhacluster-key
  echo 5 >"${DIR[$n]}/etc/ha.d/product_type"
  rm -f "${DIR[$n]}$HACF" "${DIR[$n]}/etc/ha.d/same_hostname.cf"
done
# The ravden stand-in serves only peers named by its own ha.cf: n2 and n3
# get a file that names the three nodes and nothing else, until n1's file
# replaces it.
PEERS=$(for n in $NODES; do echo "node $n $(tb addr "$n" 1)"; done)
for n in n2 n3; do echo "$PEERS" >"${DIR[$n]}$HACF"; done
for n in $NODES; do
  tb exec "$n" sh -c "$RAVDEN -a $(tb addr "$n" 1) >/var/log/ravden.out 2>&1 &"
done
for n in n2 n3; do
  wait_for 30 tb exec n1 "$RAVLET" -g true "$(tb addr "$n" 1)" >/dev/null 2>&1 || fail "ravden of $n does not answer"
done

cvc() { tb exec n1 cvhacluster "$@"; }
# expect STATUS TEXT CMD...: CMD exits with STATUS and prints TEXT (when not empty).
expect() {
  local want=$1 text=$2 rc=0 out
  shift 2
  out=$("$@" 2>&1) || rc=$?
  ((rc == want)) || fail "'$*' exited $rc, expected $want: $out"
  [[ -z $text || $out == *"$text"* ]] || fail "'$*' printed '$out', expected '$text'"
}
file_of() { cat "${DIR[$1]}$HACF" 2>/dev/null || true; }
same_everywhere() {
  local n
  for n in "$@"; do [[ $(file_of "$n") == "$(file_of n1)" ]] || fail "$n's ha.cf differs: $(file_of "$n")"; done
}
plant_uuids() { for n in $NODES; do echo old >"${DIR[$n]}$UUID"; done; }
uuid_gone_on() { for n in "$@"; do [[ ! -e ${DIR[$n]}$UUID ]] || fail "hb_uuid left on $n"; done; }
snapshot() { for n in $NODES; do file_of "$n"; echo "--"; done; }

step "the cluster name and the first node stay on n1"
plant_uuids
expect 0 "" cvc -add c1
[[ $(file_of n1) == "clustername c1" ]] || fail "n1's ha.cf: $(file_of n1)"
expect 0 "" cvc -add -node n1 -ip "$(tb addr n1 1)"
[[ $(file_of n1) == $'clustername c1\nnode n1 192.0.2.1' ]] || fail "n1's ha.cf: $(file_of n1)"
for n in n2 n3; do [[ $(file_of "$n") == "$PEERS" ]] || fail "$n's ha.cf was changed"; done
uuid_gone_on n1
[[ -e ${DIR[n2]}$UUID ]] || fail "hb_uuid removed on n2, which is no node yet"

step "refusals before the second node"
before=$(snapshot)
expect 1 "Warning: cluster configuration already exist." cvc -add c2
expect 255 "Warning: The key 'auto_failover' does not exist." cvc -modify auto_failover on
expect 255 "Warning: At least 2 nodes, please add node and IP first." cvc -add -hb -mcast eth1
[[ $(snapshot) == "$before" ]] || fail "a refused command changed a file"

step "the second node brings the default block to n1 and n2"
plant_uuids
expect 0 "" cvc -add -node n2 -ip "$(tb addr n2 1)" "$(tb addr n2 2)"
same_everywhere n2
grep -qx 'node n2 192.0.2.2 198.51.100.2' <<<"$(file_of n1)" || fail "no n2 line: $(file_of n1)"
keys=$(awk '{print $1}' <<<"$(file_of n1)" | paste -sd' ')
[[ $keys == "clustername node node logfile keepalive deadtime watchdog worklink_hb auto_failover auto_run maximization kernel_panic" ]] ||
  fail "keys after the second node: $keys"
grep -Eqx 'worklink_hb on 226\.0\.[0-9]+\.[0-9]+' <<<"$(file_of n1)" || fail "worklink_hb: $(file_of n1)"
grep -qx 'keepalive 3' <<<"$(file_of n1)" && grep -qx 'deadtime 100' <<<"$(file_of n1)" || fail "type 5 timings"
[[ $(file_of n3) == "$PEERS" ]] || fail "n3 got the file before it was a node"
uuid_gone_on n1 n2

step "product type 1 refuses a third node"
before=$(snapshot)
echo 1 >"${DIR[n1]}/etc/ha.d/product_type"
expect 255 "Warning: Has reached the maximum 2 nodes." cvc -add -node n3 -ip "$(tb addr n3 1)"
echo 5 >"${DIR[n1]}/etc/ha.d/product_type"
[[ $(snapshot) == "$before" ]] || fail "a refused node changed a file"

step "the third node reaches all three"
plant_uuids
expect 0 "" cvc -add -node n3 -ip "$(tb addr n3 1)"
same_everywhere n2 n3
awk '$1 == "node" {print $2}' <<<"$(file_of n3)" | paste -sd' ' | grep -qx 'n1 n2 n3' || fail "node order: $(file_of n3)"
uuid_gone_on n1 n2 n3
[[ -s ${DIR[n3]}/var/corvaneha/mac_global.cf ]] || fail "no NIC list gathered on n3"

step "a multicast link is completed and written everywhere"
plant_uuids
expect 0 "" cvc -add -hb -mcast eth1
same_everywhere n2 n3
line=$(grep '^mcast ' <<<"$(file_of n2)") || fail "no mcast line"
[[ $line =~ ^mcast\ eth1\ 226\.0\.[0-9]+\.[0-9]+\ 694\ 1\ 0$ ]] || fail "mcast line: $line"
[[ $(grep -A1 '^mcast ' <<<"$(file_of n2)" | tail -1) == worklink_hb* ]] || fail "mcast not before worklink_hb"
uuid_gone_on n1 n2 n3

step "refused commands leave every node's file"
before=$(snapshot)
expect 255 "IP address 192.0.2.77 is not active." cvc -add -node n4 -ip 192.0.2.77
expect 255 "Command error!" cvc -add -node n4 -ip 192.0.2.4 -ip 198.51.100.4
expect 255 "Warning: The device 'eth1' is already used for mcast." cvc -add -hb -mcast eth1
[[ $(snapshot) == "$before" ]] || fail "a refused command changed a file"
expect 0 "" cvc -modify deadtime 15
same_everywhere n2 n3
grep -qx 'deadtime 15' <<<"$(file_of n3)" || fail "deadtime not changed on n3"
before=$(snapshot)
expect 255 "The value must less than half of deadtime." cvc -modify keepalive 8
expect 0 "" cvc -modify keepalive 7 check
[[ $(snapshot) == "$before" ]] || fail "a refused or checked modify changed a file"

step "domains"
expect 0 "" cvc -add-domain "n1 n2"
same_everywhere n2 n3
[[ $(tail -1 <<<"$(file_of n3)") == "domain_node n1 n2" ]] || fail "domain line: $(file_of n3)"
before=$(snapshot)
expect 255 "Error: The number of domain nodes must be less than the number of nodes." cvc -add-domain "n1 n2 n3"
expect 255 "Error: The node n2 already exists in other domains." cvc -add-domain "n3 n2"
[[ $(snapshot) == "$before" ]] || fail "a refused domain changed a file"
expect 0 "" cvc -del-domain "n2 n1"
same_everywhere n2 n3
! grep -q domain_node <<<"$(file_of n2)" || fail "domain still on n2"
expect 2 "" cvc -del-domain n1

step "done"
