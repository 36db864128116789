// Upgrade of configuration files written by older releases: ha.cf loses the
// watchdog and thirdparty directives and names its lock disk `lockdisk`;
// haservices.xml gets DiskMount elements in place of BlockDisk + Mount
// pairs, the attributes that are now required, and per-node IP members.
// Works on this node only; each file is replaced whole or left as it was.
#pragma once

#include <libxml/tree.h>

// Upgrades ha.cf and then haservices.xml (a failure of the first does not
// stop the second): 0 when both were upgraded, else -1.
[[nodiscard]] int upgrade_old_config();

// Rewrites ha.cf from its pairs (backup in /var/corvaneha/ha.cf.bak): 0 or -1.
[[nodiscard]] int modify_ha_config();

// Converts haservices.xml and saves it only when the whole document was
// converted: 0 or -1.
[[nodiscard]] int modify_old_haservicexml_to_new();

// Steps on one element of the document (0 or -1).
[[nodiscard]] int upgrade_autostart_from_hacf(xmlNodePtr service);
[[nodiscard]] int upgrade_diskmount_defaults(xmlNodePtr resource);
[[nodiscard]] int modify_ha_service_disk_mount(xmlNodePtr service, xmlNodePtr resource);
[[nodiscard]] int upgrade_ip_nic_attrs(xmlNodePtr resource);
