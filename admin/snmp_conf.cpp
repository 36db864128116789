// SNMP settings: the agent file and CvhaService, edited through the
// key/value and service writers of the administration library.
#include "admin/snmp_conf.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "admin/haservices_writer.h"
#include "admin/kvfile.h"
#include "admin/node_check.h"
#include "admin/remote_exec.h"
#include "admin/rsc_record.h"
#include "admin/srv_attr.h"
#include "admin/validate.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// These names are both written to haservices.xml and used to find the entries again, so changing
// one would leave entries already stored under the old name out of reach.
constexpr const char* kService = "CvhaService";
constexpr const char* kNic = "snmp_nic";
constexpr const char* kSourceIp = "snmp_source_ip";
constexpr const char* kApp = "snmp_app";
// The text that check_port_in_use looks for in the lsof output to recognise the agent itself as
// the holder of a port.
constexpr const char* kAgentName = "cvhaagent";

// Tests presence on the local node only, not whether the file can be read.
bool exists(const char* path) { return access(path, F_OK) == 0; }

// A missing attribute and an empty one both come back as empty text, so callers cannot tell them
// apart.
std::string prop(xmlNodePtr n, const char* attr) { return xml_get_prop(n, attr).value_or(""); }

// Compares the name attribute, not the element's tag, and returns the first match or null. The
// node still belongs to the document.
xmlNodePtr child_named(xmlNodePtr srv, const char* name) {
    for (xmlNodePtr r : cvha::xml_children(srv))
        if (cvha::xml_is_element(r) && prop(r, "name") == name) return r;
    return nullptr;
}

// Only direct children count, in document order. The pointers stay usable only while the document
// lives and the nodes are not deleted.
std::vector<xmlNodePtr> members(xmlNodePtr res) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr m : cvha::xml_children(res))
        if (cvha::xml_is_element(m, "member")) out.push_back(m);
    return out;
}

// Replaces the attribute when it is present and creates it otherwise.
void set_prop(xmlNodePtr n, const char* attr, const std::string& value) {
    (void)xmlSetProp(n, BAD_CAST attr, BAD_CAST value.c_str());
}

// haservices.xml with its root; null when it does not parse.
struct Services {
    // Owns the tree that root and service point into, so a caller has to keep the whole struct
    // until the document has been saved.
    xml_doc_ptr doc;
    xmlNodePtr root = nullptr;
    xmlNodePtr service = nullptr;  // CvhaService, when present
};
// An empty optional means the file could not be used, while a null service in a filled one means
// only that CvhaService is absent. Callers treat the two differently.
std::optional<Services> load_services() {
    Services s;
    s.doc = xml_get_doc(cvha::HASERVICES_XML);
    s.root = xml_get_root_node(s.doc.get());
    if (!s.doc || s.root == nullptr) return std::nullopt;
    s.service = xml_get_srv_node_on_haservicesxml_by_name(s.root, kService);
    return s;
}

// The names local and mynetwork link the com2sec lines to the group lines, so they must be renamed
// together. The template word is the community in all four com2sec and com2sec6 entries.
std::vector<kv_t> default_agent_file(const snmp_communities_t& c) {
    const std::string& w = c.template_word;
    return {{"com2sec", "local localhost " + w},    {"com2sec", "mynetwork NETWORK/24 " + w},
            {"com2sec6", "local localhost " + w},   {"com2sec6", "mynetwork NETWORK/64 " + w},
            {"group", "MyRWGroup v2c local"},       {"group", "MyRWGroup v2c mynetwork"},
            {"view", "all included .1 80"},         {"master", "agentx"}};
}

// Changes every entry with the key, so a file with two rwcommunity lines gets the new value in
// both and no old community stays in force. Only when there is none is one entry added at the end.
void set_all_or_append(std::vector<kv_t>& list, const char* key, const std::string& value) {
    bool found = false;
    for (auto& kv : list) {
        if (kv.key == key) {
            kv.value = value;
            found = true;
        }
    }
    if (!found) list.push_back({key, value});
}

// Port "161" gives "udp:161,udp6:161". read_snmp_settings takes the port back out of this form, so
// the two must change together.
std::string agentaddress(const std::string& port) { return "udp:" + port + ",udp6:" + port; }

// Only the first entry is changed, which is also the one read_snmp_settings reads.
void set_agentaddress(std::vector<kv_t>& list, const std::string& port) {
    for (auto& kv : list) {
        if (kv.key == "agentaddress") {
            kv.value = agentaddress(port);
            return;
        }
    }
    list.push_back({"agentaddress", agentaddress(port)});
}

// The first [snmp] entry keeps its first word; the rest becomes the address.
bool set_clientaddr(std::vector<kv_t>& list, const std::string& ip, bool append) {
    for (auto& kv : list) {
        if (kv.key != "[snmp]") continue;
        const std::string first = get_nth_word(kv.value, 0).value_or(kv.value);
        kv.value = first + " " + ip;
        return true;
    }
    // With append false a missing entry stays missing and the result is false; with append true
    // the result is always true.
    if (append) list.push_back({"[snmp]", "clientaddr " + ip});
    return append;
}

// Returns straight after the erase, because the iterator is no longer valid then.
void erase_first(std::vector<kv_t>& list, const char* key) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->key == key) {
            list.erase(it);
            return;
        }
    }
}

// The list is the full content of the file, so callers pass back everything they read and not only
// the entries they changed.
int save_agent(const std::vector<kv_t>& list) { return com_write_kv_file_on_cluster(cvha::AGENT_CONF, list); }

// The default file (when missing), then the settings' values.
int write_agent_from(const snmp_conf_t& conf) {
    // A missing file is first created and then read back, so a new file and an existing one go
    // through the same edits below.
    if (!exists(cvha::AGENT_CONF) &&
        write_kv_file(cvha::AGENT_CONF, default_agent_file(read_snmp_communities())) != 0) {
        return -1;
    }
    std::vector<kv_t> list;
    if (read_ha_config(cvha::AGENT_CONF, list) != 0) return -1;
    // An empty setting means "leave as it is". add_snmp_sourceip relies on this when it passes a
    // record that holds nothing but the address.
    if (!conf.community.empty()) {
        set_all_or_append(list, "rwcommunity", conf.community);
        set_all_or_append(list, "rwcommunity6", conf.community);
    }
    if (!conf.sourceip.empty()) (void)set_clientaddr(list, conf.sourceip, true);
    if (!conf.sourceport.empty()) set_agentaddress(list, conf.sourceport);
    return save_agent(list);
}

// An empty list counts as a failure, which is what lets add_snmp take the front node without a
// further check.
int node_list(std::vector<node_iplist_t>& nodes) {
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0 || nodes.empty()) return -1;
    return 0;
}

int build_nic(const std::string& op, const std::string& device, nic_attr_t* nic) {
    // The null service makes the record cover all nodes of ha.cf, even when it is later written
    // into an existing service.
    if (init_nic_attr(nullptr, kNic, nic) != 0) {
        std::fprintf(stderr, "%s: init_nic_attr failed.\n", op.c_str());
        return -1;
    }
    for (auto& m : nic->members) m.device = device;
    return 0;
}

int build_source_ip(xmlNodePtr srv, const std::string& op, const snmp_conf_t& conf, ip_attr_t* ip) {
    // With a service the members follow its nodelist, and with null they follow ha.cf.
    if (init_ip_attr(srv, kSourceIp, ip) != 0) {
        std::fprintf(stderr, "%s: init ip attr failed.\n", op.c_str());
        return -1;
    }
    ip->type = conf.type;
    // Every node gets the same address and NIC, so the address can be brought up on whichever node
    // runs the service.
    for (auto& m : ip->members) {
        m.ipaddr = conf.sourceip;
        m.netmask = conf.netmask;
        m.netprefix = conf.prefix;
        m.PubNICResName = conf.nic;
    }
    return 0;
}

// 0 stands for text that is not an address. Callers compare the result with the numbers 4 and 6.
int family_of(const std::string& ip) {
    char family = 0;
    if (read_iptype_by_ipaddr(ip, family, 0) != 0) return 0;
    return family;
}

// Digits only, at most 65535: the only port text put on a command line.
bool is_port(const char* text) {
    // The length limit comes before atoi so that the number cannot overflow: at most 99999 reaches
    // it. "70000" passes the length and digit tests and fails the last one.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return std::atoi(text) <= 65535;
}

}  // namespace

// Starts from built-in words, so a missing or unreadable file is not an error and the caller gets
// a usable set in any case.
snmp_communities_t read_snmp_communities() {
    snmp_communities_t c{"zimtar", "kestor", "kestor"};
    if (!exists(cvha::SNMP_COMMUNITIES)) return c;
    std::vector<kv_t> list;
    if (read_ha_config(cvha::SNMP_COMMUNITIES, list) != 0) return c;
    for (const auto& kv : list) {
        // A value that is empty or has several words is skipped and the earlier word stays,
        // because a second word would shift the fields of the agent file line it is put into. Of
        // repeated keys the last usable one wins.
        if (com_count_words(kv.value) != 1) continue;
        if (kv.key == "template") c.template_word = kv.value;
        else if (kv.key == "trap") c.trap = kv.value;
        else if (kv.key == "rwcommunity") c.rw = kv.value;
    }
    return c;
}

// Collects the whole service in memory, writes it to haservices.xml and then builds the agent
// file. A missing haservices.xml is accepted here, unlike in the functions that change or delete
// settings.
int add_snmp() {
    if (exists(cvha::HASERVICES_XML)) {
        auto s = load_services();
        if (!s) return -1;
        if (s->service != nullptr && child_named(s->service, kSourceIp) != nullptr) {
            std::fprintf(stderr, "Warning: SNMP configuration already exists.\n");
            return 1;
        }
    }
    bool moved = false;
    if (exists(cvha::AGENT_CONF)) {
        // The old agent file is moved away so that write_agent_from finds none and starts from the
        // default entries instead of editing old ones.
        const std::string cmd = "mv -f " + cvha::shell_quote(cvha::AGENT_CONF) + " " +
                                cvha::shell_quote(cvha::AGENT_CONF_SAVED) + " >/dev/null 2>&1";
        moved = ha_system(cmd, 1, 0) == 0;
        // The saved file holds community strings, so only its owner may read it. The copy made on
        // failure gets the same mode.
        if (moved) (void)chmod(cvha::AGENT_CONF_SAVED, 0600);
    }
    // Every failure from here on has to return through this, or the agent file moved away above
    // would not come back. Only -1 prints the general message; other codes are handed on without
    // it.
    auto fail = [&](int r) {
        if (r == -1) std::fprintf(stderr, "Add SNMP failed.\n");
        if (moved) {
            (void)copy_file(cvha::AGENT_CONF_SAVED, cvha::AGENT_CONF);
            (void)chmod(cvha::AGENT_CONF, 0600);
        }
        return r;
    };
    snmp_conf_t conf;
    conf.sourceport = "161";
    conf.community = read_snmp_communities().rw;
    conf.type = "ipv4";
    conf.netmask = "255.255.255.0";

    // Up to write_service_with_resources only this description is filled, so an error before that
    // call leaves haservices.xml as it was.
    service_desc_t desc;
    if (init_srv_attr(nullptr, kService, &desc.srv) != 0) {
        std::fprintf(stderr, "%s: init_srv_attr failed.\n", "add_snmp");
        return fail(-1);
    }
    std::vector<node_iplist_t> nodes;
    if (node_list(nodes) != 0) {
        std::fprintf(stderr, "Error: Get node list of the cluster failed.\n");
        return fail(-1);
    }
    desc.srv.multinstance = "no";
    for (const auto& n : nodes) desc.srv.nodelist.push_back(n.node);
    // Only the first node of ha.cf is listed for autostart, while the nodelist above holds all of
    // them.
    desc.srv.autostartlist = {nodes.front().node};
    // The record is added empty and filled in place through back(), which avoids a copy. If the
    // fill fails, the function returns and the whole description is dropped.
    desc.nics.emplace_back();
    if (build_nic("add_snmp", conf.nic, &desc.nics.back()) != 0) return fail(-1);
    if (!conf.sourceip.empty()) {
        desc.ips.emplace_back();
        if (build_source_ip(nullptr, "add_snmp", conf, &desc.ips.back()) != 0) return fail(-1);
    }
    // The name alone selects the script, through the table in init_app_attr.
    desc.apps.emplace_back();
    if (init_app_attr(nullptr, kApp, &desc.apps.back()) != 0) {
        std::fprintf(stderr, "%s: init app attr failed.\n", "add_snmp");
        return fail(-1);
    }
    // The service goes first, so when it is refused no new agent file has been written and fail
    // only has to bring the old one back.
    if (int r = write_service_with_resources(&desc); r != 0) return fail(r);
    if (int r = write_agent_from(conf); r != 0) return fail(r);
    for (const auto& t : conf.traps) {
        if (int r = write_trap2sink(t.ip.c_str(), t.port.c_str()); r != 0) return fail(r);
    }
    return 0;
}

// Needs a service made by add_snmp. Result 1 tells the caller that an address is already set, and
// it is not replaced.
int add_snmp_sourceip(const char* sourceip) {
    if (sourceip == nullptr || *sourceip == '\0') {
        std::fprintf(stderr, "sourceip  is NULL\n");
        return -1;
    }
    if (!exists(cvha::HASERVICES_XML)) {
        std::fprintf(stderr, "Warning: Initialize SNMP first.\n");
        return -1;
    }
    auto s = load_services();
    if (!s) return -1;
    if (s->service == nullptr) return -1;
    if (child_named(s->service, kSourceIp) != nullptr) {
        std::fprintf(stderr, "Warning: SNMP source IP already exist.\n");
        return 1;
    }
    // Decided before the document is changed, as the family also sets the type of the new
    // resource.
    const int family = family_of(sourceip);
    if (family == 0) {
        std::fprintf(stderr, "Invalid IP address: %s\n", sourceip);
        return -1;
    }
    snmp_conf_t conf;
    conf.sourceip = sourceip;
    conf.type = family == 6 ? "ipv6" : "ipv4";
    if (xmlNodePtr nic = child_named(s->service, kNic); nic != nullptr) {
        const auto m = members(nic);
        // The device of the first NIC member stands for all of them, because build_nic and
        // write_snmp_settings give every member the same one. It becomes the PubNICResName of the
        // new address.
        if (!m.empty()) conf.nic = prop(m.front(), "device");
    } else {
        // Without a NIC resource one is created with an empty device, to be filled in later
        // through the NIC setting.
        nic_attr_t rec;
        if (build_nic("add_snmp_sourceip", "", &rec) != 0 || write_nic_to_xml(s->service, &rec) != 0) return -1;
    }
    ip_attr_t ip;
    if (build_source_ip(s->service, "add_snmp_sourceip", conf, &ip) != 0) return -1;
    if (write_ip_to_xml(s->service, &ip) != 0) return -1;
    // Both new resources are saved in one step, and the agent file is touched only after that has
    // worked.
    if (int r = com_save_xml_on_cluster(cvha::HASERVICES_XML, s->doc.get()); r != 0) return r;
    // A separate record with only the address set makes write_agent_from change the clientaddr
    // entry and leave community and port alone.
    snmp_conf_t only_ip;
    only_ip.sourceip = conf.sourceip;
    return write_agent_from(only_ip);
}

int add_snmp_trap_sinks(const char* trapip, const char* port) { return write_trap2sink(trapip, port); }

// Adds the entry at the end without looking for an equal one; check_trap_ip is the function that
// looks for duplicates.
int write_trap2sink(const char* trapip, const char* port) {
    if (trapip == nullptr || *trapip == '\0') return -1;
    std::vector<kv_t> list;
    if (read_ha_config(cvha::AGENT_CONF, list) != 0) return -1;
    const std::string p = port != nullptr ? port : "";
    // 162 is the standard trap port and can be left out. Other ports need the community in
    // between, since the fields go by position: address, community, port. This is why
    // read_snmp_settings accepts one or three words.
    if (p.empty() || p == "162") list.push_back({"trap2sink", trapip});
    else list.push_back({"trap2sink", std::string(trapip) + " " + read_snmp_communities().trap + " " + p});
    return save_agent(list);
}

int delete_snmp() {
    if (!exists(cvha::HASERVICES_XML)) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return 2;
    }
    auto s = load_services();
    if (!s) return -1;
    // A missing service is not an error here, so the function can be run again after a deletion
    // that stopped halfway.
    if (s->service != nullptr && xml_delete_node(s->service) != 0) return -1;
    std::vector<kv_t> list;
    if (exists(cvha::AGENT_CONF) && read_ha_config(cvha::AGENT_CONF, list) == 0) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->key == "agentaddress" || it->key == "[snmp]" || it->key == "trap2sink") {
                list.erase(it);
                break;
            }
        }
    }
    // A failed save returns here, before the agent file has been changed.
    if (int r = com_save_xml_on_cluster(cvha::HASERVICES_XML, s->doc.get()); r != 0) return r;
    if (!list.empty()) {
        if (int r = save_agent(list); r != 0) return r;
    }
    (void)com_remove_file_on_cluster(cvha::AGENT_CONF);
    return 0;
}

// Takes out only the address and its clientaddr entry. The service, its NIC and the other agent
// settings stay.
int delete_snmp_sourceip() {
    if (!exists(cvha::HASERVICES_XML)) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return 2;
    }
    auto s = load_services();
    if (!s) return -1;
    if (s->service == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", kService);
        return 2;
    }
    // An address resource that is already gone is accepted, so the agent entry is still removed in
    // that case.
    if (xmlNodePtr ip = child_named(s->service, kSourceIp); ip != nullptr && xml_delete_node(ip) != 0) return -1;
    std::vector<kv_t> list;
    // When the file is missing or unreadable the list stays empty, and the last line then skips
    // the save instead of writing an empty agent file.
    if (exists(cvha::AGENT_CONF) && read_ha_config(cvha::AGENT_CONF, list) == 0) erase_first(list, "[snmp]");
    if (int r = com_save_xml_on_cluster(cvha::HASERVICES_XML, s->doc.get()); r != 0) return r;
    return list.empty() ? 0 : save_agent(list);
}

// Result 2 means there was nothing to delete, either no file or no such receiver, and -1 is a real
// failure.
int delete_snmp_trap_sinks(const char* trapip) {
    if (!exists(cvha::AGENT_CONF)) {
        std::fprintf(stderr, "Warning: File '%s' does not exit.\n", cvha::AGENT_CONF);
        return 2;
    }
    if (trapip == nullptr || *trapip == '\0') return -1;
    std::vector<kv_t> list;
    if (read_ha_config(cvha::AGENT_CONF, list) != 0) return -1;
    // The receiver is the first word: a trap community equal to the text names no receiver.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->key == "trap2sink" && get_nth_word(it->value, 0).value_or("") == trapip) {
            list.erase(it);
            // Only the first matching entry goes, and the loop ends here because the erase has
            // made its iterator invalid.
            return save_agent(list);
        }
    }
    std::fprintf(stderr, "Warning: The value '%s' does not exist.\n", trapip);
    return 2;
}

// Joins two sources into one record: NIC, address, mask and type from haservices.xml, and port,
// community and trap receivers from the agent file. Both must be readable, or the result is -1 and
// the record may be partly filled.
int read_snmp_settings(snmp_conf_t* conf) {
    if (conf == nullptr) return -1;
    *conf = snmp_conf_t{};
    if (!exists(cvha::HASERVICES_XML)) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return -1;
    }
    auto s = load_services();
    if (!s) return -1;
    if (s->service == nullptr) {
        std::fprintf(stderr, "Warning: CVHA service 'CvhaService' does not exist, please add it first.\n");
        return -1;
    }
    if (xmlNodePtr nic = child_named(s->service, kNic); nic != nullptr) {
        nic_attr_t rec;
        if (ha_read_nic_attr_info(nic, nullptr, &rec) != 0) {
            std::fprintf(stderr, "read nic_attr_t error.\n");
            return -1;
        }
        // The first member is enough, because the writers here give all members the same device.
        if (!rec.members.empty()) conf->nic = rec.members.front().device;
    }
    if (xmlNodePtr ip = child_named(s->service, kSourceIp); ip != nullptr) {
        ip_attr_t rec;
        if (ha_read_ip_attr_info(ip, nullptr, &rec) != 0) {
            std::fprintf(stderr, "read ipattr_info error.\n");
            return -1;
        }
        conf->type = rec.type;
        if (!rec.members.empty()) {
            const ipmemb& m = rec.members.front();
            conf->sourceip = m.ipaddr;
            conf->netmask = m.netmask;
            conf->prefix = m.netprefix;
            // When there is an address member, its NIC takes precedence over the device read from
            // the NIC resource above.
            conf->nic = m.PubNICResName;
        }
    }
    std::vector<kv_t> list;
    if (read_ha_config(cvha::AGENT_CONF, list) != 0) return -1;
    for (const auto& kv : list) {
        if (kv.key != "agentaddress") continue;
        // A value that does not start with "udp" or has no colon, such as a bare "161", is taken
        // whole as the port.
        std::string port = kv.value;
        const auto colon = kv.value.find(':');
        if (kv.value.rfind("udp", 0) == 0 && colon != std::string::npos) {
            const auto comma = kv.value.find(',', colon);
            // In "udp:161,udp6:161" the colon is at 3 and the comma at 7, so 7 - 3 - 1 = 3
            // characters from position 4 give "161". Without a comma the rest of the text is
            // taken.
            port = kv.value.substr(colon + 1, comma == std::string::npos ? std::string::npos : comma - colon - 1);
        }
        // Keeps at most 63 characters of whatever stands in the file.
        conf->sourceport = port.substr(0, 63);
        break;
    }
    for (const auto& kv : list) {
        if (kv.key == "rwcommunity") {
            conf->community = kv.value;
            break;
        }
    }
    for (const auto& kv : list) {
        if (kv.key != "trap2sink") continue;
        const auto words = cf_split_line(kv.value);
        const std::size_t n = words ? words->size() : 0;
        // One word is an address on the default port 162; three are address, community and port,
        // of which the community is dropped. Any other count adds an empty entry, which keeps the
        // positions in step with the file and is skipped when printing.
        if (n == 1) conf->traps.push_back({(*words)[0], "162"});
        else if (n == 3) conf->traps.push_back({(*words)[0], (*words)[2]});
        else conf->traps.push_back({});
    }
    return 0;
}

// Expects a record filled by read_snmp_settings with some values changed. Most empty fields leave
// the stored value alone, and all edits are made in memory before the first save.
int write_snmp_settings(const snmp_conf_t* conf) {
    if (conf == nullptr) return -1;
    if (!exists(cvha::HASERVICES_XML)) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return -1;
    }
    auto s = load_services();
    if (!s || s->service == nullptr) return -1;
    std::vector<kv_t> list;
    // Read before the document is changed, so an unreadable agent file stops the function with
    // nothing saved.
    if (read_ha_config(cvha::AGENT_CONF, list) != 0) return -1;
    xmlNodePtr ip = child_named(s->service, kSourceIp);
    if (ip != nullptr) {
        auto ms = members(ip);
        // An address resource without member elements carries the attributes itself, so the same
        // edits are then applied to the resource node.
        std::vector<xmlNodePtr> targets = ms.empty() ? std::vector<xmlNodePtr>{ip} : ms;
        if (!conf->sourceip.empty()) {
            for (xmlNodePtr m : targets) set_prop(m, "ipaddr", conf->sourceip);
            (void)set_clientaddr(list, conf->sourceip, false);
        }
        // Any type other than "ipv6", an empty one included, is handled as IPv4.
        const bool v6 = conf->type == "ipv6";
        for (xmlNodePtr m : targets) {
            if (v6) {
                // The new value wins, then the stored one, then 64. The netmask is removed
                // afterwards, so that an address changed from IPv4 to IPv6 does not keep both.
                std::string p = !conf->prefix.empty() ? conf->prefix : prop(m, "netprefix");
                set_prop(m, "netprefix", p.empty() ? "64" : p);
                (void)xmlUnsetProp(m, BAD_CAST "netmask");
            } else {
                std::string p = !conf->netmask.empty() ? conf->netmask : prop(m, "netmask");
                set_prop(m, "netmask", p.empty() ? "255.255.255.0" : p);
                (void)xmlUnsetProp(m, BAD_CAST "netprefix");
            }
        }
        set_prop(ip, "type", conf->type);
    }
    // Changes the communities that are present but adds none, unlike write_agent_from.
    if (!conf->community.empty()) {
        for (auto& kv : list)
            if (kv.key == "rwcommunity" || kv.key == "rwcommunity6") kv.value = conf->community;
    }
    // The device is stored in two places, at the NIC members and at the address, and both have to
    // follow or read_snmp_settings would report the old one.
    if (!conf->nic.empty()) {
        if (xmlNodePtr nic = child_named(s->service, kNic); nic != nullptr)
            for (xmlNodePtr m : members(nic)) set_prop(m, "device", conf->nic);
        if (ip != nullptr) {
            auto ms = members(ip);
            if (ms.empty()) set_prop(ip, "PubNICResName", conf->nic);
            for (xmlNodePtr m : ms) set_prop(m, "PubNICResName", conf->nic);
        }
    }
    if (!conf->sourceport.empty()) set_agentaddress(list, conf->sourceport);
    // The XML file is saved first. If the agent file then fails, the new values in haservices.xml
    // stay and the caller gets the error.
    if (int r = com_save_xml_on_cluster(cvha::HASERVICES_XML, s->doc.get()); r != 0) return r;
    return save_agent(list);
}

// Reads all settings, replaces the one named by attr after its own check, and writes everything
// back. A refused value returns before anything is written.
int cli_modify_snmp(const char* attr, const char* value) {
    if (attr == nullptr || value == nullptr) return -1;
    snmp_conf_t conf;
    if (read_snmp_settings(&conf) != 0) return -1;
    const std::string a = attr;
    if (a == "SourcePort") {
        if (check_snmp_agent_port(value) != 0) return -1;
        conf.sourceport = value;
    } else if (a == "NIC") {
        if (check_nic_local(value) != 0) {
            std::fprintf(stderr, "Warning: NIC '%s' does not exist.\n", value);
            return -1;
        }
        conf.nic = value;
    } else if (a == "SourceIP") {
        const int family = family_of(value);
        if (family == 0) {
            std::fprintf(stderr, "Invalid IP address: %s\n", value);
            return -1;
        }
        // The stored NIC is passed along because the IPv6 probe may need a device to send from.
        if (check_snmp_source_ip_unused(value, conf.nic.c_str(), family) != 0) return -1;
        conf.sourceip = value;
        // The type follows the address, which makes write_snmp_settings exchange netmask and
        // prefix when the family changes.
        conf.type = family == 6 ? "ipv6" : "ipv4";
    } else if (a == "Netmask") {
        // Netmask and Prefix are accepted only for the family in use, since write_snmp_settings
        // would drop the attribute of the other one.
        if (conf.type != "ipv4") {
            std::fprintf(stderr, "Warning: The IP address is not an IPv4.\n");
            return -1;
        }
        if (check_netmask(value) != 0) return -1;
        conf.netmask = value;
    } else if (a == "Prefix") {
        if (conf.type != "ipv6") {
            std::fprintf(stderr, "Warning: The IP address is not an IPv6.\n");
            return -1;
        }
        if (check_netprefix(value) != 0) return -1;
        conf.prefix = value;
    } else if (a == "Rwcommunity") {
        // Blanks inside would split the value into several fields of the agent file line, so
        // exactly one word is allowed.
        if (com_count_words(value) != 1 || *value == '\0') {
            std::fprintf(stderr, "Warning: The value of rwcommunity cannot be blank.\n");
            return -1;
        }
        if (std::strlen(value) > SNMP_RWCOMMUNITY_MAX) {
            std::fprintf(stderr, "Waring: The max rwcommunity value length is %d.\n", SNMP_RWCOMMUNITY_MAX);
            return -1;
        }
        conf.community = value;
    } else {
        // An unknown setting name is refused without a message.
        return -1;
    }
    return write_snmp_settings(&conf);
}

int check_snmp_agent_port(const char* port) {
    // check_int_range prints the range; an empty text would count as 0.
    if (port == nullptr || *port == '\0') {
        std::fprintf(stderr, "Warning: The value must be between %d and %d.\n", 0, 65535);
        return -1;
    }
    if (check_int_range(port, 0, 65535) != 0) return -1;
    // The result is turned round: 0 from check_port_in_use means another program holds the port,
    // which is a failure here. A port held by the agent itself is accepted, so setting the current
    // port again works.
    return check_port_in_use(port, kAgentName) == 0 ? -1 : 0;
}

// Mind the results: 0 means another program holds the port, and -1 covers the rest, namely a free
// port, one held by the given program, a bad port text or a missing node list.
int check_port_in_use(const char* port, const char* program) {
    // Must come before the commands are built, because the port goes into the shell text without
    // quotes.
    if (!is_port(port)) return -1;
    const std::string lsof = "lsof -i:" + std::string(port);
    const std::string held = lsof + " > /dev/null 2>&1";
    const std::string by_program =
        program != nullptr ? lsof + " | grep " + cvha::shell_quote(program) + "> /dev/null 2>&1" : std::string();
    // lsof ends with 0 when it finds a user of the port. The local node is asked first, and a hit
    // there decides the result without asking the other nodes.
    if (ha_system(held, 1, 0) == 0) {
        if (program != nullptr && ha_system(by_program, 1, 0) == 0) return -1;
        std::fprintf(stderr, "The port number '%s' is in used by other program.\n", port);
        return 0;
    }
    std::vector<node_iplist_t> nodes;
    if (node_list(nodes) != 0) {
        std::fprintf(stderr, "Get node and ip list of the cluster error.\n");
        return -1;
    }
    if (com_execute_command_on_remote(held, &nodes, "", nullptr, 0, 0) != 0) return -1;
    // On the remote side, too, a port held by the given program does not count as taken.
    if (program != nullptr && com_execute_command_on_remote(by_program, &nodes, "", nullptr, 0, 0) == 0) return -1;
    std::fprintf(stderr, "The port number '%s' is in used by other program on remote node.\n", port);
    return 0;
}

// An address counts as free when nothing answers a ping, so a host that is down or drops pings is
// not noticed.
int check_snmp_source_ip_unused(const char* address, const char* device, int family) {
    if (address == nullptr) return -1;
    if (family == 6 ? check_ipv6_addr(address) != 0 : check_ipv4_addr(address) != 0) return -1;
    // Starts as "no answer"; only 0 from a ping means that some host already uses the address.
    int answer = 1;
    if (family == 6) {
        // The device is passed on when known, since an IPv6 link-local address cannot be reached
        // without naming the interface.
        answer = device != nullptr && *device != '\0' ? ping6_host(address, std::string(device))
                                                      : ha_ping6(address, nullptr);
    } else {
        answer = ping_host(address);
    }
    if (answer == 0) {
        std::fprintf(stderr, "Warning: SNMP source IP %s must be not used.\n", address);
        return -1;
    }
    return 0;
}

int check_trap_ip(const char* address) {
    if (address == nullptr) return -1;
    const int family = family_of(address);
    in_addr v4{};
    const bool bad_host = family == 4 && inet_pton(AF_INET, address, &v4) == 1 &&
                          ((ntohl(v4.s_addr) & 0xffU) == 0 || (ntohl(v4.s_addr) & 0xffU) == 255);
    if (family == 0 || bad_host) {
        std::fprintf(stderr, "Invalid IP address.\n");
        return -1;
    }
    // A missing or unreadable agent file counts as having no receivers, so the address is then
    // accepted.
    std::vector<kv_t> list;
    if (access(cvha::AGENT_CONF, R_OK) == 0 && read_ha_config(cvha::AGENT_CONF, list) == 0 &&
        check_trap2sink_exists(list, address) == 1) {
        std::fprintf(stderr, "Warning: The trap IP '%s' already exist!\n", address);
        return 1;
    }
    return 0;
}

// Results are 1 for found, 2 for not found and -1 for a missing address, so the result must not be
// used as a plain truth value.
int check_trap2sink_exists(const std::vector<kv_t>& list, const char* address) {
    if (address == nullptr) return -1;
    for (const auto& kv : list) {
        if (kv.key != "trap2sink") continue;
        const auto words = cf_split_line(kv.value);
        // An entry that cannot be split is passed over and the search goes on.
        if (!words) continue;
        for (const auto& w : *words)
            if (w == address) return 1;
    }
    return 2;
}

int print_snmp_settings(const snmp_conf_t* conf) {
    if (conf == nullptr) return -1;
    // The heading goes to stderr and the values to stdout, so redirected output holds only the
    // values.
    std::fprintf(stderr, "SNMP settings:\n");
    auto line = [](const char* label, const std::string& v) {
        if (!v.empty()) std::printf("\t%s: %s\n", label, v.c_str());
    };
    line("SourcePort", conf->sourceport);
    line("NIC", conf->nic);
    line("SourceIP", conf->sourceip);
    if (conf->type == "ipv6") line("Prefix", conf->prefix);
    else line("Netmask", conf->netmask);
    // Shows that a community is set without revealing it, as the output may end up in a terminal
    // log.
    if (!conf->community.empty()) line("Rwcommunity", "******");
    for (const auto& t : conf->traps)
        if (!t.ip.empty()) std::printf("\tTrap: %s %s\n", t.ip.c_str(), t.port.c_str());
    std::fflush(stdout);
    return 0;
}
