// Keys that the programs read from hide.cf and .mirror_conn, in one place.
// hide.cf also holds per-resource keys (a resource name and its maximum
// number of automatic resumes), matched by the same readers.
#pragma once

namespace cvha {

inline constexpr const char* HIDE_WORKLINK_HB_TRAP = "worklink_hb_trap";
inline constexpr const char* HIDE_SRV_DISABLED_SHOW = "srv_disabled_show";
inline constexpr const char* HIDE_MIRROR_FENCE = "mirror_fence";
inline constexpr const char* HIDE_MIRROR_LINK_FAST_SWITCH = "mirror_link_fast_switch";
inline constexpr const char* HIDE_MIRROR_REMOTE_MOUNT = "mirror_remote_mount";
inline constexpr const char* HIDE_MIRROR_CONGEST = "mirror_congest";
inline constexpr const char* HIDE_SNMPDELAY = "snmpdelay";
inline constexpr const char* HIDE_SNMPTRAPCHECK = "snmptrapcheck";
inline constexpr const char* HIDE_SNMPTRAPSRV = "snmptrapsrv";
inline constexpr const char* HIDE_SAMEHOST = "samehost";

// The one key of /etc/ha.d/.mirror_conn.
inline constexpr const char* MIRROR_CONN_KEY = "mirror_conn";

}  // namespace cvha
