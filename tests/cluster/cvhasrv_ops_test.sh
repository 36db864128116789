#!/usr/bin/env bash
# Service operations of cvhasrv on a running three-node cluster (auto_run
# off; web and front, front relying on web): a start that fails on a node
# shows in the status table until -clearfault; -disable reaches every node's
# file and, with a peer's ravden down, fails and leaves n1's file as it was;
# with orc frozen the tool signs on once more, then fails; menus answered
# through a pseudo-terminal start a chosen service on a chosen node, and with
# standard input closed every menu form ends at once with 255, sending
# nothing. Commands are given on the master and on the other nodes.
# shellcheck source=tests/cluster/cvhasrv_setup.sh
source "$(dirname "$0")/cvhasrv_setup.sh"

step "services, resources and the running cluster"
add_services
add_resources
start_cluster

# settled SRV: nothing of the service is starting or stopping on any node.
settled() { local st; st=$(srv_states "$1") && [[ -n $st && -z ${st//[01 ]/} ]]; }

step "a start that fails on n3 shows until -clearfault"
touch "$(tb dir n3)/etc/ha.d/app.nostart"
expect 0 "Send message to HA system to start service web on n3." n2 -start web n3
wait_for 180 eval 'status_text | grep -qF "stopped:str(A)"' || fail "no failed start shown: $(status_text)"
# The master may place web on another node after the failure; the fault
# stays shown until it is cleared.
wait_for 180 settled web || fail "web does not settle: $(online_report "$NODES")"
status_text | grep -qF ":str(A)" || fail "the fault went before -clearfault: $(status_text)"
expect 0 "Send message to HA system to clear fault of service web on all." n3 -clearfault web
wait_for 120 eval '! status_text | grep -qF ":str("' || fail "the fault stays after -clearfault: $(status_text)"
rm -f "$(tb dir n3)/etc/ha.d/app.nostart"
wait_for 180 stopped_everywhere web || fail "web is not stopped again: $(online_report "$NODES")"

step "disable reaches every node's file; with a peer's ravden down it fails"
expect 0 "Send message to HA system to disable service web." n3 -disable web
for n in $NODES; do
  grep -q 'name="web"[^>]* enabled="no"' "$(tb dir "$n")$CFG" || fail "$n's file does not say web is disabled"
done
wait_for 60 eval 'online_state n1 | grep -qE "^service\[web\] .*mgmt=0( |$)"' || fail "web is still managed"
status_text | grep -qE "web +[^ ]+ +NO" || fail "web is not shown disabled: $(status_text)"
expect 0 "Send message to HA system to enable service web." n1 -enable web
for n in $NODES; do
  grep -q 'name="web"[^>]* enabled="yes"' "$(tb dir "$n")$CFG" || fail "$n's file does not say web is enabled"
done
ravden_stop n2
before=$(cat "$(tb dir n1)$CFG")
expect 255 - n1 -disable web
[[ $(cat "$(tb dir n1)$CFG") == "$before" ]] || fail "n1's file changed although n2 could not take it"
ravden_start n2
wait_for 30 ravden_up n2 || fail "ravden of n2 does not come back"
expect 0 "Send message to HA system to enable service web." n1 -enable web
wait_for 60 eval 'online_state n1 | grep -qE "^service\[web\] .*mgmt=1( |$)"' || fail "web is not managed again"
wait_for 180 stopped_everywhere web || fail "web is not stopped: $(online_report "$NODES")"

step "with orc frozen on n2 the tool signs on once more and fails"
pid=$(tb exec n2 pgrep -x orc)
tb exec n2 kill -STOP "$pid"
rc=0
out=$(srv n2 -start web n2) || rc=$?
tb exec n2 kill -CONT "$pid"
[[ $rc == 255 ]] && grep -qxF "Failed to start service web on n2." <<<"$out" ||
  fail "cvhasrv -start web n2 with orc frozen: $rc [$out]"
grep -saqF "cmd 'cvhasrv -start web n2' execute result: error" "$(log n2)" || fail "the failed start was not logged as an error"
tool=$(grep -saF "execute cmd: cvhasrv -start web n2" "$(log n2)" | tail -n 1 | grep -oE '\[[0-9]+\]')
signons=$(grep -saF "$tool" "$(log n2)" | grep -c "Can not signon to HA system" || true)
[[ $signons == 2 ]] || fail "the tool tried to sign on $signons times, want 2 (at start and once after the failed request)"

step "menus through a pseudo-terminal on n2 start the chosen service on the chosen node"
# Answers by what the menus show: the entry of web, then of n3.
out=$(tb exec n2 env ASAN_OPTIONS=detect_leaks=0 TERM=dumb python3 -c '
import os, pty, re, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp("cvhasrv", ["cvhasrv", "-start", ""])
out = b""
def read_until(text, limit=60):
    global out
    end = time.time() + limit
    while text not in out and time.time() < end:
        try:
            out += os.read(fd, 4096)
        except OSError:
            break
def entry(name):
    m = re.search(rb"\t(\d+)\) " + name + rb"\r?\n", out)
    return m.group(1) if m else b"x"
read_until(b"Please select a service:")
os.write(fd, entry(b"web") + b"\n")
read_until(b"Please select a node:")
os.write(fd, entry(b"n3") + b"\n")
read_until(b"Send message")
read_until(b"\n", 5)
_, st = os.waitpid(pid, 0)
sys.stdout.write(out.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(st))
') || fail "the menu start failed: $out"
grep -q "Send message to HA system to start service web on n3." <<<"$out" || fail "the menu did not start web on n3: $out"
wait_for 120 eval 'stat n1 -service web n3; [[ $? == 1 ]]' || fail "web does not run on n3"
wait_for 120 online_agree "$NODES" || fail "the state files do not agree: $(online_report "$NODES")"

step "with standard input closed every menu form ends at once with 255 and sends nothing"
before_web=$(orc_cmds web)
before_front=$(orc_cmds front)
for n in n1 n2; do
  for op in -start -stop -enable -disable -clearfault; do
    rc=0
    tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 timeout 20 cvhasrv "$op" "" </dev/null >/dev/null 2>&1 || rc=$?
    [[ $rc == 255 ]] || fail "cvhasrv $op '' on $n with no input exited $rc"
  done
done
[[ $(orc_cmds web) == "$before_web" && $(orc_cmds front) == "$before_front" ]] || fail "a cancelled menu reached orc"
for op in -start -stop -disable -clearfault; do
  grep -saF "cmd 'cvhasrv $op ' execute result: cancel" "$(log n2)" >/dev/null || fail "the cancelled $op menu was not logged as cancel"
done

stop_all
echo "PASS"
