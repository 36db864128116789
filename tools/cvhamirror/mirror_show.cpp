// The read-only commands of cvhamirror: -state, -status and -display.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/drbd_conf.h"
#include "clients/states.h"
#include "common/drbd_res.h"
#include "common/drbd_state.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"
#include "tools/cvhamirror/mirror_tool.h"

namespace {

// Which state a key selects: 0 cs, 1 ds, 2 ro, -1 another word.
int state_selector(const std::string& key) {
    // The result has two uses: _get_drbd_state takes it as its selector, and
    // mirror_state_from_online indexes k_attrs with it. The rows of k_attrs must therefore stay in
    // the order cs, ds, ro.
    if (key == "cs") return DRBD_STATE_CS;
    if (key == "ds") return DRBD_STATE_DS;
    if (key == "ro") return DRBD_STATE_RO;
    return -1;
}

// Reads the live state of one mirror. A null key prints three labelled lines, while a key prints
// the bare value, which a script can read without cutting off a label.
int state_from_kernel(const std::string& mirror, const std::string* key) {
    std::string name;
    std::string dev;
    // The caller's word is turned into a resource name and a device here; the queries below use
    // these two and not the word itself.
    if (get_drbd_res_and_dev(mirror, &name, &dev) != 0) return -1;
    if (!mirror_module_loaded()) {
        std::fprintf(stderr, "Mirror is not running\n");
        return -1;
    }
    // Asked after the module test, so that an unloaded module gets the general message and not one
    // that blames this resource.
    if (check_drbd_res_running(name) != 0) {
        std::fprintf(stderr, "Mirror %s is not running\n", name.c_str());
        return -1;
    }
    std::string value;
    // A failed cstate or dstate query just drops its line. The role query decides the result: if
    // it fails, -1 is returned even though the other two lines may already be printed.
    if (key == nullptr) {
        if (_get_drbd_state(name, dev, DRBD_STATE_CS, value) == 0) std::printf("cstate: %s\n", value.c_str());
        if (_get_drbd_state(name, dev, DRBD_STATE_DS, value) == 0) std::printf("dstate: %s\n", value.c_str());
        if (_get_drbd_state(name, dev, DRBD_STATE_RO, value) != 0) return -1;
        std::printf("role: %s\n", value.c_str());
        return 0;
    }
    // An unknown word gives -1, which must not reach _get_drbd_state as a selector.
    const int which = state_selector(*key);
    if (which < 0) {
        std::fprintf(stderr, "key '%s' error.\n", key->c_str());
        return -1;
    }
    if (_get_drbd_state(name, dev, which, value) != 0) return -1;
    std::printf("%s\n", value.c_str());
    return 0;
}

// A stored state number inside its enumeration (the "init" mark included).
bool parse_state(const char* text, int max, int* out) {
    // Text made of digits alone has no sign, so the value can't be negative and the upper bound
    // below is the one range test needed. On false, *out is left as it was.
    if (text == nullptr || *text == '\0' || ha_is_digit_string(text) != 0) return false;
    const long v = std::strtol(text, nullptr, 10);
    // strtol returns LONG_MAX when the digits overflow a long, so an overlong number is refused
    // here too, before the cast to int could change it.
    if (v > max) return false;
    *out = static_cast<int>(v);
    return true;
}

// Ties an attribute of the online status file to the largest number accepted for it and to the
// function that turns that number into a word.
struct state_attr {
    const char* attr;
    int max;
    const char* (*name)(int);
};
// The row order is fixed by two users: state_selector's numbers and the formats array in
// mirror_state_from_online, both of which pair with these rows by position.
const state_attr k_attrs[] = {
    {"cstate", CS_INIT, drbd_cstate_to_str},
    {"dstate", DS_INIT, drbd_dstate_to_str},
    {"role", ROLE_INIT, drbd_role_to_str},
};

// The attribute's state name, "init" when it is missing or out of range.
const char* state_name(xmlNodePtr mirror, const state_attr& a) {
    // The value v is used after parse_state has accepted it. Otherwise a number past the cstate
    // maximum goes to the row's own converter, so the fallback word comes from there, for dstate
    // and role as well.
    const auto text = xml_get_prop(mirror, a.attr);
    int v = 0;
    if (!text || !parse_state(text->c_str(), a.max, &v)) return a.name(CS_INIT + 100);
    return a.name(v);
}

// The list goes to stderr, so a caller that captures stdout gets nothing from it. An empty list is
// not an error: the heading still follows the notice and the result is 0.
int res_list() {
    std::vector<std::string> names;
    (void)get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX + 1));
    if (names.empty()) std::fprintf(stderr, "No mirror resources.\n");
    std::fprintf(stderr, "Mirror resources:\n");
    for (const auto& n : names) std::fprintf(stderr, "\t%s\n", n.c_str());
    return 0;
}

int show_codes() {
    std::printf("Command return code:\n");
    // A process exit status keeps eight bits, so a return of -1 reaches the shell as 255. That is
    // why two rows carry the same text.
    const char* rows[][2] = {
        {"-1", "Command execute fail"}, {"255", "Command execute fail"}, {"100", "Mirror link is offline"},
        {"0", "Command execute success"}, {"1", "Configuration already exist"},
        {"2", "Configuration does not exist"}, {"5", "Quit"},
    };
    for (const auto& r : rows) std::printf("\t%-3s ---- %s\n", r[0], r[1]);
    std::printf("\n");
    return 0;
}

// Receives whatever word mirror_display did not recognise as a keyword, so a mistyped keyword ends
// in the "does not exist" message. Both failures are reported on stderr, yet the result stays 0.
int show_resource(const std::string& name) {
    if (check_drbd_res_exist(name) != 0) {
        std::fprintf(stderr, "The mirror resource '%s' does not exist.\n", name.c_str());
        return 0;
    }
    drbd_res_t r;
    if (read_drbd_res(name, r, 1) != 0) {
        std::fprintf(stderr, "Get mirror %s information failed.\n", name.c_str());
        return 0;
    }
    std::printf("Information of mirror resource %s:\n\n", name.c_str());
    std::printf("\t%s: %s\n", "name", r.name.c_str());
    // memlimit and plugin are optional in a resource, and an empty one prints no line at all.
    if (!r.memlimit.empty()) std::printf("\t%s: %s\n", "memlimit", r.memlimit.c_str());
    if (!r.plugin.empty()) std::printf("\t%s: %s\n", "plugin", r.plugin.c_str());
    std::printf("\t%s: %s\n", "device", r.device.c_str());
    std::printf("\t%s: %d\n", "port", r.port);
    // Each node gets its own block, with the node name repeated on the disk, meta-disk and IP
    // lines so that a single line can be picked out. A node with two addresses prints two IP
    // lines.
    for (const auto& h : r.nodes) {
        std::printf("\n\t%s: %s\n", "node", h.name.c_str());
        std::printf("\t%s %s: %s\n", h.name.c_str(), "disk", h.disk.c_str());
        std::printf("\t%s %s: %s\n", h.name.c_str(), "meta-disk", h.meta_disk.c_str());
        for (const auto& a : h.addresses) std::printf("\t%s %s: %s\n", h.name.c_str(), "IP", a.c_str());
    }
    std::printf("\n");
    return 0;
}

// Strips the device prefix and keeps at most three characters of the rest: the prefix followed by
// 12 gives "12". A name without the prefix is kept and shortened in the same way.
std::string minor_of(const std::string& dev) {
    const std::string prefix = DRBD_DEV_PREFIX;
    std::string m = dev.rfind(prefix, 0) == 0 ? dev.substr(prefix.size()) : dev;
    return m.substr(0, 3);
}

// Splits a local/peer pair at the first slash: "Primary/Secondary" gives "Primary" and
// "Secondary". Without a slash the second half is empty. A slash at the very end is fine too,
// since substr accepts a start equal to the length. Each half is limited to 127 characters.
std::pair<std::string, std::string> split_pair(const std::string& v) {
    const auto slash = v.find('/');
    if (slash == std::string::npos) return {v.substr(0, 127), ""};
    return {v.substr(0, slash).substr(0, 127), v.substr(slash + 1).substr(0, 127)};
}

// Builds the XML from the running driver, unlike online_xml, which reads the HA status file. Both
// early returns come before the first tag, so a failure leaves no half-written document.
int status_xml() {
    if (!mirror_module_loaded()) {
        std::fprintf(stderr, "Mirror is not running\n");
        return -1;
    }
    std::vector<std::string> names;
    // The test covers a negative result as well as zero, so a failed lookup is reported like an
    // empty configuration.
    if (get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX + 1)) <= 0) {
        std::fprintf(stderr, "No mirror resources.\n");
        return -1;
    }
    // Each pipeline picks one NAME=value line and lets awk print the part after the equals sign.
    // The first pattern does not match the API line, because there "API_" stands between DRBDADM_
    // and VERSION=.
    std::string version;
    std::string api;
    (void)mysystem("drbdadm --version |grep DRBDADM_VERSION= | awk 'BEGIN {FS=\"=\";} {print $2;}'", version, 32);
    (void)mysystem("drbdadm --version |grep DRBDADM_API_VERSION= | awk 'BEGIN {FS=\"=\";} {print $2;}'", api, 32);
    std::printf("<drbd-status version=\"%s\" api=\"%s\">\n", version.c_str(), api.c_str());
    std::printf("<resources config_file=\"%s\">\n", "/etc/drbd.conf");
    for (const auto& n : names) {
        std::string dev;
        // The order matters: dev is filled by the first test and looked at by the second. A
        // resource with no device or not running is left out, and the loop goes on with the next.
        if (_read_drbd_device(n, dev) != 0 || dev.empty() || check_drbd_res_running(n) != 0) continue;
        const std::string minor = minor_of(dev);
        drbd_state_t st;
        // The minor number identifies the device here, with no name given. A failure goes to the
        // log and not to stdout, where it would break the XML.
        if (_get_drbd_all_state(std::nullopt, minor, st) != 0) {
            cl_log(LOG_WARNING, "get mirror %s state failed.", dev.c_str());
            continue;
        }
        const auto [ro1, ro2] = split_pair(st.ro);
        const auto [ds1, ds2] = split_pair(st.ds);
        std::string percent;
        std::string finish;
        (void)_get_drbd_resynced_percent(std::nullopt, minor, percent, &finish);
        // An empty percentage is the sign that there is no resync progress to show, and the two
        // progress attributes are then left out rather than printed empty.
        if (!percent.empty()) {
            std::printf("<resource minor=\"%s\" name=\"%s\" cs=\"%s\" ro1=\"%s\" ro2=\"%s\" ds1=\"%s\" ds2=\"%s\" "
                        "resynced_percent=\"%s\" finish=\"%s\" />\n",
                        minor.c_str(), n.c_str(), st.cs.c_str(), ro1.c_str(), ro2.c_str(), ds1.c_str(), ds2.c_str(),
                        percent.c_str(), finish.c_str());
        } else {
            std::printf("<resource minor=\"%s\" name=\"%s\" cs=\"%s\" ro1=\"%s\" ro2=\"%s\" ds1=\"%s\" ds2=\"%s\" />\n",
                        minor.c_str(), n.c_str(), st.cs.c_str(), ro1.c_str(), ro2.c_str(), ds1.c_str(), ds2.c_str());
        }
    }
    std::printf("</resources>\n</drbd-status>\n");
    return 0;
}

// Prints the states the HA status file holds for its nodes. No kernel module is asked, so this
// works on a machine where the mirror driver is not loaded.
int online_xml() {
    const char* who = "cvhadrbd_display_online_xml";
    // A missing file is told apart from one that cannot be parsed: the first means that HA is
    // down, the second gets the get_doc message.
    if (access(com_online_status_path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "HA is not running\n");
        return -1;
    }
    const auto doc = xml_get_doc(com_online_status_path.c_str());
    if (!doc) {
        std::fprintf(stderr, "%s get_doc fail.\n", who);
        return -1;
    }
    // The root and the nodes walked below belong to doc, which must stay alive until the loops are
    // done.
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        std::fprintf(stderr, "%s: get_root_node fail.\n", who);
        return -1;
    }
    std::printf("<drbd-status>\n");
    for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
        // libxml2 keeps the white space between elements as text nodes among the children, so the
        // node type is tested before the name.
        if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, BAD_CAST "node")) continue;
        const auto name = xml_get_prop(n, "name");
        std::printf("%s<node name=\"%s\">\n", "  ", name ? name->c_str() : "");
        for (xmlNodePtr m = n->children; m != nullptr; m = m->next) {
            if (m->type != XML_ELEMENT_NODE || !xmlStrEqual(m->name, BAD_CAST "mirror")) continue;
            const auto res = xml_get_prop(m, "name");
            // A missing or unusable state still prints an attribute with the fallback word from
            // state_name, so the three state attributes are present in each mirror element.
            std::printf("%s<mirror resource=\"%s\" cstate=\"%s\" dstate=\"%s\" role=\"%s\"/>\n", "    ",
                        res ? res->c_str() : "", state_name(m, k_attrs[0]), state_name(m, k_attrs[1]),
                        state_name(m, k_attrs[2]));
        }
        std::printf("%s</node>\n", "  ");
    }
    std::printf("</drbd-status>\n");
    return 0;
}

// Prints the configuration rather than the running state. With a name given, the config wrapper is
// dropped and one resource is printed at the left margin; a name that matches nothing prints
// nothing and still returns 0.
int dump_xml(const std::string* only) {
    std::vector<std::string> names;
    if (get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX + 1)) <= 0) {
        std::fprintf(stderr, "No mirror resources.\n");
        return -1;
    }
    std::string base;
    if (only == nullptr) {
        std::printf("<config file=\"%s\">\n", "/etc/drbd.conf");
        base = "    ";
    }
    // The name must match exactly, as it is compared with the configured names and not resolved
    // from a device.
    for (const auto& n : names) {
        if (only != nullptr && n != *only) continue;
        std::printf("%s<resource name=\"%s\" conf-file-line=\"/etc/drbd.d/%s.res:1\">\n", base.c_str(), n.c_str(),
                    n.c_str());
        drbd_res_t r;
        // The resource tag is already open at this point, so it has to be closed before moving on,
        // or the later tags would no longer balance.
        if (read_drbd_res(n, r, 1) != 0) {
            cl_log(LOG_DEBUG, "Get mirror %s information failed", n.c_str());
            std::printf("%s</resource>\n", base.c_str());
            continue;
        }
        // Each level is four spaces deeper than the one before. Inside the config wrapper that
        // makes host 8, volume 12 and device 16 spaces; without the wrapper each is four less.
        const std::string h = base + "    ";
        const std::string v = h + "    ";
        const std::string l = v + "    ";
        const std::string minor = minor_of(r.device);
        // A memory limit is taken as the sign that the resource runs through the proxy; run_add
        // sets one when it chooses the proxy.
        const bool proxy = !r.memlimit.empty();
        for (const auto& host : r.nodes) {
            std::printf("%s<host name=\"%s\">\n", h.c_str(), host.name.c_str());
            std::printf("%s<volume vnr=\"0\">\n", v.c_str());
            std::printf("%s<device minor=\"%s\">%s</device>\n", l.c_str(), minor.c_str(), r.device.c_str());
            std::printf("%s<disk>%s</disk>\n", l.c_str(), host.disk.c_str());
            std::printf("%s<meta-disk>%s</meta-disk>\n", l.c_str(), host.meta_disk.c_str());
            std::printf("%s</volume>\n", v.c_str());
            if (!host.addresses.empty()) {
                // Starts as IPv4 because the result of the lookup is ignored. The first address
                // alone decides the family and is the one printed.
                char family = 4;
                (void)read_iptype_by_ipaddr(host.addresses.front(), family, 0);
                const bool v6 = family == 6;
                const char* fam = v6 ? "ipv6" : "ipv4";
                const char* loop = v6 ? "::1" : "127.0.0.1";
                // With a proxy, the host address becomes the loopback one on port + 100, and the
                // real address moves to the outside element. Port 7800 gives 7900 for address, and
                // 7800 for both inside and outside.
                if (!proxy) {
                    std::printf("%s<address family=\"%s\" port=\"%d\">%s</address>\n", v.c_str(), fam, r.port,
                                host.addresses.front().c_str());
                } else {
                    std::printf("%s<address family=\"%s\" port=\"%d\">%s</address>\n", v.c_str(), fam, r.port + 100,
                                loop);
                    std::printf("%s<proxy hostname=\"%s\">\n", v.c_str(), host.name.c_str());
                    std::printf("%s<inside family=\"%s\" port=\"%d\">%s</inside>\n", l.c_str(), fam, r.port, loop);
                    std::printf("%s<outside family=\"%s\" port=\"%d\">%s</outside>\n", l.c_str(), fam, r.port,
                                host.addresses.front().c_str());
                    std::printf("%s</proxy>\n", v.c_str());
                }
            }
            std::printf("%s</host>\n", h.c_str());
        }
        // This section stays open until after the plugin block, so that the plugin section nests
        // inside it. Both ends test the same flag and must keep doing so.
        if (proxy) {
            std::printf("%s<section name=\"proxy\">\n", h.c_str());
            std::printf("%s<option name=\"memlimit\" value=\"%s\"/>\n", v.c_str(), r.memlimit.c_str());
        }
        if (!r.plugin.empty()) {
            std::printf("%s<section name=\"plugin\">\n", v.c_str());
            // The option text is fixed for these two plugins; another name gives a section with no
            // option in it.
            if (r.plugin == "zlib") std::printf("%s<option name=\"zlib level 9\"/>\n", l.c_str());
            if (r.plugin == "lzma") std::printf("%s<option name=\"lzma contexts 1 level 3\"/>\n", l.c_str());
            std::printf("%s</section>\n", v.c_str());
        }
        if (proxy) std::printf("%s</section>\n", h.c_str());
        std::printf("%s</resource>\n", base.c_str());
    }
    if (only == nullptr) std::printf("</config>\n");
    return 0;
}

}  // namespace

// Chooses the source of the answer: the running driver or the HA status file. An option that was
// not given is passed as a null pointer, which the readers take as "print all three" for the key
// and "this node" for the node.
int mirror_state(const mirror_cmd& c) {
    if (!c.state_online) return state_from_kernel(c.res, c.has_key ? &c.state_key : nullptr);
    return mirror_state_from_online(c.res, c.has_key ? &c.state_key : nullptr,
                                    c.has_state_node ? &c.state_node : nullptr);
}

// Looks the mirror up in the status file below one node, so it can answer for another machine,
// which state_from_kernel has no argument for.
int mirror_state_from_online(const std::string& mirror, const std::string* key, const std::string* node_arg) {
    if (mirror.empty()) return -1;
    const std::string node = node_arg != nullptr ? *node_arg : com_local_node;
    std::string name;
    if (get_drbd_res_and_dev(mirror, &name, nullptr) != 0) return -1;
    const auto doc = xml_get_doc(com_online_status_path.c_str());
    if (!doc) {
        std::fprintf(stderr, "Warning: The HA system is not running now, please start it first.\n");
        return -1;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return -1;
    xmlNodePtr n = xml_get_child_node(root, "node", "name", node.c_str());
    if (n == nullptr) {
        std::printf("get onlinexml node %s failed.\n", node.c_str());
        return -1;
    }
    // The search uses the resolved resource name and starts at the node found above, since the
    // same mirror can be listed under several nodes.
    xmlNodePtr m = xml_get_child_node(n, "mirror", "name", name.c_str());
    if (m == nullptr) {
        std::printf("The mirror resource %s is not running on cluster.\n", name.c_str());
        return -1;
    }
    if (key == nullptr) {
        const char* formats[] = {"cstate: %s\n", "dstate: %s\n", "role: %s\n"};
        for (int i = 0; i < 3; ++i) {
            // An absent attribute prints no line here, while one with an unusable value prints the
            // fallback word from state_name.
            if (!xml_get_prop(m, k_attrs[i].attr)) continue;
            std::printf(formats[i], state_name(m, k_attrs[i]));
        }
        return 0;
    }
    const int which = state_selector(*key);
    if (which < 0) {
        std::fprintf(stderr, "key '%s' error.\n", key->c_str());
        return -1;
    }
    // The index is valid because state_selector gives 0, 1 or 2 once the negative case is gone.
    const state_attr& a = k_attrs[which];
    const auto text = xml_get_prop(m, a.attr);
    if (!text) {
        std::printf("get %s %s failed from node %s.\n", name.c_str(), a.attr, node.c_str());
        return -1;
    }
    int v = 0;
    // With a single key a bad value is an error, not the fallback word, so a script can't mistake
    // the filler for a real state.
    if (!parse_state(text->c_str(), a.max, &v)) {
        std::printf("Cannot get mirror %s %s\n", name.c_str(), a.attr);
        return -1;
    }
    std::printf("%s\n", a.name(v));
    return 0;
}

// Hands the work to a shell command and returns what ha_system reports for it.
int mirror_status(const std::string* res, bool detail) {
    std::string name;
    if (res != nullptr && get_drbd_res_and_dev(*res, &name, nullptr) != 0) return -1;
    std::string cmd;
    // Driver version 2 has a status command that takes a resource. The other branch prints the
    // whole status file, so the resource name and detail have no effect there.
    if (com_drbd_version == 2) {
        cmd = detail ? "drbdsetup status " + cvha::shell_quote(name) + " --verbose --statistics"
                     : "drbdadm status " + (name.empty() ? std::string() : cvha::shell_quote(name));
    } else {
        if (!mirror_module_loaded()) {
            std::printf("Mirror is not running\n");
            return -1;
        }
        cmd = "cat " + cvha::shell_quote(cvha::PROC_DRBD);
    }
    // stdout may still hold buffered text, and the child process writes to the same stream
    // directly. Without the flush the earlier text could appear after the command's output.
    std::fflush(stdout);
    return ha_system(cmd, 1, 0);
}

// Keywords are tested before the word is taken as a resource name, so a resource named "code"
// can't be shown this way. The second argument matters for dump-xml alone.
int mirror_display(const std::string* word, const std::string* res) {
    if (word == nullptr) return res_list();
    if (*word == "code") return show_codes();
    if (*word == "status-xml") return status_xml();
    if (*word == "online-xml") return online_xml();
    if (*word == "dump-xml") return dump_xml(res);
    return show_resource(*word);
}
