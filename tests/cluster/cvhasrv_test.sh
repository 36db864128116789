#!/usr/bin/env bash
# The service tool on three nodes. Services are written by cvhasrv on n1
# (resources from a fixture): each change is byte-identical on every node,
# refusals and the check form write nothing, and with n3's ravden stopped a
# change fails and leaves n1's file as it was. On the running cluster
# (auto_run off) cvhasrv starts, migrates and stops web with the exact
# messages, from the master and from the other nodes; refusals send nothing;
# a repeated stop is refused; with the cluster stopped cvhastat says so.
# cvhasrv_ops_test.sh covers faults, enable/disable, a frozen orc and menus.
# shellcheck source=tests/cluster/cvhasrv_setup.sh
source "$(dirname "$0")/cvhasrv_setup.sh"

run_node() { online_state "$1" | grep -oE '^service\[web\] .*' | grep -oE 'run_node=[^ ]*' | cut -d= -f2; }

step "services written on n1 are byte-identical on every node"
expect 0 - n1 -add web
same_everywhere || fail "haservices.xml differs after -add"
expect 255 "Warning: Please configure the service's nodelist first." n1 -modify web autostartlist n1
expect 0 - n1 -modify web multinstance no
expect 0 - n1 -modify web nodelist "n1 n2 n3"
expect 0 - n1 -modify web autostartlist "n1 n2 n3"
expect 0 - n1 -modify web starttimeout 1200
grep -q 'starttimeout="1200"' "$(tb dir n1)$CFG" || fail "starttimeout 1200 did not read back: $(cat "$(tb dir n1)$CFG")"
before=$(cat "$(tb dir n1)$CFG")
expect 0 - n1 -modify web starttimeout 30 check
[[ $(cat "$(tb dir n1)$CFG") == "$before" ]] || fail "the check form wrote the file"
expect 0 - n1 -modify web starttimeout 30
expect 0 - n1 -modify web checkinterval 15
same_everywhere || fail "haservices.xml differs after -modify"
expect 0 - n1 -add front
expect 0 - n1 -modify front multinstance no
expect 0 - n1 -modify front nodelist "n1 n2 n3"
expect 0 - n1 -modify front autostartlist "n1 n2 n3"
same_everywhere || fail "haservices.xml differs after adding front"

step "with n3's ravden stopped a change fails and n1 keeps its file"
ravden_stop n3
before=$(cat "$(tb dir n1)$CFG")
expect 255 - n1 -modify web stoptimeout 40
[[ $(cat "$(tb dir n1)$CFG") == "$before" ]] || fail "n1's file changed although n3 could not take it"
ravden_start n3
wait_for 30 ravden_up n3 || fail "ravden of n3 does not come back"

step "resources from the fixture; front relies on web"
add_resources

step "the cluster starts; n1 is master, nothing runs"
start_cluster

step "a start whose relied service is stopped sends nothing"
expect 255 "Warning: Service front depend on stopped services. Take them running first." n2 -start front n2
[[ $(orc_cmds front) == 0 ]] || fail "a refused start reached orc"

step "start web on n2 from n1"
expect 0 "Send message to HA system to start service web on n2." n1 -start web n2
wait_for 120 eval 'stat n1 -service web n2; [[ $? == 1 ]]' || fail "web does not run on n2: $(online_report "$NODES")"
wait_for 60 eval '[[ $(ip_on) == n2 ]]' || fail "the address is on [$(ip_on)], not n2"
status_text | awk '$1 == "n2" {on = 1} $1 == "n3" {on = 0} on' | grep -q 'web' ||
  fail "cvhastat -status does not show web under n2: $(status_text)"

step "migrate web to n3 from n2 (not the master)"
expect 0 "Send message to migrate service web from n2 to n3." n2 -migrate web n3
wait_for 120 eval '[[ $(run_node n1) == n3 && $(ip_on) == n3 ]]' || fail "web did not move to n3: $(online_report "$NODES")"
wait_for 60 eval 'stat n1 -service web n3; [[ $? == 1 ]]' || fail "cvhastat does not show web on n3"
expect 255 "Warning: The service has been running on the node n3." n2 -migrate web n3
# Each tool reads its own node's state file.
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"

step "front relies on web: stopping web while front runs sends nothing"
expect 0 "Send message to HA system to start service front on n2." n2 -start front n2
wait_for 120 eval 'stat n1 -service front n2; [[ $? == 1 ]]' || fail "front does not run on n2"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"
stops=$(orc_cmds web)
expect 255 "Warning: Running services depend on service web. Take them stopped first." n3 -stop web
[[ $(orc_cmds web) == "$stops" ]] || fail "a refused stop reached orc"
expect 0 "Send message to HA system to stop service front." n3 -stop front
wait_for 120 eval 'stat n1 -service front; [[ $? == 0 ]]' || fail "front did not stop"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"

step "stop web from n3; a repeated stop is refused"
expect 0 "Send message to HA system to stop service web." n3 -stop web
wait_for 120 eval 'stat n1 -service web; [[ $? == 0 ]]' || fail "web did not stop"
wait_for 60 eval '[[ -z $(ip_on) ]]' || fail "the address stays on [$(ip_on)]"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"
stops=$(orc_cmds web)
expect 255 "Warning: The service web had stopped." n3 -stop web
expect 255 "Warning: The service web had stopped." n1 -stop web
[[ $(orc_cmds web) == "$stops" ]] || fail "a refused stop reached orc"

step "the cluster stopped: cvhastat and cvhasrv say so"
for n in $NODES; do stop "$n"; done
out=$(tb exec n1 env ASAN_OPTIONS=detect_leaks=0 cvhastat -node n1 2>&1) && rc=0 || rc=$?
[[ $rc == 200 && $out == "Warning: CorvaneHA is not running." ]] || fail "cvhastat -node n1: $rc [$out]"
expect 255 "Warning: The HA system is not running now." n2 -start web n2
stop_all
echo "PASS"
