# shellcheck shell=bash
# Set-up of the periodic-check tests (sourced after lib.sh and orc_svc.sh):
# three nodes and one service "$SRV" with a floating address ($ADDR), an
# ext4 file system on a loop device of the run mounted on /srv/$SRV, and the
# name-answering application, checked every 2 s with maxerrcount 2.

NODES="n1 n2 n3"

# check_cluster RESTARTAFTERCHECKFAIL STOPWHENRO: the cluster up, the service
# running on n1 alone and every node's file agreeing.
check_cluster() {
  local n dev
  cluster_up 3 --links 3
  setup_service_nodes "orc-$SRV-key"
  dev=$(tb disk "$SRV" 32)
  tb exec n1 mkfs.ext4 -q -F "$dev" >/dev/null
  for n in $NODES; do
    cat >"$(tb dir "$n")/etc/ha.d/haservices.xml" <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="$SRV" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="2" checktimeout="10" maxerrcount="2" maxlockcount="1" restartaftercheckfail="$1" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <IP name="${SRV}ip" enable="yes" critical="yes" type="ipv4">
$(ip_members "$ADDR")
    </IP>
    <DiskMount name="${SRV}fs" enable="yes" critical="yes" type="normal" device="$dev" mountpoint="/srv/$SRV" fstype="ext4" user="" group="" mode="" options="" limitation="" stopWhenRO="$2" FsckOpt="no" NetStorage="no" notcheck="no"/>
    <Application name="${SRV}app" enable="yes" critical="yes" script="/etc/ha.d/resource.d/${SRV}app.sh" faultonchecktimeouts="1"/>
    <resdep>
      <member parent="${SRV}app" child="${SRV}ip"/>
      <member parent="${SRV}app" child="${SRV}fs"/>
    </resdep>
  </service>
</haservices>
EOF
    install_app "$n" "${SRV}app" "$ADDR" 8080
  done

  step "every node starts; $SRV comes up on n1"
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  start_corvaneha n2
  start_corvaneha n3
  expect_on n1
}

# whole NODE: the node holds the service's address, mount and application.
whole() { has_ip "$1" "$ADDR" && mounted "$1" "/srv/$SRV" && app_pid "$1" "${SRV}app" >/dev/null; }
# only_on NODE: the service is whole on NODE and no part of it elsewhere.
only_on() {
  local n
  whole "$1" || return 1
  for n in $NODES; do
    [[ $n == "$1" ]] && continue
    ! has_ip "$n" "$ADDR" && ! mounted "$n" "/srv/$SRV" && ! app_pid "$n" "${SRV}app" >/dev/null || return 1
  done
}
# expect_on NODE: waits until the node alone holds the service and every
# node's file agrees on it.
expect_on() {
  local where=$1
  wait_for 300 eval 'only_on "$where" && owned_in "$SRV" "$NODES" "$where"' ||
    fail "$SRV is not settled on $where: $(online_report "$NODES")
$(for n in $NODES; do printf -- '-- %s\n%s\n' "$n" "$(orc_ops "$n" "$SRV")"; done)"
}
# stopped_after_second_round NODE MARK: since MARK the node logged the
# service's stop only after its second failed round.
stopped_after_second_round() {
  local second stopped
  second=$(nth_line "$1" "$2" 2 "check resource ${SRV}app status...stopped")
  stopped=$(nth_line "$1" "$2" 1 "service $SRV is abnormal, stop it")
  [[ -n $second && -n $stopped ]] || fail "$1: no second failed round of $SRV or no stop: $(orc_ops "$1" "$SRV")"
  ((stopped > second)) || fail "$1 stopped $SRV before its second failed round"
}
