// Resource default records and the add operation.
#include "admin/rsc_record.h"

#include <cstdio>
#include <string>

#include "admin/haservices_writer.h"
#include "admin/kvfile.h"
#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/xml.h"

namespace {

// The fields every resource record shares.
template <typename Record>
void fill_common(Record* record, const char* name) {
    // Assigning from name needs a real pointer. Each init function rejects a null name and resets
    // the record before it comes here, so leftovers of an earlier use cannot survive.
    record->name = name;
    record->displayname = name;
    record->critical = "yes";
    record->enable = "yes";
}

// The member nodes: the service's nodelist, or ha.cf's nodes without a
// service. -1 when there is none.
int member_nodes(xmlNodePtr srv, std::vector<std::string>* nodes) {
    // A service whose nodelist is unreadable or empty gives -1 and does not fall back to ha.cf,
    // because that could give the resource members on nodes outside its service.
    if (srv != nullptr) return xml_get_srv_nodelist(srv, nullptr, "nodelist", nodes) == 0 && !nodes->empty() ? 0 : -1;
    return get_node_name_list(cvha::HA_CF, *nodes);
}

// Ties one application resource name to the script that init_app_attr puts into its record.
struct app_script {
    const char* name;
    const char* script;
};

// Names are compared as whole strings. An application that is not listed here keeps an empty
// script and is still a valid record for init_app_attr.
static const app_script app_scripts[] = {
    {"snmp_app", "/etc/ha.d/resource.d/cvhaapp.sh"},
    {"ipvsadm_app", "/etc/ha.d/resource.d/cvha_ipvsadm.sh"},
    {"ldirectord_app", "/etc/ha.d/resource.d/cvha_ldir.sh"},
};

// Fills the kind's record and writes it into the service.
int fill_and_write(xmlNodePtr srv, const char* name, int kind) {
    // Reports a failed write but hands the writer's own result on unchanged, so the caller can
    // still tell the codes apart.
    auto write = [](int r) {
        if (r != 0) std::fprintf(stderr, "ERROR: Write XML file failed.\n");
        return r;
    };
    // Each case fills a fresh local record first and writes it only when that worked, so a failed
    // fill leaves the service node untouched. The braces are needed because a jump to a later case
    // may not cross the initialisation of a record.
    switch (kind) {
    case HA_RES_PUBNIC: {
        nic_attr_t r;
        if (int rc = init_nic_attr(srv, name, &r); rc != 0) return rc;
        return write(write_nic_to_xml(srv, &r));
    }
    case HA_RES_IP: {
        ip_attr_t r;
        if (int rc = init_ip_attr(srv, name, &r); rc != 0) return rc;
        return write(write_ip_to_xml(srv, &r));
    }
    case HA_RES_DISKMOUNT: {
        diskmount_attr_t r;
        if (int rc = init_diskmount_attr(srv, name, &r); rc != 0) return rc;
        return write(write_diskmount_to_xml(srv, &r));
    }
    case HA_RES_RAWDISK: {
        raw_attr_t r;
        if (int rc = init_raw_attr(srv, name, &r); rc != 0) return rc;
        return write(write_rawdisk_to_xml(srv, &r));
    }
    // Takes applications and every other kind without a case of its own. Kinds that have no type
    // name do not get this far, since add_resource_by_type refuses them first.
    default: {
        app_attr_t r;
        if (int rc = init_app_attr(srv, name, &r); rc != 0) return rc;
        return write(write_app_to_xml(srv, &r));
    }
    }
}

}  // namespace

// A null node list is a request to use the nodes of ha.cf, while an empty list is taken as given
// and yields no members with result 0.
int com_ask_nic_members(const std::vector<std::string>* nodes, std::vector<nmemb>* out) {
    if (out == nullptr) return -1;
    out->clear();
    std::vector<std::string> cluster_nodes;
    if (nodes == nullptr) {
        if (get_node_name_list(cvha::HA_CF, cluster_nodes) != 0) {
            std::fprintf(stderr, "Get node list error.\n");
            return -1;
        }
        // Points at the local vector, which outlives the loop below.
        nodes = &cluster_nodes;
    }
    for (const auto& node : *nodes) out->push_back(nmemb{node, ""});
    return 0;
}

int init_nic_attr(xmlNodePtr srv, const char* name, nic_attr_t* record) {
    if (name == nullptr || record == nullptr) return -1;
    *record = nic_attr_t{};
    std::vector<std::string> nodes;
    // Only a given service is checked here. Without one, nodes stays empty and a null list is
    // passed on at the end, which makes com_ask_nic_members read ha.cf itself.
    if (srv != nullptr && (xml_get_srv_nodelist(srv, nullptr, "nodelist", &nodes) != 0 || nodes.empty())) {
        std::fprintf(stderr, "%s: Get node list error.\n", "init_nic_attr");
        return -1;
    }
    fill_common(record, name);
    record->type = "single";
    record->networkhostip = "0.0.0.0";
    return com_ask_nic_members(srv != nullptr ? &nodes : nullptr, &record->members);
}

int init_ip_memb(const char* node, ipmemb* out) {
    if (node == nullptr || out == nullptr) return -1;
    *out = ipmemb{};
    out->nodename = node;
    out->netmask = "255.255.255.0";
    return 0;
}

int init_ip_attr(xmlNodePtr srv, const char* name, ip_attr_t* record) {
    if (name == nullptr || record == nullptr) return -1;
    *record = ip_attr_t{};
    std::vector<std::string> nodes;
    if (member_nodes(srv, &nodes) != 0) {
        std::fprintf(stderr, "Get node list error.\n");
        return -1;
    }
    fill_common(record, name);
    record->type = "ipv4";
    // One member per node in list order, so a service on two nodes gets two members, each with its
    // node name and the default netmask but no address yet.
    for (const auto& node : nodes) {
        ipmemb m;
        if (init_ip_memb(node.c_str(), &m) != 0) {
            std::fprintf(stderr, "init ip memb failed.\n");
            // Drops the members built so far, so a failure does not leave a record that covers
            // only some of the nodes.
            record->members.clear();
            return -1;
        }
        record->members.push_back(std::move(m));
    }
    return 0;
}

// The service is not used: this record has no member per node, and the parameter only keeps the
// signature in line with the other init functions.
int init_diskmount_attr(xmlNodePtr /*srv*/, const char* name, diskmount_attr_t* record) {
    if (name == nullptr || record == nullptr) return -1;
    *record = diskmount_attr_t{};
    fill_common(record, name);
    record->fstype = "ext3";
    record->user = "root";
    record->group = "root";
    record->mode = "755";
    record->options = "rw";
    record->limitation = "90";
    record->stopWhenRO = "yes";
    record->FsckOpt = "no";
    record->NetStorage = "no";
    record->notcheck = "no";
    return 0;
}

int init_raw_attr(xmlNodePtr /*srv*/, const char* name, raw_attr_t* record) {
    if (name == nullptr || record == nullptr) return -1;
    *record = raw_attr_t{};
    fill_common(record, name);
    record->user = "root";
    record->group = "root";
    record->mode = "755";
    return 0;
}

int init_app_attr(xmlNodePtr /*srv*/, const char* name, app_attr_t* record) {
    if (name == nullptr || record == nullptr) return -1;
    *record = app_attr_t{};
    fill_common(record, name);
    record->faultonchecktimeouts = "0";
    // A record named "snmp_app" leaves here with cvhaapp.sh as its script, which is how add_snmp
    // gets a script without setting one itself.
    for (const app_script& s : app_scripts)
        if (record->name == s.name) record->script = s.script;
    return 0;
}

// The service must be a node of the given document, because the change is made in that tree and
// then the whole document is saved. A failed fill or write returns before the save, but after a
// failed save the document in memory already holds the new resource.
int add_resource_by_type(xmlDocPtr doc, xmlNodePtr srv, const char* name, int kind) {
    if (doc == nullptr || srv == nullptr || name == nullptr) return -1;
    // Checked before anything is changed, as the default case of fill_and_write would otherwise
    // treat an unknown number as an application.
    const char* kind_name = ha_res_type_to_name(kind);
    if (kind_name == nullptr) {
        std::fprintf(stderr, "Warning: Resource type is incorrect.\n");
        return -1;
    }
    cl_log(LOG_INFO, "Add %s resource.", kind_name);
    if (int rc = fill_and_write(srv, name, kind); rc != 0) return rc;
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc);
}

void com_free_ip_attr_list(std::vector<ip_attr_t>& list) { list.clear(); }

void com_free_nic_attr_list(std::vector<nic_attr_t>& list) { list.clear(); }
