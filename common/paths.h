// Every file, socket and program path of the system, in one place, so no
// other file repeats a path literal.
#pragma once

namespace cvha {

// Directories.
inline constexpr const char* HA_DIR = "/etc/ha.d";
inline constexpr const char* HA_RESOURCE_DIR = "/etc/ha.d/resource.d";
inline constexpr const char* VAR_DIR = "/var/corvaneha";
inline constexpr const char* VAR_LIB_DIR = "/var/lib/corvaneha";
inline constexpr const char* VAR_RUN_DIR = "/var/run/corvaneha";
inline constexpr const char* LIB_DIR = "/usr/lib64/corvaneha";
inline constexpr const char* LIB_RESOURCE_DIR = "/usr/lib64/corvaneha/resource.d";
inline constexpr const char* DRBD_CONF_DIR = "/etc/drbd.d";

// Configuration under /etc/ha.d.
inline constexpr const char* HA_CF = "/etc/ha.d/ha.cf";
inline constexpr const char* AUTHKEYS = "/etc/ha.d/authkeys";
inline constexpr const char* HASERVICES_XML = "/etc/ha.d/haservices.xml";
inline constexpr const char* FENCE_XML = "/etc/ha.d/fence.xml";
inline constexpr const char* AGENT_CONF = "/etc/ha.d/CVHA-agent.conf";
inline constexpr const char* HIDE_CF = "/etc/ha.d/hide.cf";
inline constexpr const char* MIRROR_CONN = "/etc/ha.d/.mirror_conn";
inline constexpr const char* SAME_HOSTNAME_CF = "/etc/ha.d/same_hostname.cf";
inline constexpr const char* NODEINFO = "/etc/ha.d/nodeinfo";
inline constexpr const char* DEVLIST = "/etc/ha.d/devlist";
inline constexpr const char* SINGLE_NIC_CF = "/etc/ha.d/singleNIC.cf";
inline constexpr const char* IPVS_XML = "/etc/ha.d/cvha_ipvs.xml";
inline constexpr const char* ONLY_FOR_TESTING = "/etc/ha.d/OnlyForTesting";
inline constexpr const char* SHELLFUNCS = "/etc/ha.d/shellfuncs";
inline constexpr const char* PRODUCT_TYPE_FILE = "/etc/ha.d/product_type";
// The SNMP communities of a new agent configuration (root-only).
inline constexpr const char* SNMP_COMMUNITIES = "/etc/ha.d/snmp_communities";

// State under /var/corvaneha.
inline constexpr const char* ONLINE_STATUS_XML = "/var/corvaneha/online_status.xml";
inline constexpr const char* ONLINE_STATUS_BAK = "/var/corvaneha/online_status.xml.bak";
inline constexpr const char* HASERVICES_START_BAK = "/var/corvaneha/haservices.xml.start.bak";
inline constexpr const char* HA_CF_START_BAK = "/var/corvaneha/ha.cf.start.bak";
inline constexpr const char* FENCE_START_BAK = "/var/corvaneha/fence.xml.start.bak";
inline constexpr const char* AGENT_CONF_SAVED = "/var/corvaneha/CVHA-agent.conf.bak";
inline constexpr const char* MAC_LOCAL_CF = "/var/corvaneha/mac_local.cf";
inline constexpr const char* MAC_GLOBAL_CF = "/var/corvaneha/mac_global.cf";
// One other node's mac_local.cf is fetched here while the lists are gathered.
inline constexpr const char* MAC_TMP_CF = "/var/corvaneha/mac.cf.tmp";
inline constexpr const char* LOCKDISK_XML = "/var/corvaneha/lockdisk.xml";
// One line describing the operating system, preferred over the release files.
inline constexpr const char* OS_INFO = "/var/corvaneha/os_info";

// Identity, FIFO and sockets.
inline constexpr const char* HB_UUID = "/var/lib/corvaneha/hb_uuid";
inline constexpr const char* HB_GENERATION = "/var/lib/corvaneha/hb_generation";
inline constexpr const char* FIFO = "/var/lib/corvaneha/fifo";
inline constexpr const char* QDISK_CMD_SOCK = "/var/lib/corvaneha/qdisk_cmd_sock";
inline constexpr const char* QDISK_CALLBACK_SOCK = "/var/lib/corvaneha/qdisk_callback_sock";
inline constexpr const char* API_REGISTER_SOCK = "/var/run/corvaneha/register";
// The membership daemon's socket for its local clients, and its directory.
inline constexpr const char* CCM_SOCK_DIR = "/var/run/corvaneha/ccm";
inline constexpr const char* CCM_SOCK = "/var/run/corvaneha/ccm/ccm";
inline constexpr const char* ORC_CMD_SOCK = "/var/run/corvaneha/orc_cmd_sock";
inline constexpr const char* ORC_CALLBACK_SOCK = "/var/run/corvaneha/orc_callback_sock";
inline constexpr const char* CORVANEHA_PID = "/var/run/corvaneha.pid";

// A peer's ha.cf and haservices.xml are fetched to these bases followed by
// a dot and the peer's node name, for comparison before a cluster start.
inline constexpr const char* PEER_HACF_BASE = "/var/run/corvaneha/ha.cf";
inline constexpr const char* PEER_HASERVICES_BASE = "/var/run/corvaneha/haservices.xml";
inline constexpr const char* ORC_PID = "/var/run/orc.pid";

// Kernel views.
inline constexpr const char* PROC_DIR = "/proc";
inline constexpr const char* PROC_MOUNTS = "/proc/mounts";
inline constexpr const char* PROC_SELF_MOUNTINFO = "/proc/self/mountinfo";
inline constexpr const char* PROC_PARTITIONS = "/proc/partitions";
inline constexpr const char* PROC_NET_ARP = "/proc/net/arp";
inline constexpr const char* PROC_MISC = "/proc/misc";
inline constexpr const char* WATCHDOG_DEV = "/dev/watchdog";
// The system's release files are RELEASE_DIR/*release.
inline constexpr const char* RELEASE_DIR = "/etc";

// Mirror (DRBD): the kernel's report, the per-query snapshot of it, the proxy.
#ifdef CVHA_TEST_BUILD
// A test host cannot load the mirror kernel module: the mirror stand-ins
// write the report to this file of the host instead.
inline constexpr const char* PROC_DRBD = "/var/run/corvaneha/standin/proc_drbd";
#else
inline constexpr const char* PROC_DRBD = "/proc/drbd";
#endif
inline constexpr const char* MIRROR_STATUS = "/var/corvaneha/mirror_status";
inline constexpr const char* DRBDPROXY_BIN = "/usr/bin/drbdproxy";
inline constexpr const char* DRBDPROXY_PID = "/var/run/drbdproxy.pid";
inline constexpr const char* DRBDPROXY_INIT = "/etc/init.d/drbd-proxy";

// Log.
inline constexpr const char* HA_LOG = "/var/log/ha-log";

// Programs.
inline constexpr const char* CORVANEHA_BIN = "/usr/lib64/corvaneha/corvaneha";
inline constexpr const char* CCM_BIN = "/usr/lib64/corvaneha/ccm";
inline constexpr const char* ORC_BIN = "/usr/lib64/corvaneha/orc";
inline constexpr const char* DOPD_BIN = "/usr/lib64/corvaneha/dopd";
inline constexpr const char* LOCKDISKD_BIN = "/usr/lib64/corvaneha/lockdiskd";
inline constexpr const char* RAVLET_BIN = "/usr/lib64/corvaneha/ravlet";
inline constexpr const char* RAVDEN_BIN = "/usr/lib64/corvaneha/ravden";
inline constexpr const char* HWADDRQ_BIN = "/usr/lib64/corvaneha/hwaddrq";
inline constexpr const char* DRBD_PEER_OUTDATER = "/usr/lib64/corvaneha/drbd-peer-outdater";
inline constexpr const char* INIT_SCRIPT = "/etc/init.d/corvaneha";

// Kernel and dependency paths.
inline constexpr const char* PROC_LOADAVG = "/proc/loadavg";
inline constexpr const char* PROC_SYSRQ = "/proc/sys/kernel/sysrq";
inline constexpr const char* PROC_SYSRQ_TRIGGER = "/proc/sysrq-trigger";
// The running kernel's build configuration is config-$(uname -r) here.
inline constexpr const char* BOOT_DIR = "/boot";
// Shell line whose first output line describes the system when os_info is absent.
inline constexpr const char* RELEASE_FILES_CMD = "cat /etc/*release";
// cluster-glue loads its message compressors from here (plugin type "compress").
inline constexpr const char* HA_PLUGIN_DIR = "/usr/lib/heartbeat/plugins";
inline constexpr const char* COMPRESS_PLUGIN_DIR = "/usr/lib/heartbeat/plugins/compress";
// UUCP-style tty lock files (LCK..<device>).
inline constexpr const char* TTY_LOCK_DIR = "/var/lock";

}  // namespace cvha
