// Direct start and stop of a service's resources.
#include "tools/cvhaopsrv/opsrv.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/tool_cli.h"
#include "common/cfreader.h"
#include "common/deptree.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/res_type.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

// Starts or stops services by running one agent process per resource. opsrv_parse turns the
// command line into an opsrv_cmd, and opsrv_run finds the service elements in the configuration
// document. For a service, run_service puts the resource names in order and run_resource picks the
// function for the kind, which reads the attributes into a struct, builds an argument vector and
// passes it to run_agent. A nonzero status travels back up and ends the walk of that service. The
// two globals here are shared by the per-kind functions, and opsrv_local_node must be set first
// because IP and PubNIC choose their member by it.
opsrv_agent_dirs opsrv_dirs{cvha::HA_RESOURCE_DIR, cvha::LIB_RESOURCE_DIR};
std::string opsrv_local_node;

namespace {

enum Opt { OPT_START = 1, OPT_STOP, OPT_HELP };

const option kOptions[] = {
    {"start", optional_argument, nullptr, OPT_START},
    {"stop", optional_argument, nullptr, OPT_STOP},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

constexpr int kTries = 3;
constexpr long kPauseUs = 200;
// Serves both as the sleep between status polls and as the step added to the waited time in
// opsrv_app, so the two cannot drift apart.
constexpr int kPollSeconds = 5;
constexpr int kDefaultStartTimeout = 60;
constexpr int kDefaultStopTimeout = 120;
constexpr int kAppFailed = 153;           // an Application's status: it failed
// The fixed words take 5 and each device or host takes 2 more, so 13 devices and hosts together
// still fit (5 + 26 = 31) and 14 do not.
constexpr std::size_t kNicWordsMax = 32;  // words of a LastingRes command

const char* op_word(bool stop) { return stop ? "stop" : "start"; }
// A prefix test that respects case: "yes" and "yes1" give 1, while "no", "Yes" and an empty text
// give 0.
int flag(const std::string& text) { return text.rfind("yes", 0) == 0 ? 1 : 0; }

// Logs the vector as the shell would read it, then runs it with tries; the
// agent's output goes to the cluster log.
int run_agent(const std::vector<std::string>& argv, int tries) {
    std::string line;
    // Quoting is for the log line only; the agent gets the words of argv unquoted.
    for (const auto& w : argv) line += (line.empty() ? "" : " ") + cvha::shell_quote(w);
    cl_log(LOG_DEBUG, "%s", line.c_str());
    return ha_run_argv(argv, tries, kPauseUs, argv_output::append_log);
}

// A whole-number attribute of the service element, or the default.
int service_seconds(xmlNodePtr srv, const char* attr, int fallback) {
    // A null element takes the same path as a missing attribute. The six-character limit keeps the
    // value at 999999 or less, so atoi cannot overflow. "0" is a valid setting and does not select
    // the default.
    const auto text = srv != nullptr ? xml_get_prop(srv, attr) : std::nullopt;
    if (!text || ha_is_digit_string(*text) != 0 || text->size() > 6) return fallback;
    return std::atoi(text->c_str());
}

void no_member(const std::string& res) {
    std::fprintf(stderr, "Error: resource %s has no member for node %s.\n", res.c_str(), opsrv_local_node.c_str());
}

// Maps the resource's kind to its function. A name with no element gets HA_RES_UNKNOWN, reaches
// the default branch and leaves r at -1, so it ends the walk like a failed agent.
int run_resource(xmlNodePtr srv, const std::string& srv_name, const std::string& name, bool stop, bool force) {
    xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv, name.c_str());
    const int type = res != nullptr ? xml_get_res_type(res, nullptr) : HA_RES_UNKNOWN;
    int r = -1;
    switch (type) {
    // Stopping a PubNIC reports 0 without running anything, so the reversed walk goes on to the
    // resources after it.
    case HA_RES_PUBNIC: r = stop ? 0 : cvhaop_nic(res, force); break;
    case HA_RES_IP: r = cvhaop_ip(res, stop, force); break;
    case HA_RES_DISKMOUNT: r = opsrv_diskmount(res, stop); break;
    case HA_RES_RAWDISK: r = opsrv_rawdisk(res, stop); break;
    case HA_RES_APPLICATION: r = opsrv_app(res, stop); break;
    default: std::fprintf(stderr, "Error: get resrouce %s type failed.\n", name.c_str()); break;
    }
    if (r != 0) std::fprintf(stderr, "Error: %s %s's %s failed.\n", op_word(stop), srv_name.c_str(), name.c_str());
    return r;
}

// Flattens the dependency tree into a list of names and works through it. The first failure
// returns at once, and resources handled before it are left in the state they reached.
int run_service(xmlNodePtr srv, const std::string& name, bool stop, bool force) {
    ha_tree tree;
    if (ha_create_complete_resdep_tree(srv, name.c_str(), &tree) != 0) {
        cl_log(LOG_ERR, "create rsc complete tree of service %s fail", name.c_str());
        std::fprintf(stderr, "Error: Create rsc complete tree of service %s fail.\n", name.c_str());
        return -1;
    }
    // The names are copied out as strings, so the tree can be released before the result is
    // checked and both outcomes share one release.
    std::vector<std::string> names;
    const int walked = ha_get_traverse_node_from_tree(tree.get(), DEP_POST_ORDER, 0, &names);
    ha_destroy_tree(tree);
    if (walked < 0) {
        cl_log(LOG_ERR, "get rsc dep tree of srv %s fail", name.c_str());
        std::fprintf(stderr, "Error: get rsc dep tree of srv %s fail.\n", name.c_str());
        return -1;
    }
    // Without this, run_resource would look for a resource called "root", and a failed lookup
    // would end the walk.
    std::erase(names, std::string("root"));
    // If starting gives raw1, nic1, ip1, fs1, app1, stopping gives app1, fs1, ip1, nic1, raw1, so
    // a parent goes down before what it depends on.
    if (stop) std::reverse(names.begin(), names.end());
    for (const auto& res : names) {
        const int r = run_resource(srv, name, res, stop, force);
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

void opsrv_usage(const char* program, bool error) {
    tool_usage(program, error, {"\t -start [<srv>]", "\t -stop [<srv>]", "\t -help"});
}

opsrv_cmd opsrv_parse(int argc, char* argv[]) {
    opsrv_cmd cmd;
    // In glibc, 0 rather than 1 makes getopt reinitialise its hidden scan state, which lets this
    // function be called repeatedly in one process.
    optind = 0;
    opterr = 1;
    int c;
    while ((c = getopt_long_only(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (c) {
        case OPT_START:
        case OPT_STOP:
            // The later command still overwrites the earlier one, so callers must look at error
            // before using command.
            if (cmd.command != opsrv_command::none) cmd.error = true;
            cmd.command = c == OPT_START ? opsrv_command::start : opsrv_command::stop;
            // The further words by position: [<srv>] [1].
            if (argc == 3) {
                // A lone "1" means force for every service. To name a service called "1", the
                // second word is needed as well.
                if (std::string(argv[2]) == "1") cmd.force = true;
                else cmd.service = argv[2];
            } else if (argc == 4) {
                cmd.service = argv[2];
                // A last word other than "1" is accepted and leaves force off.
                cmd.force = std::string(argv[3]) == "1";
            } else if (argc > 4) {
                cmd.error = true;
            }
            break;
        case OPT_HELP:
            cmd.help = true;
            return cmd;
        default:
            cmd.error = true;
            break;
        }
    }
    return cmd;
}

int opsrv_run(const std::string& service, bool stop, bool force) {
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "File %s does not exist", cvha::HASERVICES_XML);
        return -1;
    }
    // doc owns the nodes that root, srv and the resource pointers refer to, so it has to live
    // until the walks below are finished.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return -1;
    if (!service.empty()) {
        xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(root, service.c_str());
        if (srv == nullptr) {
            std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", service.c_str());
            return -1;
        }
        cl_log(LOG_DEBUG, "%s %s", stop ? "stopping" : "starting", service.c_str());
        return run_service(srv, service, stop, force);
    }
    // Services of other nodes are expected to fail here; one success is success.
    int result = -1;
    for (xmlNodePtr srv = root->children; srv != nullptr; srv = srv->next) {
        // The sibling list also holds the whitespace between elements as text nodes, hence the
        // type test before the name is compared.
        if (srv->type != XML_ELEMENT_NODE || xmlStrcmp(srv->name, BAD_CAST "service") != 0) continue;
        const std::string name = xml_get_prop(srv, "name").value_or("");
        cl_log(LOG_DEBUG, "%s %s", stop ? "stopping" : "starting", name.c_str());
        // Individual failure statuses are dropped here; the caller sees 0 or -1 only, and -1 also
        // when there is no service at all.
        if (run_service(srv, name, stop, force) == 0) result = 0;
    }
    return result;
}

int cvhaop_ip(xmlNodePtr res, bool stop, bool force) {
    ip_attr_t ip;
    if (ha_read_ip_attr_info(res, nullptr, &ip) != 0) {
        cl_log(LOG_ERR, "%s: get ip attr failed.", "cvhaop_ip");
        return -1;
    }
    const ipmemb* member = nullptr;
    // With duplicate entries for a node the last one wins. The pointer refers into ip.members, so
    // that vector must not change while member is in use.
    for (const auto& m : ip.members) {
        if (m.nodename == opsrv_local_node) member = &m;
    }
    if (member == nullptr) {
        no_member(ip.name);
        return -1;
    }
    const bool v6 = ip.type == "ipv6";
    std::vector<std::string> argv;
    if (v6) {
        argv = {opsrv_dirs.lib_resource_dir + "/IPv6addr", member->PubNICResName,
                member->ipaddr + "/" + std::to_string(std::atoi(member->netprefix.c_str())), op_word(stop)};
    } else {
        in_addr mask{};
        const int bits = inet_pton(AF_INET, member->netmask.c_str(), &mask) == 1 ? netmask_bits(ntohl(mask.s_addr)) : -1;
        if (bits < 0) {
            cl_log(LOG_DEBUG, "ERROR, netmask configed error");
            return -1;
        }
        argv = {opsrv_dirs.ha_resource_dir + "/IPaddr",
                member->ipaddr + "/" + std::to_string(bits) + "/" + member->PubNICResName, op_word(stop)};
    }
    // A reply means some host already holds the address, so starting it would create a duplicate.
    // When stopping, a reply is normal and no check is made.
    if (!stop && !force) {
        const bool answers = v6 ? ping6_host(member->ipaddr, member->PubNICResName) == 0 : ping4_host(member->ipaddr) == 0;
        if (answers) {
            std::fprintf(stderr, "Error: system %s %s success.\n", v6 ? "ping6" : "ping", member->ipaddr.c_str());
            return -1;
        }
    }
    return run_agent(argv, kTries);
}

int opsrv_diskmount(xmlNodePtr res, bool stop) {
    diskmount_attr_t dm;
    if (ha_read_diskmount_attr_info(res, nullptr, &dm) != 0) {
        cl_log(LOG_ERR, "get diskmount attr failed.");
        return -1;
    }
    // Being set is what counts: lockdisk with a non-empty value gives 1, whatever that value says.
    const int lockdisk = ha_get_value_from_hacf("lockdisk").empty() ? 0 : 1;
    // The words are positional. An empty attribute stays as an empty word, so the ones after it
    // keep their places.
    return run_agent({opsrv_dirs.ha_resource_dir + "/Filesystem", dm.device, dm.mountpoint, dm.type, dm.fstype,
                      dm.options, dm.user, dm.group, dm.mode, dm.limitation, std::to_string(lockdisk),
                      std::to_string(flag(dm.NetStorage)), std::to_string(flag(dm.FsckOpt)),
                      std::to_string(flag(dm.notcheck)), op_word(stop)},
                     kTries);
}

int opsrv_rawdisk(xmlNodePtr res, bool stop) {
    raw_attr_t raw;
    if (ha_read_raw_attr_info(res, nullptr, &raw) != 0) {
        cl_log(LOG_ERR, "get rawdisk attr failed.");
        return -1;
    }
    return run_agent({opsrv_dirs.ha_resource_dir + "/RawDisk", raw.devfile, raw.user, raw.group, raw.mode, op_word(stop)},
                     kTries);
}

int opsrv_app(xmlNodePtr res, bool stop) {
    app_attr_t app;
    if (ha_read_app_attr_info(res, nullptr, &app) != 0) {
        cl_log(LOG_ERR, "get app attr failed.");
        return -1;
    }
    // The timeouts are attributes of the service element, which is the parent of the resource
    // element.
    const int limit = stop ? service_seconds(res->parent, "stoptimeout", kDefaultStopTimeout)
                           : service_seconds(res->parent, "starttimeout", kDefaultStartTimeout);
    (void)run_agent({"/bin/bash", "--login", app.script, op_word(stop)}, 1);  // the status decides
    sleep(1);
    // waited counts only these sleeps, not the time the status script takes. The test follows the
    // poll, so a limit of 0 still gives two polls, at 0 and 5, and a limit of 60 gives up at 65.
    for (int waited = 0;; waited += kPollSeconds) {
        const int status = run_agent({"/bin/bash", "--login", app.script, "status"}, 1);
        if (!stop && status == 0) return 0;
        if (!stop && status == kAppFailed) return -1;
        // When stopping, a nonzero status of any value, kAppFailed included, counts as stopped.
        if (stop && status != 0) return 0;
        if (waited > limit) {
            cl_log(LOG_WARNING, "%s %s timeout", app.name.c_str(), op_word(stop));
            std::fprintf(stderr, "Error: %s %s timeout.\n", app.name.c_str(), op_word(stop));
            return -1;
        }
        sleep(kPollSeconds);
    }
}

int cvhaop_nic(xmlNodePtr res, bool force) {
    nic_attr_t nic;
    if (ha_read_nic_attr_info(res, nullptr, &nic) != 0) {
        cl_log(LOG_ERR, "get nic attr failed.");
        return -1;
    }
    const nmemb* member = nullptr;
    for (const auto& m : nic.members) {
        if (m.nodename == opsrv_local_node) member = &m;
    }
    std::vector<std::string> devices;
    // The null test must come first because member is dereferenced next. A device list that cannot
    // be parsed gets the same message as a missing member.
    if (member == nullptr || ha_conver_value_to_list(member->device, devices) != 0) {
        no_member(nic.name);
        return -1;
    }
    std::vector<std::string> hosts;
    if (!nic.networkhostip.empty() && nic.networkhostip.rfind("0.0.0.0", 0) != 0 &&
        ha_conver_value_to_list(nic.networkhostip, hosts) != 0) {
        cl_log(LOG_ERR, "%s: parse networkhostip failed\n", "cvhaop_nic");
        return -1;
    }
    std::vector<std::string> argv{opsrv_dirs.lib_resource_dir + "/LastingRes", "-t", "netcard"};
    for (const auto& d : devices) argv.insert(argv.end(), {"-d", d});
    argv.insert(argv.end(), {"-o", "start"});
    // Force leaves out the -i pairs, so the agent is given no hosts to check.
    if (!force) {
        for (const auto& h : hosts) argv.insert(argv.end(), {"-i", h});
    }
    if (argv.size() > kNicWordsMax) {
        cl_log(LOG_ERR, "%s: command of %s has %zu words, at most %zu fit", "cvhaop_nic", nic.name.c_str(), argv.size(),
               kNicWordsMax);
        return -1;
    }
    return run_agent(argv, 1);
}
