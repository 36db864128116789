# Helpers of the cluster start and stop tests: tools run on a node, their
# expected status and line, and the node's init script.
# Source after lib.sh.

# run NODE PROGRAM ARGS...: a tool on the node; its output (both streams).
# The daemons it starts inherit the environment.
run() { local n=$1; shift; tb exec "$n" env ASAN_OPTIONS=detect_leaks=0 "$@" 2>&1; }
# expect WANT_STATUS WANT_LINE NODE PROGRAM ARGS...: the tool exits with that
# status and prints that line ("-": any output).
expect() {
  local want=$1 text=$2 out rc=0
  shift 2
  out=$(run "$@") || rc=$?
  [[ $rc == "$want" ]] || fail "${*:2} on $1 exited $rc, want $want: $out"
  [[ $text == - ]] || grep -qxF -- "$text" <<<"$out" || fail "${*:2} on $1 printed [$out], want [$text]"
}
# running NODE: the node's init script says the cluster software runs.
running() { tb exec "$1" env ASAN_OPTIONS=detect_leaks=0 /etc/init.d/corvaneha status >/dev/null 2>&1; }
# none_running: no node of $NODES runs the cluster software.
none_running() {
  local n
  for n in $NODES; do if running "$n"; then return 1; fi; done
}
# masters_agree: every node names one and the same master.
masters_agree() {
  local n m ref
  ref=$(orc_master n1)
  [[ -n $ref ]] || return 1
  for n in $NODES; do
    m=$(orc_master "$n")
    [[ $m == "$ref" ]] || return 1
  done
}

# mirror_nodes_setup KEY TYPE [HA.CF LINES...]: every node of $NODES gets the
# same ha.cf (the lines given, then the node lines), authkeys with KEY,
# product type TYPE, and no mirror device copied from the machine's /dev.
mirror_nodes_setup() {
  local key=$1 type=$2 n d
  shift 2
  for n in $NODES; do
    d=$(tb dir "$n")
    write_hacf "$n" "$@"
    write_authkeys "$d" "$key"
    echo "$type" >"$d/etc/ha.d/product_type"
    tb exec "$n" sh -c 'rm -f /dev/drbd[0-9]*'
  done
}
# ravden_all: ravden started on every node of $NODES and answering.
ravden_all() {
  local n
  for n in $NODES; do ravden_start "$n"; done
  for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done
}
