#!/usr/bin/env bash
# Traps of a two-node cluster reach a real snmptrapd on a third host that
# runs no cluster software. CvhaService runs on n1, web on n2, db on n1:
# a resource fault that n2's check finds arrives once, sent by n1; with n1's
# agent restarted between two traps, the traps of db's migration to n2 all
# arrive; once CvhaService has moved to n2, the traps of web and db moving
# to n1 come from n2; n1 killed while it runs web and db makes their
# "Service faulted" traps arrive with the service bindings.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"
# shellcheck source=tests/cluster/trap_setup.sh
source "$(dirname "$0")/trap_setup.sh"

IP_WEB=203.0.113.10
IP_DB=203.0.113.11
IP_NC=203.0.113.12
trap_hosts_up trap-cluster-key
for n in $NODES; do
  # web's addresses leave a node before db's: the kernel must not take db's
  # (secondaries of the same subnet) with them.
  tb exec "$n" sysctl -qw net.ipv4.conf.eth2.promote_secondaries=1
  # The agent is restarted by hand below: no periodic check may see it gone.
  cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
$(cvhaservice_xml "n1 n2" n1 3600)
$(web_service_xml "n2 n1" n2)
  <service name="db" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1">
    <IP name="ipdb" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP_DB")
    </IP>
  </service>
</haservices>
EOF
  # The copies ha-boot leaves, which cvhasrv checks before a migration.
  for f in etc/ha.d/haservices.xml etc/ha.d/ha.cf; do cp "$(tb dir "$n")/$f" "$(tb dir "$n")/var/corvaneha/${f##*/}.start.bak"; done
done
A1=$(tb addr n1 1)

# senders_are TEXT ADDR: every trap holding TEXT came from ADDR (and one did).
senders_are() {
  local got
  got=$(trap_senders n3 "$1" | sort -u)
  [[ $got == "$2" ]] || fail "traps with [$1] sent from [$got], want $2: $(traps_with n3 "$1")"
}
arrived() { trap_arrived n3 "$1"; }
wait_trap() { wait_for "$1" arrived "$2" || fail "no trap with [$2]: $(traps n3 | tail -5)"; }

step "n1 and n2 start: CvhaService and db on n1, web on n2"
for n in $NODES; do start_corvaneha "$n"; done
wait_for 240 grep -sqaF "startup cvhaservice successfully" "$(log n1)" ||
  fail "CvhaService did not start on n1: $(grep -aE 'orc.*(Cvha|snmp)' "$(log n1)" | tail -8)"
wait_for 240 eval 'owned_in web "$NODES" n2 && owned_in db "$NODES" n1' ||
  fail "web and db did not come up: $(online_report "$NODES")"
wait_trap 240 '"service web start success'
senders_are '"service web start success' "$A1"

step "a fault found by n2's check arrives once, sent by n1"
fault="resource ipnc of service web faulted on node n2 when service running"
tb exec n2 ip addr del "$IP_NC/25" dev eth2
wait_trap 120 "$fault"
senders_are "$fault" "$A1"
record=$(traps_with n3 "$fault")
for want in '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.1.900.1.0.6' \
  '.1.3.6.1.4.1.32473.1.11.4 = STRING: "ipnc"' '.1.3.6.1.4.1.32473.1.11.6 = STRING: "n1"'; do
  grep -qF -- "$want" <<<"$record" || fail "missing binding $want: $record"
done

step "n1's agent restarted between two traps: neither is lost"
agent() { tb exec n1 /etc/ha.d/resource.d/cvhaapp.sh "$1"; }
agent stop || fail "the agent did not stop"
agent start || fail "the agent did not start again"
out=$(tb exec n2 env ASAN_OPTIONS=detect_leaks=0 cvhasrv -migrate db n2 2>&1) || fail "cvhasrv -migrate db n2: $out"
wait_for 240 eval 'owned_in db "$NODES" n2' || fail "db did not move to n2: $(online_report "$NODES")"
wait_trap 240 '"service db initiating for switching from n1 to n2"'
wait_trap 240 '"service db stop success on node n1'
wait_trap 240 '"service db start success on node n2'
senders_are '"service db start success on node n2' "$A1"
# Everything n2 raised before db started there has been through by now: the
# fault arrived once.
(($(traps_with n3 "$fault" | wc -l) == 1)) || fail "the fault arrived more than once: $(traps_with n3 "$fault")"

step "CvhaService migrates to n2: the traps of web and db moving to n1 come from n2"
# The built-in service raises no traps about itself: the traps that show the
# new sender are those of the next migrations.
A2=$(tb addr n2 1)
migrate() {
  out=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhasrv -migrate "$1" "$2" 2>&1) || fail "cvhasrv -migrate $1 $2: $out"
  wait_for 240 owned_in "$1" "$NODES" "$2" || fail "$1 did not move to $2: $(online_report "$NODES")"
}
migrate CvhaService n2
wait_for 60 grep -sqaF "startup cvhaservice successfully" "$(log n2)" || fail "CvhaService did not start on n2"
migrate web n1
migrate db n1
# web's stop is n2's own event, the starts are n1's, forwarded to n2; db
# started on n1 once before, a trap n1 sent itself.
sent_by() { trap_senders n3 "$1" | grep -qxF "$2"; }
for t in '"service web stop success on node n2' '"service web start success on node n1' \
  '"service db start success on node n1'; do
  wait_for 240 sent_by "$t" "$A2" || fail "no trap with [$t] from n2: $(traps n3 | tail -5)"
done
senders_are '"service web stop success on node n2' "$A2"
senders_are '"service web start success on node n1' "$A2"

step "n1 killed while it runs web and db: Service faulted arrives from n2"
kill -9 "$(tb pid n1)"
for srv in web db; do
  wait_trap 240 "\"service $srv faulted, because service running node n1 is dead"
  senders_are "\"service $srv faulted, because service running node n1 is dead" "$A2"
done
record=$(traps_with n3 '"service web faulted, because service running node n1 is dead')
for want in '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.1.900.2.0.4' \
  '.1.3.6.1.4.1.32473.1.11.2 = STRING: "service"' \
  '.1.3.6.1.4.1.32473.1.11.4 = STRING: "web"' \
  '.1.3.6.1.4.1.32473.1.11.8 = STRING: "Service faulted"' \
  '.1.3.6.1.4.1.32473.1.11.15 = INTEGER: 2'; do
  grep -qF -- "$want" <<<"$record" || fail "missing binding $want: $record"
done
echo PASS
