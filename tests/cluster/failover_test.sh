#!/usr/bin/env bash
# The first real failover, on three nodes running only corvaneha (heartbeats
# on links 1 and 2, the service network on link 3): one service of all three
# nodes, a floating address on eth2 and the name-answering application after
# it, comes up by itself on the first node of its autostartlist and nowhere
# else; every node's state file names that node. The node killed outright,
# the address and the application are never on two live nodes, end on one
# survivor, both survivors' files name it, and a client on the other survivor
# reads its name. Run once with the service on the master (a new master takes
# over) and once on another node (the standing master takes over). Prints the
# time from the kill to the new owner's first answer and to the survivors'
# files agreeing; asserts no time.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

APP_SRC="$(cd "$(dirname "$0")/.." && pwd)/app/nameapp.sh"
IP=203.0.113.10
PORT=8080
NODES="n1 n2 n3"

# services AUTOSTARTLIST: the one service, on every node.
services() {
  cat <<EOF
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="$1">
    <IP name="ip1" enable="yes" critical="yes" type="ipv4">
      <member nodename="n1" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
      <member nodename="n2" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
      <member nodename="n3" ipaddr="$IP" netmask="255.255.255.128" netprefix="25" PubNICResName="eth2"/>
    </IP>
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/nameapp.sh" faultonchecktimeouts="1"/>
    <resdep>
      <member parent="app1" child="ip1"/>
    </resdep>
  </service>
</haservices>
EOF
}

# configure AUTOSTARTLIST: the cluster's nodes, the service, the application
# and its settings on every node.
configure() {
  local n d
  setup_service_nodes failover-key
  for n in $NODES; do
    d=$(tb dir "$n")
    services "$1" >"$d/etc/ha.d/haservices.xml"
    install -m 0755 "$APP_SRC" "$d/etc/ha.d/resource.d/nameapp.sh"
    printf 'address=%s\nport=%s\n' "$IP" "$PORT" >"$d/etc/ha.d/resource.d/nameapp.sh.conf"
  done
}

# holds NODE: "ip" when the node has the address, "app" when the application
# serves there (one line each), from one look into the node (the bracket
# keeps the look's own command line from matching).
holds() {
  tb exec "$1" sh -c "ip -o -4 addr show | grep -qF ' inet $IP/' && echo ip
    pgrep -f '[T]CP4-LISTEN:$PORT' >/dev/null && echo app" 2>/dev/null || true
}

# answer NODE: what a client on the node reads from the address.
answer() { tb exec "$1" timeout 5 socat -u "TCP:$IP:$PORT,connect-timeout=2" - 2>/dev/null || true; }

# owned_in NODES OWNER: every node's file parses, all agree, and name OWNER
# as run_node with its srvnode status 1 and the others' 0.
owned_in() {
  local st n want
  online_agree "$1" || return 1
  st=$(online_state "${1%% *}") || return 1
  grep -qE "^service\[web\] .*run_node=$2( |$)" <<<"$st" || return 1
  for n in $1; do
    want=0
    [[ $n == "$2" ]] && want=1
    grep -qE "^service\[web\]/srvnode\[$n\] .* status=$want( |$)" <<<"$st" || return 1
  done
}

# ops NODE: the node's last lines about web's orders and their replies.
ops() {
  grep -saE "orc.*(send service web|service web (operation|all operation|.*timeout)|handle msg n_srv|seq_lsx)" "$(log "$1")" |
    tail -n 8
}

# now_ms: wall-clock milliseconds.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
secs() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

# failover AUTOSTARTLIST LABEL: one whole run on a fresh cluster.
failover() {
  local list=$1 label=$2 owner=${1%% *} n t0 survivors other new=''
  local t_answer='' t_agree='' got
  cluster_up 3 --links 3
  configure "$list"

  step "$label: n1 starts first and becomes master; the others join"
  start_corvaneha n1
  wait_for 90 eval '[[ $(orc_master n1) == n1 ]]' || fail "n1 did not take itself as master: $(tail -5 "$(log n1)")"
  # The service goes to the first node of its list that is a member when the
  # master distributes it: that node joins before the third one.
  if [[ $owner != n1 ]]; then
    start_corvaneha "$owner"
    wait_for 90 grep -sqaE "ccm: membership instance [0-9]+: .*$owner\(" "$(log n1)" ||
      fail "$owner never joined n1: $(tail -5 "$(log n1)")"
  fi
  for n in $NODES; do
    [[ $n == n1 || $n == "$owner" ]] || start_corvaneha "$n"
  done

  step "$label: web comes up on $owner alone"
  wait_for 240 owned_in "$NODES" "$owner" ||
    fail "the files do not agree on web running on $owner: $(online_report "$NODES")
$(for n in $NODES; do printf -- '-- %s\n%s\n' "$n" "$(ops "$n")"; done)"
  for n in $NODES; do
    [[ $(orc_master "$n") == n1 ]] || fail "$n names master [$(orc_master "$n")], not n1"
    grep -qx "node\[$n\] status=2" <<<"$(online_state n1)" || fail "$n is not active: $(online_report n1)"
  done
  for n in $NODES; do
    got=$(holds "$n" | paste -sd' ')
    if [[ $n == "$owner" ]]; then
      [[ $got == "ip app" ]] || fail "$owner holds [$got], not the address and the application"
    else
      [[ -z $got ]] || fail "$n holds [$got] while $owner runs web"
    fi
  done
  for n in $NODES; do [[ $n == "$owner" ]] || break; done
  got=$(answer "$n")
  [[ $got == "$owner" ]] || fail "a client on $n read [$got], not $owner"

  survivors=$(for n in $NODES; do [[ $n == "$owner" ]] || echo "$n"; done | paste -sd' ')
  step "$label: $owner killed outright; sampling $survivors every 0.2 s"
  t0=$(now_ms)
  kill -9 "$(tb pid "$owner")"
  # Each survivor samples itself (a look from outside takes longer than the
  # period on a busy machine): "MS ip,app" lines, wall-clock milliseconds.
  local -A sampler=()
  for n in $survivors; do
    sampler[$n]=$(tb exec "$n" sh -c "while :; do s=-; ip -o -4 addr show | grep -qF ' inet $IP/' && s=ip
      pgrep -f '[T]CP4-LISTEN:$PORT' >/dev/null && s=\$s,app; echo \$(date +%s%3N) \$s; sleep 0.2
      done >/var/log/failover-samples 2>&1 </dev/null & echo \$!")
  done

  # on_two: the first time (ms after the kill) at which, by each survivor's
  # latest sample, the address or the application was on both; empty if never.
  on_two() {
    local n
    for n in $survivors; do sed "s/\$/ $n/" "$(tb dir "$n")/var/log/failover-samples" 2>/dev/null || true; done |
      sort -n -k1,1 |
      awk -v t0="$t0" '{ st[$3] = $2; ip = 0; app = 0
        for (k in st) { if (st[k] ~ /ip/) ip++; if (st[k] ~ /app/) app++ }
        if (ip > 1 || app > 1) { print $1 - t0; exit } }' || true
  }
  # progress: records the first answer of a new owner and the files agreeing.
  progress() {
    local n o
    [[ -z $(on_two) ]] || return 0
    if [[ -z $t_answer ]]; then
      for n in $survivors; do
        [[ $(holds "$n" | paste -sd' ') == "ip app" ]] || continue
        for o in $survivors; do [[ $o == "$n" ]] || break; done
        if [[ $(answer "$o") == "$n" ]]; then
          t_answer=$(($(now_ms) - t0))
          new=$n
        fi
      done
    fi
    if [[ -z $t_agree ]]; then
      for n in $survivors; do
        if owned_in "$survivors" "$n"; then t_agree=$(($(now_ms) - t0)); fi
      done
    fi
    [[ -n $t_answer && -n $t_agree ]]
  }
  wait_for 300 progress || true
  for n in $survivors; do tb exec "$n" kill "${sampler[$n]}"; done
  got=$(on_two)
  [[ -z $got ]] || fail "address or application on two live nodes, $got ms after the kill"
  [[ -n $t_answer ]] || fail "no survivor answered through $IP
$(for n in $survivors; do echo "$n: $(tail -n 1 "$(tb dir "$n")/var/log/failover-samples")"; done)
$(for n in $survivors; do echo "$n: $(grep -aE 'orc.*(web|ip1|app1)' "$(log "$n")" | tail -8)"; done)"
  [[ -n $t_agree ]] || fail "the survivors' files never agreed on a new owner: $(online_report "$survivors")
$(for n in $survivors; do printf -- '-- %s\n%s\n' "$n" "$(ops "$n")"; done)"

  step "$label: web ends on $new alone"
  owned_in "$survivors" "$new" || fail "the survivors' files do not name $new: $(online_report "$survivors")"
  for n in $survivors; do
    got=$(holds "$n" | paste -sd' ')
    if [[ $n == "$new" ]]; then
      [[ $got == "ip app" ]] || fail "$new holds [$got] at the end"
    else
      [[ -z $got ]] || fail "$n holds [$got] besides $new"
    fi
  done
  for other in $survivors; do [[ $other == "$new" ]] || break; done
  got=$(answer "$other")
  [[ $got == "$new" ]] || fail "a client on $other read [$got], not $new"
  # Every agent run ended cleanly in the process tracker.
  for n in $NODES; do
    ! grep -saqF "did not clean up private data" "$(log "$n")" || fail "$n: $(grep -saF "private data" "$(log "$n")" | head -1)"
  done
  echo "failover of web from $owner ($label) to $new: first answer $(secs "$t_answer") s, survivors' files agree $(secs "$t_agree") s after the kill ($(wc -l <"$(tb dir "$new")/var/log/failover-samples") samples on $new)"
  for n in $survivors; do stop "$n"; done
  cluster_down
}

failover "n1 n2 n3" "on the master"
failover "n2 n3 n1" "on another node"
echo "PASS"
