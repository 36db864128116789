#!/usr/bin/env bash
# The mirror service on four nodes of product type 5 with the domains
# "n1 n2" and "n3 n4" and the mirror r0 on /dev/drbd0. Turning the mount fs1
# of the service web into a mirrored one with cvhares creates on every node
# the mirror service (an Instance per domain, running r0's script), web's
# dependency on it and an executable r0_drbd.sh; a second edit of fs1 changes
# nothing else; deleting fs1 removes the mirror's Application and with it
# the emptied mirror service and the dependency. cvhasrv -addmrrsrv makes a
# mirror service and adds an interface and an address to one domain's
# Instance.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

NODES="n1 n2 n3 n4"
CFG=/etc/ha.d/haservices.xml
SCRIPT=/etc/ha.d/resource.d/r0_drbd.sh

cluster_up 4
mirror_nodes_setup mirror-service-key 5 "domain_node n1 n2" "domain_node n3 n4"
for n in $NODES; do
  d=$(tb dir "$n")
  # The mirror between the first nodes of the two domains.
  {
    echo "resource r0 {"
    for h in n1 n3; do
      printf '        on %s {\n                device  /dev/drbd0;\n' "$h"
      printf '                disk    /dev/vg/r0;\n                meta-disk  internal;\n'
      printf '                address %s:7788;\n        }\n' "$(tb addr "$h" 1)"
    done
    printf '}\n\n'
  } >"$d/etc/drbd.d/r0.res"
  cat >"$d$CFG" <<'EOF'
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3 n4" autostartlist="n1">
    <DiskMount name="fs1" displayname="fs1" enable="yes" critical="yes" type="disk" device="/dev/vg/web" mountpoint="/srv/web" fstype="ext4" user="root" group="root" mode="755" options="defaults" limitation="95" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
    <DiskMount name="fs2" displayname="fs2" enable="yes" critical="yes" type="disk" device="/dev/vg/logs" mountpoint="/srv/logs" fstype="ext4" user="root" group="root" mode="755" options="defaults" limitation="95" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
  </service>
</haservices>
EOF
done
gather_macs "$NODES"
ravden_all

# q NODE XPATH: the value the expression gives on the node's configuration.
q() { xmllint --xpath "$2" "$(tb dir "$1")$CFG" 2>/dev/null || true; }
same_everywhere() {
  local n
  for n in n2 n3 n4; do
    cmp -s "$(tb dir n1)$CFG" "$(tb dir "$n")$CFG" || fail "$CFG of $n differs from n1's: $(diff "$(tb dir n1)$CFG" "$(tb dir "$n")$CFG")"
  done
}

step "fs1 becomes a mirrored mount: the mirror service appears on every node"
expect 0 - n1 cvhares -modify fs1 type drbd
expect 0 - n1 cvhares -modify fs1 device /dev/drbd0
same_everywhere
M='//service[@name="MRsrv0"]'
[[ $(q n1 "string($M/@multinstance)") == mirror ]] || fail "no mirror service: $(cat "$(tb dir n1)$CFG")"
[[ $(q n1 "string($M/@nodelist)") == "n1 n2 n3 n4" ]] || fail "mirror service nodes: $(q n1 "string($M/@nodelist)")"
[[ $(q n1 "string($M/Application/@script)") == "$SCRIPT" ]] || fail "the mirror's Application does not run $SCRIPT"
app=$(q n1 "string($M/Application/@name)")
[[ $(q n1 "count($M/Instance)") == 2 ]] || fail "not one Instance per domain: $(q n1 "$M")"
for i in 1 2; do
  want="n1 n2"; [[ $i == 2 ]] && want="n3 n4"
  [[ $(q n1 "string($M/Instance[$i]/@nodelist)") == "$want" ]] || fail "Instance $i runs on $(q n1 "string($M/Instance[$i]/@nodelist)")"
  [[ $(q n1 "string($M/Instance[$i]/member/@name)") == "$app" ]] || fail "Instance $i does not run $app"
done
dep='//srvdep/member[@parent="web" and @child="MRsrv0"]'
[[ $(q n1 "count($dep)") == 1 ]] || fail "web does not depend on the mirror service: $(q n1 '//srvdep')"
[[ $(q n1 "string($dep/@relationship)") == local && $(q n1 "string($dep/@dependency-type)") == forced ]] ||
  fail "the dependency is not local and forced: $(q n1 "$dep")"
for n in $NODES; do
  tb exec "$n" test -x "$SCRIPT" || fail "no executable $SCRIPT on $n"
  grep -qx 'drbd_res=r0' "$(tb dir "$n")$SCRIPT" || fail "$SCRIPT on $n does not name r0"
done

step "a second edit of fs1 succeeds and adds nothing"
before=$(sed '/name="fs1"/s/options="defaults"/options="defaults,noatime"/' "$(tb dir n1)$CFG")
expect 0 - n1 cvhares -modify fs1 options defaults,noatime
same_everywhere
diff <(echo "$before") "$(tb dir n1)$CFG" >&2 || fail "the second edit changed more than the options"

step "deleting fs1 removes the mirror's Application"
expect 0 - n1 cvhares -delete fs1
same_everywhere
[[ $(q n1 "count(//Application[@script=\"$SCRIPT\"])") == 0 ]] || fail "the mirror's Application is still there: $(cat "$(tb dir n1)$CFG")"
[[ $(q n1 "count($M)") == 0 ]] || fail "the emptied mirror service is still there"
[[ $(q n1 "count($dep)") == 0 ]] || fail "web still depends on the mirror service"

step "cvhasrv -addmrrsrv makes a mirror service, then adds an interface and an address to one Instance"
expect 0 - n1 cvhasrv -addmrrsrv MRsrv0 r0
[[ $(q n1 "count($M/Instance)") == 2 ]] || fail "not one Instance per domain: $(q n1 "$M")"
id=$(q n1 "string($M/Instance[2]/@id)")
expect 0 - n1 cvhasrv -addmrrsrv MRsrv0 eth0 192.0.2.50 255.255.255.0 "$id"
same_everywhere
[[ $(q n1 "string($M/PubNIC/member[@nodename=\"n3\"]/@device)") == eth0 ]] || fail "no interface: $(q n1 "$M")"
[[ $(q n1 "string($M/IP/member[@nodename=\"n4\"]/@ipaddr)") == 192.0.2.50 ]] || fail "no address: $(q n1 "$M")"
ip=$(q n1 "string($M/IP/@name)")
[[ $(q n1 "count($M/Instance[2]/member[@name=\"$ip\"])") == 1 ]] || fail "the address is not in the second Instance"
[[ $(q n1 "count($M/Instance[1]/member[@name=\"$ip\"])") == 0 ]] || fail "the address is in the first Instance"
before=$(md5sum <"$(tb dir n1)$CFG")
out=$(run n1 cvhasrv -addmrrsrv MRsrv0 eth0 192.0.2.51 255.255.255.0 "$id") && fail "a second eth0 was taken: $out"
[[ $(md5sum <"$(tb dir n1)$CFG") == "$before" ]] || fail "a refused add changed the file"

echo "PASS"
