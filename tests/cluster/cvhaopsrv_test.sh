#!/usr/bin/env bash
# The direct service tool on n1 with the cluster software stopped, the real
# agents at their paths (LastingRes and Filesystem wrapped to record their
# arguments): a service with a PubNIC, an address, a file system on a loop
# device and an application starts in dependency order and stops in reverse,
# the PubNIC untouched; an address already answering from n2 is refused
# unless forced; an application whose status says failed fails at once;
# device values holding ; or $( ) reach the agent as one argument and run
# nothing else; the whole-cluster form succeeds when one service started.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

NODES="n1 n2"
IP=203.0.113.40
MNT=/var/lib/corvaneha/webfs
REC=/var/log/agents.rec

cluster_up 2 --links 3
setup_service_nodes cvhaopsrv-key
DEV=$(tb disk web 32)
tb exec n1 mkfs.ext4 -q -F "$DEV" >/dev/null
D1=$(tb dir n1)
mkdir -p "$D1$MNT"

# The application: start and stop record whether the address and the file
# system are there at that moment.
cat >"$D1/etc/ha.d/resource.d/app1.sh" <<EOF2
#!/bin/bash
flag=/var/run/corvaneha/app1.running
seen() { echo "app1 \$1 ip=\$(ip -o -4 addr show dev eth2 | grep -cF " $IP/") fs=\$(findmnt -rn -M $MNT | wc -l)" >>$REC; }
case \$1 in
  start) seen start; touch "\$flag" ;;
  stop) seen stop; rm -f "\$flag" ;;
  status) [[ -e \$flag ]] ;;
  *) exit 1 ;;
esac
EOF2
# Its status says failed (153) from the start; each status call is counted.
cat >"$D1/etc/ha.d/resource.d/app2.sh" <<EOF2
#!/bin/bash
case \$1 in
  status) echo status >>/var/log/app2.status; exit 153 ;;
  *) exit 0 ;;
esac
EOF2
chmod 0755 "$D1"/etc/ha.d/resource.d/app{1,2}.sh

# Device values that a shell would take as more than a word.
EVIL_DEV='/dev/nosuch;touch /tmp/pwned'
EVIL_MNT='/mnt/$(touch /tmp/pwned2)'
{
  cat <<EOF2
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="60" stoptimeout="60" checkinterval="30" checktimeout="60" maxerrcount="1" maxlockcount="0" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1 n2">
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app1.sh" faultonchecktimeouts="0"/>
    <DiskMount name="fs1" enable="yes" critical="yes" type="disk" device="$DEV" mountpoint="$MNT" fstype="ext4" user="root" group="root" mode="755" options="rw" limitation="0" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP")
    </IP>
    <PubNIC name="nic1" enable="yes" critical="yes" type="single" networkhostip="">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
    </PubNIC>
    <resdep><member parent="app1" child="ip1"/><member parent="app1" child="fs1"/><member parent="ip1" child="nic1"/></resdep>
  </service>
  <service name="bad" enabled="yes" multinstance="no" starttimeout="600" stoptimeout="60" nodelist="n1">
    <Application name="app2" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app2.sh" faultonchecktimeouts="0"/>
  </service>
  <service name="evil" enabled="yes" multinstance="no" starttimeout="60" stoptimeout="60" nodelist="n1">
    <DiskMount name="fs9" enable="yes" critical="yes" type="disk" device="$EVIL_DEV" mountpoint="$EVIL_MNT" fstype="ext4" user="root" group="root" mode="755" options="rw" limitation="0" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
  </service>
</haservices>
EOF2
} >"$D1/etc/ha.d/haservices.xml"

# Recording wrappers over two agents, in n1's own mount namespace.
for a in /usr/lib64/corvaneha/resource.d/LastingRes /etc/ha.d/resource.d/Filesystem; do
  name=${a##*/}
  tb exec n1 cp "$a" "/var/lib/corvaneha/real-$name"
  printf '#!/bin/sh\n{ printf "%%s|" %s "$@"; echo; } >>%s\nexec /var/lib/corvaneha/real-%s "$@"\n' \
    "$name" "$REC" "$name" >"$D1/var/lib/corvaneha/wrap-$name"
  chmod 0755 "$D1/var/lib/corvaneha/wrap-$name"
  tb exec n1 mount --bind "/var/lib/corvaneha/wrap-$name" "$a"
done

opsrv() { tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhaopsrv "$@" 2>&1; }
rec() { cat "$D1$REC" 2>/dev/null || true; }
app_runs() { [[ -e $D1/var/run/corvaneha/app1.running ]]; }
# expect WANT_STATUS ARGS...: cvhaopsrv on n1 exits so; its output in $out.
expect() {
  local want=$1 rc=0
  shift
  out=$(opsrv "$@") || rc=$?
  [[ $rc == "$want" ]] || fail "cvhaopsrv $* exited $rc, want $want: $out"
}

step "-start web brings the resources up in dependency order"
expect 0 -start web
has_ip n1 "$IP" && mounted n1 "$MNT" && app_runs || fail "web is not whole on n1: $(rec)"
[[ $(grep -c '^LastingRes|-t|netcard|-d|eth2|-o|start|$' <<<"$(rec)") == 1 ]] || fail "LastingRes: $(rec)"
grep -qx "app1 start ip=1 fs=1" <<<"$(rec)" || fail "app1 started before its address and file system: $(rec)"

step "-stop web takes them down in reverse and leaves the PubNIC alone"
: >"$D1$REC"
expect 0 -stop web
grep -qx "app1 stop ip=1 fs=1" <<<"$(rec)" || fail "app1 stopped after its address or file system: $(rec)"
! has_ip n1 "$IP" && ! mounted n1 "$MNT" && ! app_runs || fail "web is not down on n1: $(rec)"
! grep -q '^LastingRes' <<<"$(rec)" || fail "the PubNIC's agent ran at stop: $(rec)"
[[ $(grep -c '^Filesystem|.*|stop|$' <<<"$(rec)") == 1 ]] || fail "Filesystem stop: $(rec)"

step "an address answering from n2 is refused, and started with force"
tb exec n2 ip addr add "$IP/25" dev eth2
expect 255 -start web
grep -qxF "Error: system ping $IP success." <<<"$out" || fail "no ping refusal: $out"
grep -qxF "Error: start web's ip1 failed." <<<"$out" || fail "no failure line: $out"
! has_ip n1 "$IP" && ! mounted n1 "$MNT" || fail "a refused start went on"
expect 0 -start web 1
has_ip n1 "$IP" && mounted n1 "$MNT" && app_runs || fail "the forced start did not bring web up"
expect 0 -stop web
tb exec n2 ip addr del "$IP/25" dev eth2

step "an application whose status exits 153 fails at once"
expect 255 -start bad
grep -qxF "Error: start bad's app2 failed." <<<"$out" || fail "no failure line: $out"
[[ $(wc -l <"$D1/var/log/app2.status") == 1 ]] || fail "the status was polled again after 153"

step "device values with ; and \$( ) run nothing but the agent"
: >"$D1$REC"
rc=0
opsrv -start evil 1 >/dev/null || rc=$?
((rc != 0)) || fail "the start of a missing device succeeded"
want="Filesystem|$EVIL_DEV|$EVIL_MNT|disk|ext4|rw|root|root|755|0|0|0|0|0|start|"
[[ $(grep -cxF "$want" <<<"$(rec)") == 3 ]] || fail "Filesystem did not get each value as one argument: $(rec)"
for f in /tmp/pwned /tmp/pwned2; do
  [[ ! -e $D1$f ]] || fail "$f was created"
done

step "every service: one that starts is enough, each failure printed"
expect 0 -start
has_ip n1 "$IP" && app_runs || fail "web did not start in the whole-cluster form"
grep -qxF "Error: start bad's app2 failed." <<<"$out" || fail "bad's failure was not printed: $out"
grep -qxF "Error: start evil's fs9 failed." <<<"$out" || fail "evil's failure was not printed: $out"
expect 0 -stop web
expect 255 -stop web 1 extra
[[ $(head -1 <<<"$out") == "Command error!" ]] || fail "-stop web 1 extra: $out"

for a in /usr/lib64/corvaneha/resource.d/LastingRes /etc/ha.d/resource.d/Filesystem; do tb exec n1 umount "$a"; done
echo "PASS"
