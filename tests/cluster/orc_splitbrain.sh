# shellcheck shell=bash
# Set-up of the split-brain tests without the work-link heartbeat (sourced
# after lib.sh by orc_splitbrain_*test.sh): three nodes with two heartbeat
# links (eth0, eth1) and a service network (eth2, the work links whose
# addresses mac_global.cf gives), worklink_hb off; web runs on n3, db on n2.
# shellcheck source=tests/cluster/orc_svc.sh
source "$(dirname "$0")/orc_svc.sh"

WEB=203.0.113.20
DB=203.0.113.21
NODES="n1 n2 n3"
CFG=/etc/ha.d/haservices.xml

cluster_up 3 --links 3
setup_service_nodes orc-splitbrain-key

# service NAME ADDR AUTOSTART: a service with its own PubNIC on eth2 and a
# floating address.
service() {
  cat <<EOF
  <service name="$1" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="5" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="$3">
    <PubNIC name="nic_$1" enable="yes" critical="yes" type="single" networkhostip="">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth2"/>
      <member nodename="n3" device="eth2"/>
    </PubNIC>
    <IP name="ip_$1" enable="yes" critical="yes" type="ipv4">
$(ip_members "$2")
    </IP>
  </service>
EOF
}
for n in $NODES; do
  {
    echo '<?xml version="1.0"?>'
    echo '<haservices>'
    service web "$WEB" "n3 n1 n2"
    service db "$DB" "n2 n1 n3"
    echo '</haservices>'
  } >"$(tb dir "$n")$CFG"
  # The configuration in force, as a cluster start by the tools leaves it.
  cp "$(tb dir "$n")$CFG" "$(tb dir "$n")/var/corvaneha/haservices.xml.start.bak"
done

srv() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 cvhasrv "$@" 2>&1; }

# unknown_in PEER NODES: every one of the nodes' files has the peer's state
# of both services unknown (5).
unknown_in() {
  local n st
  for n in $2; do
    st=$(online_state "$n") || return 1
    grep -qE "^service\[web\]/srvnode\[$1\] .* status=5( |$)" <<<"$st" || return 1
    grep -qE "^service\[db\]/srvnode\[$1\] .* status=5( |$)" <<<"$st" || return 1
  done
}

# start_all: the cluster up with n1 as master, web on n3 and db on n2.
start_all() {
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  start_corvaneha n3
  wait_for 240 eval 'owned_in web "$NODES" n3 && owned_in db "$NODES" n2 && [[ $(ip_on $WEB "$NODES") == n3 && $(ip_on $DB "$NODES") == n2 ]]' ||
    fail "web and db did not come up on n3 and n2: $(online_report "$NODES")"
}

# pull NODE LINK: the node's cable of that link pulled; prints the time.
pull() {
  tb link "$1" "$2" down
  date +%s.%N
}
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$2"; }
