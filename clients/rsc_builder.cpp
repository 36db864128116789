// The executor's resource builders: one per resource kind, each making the
// agent's four argument vectors from a haservices.xml element.
#include "clients/rsc_builder.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "common/cfreader.h"
#include "common/config_check.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/res_type.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// Turns service and resource elements of haservices.xml into the records the executor works from.
// get_lsx_rsc_from_xml picks a builder by element name; the builder reads the attributes, starts a
// record with new_rsc, composes the argument vectors and appends the record to srv->rsc_list as
// its last step, so a failed build leaves the service's list as it was. lsx_set_build_env has to
// run first, because the local node name selects the network and IP members and the lock-disk hook
// supplies a word of the Filesystem vectors. The service record must also exist beforehand, as its
// mirror flag changes how applications are built.
lsx_build_env g_env;

constexpr const char* FILESYSTEM_AGENT = "Filesystem";
constexpr const char* IPADDR_AGENT = "IPaddr";
constexpr const char* IPV6ADDR_AGENT = "IPv6addr";
constexpr const char* RAWDISK_AGENT = "RawDisk";
constexpr const char* LASTINGRES_AGENT = "LastingRes";
constexpr const char* APP_SHELL = "/bin/bash";

// Reads the leading number and ignores the rest: "30s" gives 30, and empty or non-numeric text
// gives 0.
int to_int(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }
bool begins_with(const std::string& text, const char* word) { return text.rfind(word, 0) == 0; }
// "yes"/"no" switches count as set or unset by their leading characters.
int yes_flag(const std::string& text) { return begins_with(text, "yes") ? 1 : 0; }
// Anything not starting with "no" counts as set, including an empty attribute, so resources are
// managed and critical unless switched off. yes_flag has the opposite default.
int not_no_flag(const std::string& text) { return begins_with(text, "no") ? 0 : 1; }
// Without the separator find returns npos and the whole text is kept; "eth0,eth1" cut at the comma
// gives "eth0".
std::string cut_at(const std::string& text, char c) { return text.substr(0, text.find(c)); }

// The agent's program path in dir.
std::string agent(const char* dir, const char* name) { return std::string(dir) + "/" + name; }

// A new resource with the fields every kind shares; max_auto_resume from hide.cf.
std::unique_ptr<lsx_rsc> new_rsc(const std::string& name, const char* dir, unsigned kind, const std::string& enable,
                                 const std::string& critical) {
    auto rsc = std::make_unique<lsx_rsc>();
    rsc->name = name;
    rsc->dir = dir;
    rsc->kind = static_cast<int>(kind);
    rsc->managed = not_no_flag(enable);
    rsc->critical = not_no_flag(critical);
    // hide.cf is optional: when it cannot be read, max_auto_resume keeps its default of 0.
    if (access(cvha::HIDE_CF, R_OK) == 0) {
        // The resource name is the key in hide.cf, and only the first value counts.
        const auto values = ha_get_value_from_cffile(cvha::HIDE_CF, name);
        if (!values.empty()) rsc->max_auto_resume = to_int(values.front());
    }
    cl_log(LOG_INFO, "resource %s max_auto_resume is %d", name.c_str(), rsc->max_auto_resume);
    return rsc;
}

// The four vectors: the common entries followed by each action. False (with
// a log line) when a vector would not fit.
bool set_vectors(lsx_rsc* rsc, const std::vector<std::string>& head, const char* forced_action) {
    // One entry is added for the action and one of the 32 places belongs to the terminating null,
    // so a head of 30 entries fits and one of 31 is refused. The check comes before any vector is
    // set.
    if (head.size() + 1 > LSX_ARGV_MAX - 1) {
        cl_log(LOG_ERR, "ERROR, command line of resource %s has %zu entries, at most %zu fit", rsc->name.c_str(),
               head.size() + 1, LSX_ARGV_MAX - 1);
        return false;
    }
    // Each vector is a copy of the head with the action as its last entry, the layout lsx_rsc
    // promises.
    auto with = [&head](const char* action) {
        auto v = head;
        v.emplace_back(action);
        return v;
    };
    rsc->start = with("start");
    rsc->stop = with("stop");
    // The word for a forced stop is passed in because it differs by agent: "forcestop" for
    // Filesystem, "forcedstop" for the others built here.
    rsc->forcedstop = with(forced_action);
    rsc->status = with("status");
    return true;
}

// The mirror resource named by the script's first line containing
// "drbd_res=": the text after it, blanks and line ends removed. False when
// the name is longer than a mirror name can be.
bool read_mirror_res(const std::string& script, std::string& out) {
    // A script that cannot be opened yields no lines, so the result is the same as for a script
    // without the marker: true, with out left as it was.
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        // Blanks go before the search so that spacing around the equals sign does not matter:
        // "export drbd_res = r0" becomes "exportdrbd_res=r0" and gives "r0".
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        const auto at = line.find("drbd_res=");
        if (at == std::string::npos) continue;
        out = line.substr(at + std::strlen("drbd_res="));
        // A name of 67 characters is accepted and one of 68 makes the build fail, since a
        // shortened name could point to another mirror.
        if (out.size() > LSX_MIRROR_NAME_MAX) {
            cl_log(LOG_ERR, "ERROR, mirror resource name %s of %s is longer than %zu characters", out.c_str(),
                   script.c_str(), LSX_MIRROR_NAME_MAX);
            return false;
        }
        return true;
    }
    // No marker is not an error; the caller takes the empty name to mean that the application has
    // no mirror resource.
    return true;
}

// The nodelist of the service that holds res.
std::vector<std::string> service_nodes(xmlNodePtr res) {
    std::vector<std::string> nodes;
    // The service is the parent of the resource element. The result code is dropped, so a failed
    // read normally shows up as a node missing from the list.
    if (res != nullptr) (void)xml_get_srv_nodelist(res->parent, nullptr, "nodelist", &nodes);
    return nodes;
}

// The local node's address entry of an IP resource (the last one naming it).
// A member-less element stands for one entry per node of the service, on the
// first interface of the PubNIC it names.
std::optional<ipmemb> local_ip_member(xmlNodePtr res, const ip_attr_t& ip) {
    // The loop does not stop at a match, so a later entry for this node replaces an earlier one.
    std::optional<ipmemb> found;
    for (const ipmemb& m : ip.members) {
        if (m.nodename.empty()) {
            const auto nodes = service_nodes(res);
            // A member-less entry counts only if the service lists this node; otherwise it gives
            // no address here.
            if (is_data_exist_in_list(nodes, g_env.local_node) != 1) continue;
            ipmemb local = m;
            local.nodename = g_env.local_node;
            // The entry names a PubNIC, while the agent needs an interface, so the name is
            // resolved within the same service.
            local.PubNICResName = pubnic_first_device(res->parent, m.PubNICResName);
            found = local;
        } else if (m.nodename == g_env.local_node) {
            found = m;
        }
    }
    return found;
}

// The lock-disk word of the Filesystem agent's vectors.
const char* qdisk_word() { return g_env.qdisk_enabled != nullptr && g_env.qdisk_enabled() == 1 ? "1" : "0"; }

}  // namespace

void lsx_set_build_env(lsx_build_env env) { g_env = std::move(env); }

std::unique_ptr<lsx_srv> get_lsx_srv_from_xml(xmlNodePtr srv_node) {
    srv_attr_t attr;
    // Attributes that cannot be read give no record at all, rather than one filled with zeros.
    if (ha_read_srv_attr_info(srv_node, nullptr, &attr) != 0) return nullptr;
    auto srv = std::make_unique<lsx_srv>();
    srv->name = attr.name;
    // This needs exactly "yes", unlike the resource switches, which look only at the leading
    // characters.
    srv->enabled = attr.enabled == "yes" ? 1 : 0;
    srv->start_timeout = to_int(attr.starttimeout);
    srv->stop_timeout = to_int(attr.stoptimeout);
    // There is no separate attribute for the forced stop; it gets the same limit as the normal
    // one.
    srv->forcestop_timeout = srv->stop_timeout;
    // The attribute is either a word or a number, and the words must be handled first because
    // to_int would turn "yes" into 0. So "yes" gives 1, "no" gives 0 and "60" gives 60.
    if (attr.startanyway == "yes") {
        srv->startanyway = 1;
    } else if (attr.startanyway == "no") {
        srv->startanyway = 0;
    } else {
        srv->startanyway = to_int(attr.startanyway);
    }
    srv->check_timeout = to_int(attr.checktimeout);
    srv->check_interval = to_int(attr.checkinterval);
    srv->maxerrcount = to_int(attr.maxerrcount);
    srv->restartaftercheckfail = attr.restartaftercheckfail == "yes" ? 1 : 0;
    // get_application_from_xml reads this flag to decide whether to search the script for a mirror
    // resource.
    srv->mirror = attr.multinstance == "mirror" ? 1 : 0;
    return srv;
}

int get_resource_type(xmlNodePtr res) {
    // A null element takes the same path as an unknown name, with type -1.
    const int type = res != nullptr ? ha_res_type_from_name(reinterpret_cast<const char*>(res->name)) : -1;
    const int ret = static_cast<int>(ha_res_type_to_kind_bit(type));
    cl_log(LOG_DEBUG, "%s: ret is %d", "get_resource_type", ret);
    return ret;
}

// Builds the network-card resource from the member entry of the local node. It composes its own
// vectors instead of using set_vectors, because here the action is not the last entry.
int get_pubnic_from_xml(lsx_srv* srv, xmlNodePtr res) {
    nic_attr_t nic;
    if (ha_read_nic_attr_info(res, nullptr, &nic) != 0) {
        cl_log(LOG_ERR, "ERROR, get nic attr failed.");
        return 0;
    }
    // Points into nic.members, so it is valid only while nic lives. If several members name this
    // node, the last one is used.
    const nmemb* local = nullptr;
    for (const nmemb& m : nic.members)
        if (m.nodename == g_env.local_node) local = &m;
    if (local == nullptr) {
        cl_log(LOG_ERR, "ERROR, PubNIC %s has no member for node %s", nic.name.c_str(), g_env.local_node.c_str());
        return 0;
    }
    // Only the text before the first comma is used; that part may itself list several devices,
    // each of which gets its own -d option.
    const std::string dev_text = cut_at(local->device, ',');
    cl_log(LOG_INFO, "Event_Nic: pubnic name %s dev %s", nic.name.c_str(), dev_text.c_str());
    std::vector<std::string> devs;
    if (ha_conver_value_to_list(dev_text, devs) != 0) devs.clear();
    std::vector<std::string> addrs;
    if (!nic.networkhostip.empty() && nic.networkhostip != "0.0.0.0") {
        const auto words = cf_split_line(nic.networkhostip);
        if (!words) {
            cl_log(LOG_ERR, "ERROR %s: parse networkhostip failed\n", "get_pubnic_from_xml");
            return 0;
        }
        addrs = *words;
    }
    auto rsc = new_rsc(nic.name, cvha::LIB_RESOURCE_DIR, RSC_KIND_PUBNIC, nic.enable, nic.critical);
    // The action sits between the devices and the addresses: built per action.
    auto vec = [&](const char* action) {
        // The length is 5 plus 2 for each device and address: one device and one address give 9
        // entries. Up to 13 devices and addresses together fit the limit of 31.
        std::vector<std::string> v{agent(cvha::LIB_RESOURCE_DIR, LASTINGRES_AGENT), "-t", "netcard"};
        for (const auto& d : devs) v.insert(v.end(), {"-d", d});
        v.insert(v.end(), {"-o", action});
        for (const auto& a : addrs) v.insert(v.end(), {"-i", a});
        return v;
    };
    rsc->start = vec("start");
    // Stop and forced stop carry the status action, so the agent is never given a stop for a
    // network card.
    rsc->stop = vec("status");
    rsc->forcedstop = rsc->stop;
    rsc->status = rsc->stop;
    // Checking one vector is enough, because the four differ only in the action word.
    if (rsc->start.size() > LSX_ARGV_MAX - 1) {
        cl_log(LOG_ERR, "ERROR, command line of resource %s has %zu entries, at most %zu fit", rsc->name.c_str(),
               rsc->start.size(), LSX_ARGV_MAX - 1);
        return 0;
    }
    srv->rsc_list.push_back(std::move(rsc));
    return 1;
}

// Builds an IP resource from the local node's address entry. IPv4 and IPv6 use different agents,
// directories and argument layouts, but share the steps before and after.
int get_ip_from_xml(lsx_srv* srv, xmlNodePtr res) {
    ip_attr_t ip;
    if (ha_read_ip_attr_info(res, nullptr, &ip) != 0) {
        cl_log(LOG_ERR, "ERROR, get ip attr failed.");
        return 0;
    }
    auto failed = [&ip]() {
        cl_log(LOG_ERR, "%s:get ip lsx_rsc %s failed", "get_ip_from_xml", ip.name.c_str());
        return 0;
    };
    const auto member = local_ip_member(res, ip);
    if (!member) {
        cl_log(LOG_ERR, "ERROR, IP %s has no address for node %s", ip.name.c_str(), g_env.local_node.c_str());
        return failed();
    }
    const std::string iface = cut_at(member->PubNICResName, ',');
    const bool v6 = ip.type == "ipv6";
    const char* dir = v6 ? cvha::LIB_RESOURCE_DIR : cvha::HA_RESOURCE_DIR;
    auto rsc = new_rsc(ip.name, dir, RSC_KIND_IP, ip.enable, ip.critical);
    std::vector<std::string> head;
    if (v6) {
        // The IPv6 agent takes the interface as a separate entry, while the IPv4 agent gets
        // address, mask bits and interface joined in one word.
        head = {agent(dir, IPV6ADDR_AGENT), iface, member->ipaddr + "/" + member->netprefix};
    } else {
        in_addr mask{};
        const int bits = inet_pton(AF_INET, member->netmask.c_str(), &mask) == 1 ? netmask_bits(ntohl(mask.s_addr)) : -1;
        if (bits < 0) {
            cl_log(LOG_ERR, "ERROR, netmask configed error");
            return failed();
        }
        cl_log(LOG_DEBUG, "%s:inp.s_addr = %0x", "get_ip_from_xml", mask.s_addr);
        head = {agent(dir, IPADDR_AGENT), member->ipaddr + "/" + std::to_string(bits) + "/" + iface};
    }
    cl_log(LOG_INFO, "%s:%s", "get_ip_from_xml", head[1].c_str());
    cl_log(LOG_INFO, "critical = %d", rsc->critical);
    if (!set_vectors(rsc.get(), head, "forcedstop")) return failed();
    srv->rsc_list.push_back(std::move(rsc));
    return 1;
}

// Builds a mount resource. Some attributes go both into the record, for the executor, and into the
// vector, for the agent, so a change may be needed in both places.
int get_diskmount_from_xml(lsx_srv* srv, xmlNodePtr res) {
    diskmount_attr_t dm;
    if (ha_read_diskmount_attr_info(res, nullptr, &dm) != 0) {
        cl_log(LOG_ERR, "ERROR, get diskmount attr failed.");
        return 0;
    }
    auto rsc = new_rsc(dm.name, cvha::HA_RESOURCE_DIR, RSC_KIND_DISKMOUNT, dm.enable, dm.critical);
    rsc->stop_when_ro = yes_flag(dm.stopWhenRO);
    rsc->limitation = to_int(dm.limitation);
    // The record treats storage as networked unless the attribute starts with "no", while the
    // agent's word below is 1 only if it starts with "yes". An empty value therefore gives 1 here
    // and "0" there.
    rsc->netstorage = not_no_flag(dm.NetStorage);
    // The entries are positional. Empty attributes stay as empty strings so that later ones do not
    // shift. These 14 entries plus the action make 15, well under the limit.
    const std::vector<std::string> head{agent(cvha::HA_RESOURCE_DIR, FILESYSTEM_AGENT),
                                        dm.device,
                                        dm.mountpoint,
                                        dm.type,
                                        dm.fstype,
                                        dm.options,
                                        dm.user,
                                        dm.group,
                                        dm.mode,
                                        dm.limitation,
                                        qdisk_word(),
                                        std::to_string(yes_flag(dm.NetStorage)),
                                        std::to_string(yes_flag(dm.FsckOpt)),
                                        std::to_string(yes_flag(dm.notcheck))};
    if (!set_vectors(rsc.get(), head, "forcestop")) return 0;
    srv->rsc_list.push_back(std::move(rsc));
    return 1;
}

int get_rawdisk_from_xml(lsx_srv* srv, xmlNodePtr res) {
    raw_attr_t raw;
    if (ha_read_raw_attr_info(res, nullptr, &raw) != 0) {
        cl_log(LOG_ERR, "ERROR, get rawdisk attr failed.");
        return 0;
    }
    auto rsc = new_rsc(raw.name, cvha::HA_RESOURCE_DIR, RSC_KIND_RAWDISK, raw.enable, raw.critical);
    // The positions are fixed here too: device file, user, group and mode, then the action, six
    // entries in all.
    if (!set_vectors(rsc.get(), {agent(cvha::HA_RESOURCE_DIR, RAWDISK_AGENT), raw.devfile, raw.user, raw.group, raw.mode},
                     "forcedstop"))
        return 0;
    srv->rsc_list.push_back(std::move(rsc));
    return 1;
}

int get_application_from_xml(lsx_srv* srv, xmlNodePtr res) {
    app_attr_t app;
    if (ha_read_app_attr_info(res, nullptr, &app) != 0) {
        cl_log(LOG_ERR, "ERROR, get app attr failed.");
        return 0;
    }
    auto rsc = new_rsc(app.name, cvha::HA_RESOURCE_DIR, RSC_KIND_APPLICATION, app.enable, app.critical);
    rsc->faultonchecktimeouts = to_int(app.faultonchecktimeouts);
    // Only applications of a mirror service have their script searched, and an overlong mirror
    // name refuses the resource instead of building it without one.
    if (srv->mirror) {
        if (!read_mirror_res(app.script, rsc->mirror_res)) return 0;
        if (!rsc->mirror_res.empty()) cl_log(LOG_INFO, "%s is mirror %s app", app.name.c_str(), rsc->mirror_res.c_str());
    }
    // bash runs as a login shell, so the script sees the environment set up by the login profiles;
    // the action reaches the script as its first argument.
    if (!set_vectors(rsc.get(), {APP_SHELL, "--login", app.script}, "forcedstop")) return 0;
    srv->rsc_list.push_back(std::move(rsc));
    return 1;
}

// Keeps two kinds of failure apart: -1 means a null argument or an element that is no known
// resource, 0 means that the builder for a known one failed.
int get_lsx_rsc_from_xml(lsx_srv* srv, xmlNodePtr res) {
    if (srv == nullptr || res == nullptr) return -1;
    switch (ha_res_type_from_name(reinterpret_cast<const char*>(res->name))) {
        case HA_RES_PUBNIC: return get_pubnic_from_xml(srv, res);
        case HA_RES_IP: return get_ip_from_xml(srv, res);
        case HA_RES_DISKMOUNT: return get_diskmount_from_xml(srv, res);
        case HA_RES_RAWDISK: return get_rawdisk_from_xml(srv, res);
        case HA_RES_APPLICATION: return get_application_from_xml(srv, res);
        default: return -1;
    }
}

std::string pubnic_first_device(xmlNodePtr srv_node, const std::string& nic_name) {
    xmlNodePtr nic = xml_get_child_node(srv_node, "PubNIC", "name", nic_name.c_str());
    for (xmlNodePtr m : cvha::xml_children(nic)) {
        // The first member element decides, whichever node it names; without a device attribute
        // the PubNIC's name is returned. The text may be a comma list, which get_ip_from_xml cuts
        // to its first entry.
        if (cvha::xml_is_element(m, "member")) return xml_get_prop(m, "device").value_or(nic_name);
    }
    return nic_name;
}
