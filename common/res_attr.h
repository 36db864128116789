// Attribute records of the configuration model: one record per service, per
// resource kind and for the fencing set-up, read from haservices.xml and
// fence.xml. Text fields hold the attribute's text as found, cut to the
// field's width (a value may fill the whole width: "1200" in a 4-character
// time-out); the readers interpret nothing.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Field widths in characters.
namespace attr_width {
inline constexpr std::size_t short_text = 4;  // yes/no switches, time-outs, counts, mode
inline constexpr std::size_t name = 132;
inline constexpr std::size_t multinstance = 16;
inline constexpr std::size_t path = 256;      // devfile, device, mountpoint, options, script
inline constexpr std::size_t user = 16;       // user, group, fstype
inline constexpr std::size_t dm_type = 8;     // DiskMount and IP type
inline constexpr std::size_t app_fault = 8;   // faultonchecktimeouts
inline constexpr std::size_t nic_type = 16;
inline constexpr std::size_t networkhostip = 1024;
inline constexpr std::size_t ipaddr = 128;
inline constexpr std::size_t netmask = 32;
inline constexpr std::size_t fence_text = 32;  // fence type, agent, node name, login, passwd, auth, lanplus
}  // namespace attr_width

// One `service` element.
struct srv_attr_t {
    std::string starttimeout;           // 4
    std::string stoptimeout;            // 4
    std::string checkinterval;          // 4
    std::string checktimeout;           // 4
    std::string maxerrcount;            // 4
    std::string maxlockcount;           // 4
    std::string name;                   // 132
    std::string multinstance;           // 16
    std::string enabled;                // 4
    std::string restartaftercheckfail;  // 4
    std::string startanyway;            // 4
    std::vector<std::string> nodelist;
    std::vector<std::string> autostartlist;
    std::vector<std::string> preferrednode;  // may be empty
};

// One `RawDisk` element.
struct raw_attr_t {
    std::string name;         // 132
    std::string displayname;  // 132, a second copy of `name`
    std::string critical;     // 4
    std::string enable;       // 4
    std::string devfile;      // 256
    std::string user;         // 16
    std::string group;        // 16
    std::string mode;         // 4
};

// One `DiskMount` element.
struct diskmount_attr_t {
    std::string name;         // 132
    std::string displayname;  // 132
    std::string critical;     // 4
    std::string enable;       // 4
    std::string type;         // 8
    std::string device;       // 256
    std::string mountpoint;   // 256
    std::string fstype;       // 16
    std::string user;         // 16
    std::string group;        // 16
    std::string mode;         // 4
    std::string options;      // 256
    std::string limitation;   // 4
    std::string stopWhenRO;   // 4
    std::string FsckOpt;      // 4
    std::string NetStorage;   // 4
    std::string notcheck;     // 4
};

// One `Application` element.
struct app_attr_t {
    std::string name;                  // 132
    std::string displayname;           // 132
    std::string critical;              // 4
    std::string enable;                // 4
    std::string script;                // 256
    std::string faultonchecktimeouts;  // 8
};

// One address of an IP resource.
struct ipmemb {
    std::string nodename;       // 132; empty for the member-less form
    std::string PubNICResName;  // 132
    std::string ipaddr;         // 128
    std::string netmask;        // 32
    std::string netprefix;      // 4
};

// One `IP` element.
struct ip_attr_t {
    std::string name;         // 132
    std::string displayname;  // 132
    std::string critical;     // 4
    std::string enable;       // 4
    std::string type;         // 8: "ipv4" or "ipv6" as written
    std::vector<ipmemb> members;
};

// One node's interface(s) of a PubNIC resource.
struct nmemb {
    std::string nodename;  // 132
    std::string device;    // 132; one or more interface names separated by blanks
};

// One `PubNIC` element.
struct nic_attr_t {
    std::string name;           // 132
    std::string displayname;    // 132
    std::string critical;       // 4
    std::string enable;         // 4
    std::string networkhostip;  // 1024
    std::string type;           // 16: "single" or "multiple" as written
    std::vector<nmemb> members;
};

// One cluster node's fencing parameters. passwd is a secret: never log or
// print it.
struct fence_args {
    std::string nodename;  // 32
    std::string type;      // 32
    std::string ipaddr;    // 128
    std::string login;     // 32
    std::string passwd;    // 32
    std::string auth;      // 32
    std::string lanplus;   // 32
    std::string device;    // 256
};

// The fencing set-up: the first fence device and one entry per cluster node.
struct fence_info_t {
    std::string type;   // 32
    std::string agent;  // 32
    std::vector<fence_args> args;
};

// One attribute as read. nodename: the member's node name for an attribute of
// a `member` element (empty when the member has none); nullopt for an
// attribute of the resource element itself.
struct attr_kv_t {
    std::optional<std::string> nodename;
    std::string key;
    std::string value;  // as found, not cut
};

// Resource readers: from the element, or with a null element from the
// resource of that name in any service of /etc/ha.d/haservices.xml. The
// record is reset first; with a list slot, the attributes present are
// returned in reading order. 0, or -1 when both element and name are null,
// the record is null, the file cannot be parsed, has no root element, or no
// resource has that name.
[[nodiscard]] int ha_read_raw_attr_info(xmlNodePtr res, const char* name, raw_attr_t* rec, std::vector<attr_kv_t>* kv = nullptr);
int ha_read_diskmount_attr_info(xmlNodePtr res, const char* name, diskmount_attr_t* rec,
                                std::vector<attr_kv_t>* kv = nullptr);
[[nodiscard]] int ha_read_app_attr_info(xmlNodePtr res, const char* name, app_attr_t* rec, std::vector<attr_kv_t>* kv = nullptr);
[[nodiscard]] int ha_read_ip_attr_info(xmlNodePtr res, const char* name, ip_attr_t* rec, std::vector<attr_kv_t>* kv = nullptr);
[[nodiscard]] int ha_read_nic_attr_info(xmlNodePtr res, const char* name, nic_attr_t* rec, std::vector<attr_kv_t>* kv = nullptr);

// Service reader (element, or service name under the root of haservices.xml).
// 0, or -1; an empty or unsplittable nodelist or autostartlist, or an
// unsplittable preferrednode, prints its error line and gives -1.
[[nodiscard]] int ha_read_srv_attr_info(xmlNodePtr srv, const char* name, srv_attr_t* rec);

// Fencing set-up from path, or with a null path from
// /var/corvaneha/fence.xml.start.bak when readable, else /etc/ha.d/fence.xml.
// 0 when at least one node's entry was built; -1 otherwise (args left empty).
[[nodiscard]] int ha_read_fence_attr_info(fence_info_t* rec, const char* path);
