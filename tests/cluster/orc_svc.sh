# shellcheck shell=bash
# Helpers of the multi-node tests of the executor's checks and single-resource
# operations (sourced after lib.sh): the name-answering application installed
# under a name of its own, what a node holds, and the state files' view of a
# service.

APP_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/app/nameapp.sh"

# install_app NODE NAME ADDR PORT: the application as
# /etc/ha.d/resource.d/NAME.sh, serving ADDR:PORT (its pid file is NAME's).
install_app() {
  local d
  d=$(tb dir "$1")
  install -m 0755 "$APP_SRC" "$d/etc/ha.d/resource.d/$2.sh"
  printf 'address=%s\nport=%s\n' "$3" "$4" >"$d/etc/ha.d/resource.d/$2.sh.conf"
}

# ip_members ADDR: the member elements of an IP resource with the address on
# eth2 of every node of $NODES.
ip_members() {
  local n
  for n in $NODES; do
    echo "      <member nodename=\"$n\" ipaddr=\"$1\" netmask=\"255.255.255.128\" netprefix=\"25\" PubNICResName=\"eth2\"/>"
  done
}

# app_pid NODE NAME: the pid of the application's server in the node, if it runs.
app_pid() {
  local pid
  pid=$(cat "$(tb dir "$1")/var/run/corvaneha/$2.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && [[ $(tb exec "$1" cat "/proc/$pid/comm" 2>/dev/null) == socat ]] && echo "$pid"
}

# has_ip NODE ADDR: the node holds the address on eth2.
has_ip() { tb exec "$1" ip -o -4 addr show dev eth2 2>/dev/null | grep -qF " inet $2/"; }

# ip_on ADDR NODES: the nodes that hold the address, blank-separated.
ip_on() {
  local n out=()
  for n in $2; do if has_ip "$n" "$1"; then out+=("$n"); fi; done
  echo "${out[*]}"
}

# mounted NODE MOUNTPOINT: something is mounted there in the node.
mounted() { [[ -n $(tb exec "$1" findmnt -rn -M "$2" 2>/dev/null) ]]; }

# owned_in SRV NODES OWNER: every node's file parses, all agree, and name
# OWNER as the service's run_node with its srvnode status 1 and the others' 0.
owned_in() {
  local st n want
  online_agree "$2" || return 1
  st=$(online_state "${2%% *}") || return 1
  grep -qE "^service\[$1\] .*run_node=$3( |$)" <<<"$st" || return 1
  for n in $2; do
    want=0
    [[ $n == "$3" ]] && want=1
    grep -qE "^service\[$1\]/srvnode\[$n\] .* status=$want( |$)" <<<"$st" || return 1
  done
}

# run_node SRV NODE: the service's run node in the node's file.
run_node() { online_state "$2" 2>/dev/null | sed -nE "s/^service\[$1\] .*run_node=([^ ]*).*/\1/p"; }

# moved SRV FROM: the master n1's file names another run node for the
# service than FROM; sets `moved_to` to it.
moved() {
  local to
  to=$(run_node "$1" n1)
  [[ -n $to && $to != "$2" ]] || return 1
  moved_to=$to
}

# mark NODE: the number of lines of the node's ha-log so far; `since NODE
# MARK` prints what was logged after it.
mark() { wc -l <"$(log "$1")"; }
since() { tail -n +"$(($2 + 1))" "$(log "$1")"; }

# logged NODE MARK TEXT: the node logged a line holding TEXT after MARK;
# `logged_re` takes an extended regular expression instead.
logged() { awk -v from="$2" -v t="$3" 'NR > from && index($0, t) { found = 1; exit } END { exit !found }' "$(log "$1")"; }
logged_re() { awk -v from="$2" -v re="$3" 'NR > from && $0 ~ re { found = 1; exit } END { exit !found }' "$(log "$1")"; }
# count_since NODE MARK TEXT: how many lines after MARK hold TEXT.
count_since() { awk -v from="$2" -v t="$3" 'NR > from && index($0, t) { n++ } END { print n + 0 }' "$(log "$1")"; }

# nth_line NODE MARK N TEXT: the line number (after MARK) of the Nth line
# holding TEXT; empty when there are fewer.
nth_line() { since "$1" "$2" | grep -naF -- "$4" | sed -n "${3}p" | cut -d: -f1; }

# orc_ops NODE SRV: the node's last lines of the resource manager about the service.
orc_ops() { grep -saE "orc.*$2" "$(log "$1")" | tail -n 12; }
