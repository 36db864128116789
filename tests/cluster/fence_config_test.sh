#!/usr/bin/env bash
# The fencing configuration as a cluster start leaves it, on two test hosts
# fencing through IPMI (the fencing stand-ins record every fence_node call):
# - ha-boot copies n1's hand-written fence.xml to the start copy of every
#   node, mode 0600 (n2's old copy was readable by everyone);
# - fence.xml edited after the start: when n2 is killed, n1 fences it with
#   the start copy's parameters, not the edited file's;
# - the IPMI password shows in no tool's output and no log line.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/boot_lib.sh
source "$(dirname "$0")/boot_lib.sh"

NODES="n1 n2"
FENCE=/etc/ha.d/fence.xml
FENCE_BAK=/var/corvaneha/fence.xml.start.bak

# fence_xml N2_ADDR: the layout the reader takes, n2's board at N2_ADDR.
fence_xml() {
  cat <<EOS
<?xml version="1.0"?>
<cluster name="c1">
  <fencedevices>
    <fencedevice type="ipmilan" agent="fence_ipmilan"/>
  </fencedevices>
  <clusternodes>
    <clusternode name="n1">
      <fence>
        <agentpara type="ipmilan" ipaddr="192.0.2.201" login="admin" passwd="pw-n1-secret" auth="password" lanplus="1"/>
      </fence>
    </clusternode>
    <clusternode name="n2">
      <fence>
        <agentpara type="ipmilan" ipaddr="$1" login="admin" passwd="pw-n2-secret" auth="password" lanplus="1"/>
      </fence>
    </clusternode>
  </clusternodes>
</cluster>
EOS
}

cluster_up 2 --links 2
STATE=$(tb dir)/fence
for n in $NODES; do
  d=$(tb dir "$n")
  # One ha.cf for both nodes, as the start requires.
  write_hacf "$n" "clustername c1" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "fence ipmilan" \
    "mcast eth0 225.0.0.1 694 1 0" "mcast eth1 225.0.0.2 694 1 0"
  write_authkeys "$d" fence-config-key
  echo 1 >"$d/etc/ha.d/product_type"
  cat >"$d/etc/ha.d/haservices.xml" <<'EOS'
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="no" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <Application name="app1" displayname="app1" enable="yes" critical="yes" script="/bin/true" faultonchecktimeouts="1"/>
  </service>
</haservices>
EOS
  install -m 0600 /dev/null "$d$FENCE"
  fence_xml 192.0.2.202 >"$d$FENCE"
done
# An old start copy, readable by everyone and naming another board.
fence_xml 192.0.2.250 >"$(tb dir n2)$FENCE_BAK"
chmod 0644 "$(tb dir n2)$FENCE_BAK"

step "ravden on both nodes"
gather_macs "$NODES"
for n in $NODES; do ravden_start "$n"; done
for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done

step "ha-boot leaves n1's fence.xml as the start copy of every node, mode 0600"
outputs=$(run n1 ha-boot) || fail "ha-boot failed: $outputs"
for n in $NODES; do
  d=$(tb dir "$n")
  cmp -s "$(tb dir n1)$FENCE" "$d$FENCE_BAK" || fail "$n's start copy is not n1's fence.xml"
  mode=$(stat -c %a "$d$FENCE_BAK")
  [[ $mode == 600 ]] || fail "$n: $FENCE_BAK has mode $mode"
done
wait_for 180 masters_agree || fail "the nodes do not agree on a master"
outputs+=$(run n1 cvhastat -status)

step "with fence.xml edited, killing n2 fences it with the start copy's parameters"
for n in $NODES; do fence_xml 192.0.2.99 >"$(tb dir "$n")$FENCE"; done
kill -KILL "$(tb pid n2)"
wait_for 120 grep -qs "^n1 fence_node n2 " "$STATE/fence.log" ||
  fail "n1 did not fence n2: $(grep -a fence "$(log n1)" | tail -5)"
grep -q "^n1 fence_node n2 type=ipmilan ipaddr=192.0.2.202 login=admin auth=password lanplus=1 device= rc=0$" "$STATE/fence.log" ||
  fail "fence call: $(cat "$STATE/fence.log")"
wait_for 30 grep -aqF "fence node n2 ok" "$(log n1)" || fail "n1 did not log the fence"
outputs+=$(run n1 cvhastat -status)

step "the password shows nowhere"
! grep -aq "secret" <<<"$outputs" || fail "a tool printed a password"
! grep -aq "secret" "$(log n1)" "$(log n2)" "$STATE/fence.log" || fail "a password was logged"
stop n1
