#!/usr/bin/env bash
# ccm on three nodes: the node last in id order starts alone and forms a
# membership of its own; the others join after it, and every ccm logs the
# same member order (born-on, then id). A node whose processes are all killed
# leaves every survivor's membership; started again it comes back last.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

cluster_up 3
NODES=(n1 n2 n3)
for n in "${NODES[@]}"; do
  media=()
  for p in "${NODES[@]}"; do [[ $p == "$n" ]] || media+=("ucast eth0 $(tb addr "$p" 1)"); done
  write_hacf "$n" "keepalive 300ms" "deadtime 2" "initdead 4" "worklink_hb off" "${media[@]}"
  write_authkeys "$(tb dir "$n")" ccm-test-key
done

# The members of NODE's last logged membership ("n3(2,1) n1(0,2) ...").
last_members() { grep -aoE 'ccm: membership instance [0-9]+:.*' "$(log "$1")" 2>/dev/null | tail -1 | sed 's/^[^:]*: [^:]*: *//'; }
# Names only, in order.
member_names() { last_members "$1" | sed -E 's/\([0-9]+,[0-9]+\)//g'; }
members_are() { [[ $(member_names "$1") == "$2" ]]; }
# all_agree NODE...: every node's last membership is the same (and there is one).
all_agree() {
  local ref n
  ref=$(last_members "$1")
  [[ -n $ref ]] || return 1
  for n in "$@"; do [[ $(last_members "$n") == "$ref" ]] || return 1; done
}
ccm_pid() { tb exec "$1" pgrep -f '^/usr/lib64/corvaneha/ccm$' | head -1; }

step "n3 (last in id order) alone: a membership of itself"
start_corvaneha n3
wait_for 60 members_are n3 "n3" || fail "n3 never logged its own membership: $(tail -20 "$(log n3)")"
grep -aqF "ccm: node n3 has id 2 of 3" "$(log n3)" || fail "n3's id is not its place in the sorted table"
[[ $(tb exec n3 stat -c '%U %a %F' /var/run/corvaneha/ccm) == "root 755 directory" ]] || fail "socket directory"
[[ $(tb exec n3 stat -c '%U %a %F' /var/run/corvaneha/ccm/ccm) == "root 600 socket" ]] || fail "socket mode"

step "n1 and n2 join: every ccm logs the same order, n3 first"
start_corvaneha n1
start_corvaneha n2
all_three() { all_agree n1 n2 n3 && [[ $(member_names n1) == n3\ n[12]\ n[12] ]]; }
wait_for 60 all_three || fail "memberships differ: n1 [$(last_members n1)] n2 [$(last_members n2)] n3 [$(last_members n3)]"
echo "members: $(last_members n1)"

step "a local client gets the node table and the current membership"
CCMC="$TESTBED_BUILD/tests/ccmclient"
got=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 "$CCMC" 2) || fail "ccmclient failed: $got"
[[ $got == "event 1 instance "*" members $(last_members n1)" ]] || fail "client saw [$got], ccm logged [$(last_members n1)]"
got=$(tb exec n1 setpriv --reuid=65534 --regid=65534 --clear-groups env ASAN_OPTIONS=detect_leaks=0 "$CCMC" 2) &&
  fail "a client not root was served: $got"
[[ $got == "activate failed" || $got == "handling failed" ]] || fail "a client not root: $got"

step "a node killed outright leaves the survivors' membership"
victim=$(member_names n1 | awk '{print $2}')
survivors=()
for n in "${NODES[@]}"; do [[ $n == "$victim" ]] || survivors+=("$n"); done
tb exec "$victim" sh -c "pkill -KILL -f '^(/usr/lib64/corvaneha/|/bin/sh -c exec /usr/lib64/corvaneha/)'" || true
gone() { local n; for n in "${survivors[@]}"; do [[ " $(member_names "$n") " != *" $victim "* && -n $(member_names "$n") ]] || return 1; done; }
wait_for 60 gone || fail "$victim still a member: ${survivors[0]} [$(last_members "${survivors[0]}")] ${survivors[1]} [$(last_members "${survivors[1]}")]"
all_agree "${survivors[@]}" || fail "survivors differ: [$(last_members "${survivors[0]}")] [$(last_members "${survivors[1]}")]"
[[ $(member_names "${survivors[0]}" | awk '{print $1}') == n3 ]] || fail "n3 is no longer first"

step "started again, $victim comes back last"
wait_for 30 bash -c "! $(printf '%q ' "$TESTBED") exec $victim pgrep -f '^/usr/lib64/corvaneha/' >/dev/null" ||
  fail "processes left on $victim"
start_corvaneha "$victim"
back() { all_agree n1 n2 n3 && [[ $(member_names "$victim" | awk '{print $3}') == "$victim" ]]; }
wait_for 60 back || fail "$victim not back last: n1 [$(last_members n1)] n2 [$(last_members n2)] n3 [$(last_members n3)]"
echo "members: $(last_members n1)"

step "SIGTERM: ccm signs off, removes its socket and exits 0"
pid=$(ccm_pid n3)
[[ -n $pid ]] || fail "no ccm on n3"
stop n3
wait_for 30 grep -aqF "ccm got SIGTERM, exiting" "$(log n3)" || fail "ccm did not log its SIGTERM"
wait_for 30 bash -c "! $(printf '%q ' "$TESTBED") exec n3 test -e /var/run/corvaneha/ccm/ccm" || fail "socket left"
for n in n1 n2; do
  no_n3() { [[ " $(member_names "$1") " != *" n3 "* ]]; }
  wait_for 60 no_n3 "$n" || fail "$n still has n3 after its ccm left: [$(last_members "$n")]"
done

step "corvaneha lost: ccm exits"
pid=$(ccm_pid n1)
[[ -n $pid ]] || fail "no ccm on n1"
tb exec n1 sh -c 'kill -KILL "$(cat /var/run/corvaneha.pid)"'
wait_for 30 grep -aqF "ccm lost its connection to corvaneha, exiting" "$(log n1)" || fail "ccm did not notice"
wait_for 30 bash -c "! $(printf '%q ' "$TESTBED") exec n1 kill -0 $pid 2>/dev/null" || fail "ccm still running"
echo "ok"
