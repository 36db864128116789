# shellcheck shell=bash
# Helpers of the trap tests (sourced after lib.sh): the SNMP agent's
# configuration on a cluster node, a real snmptrapd writing one line per trap
# to a file, and what it received.

# install_trap_agent NODE SINK_ADDR SINK_PORT: CVHA-agent.conf (AgentX
# master, one trap2sink) on the node, for the installed cvhaagent, which
# CvhaService runs through the installed cvhaapp.sh.
install_trap_agent() {
  local d
  d=$(tb dir "$1")
  cat >"$d/etc/ha.d/CVHA-agent.conf" <<EOF
master agentx
agentXSocket tcp:localhost:10018
trap2sink $2 public $3
rocommunity public 127.0.0.1
EOF
}

# cvhaservice_xml NODELIST AUTOSTART [CHECKINTERVAL]: the CvhaService element
# of haservices.xml, running cvhaapp.sh as snmp_app.
cvhaservice_xml() {
  cat <<EOF
  <service name="CvhaService" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="${3:-10}" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="$1" autostartlist="$2">
    <Application name="snmp_app" enable="yes" critical="yes" script="/etc/ha.d/resource.d/cvhaapp.sh" faultonchecktimeouts="1"/>
  </service>
EOF
}

# web_service_xml NODELIST AUTOSTART: the service web of the trap tests, a
# critical address IP_WEB and a non-critical one IP_NC whose removal a check
# reports as a fault while web keeps running.
web_service_xml() {
  cat <<EOF
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="2" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="$1" autostartlist="$2">
    <IP name="ipweb" enable="yes" critical="yes" type="ipv4">
$(ip_members "$IP_WEB")
    </IP>
    <IP name="ipnc" enable="yes" critical="no" type="ipv4">
$(ip_members "$IP_NC")
    </IP>
  </service>
EOF
}

# start_trap_receiver NODE ADDR PORT: snmptrapd in the foreground of the
# node, numeric OIDs, the community "public" allowed to log, each trap one
# line of /tmp/traps.log: "TRAP from UDP: [SENDER]:PORT->[ADDR]:PORT: BINDINGS"
# (the bindings tab-separated).
start_trap_receiver() {
  tb exec "$1" sh -c 'printf "authCommunity log public\n" >/tmp/snmptrapd.conf; mkdir -p /tmp/snmptrapd'
  tb exec "$1" sh -c "SNMP_PERSISTENT_DIR=/tmp/snmptrapd snmptrapd -f -n -On -C -c /tmp/snmptrapd.conf \
    -F 'TRAP from %b: %v\n' -Lf /tmp/traps.log udp:$2:$3 >/dev/null 2>&1 &"
  wait_for 60 tb exec "$1" sh -c "ss -Hlun | grep -qF '$2:$3'" || fail "snmptrapd does not listen on $1"
}

# traps NODE: every trap line the node's receiver logged so far.
traps() { tb exec "$1" cat /tmp/traps.log 2>/dev/null | grep -aF 'TRAP from ' || true; }

# traps_with NODE TEXT: the trap lines holding TEXT.
traps_with() { traps "$1" | grep -aF -- "$2" || true; }

# trap_arrived NODE TEXT: a trap holding TEXT was received.
trap_arrived() { [[ -n $(traps_with "$1" "$2") ]]; }

# trap_senders NODE TEXT: the sender address of each trap holding TEXT, one a line.
trap_senders() { traps_with "$1" "$2" | sed -nE 's/^TRAP from UDP: \[([^]]+)\].*/\1/p'; }

# trap_hosts_up KEY: three test hosts: n1 and n2 a cluster with a service
# network (NODES, CLUSTER_NODES), each with the agent's script and its
# configuration naming n3, which runs no cluster software but a trap receiver
# at SINK (its link-1 address), port 162.
trap_hosts_up() {
  local n
  NODES="n1 n2"
  export CLUSTER_NODES=$NODES
  cluster_up 3 --links 3
  setup_service_nodes "$1"
  SINK=$(tb addr n3 1)
  for n in $NODES; do install_trap_agent "$n" "$SINK" 162; done
  start_trap_receiver n3 "$SINK" 162
}
