#!/usr/bin/env bash
# The test cluster itself: every node has its own host name, links, processes,
# IPC, directories, install tree and safety kit; two runs never meet; nothing
# of a run outlives `testbed down`.
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"

host_name=$(uname -n)
host_addrs=$(ip -o addr show | awk '{print $2, $4}')
host_links=$(ip -o link show | awk '{print $2}')
cluster_up 2 --links 2
run_dir=$(tb dir)
stage=$(<"$run_dir/stage")

step "own host names"
for n in n1 n2; do
  [[ $(tb exec "$n" uname -n) == "$n" ]] || fail "$n has host name $(tb exec "$n" uname -n)"
done
[[ $(uname -n) == "$host_name" ]] || fail "the machine's host name changed"

step "two links, IPv4 and IPv6"
for link in 1 2; do
  for fam in 4 6; do
    # Retried: on a loaded machine the first echo can be lost while the
    # bridge and the neighbour tables settle.
    wait_for 20 tb exec n1 ping -c1 -W2 "$(tb addr n2 "$link" "$fam")" >/dev/null || fail "n1 cannot reach n2 on link $link (IPv$fam)"
    wait_for 20 tb exec n2 ping -c1 -W2 "$(tb addr n1 "$link" "$fam")" >/dev/null || fail "n2 cannot reach n1 on link $link (IPv$fam)"
  done
done
wait_for 20 tb exec n1 ping -c1 -W2 n2 >/dev/null || fail "n1 cannot reach n2 by name"
# Only documentation ranges inside the nodes, none of them on the machine.
for n in n1 n2; do
  while read -r addr; do
    [[ $addr == 192.0.2.* || $addr == 198.51.100.* || $addr == 2001:db8:* ]] || fail "$n has address $addr"
  done < <(tb exec "$n" ip -o addr show scope global | awk '{print $4}')
done
[[ $(ip -o addr show | awk '{print $2, $4}') == "$host_addrs" ]] || fail "the machine's addresses changed"
[[ $(ip -o link show | awk '{print $2}') == "$host_links" ]] || fail "the machine's links changed"

step "cutting one link of two"
tb link n2 eth1 down
! tb exec n1 ping -c1 -W1 "$(tb addr n2 2)" >/dev/null || fail "link 2 still carries after the cut"
wait_for 20 tb exec n1 ping -c1 -W2 "$(tb addr n2 1)" >/dev/null || fail "link 1 fell with link 2"
tb link n2 eth1 up
wait_for 30 tb exec n1 ping -c1 -W1 "$(tb addr n2 2)" >/dev/null || fail "link 2 did not come back"

step "own processes, PID 1 reaps orphans"
tb exec n1 sh -c 'sleep 300 </dev/null >/dev/null 2>&1 &'
tb exec n1 pgrep -x sleep >/dev/null || fail "n1 does not see its own process"
! tb exec n2 pgrep -x sleep >/dev/null || fail "n2 sees n1's process"
[[ $(tb exec n1 cat /proc/1/cmdline | tr '\0' ' ') == "$run_dir/nodeinit " ]] || fail "PID 1 of n1 is not its holder"
# The orphaned sleep belongs to PID 1 now; a zombie would still match pgrep.
tb exec n1 pkill -KILL -x sleep
wait_for 30 eval '! tb exec n1 pgrep -x sleep >/dev/null' || fail "a dead process of n1 stays a zombie"

step "own IPC, directories, /run, /tmp"
probe=probe-$TESTBED_RUN
tb exec n1 ipcmk -Q >/dev/null
[[ $(tb exec n1 ipcs -q | grep -c '^0x') == 1 ]] || fail "n1 does not see its message queue"
[[ $(tb exec n2 ipcs -q | grep -c '^0x') == 0 ]] || fail "n2 sees n1's message queue"
for d in /etc/ha.d /etc/drbd.d /var/corvaneha /var/lib/corvaneha /var/run/corvaneha /var/log /run /tmp /dev/shm; do
  tb exec n1 sh -c "echo one > $d/$probe"
  ! tb exec n2 test -e "$d/$probe" || fail "n2 sees n1's $d/$probe"
  [[ ! -e $d/$probe ]] || fail "the machine sees n1's $d/$probe"
done
[[ $(<"$run_dir/n1/etc/ha.d/$probe") == one ]] || fail "n1's /etc/ha.d is not its directory of the run"
[[ $(<"$run_dir/n1/var/log/$probe") == one ]] || fail "n1's /var/log is not its directory of the run"

step "the build's install tree"
[[ $(tb exec n1 stat -c %d:%i /usr/lib64/corvaneha) == $(stat -c %d:%i "$stage/usr/lib64/corvaneha") ]] ||
  fail "/usr/lib64/corvaneha of n1 is not the stage"
! tb exec n1 touch /usr/lib64/corvaneha/"$probe" 2>/dev/null || fail "a node can write the stage"
for f in "$stage"/usr/sbin/*; do
  [[ -e $f ]] || continue
  tb exec n1 cmp -s "$f" "/usr/sbin/${f##*/}" || fail "/usr/sbin/${f##*/} of n1 is not the staged one"
done
tb exec n1 test -x /usr/sbin/ip || fail "the machine's /usr/sbin is gone from n1"

step "safety kit: stand-ins record, only in their node"
tb exec n1 reboot -f
tb exec n1 /sbin/reboot
tb exec n1 sh -c 'halt; poweroff; /usr/sbin/shutdown -r now; modprobe softdog soft_margin=60 nowayout=0; insmod x.ko; rmmod softdog'
expected='reboot -f
reboot
halt
poweroff
shutdown -r now
modprobe softdog soft_margin=60 nowayout=0
insmod x.ko
rmmod softdog'
[[ $(tb record n1) == "$expected" ]] || fail "n1's record is: $(tb record n1)"
[[ -z $(tb record n2) ]] || fail "n2's record is: $(tb record n2)"

step "safety kit: /dev/watchdog and /proc/sysrq-trigger are plain files"
tb exec n1 test -f /dev/watchdog || fail "/dev/watchdog of n1 is not a plain file"
tb exec n1 sh -c 'printf V > /dev/watchdog'
[[ $(<"$run_dir/n1/safety/watchdog") == V && ! -s $run_dir/n2/safety/watchdog ]] || fail "the watchdog write did not land in n1's file alone"
if [[ -e /proc/sysrq-trigger ]]; then
  tb exec n1 test -f /proc/sysrq-trigger || fail "/proc/sysrq-trigger of n1 is not a plain file"
  tb exec n1 sh -c 'echo 1 > /proc/sys/kernel/sysrq; echo b > /proc/sysrq-trigger'
  [[ $(<"$run_dir/n1/safety/sysrq-trigger") == b && ! -s $run_dir/n2/safety/sysrq-trigger ]] ||
    fail "the sysrq write did not land in n1's file alone"
else
  # This kernel has no SysRq files: a node cannot make one, nor reach one.
  echo "note: this kernel has no /proc/sysrq-trigger; checking that a write reaches nothing"
  ! tb exec n1 sh -c 'echo b > /proc/sysrq-trigger' 2>/dev/null || fail "a node wrote a /proc/sysrq-trigger"
fi
systemctl --version >/dev/null || fail "the machine's systemctl was replaced"

step "safety kit: a softdog of the stand-ins shows in lsmod and /proc/misc of its node alone"
no_softdog='! lsmod | grep -q softdog && ! grep -q " watchdog$" /proc/misc'
tb exec n1 sh -c "$no_softdog" || fail "n1 starts with a softdog"
tb exec n1 modprobe softdog soft_margin=60 nowayout=0
tb exec n1 sh -c 'lsmod | grep -q softdog && grep -q " watchdog$" /proc/misc' || fail "n1 does not show its softdog"
tb exec n2 sh -c "$no_softdog" || fail "n1's softdog shows in n2"
tb exec n1 rmmod softdog
tb exec n1 sh -c "$no_softdog" || fail "n1's softdog stayed after rmmod"

step "a serial line and a shared disk reach both nodes"
read -r tty_a tty_b < <(tb serial hb | paste -sd ' ')
tb exec n2 sh -c "timeout 5 head -c 5 $tty_b" >"$run_dir/got" &
reader=$!
# Written again until read: the reader may open its end late.
for _ in $(seq 25); do
  tb exec n1 sh -c "printf hello > $tty_a"
  kill -0 "$reader" 2>/dev/null || break
  sleep 0.2
done
wait "$reader" || true
[[ $(<"$run_dir/got") == hello ]] || fail "the serial line did not carry"
disk=$(tb disk lock 4)
tb exec n1 sh -c "printf lock-$TESTBED_RUN | dd of=$disk bs=512 count=1 conv=sync,fsync status=none"
[[ $(tb exec n2 dd if="$disk" bs=512 count=1 iflag=direct status=none | tr -d '\0') == "lock-$TESTBED_RUN" ]] ||
  fail "n2 does not read what n1 wrote on the shared disk"

step "a second run at the same time is apart"
first=$TESTBED_RUN
cluster_up 1
[[ $TESTBED_RUN != "$first" ]] || fail "two runs share an id"
tb exec n1 ping -c1 -W2 "$(tb addr n1 1)" >/dev/null || fail "n1 of the second run has no address"
! tb exec n1 ping -c1 -W1 "$(tb --run "$first" addr n2 1)" >/dev/null || fail "the second run reaches the first"
[[ $(tb --run "$first" exec n1 uname -n) == n1 ]] || fail "the first run is disturbed"
cluster_down
TESTBED_RUN=$first

step "after down nothing of the run is left"
pids=() inodes=()
for p in $(tb pid n1) $(tb pid n2); do
  pids+=("$p")
  for ns in net mnt pid uts ipc; do inodes+=("$(readlink "/proc/$p/ns/$ns")"); done
done
p=$(<"$run_dir/bridge/pid")  # the bridges' holder has a network namespace of its own only
pids+=("$p")
inodes+=("$(readlink "/proc/$p/ns/net")")
tb exec n2 sh -c 'sleep 300 </dev/null >/dev/null 2>&1 &'
# A busy machine reuses process ids and namespace numbers soon after they
# are freed: a process is the run's only if it started before the down.
start_of() { local s; s=$(<"/proc/$1/stat") || return 1; s=${s##*) }; read -ra s <<<"$s"; echo "${s[19]}"; }
down_at=$(start_of self)
cluster_down "$first"

[[ ! -e $run_dir ]] || fail "$run_dir is left"
older() { local t; t=$(start_of "$1" 2>/dev/null) && ((t <= down_at)); }
left_over() {
  local p args
  for p in "${pids[@]}"; do
    [[ -e /proc/$p && $(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) != Z ]] && older "$p" && { echo "process $p"; return 0; }
  done
  for p in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$p/cmdline" || continue
    [[ "${args[*]}" == *"$run_dir/"* ]] && { echo "process ${p#/proc/}: ${args[*]}"; return 0; }
  done
  # A namespace lives on while a process is in it, holds it open or a mount binds it.
  local seen dir
  seen=$(find /proc/[0-9]*/ns /proc/[0-9]*/fd -maxdepth 1 -type l -printf '%h %l\n' 2>/dev/null)
  for ns in "${inodes[@]}"; do
    while read -r dir; do
      p=${dir#/proc/}
      p=${p%%/*}
      older "$p" && { echo "namespace $ns: process $p"; return 0; }
    done < <(awk -v ns="$ns" '$2 == ns { print $1 }' <<<"$seen" | sort -u)
    grep -qF "${ns#*:}" /proc/self/mountinfo && { echo "namespace mount $ns"; return 0; }
  done
  grep -F "testbed-$first" /proc/self/mountinfo && return 0
  ip -o link show | grep "tb$first" && return 0
  ip netns list | grep "$first" && return 0
  losetup -a | grep "testbed-$first" && return 0
  return 1
}
wait_for 120 eval '! left_over >/dev/null' || fail "left after down: $(left_over)"
echo "testbed: all checks passed"
