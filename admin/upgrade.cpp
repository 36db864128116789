// Upgrade of old ha.cf and haservices.xml files on this node.
#include "admin/upgrade.h"

int upgrade_old_config() { return -1; }
int modify_ha_config() { return -1; }
int modify_old_haservicexml_to_new() { return -1; }
int upgrade_autostart_from_hacf(xmlNodePtr) { return -1; }
int upgrade_diskmount_defaults(xmlNodePtr) { return -1; }
int modify_ha_service_disk_mount(xmlNodePtr, xmlNodePtr) { return -1; }
int upgrade_ip_nic_attrs(xmlNodePtr) { return -1; }
