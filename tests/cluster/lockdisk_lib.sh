# shellcheck shell=bash
# Shared set-up of the lock-disk administration tests: the nodes' files, the
# services whose lock names the start writes, ravden, and readers of a disk
# that bypass the page cache as the nodes' direct I/O does. Source after
# lib.sh and boot_lib.sh, with NODES set.

CFG=/etc/ha.d/haservices.xml

# lockdisk_nodes PRODUCT_TYPE KEY: every node of $NODES with one ha.cf (the
# tools send n1's to all of them anyway), authkeys, the product type, and a
# service file with a plain service and a two-instance one.
lockdisk_nodes() {
  local n d
  for n in $NODES; do
    d=$(tb dir "$n")
    write_hacf "$n" "clustername c1" "keepalive 300ms" "deadtime 3" "initdead 6" "worklink_hb off" "auto_run on" \
      "mcast eth0 225.0.0.1 694 1 0" "mcast eth1 225.0.0.2 694 1 0"
    write_authkeys "$d" "$2"
    echo "$1" >"$d/etc/ha.d/product_type"
    cat >"$d$CFG" <<'XML'
<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <Application name="app1" displayname="app1" enable="yes" critical="yes" script="/bin/true" faultonchecktimeouts="1"/>
  </service>
  <service name="db" enabled="no" multinstance="yes" starttimeout="30" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2 n3" autostartlist="n1 n2 n3">
    <Application name="app2" displayname="app2" enable="yes" critical="yes" script="/bin/true" faultonchecktimeouts="1"/>
    <Instance id="1" name="i1" nodelist="n2">
      <member name="app2"/>
    </Instance>
    <Instance id="2" name="i2" nodelist="n3">
      <member name="app2"/>
    </Instance>
  </service>
</haservices>
XML
  done
}

# lockdisk_ravden: ravden on every node, answering.
lockdisk_ravden() {
  local n
  gather_macs "$NODES"
  for n in $NODES; do ravden_start "$n"; done
  for n in $NODES; do wait_for 30 ravden_up "$n" || fail "ravden of $n does not answer"; done
}

sum_of() { dd if="$1" bs=1M iflag=direct 2>/dev/null | md5sum; }
# tables_of DISK: the head with qh_info, and the name half of every lock slot.
tables_of() {
  local i
  {
    dd if="$1" bs=4096 count=9 iflag=direct 2>/dev/null
    for i in $(seq 0 15); do
      dd if="$1" bs=512 skip=$(((0x9000 + i * 0x2000) / 512)) count=1 iflag=direct 2>/dev/null | head -c 132
    done
  } | md5sum
}
# word_at DISK OFFSET: the 32-bit word there, in hex.
word_at() { dd if="$1" bs=512 skip=$(($2 / 512)) count=1 iflag=direct 2>/dev/null | od -An -tx4 -N4 | tr -d ' '; }
# name_at DISK OFFSET: the NUL-padded text there.
name_at() {
  dd if="$1" bs=512 skip=$(($2 / 512)) count=2 iflag=direct 2>/dev/null | tail -c +$(($2 % 512 + 1)) | head -c 132 | tr -d '\0'
}
# node_names DISK: the node table of qh_info, "|" after each of the first four.
node_names() {
  local i out=""
  for i in 0 1 2 3; do out+="$(name_at "$1" $((4096 + 8 + i * 132)))|"; done
  echo "$out"
}
# lock_names DISK: the service lock names of qh_info, as node_names.
lock_names() {
  local i out=""
  for i in 0 1 2 3; do out+="$(name_at "$1" $((8328 + i * 132)))|"; done
  echo "$out"
}
