// Resource operations: the checks of a start or stop against the cluster
// state file and the configuration in force before the request goes to orc,
// the protected resources (the SNMP service's and PubNIC), and the four flag
// writes, each in its command-line and its menu form.
#include "admin/rsc_ops.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/dependency.h"
#include "admin/haservices_writer.h"
#include "admin/online_status.h"
#include "admin/ops_client.h"
#include "admin/ops_menu.h"
#include "clients/orc_client.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

inline constexpr const char* kCvhaService = "CvhaService";

// Messages that differ between start and stop.
struct run_op {
    // The code also uses 1 - rscst, the state a resource must be in before the operation: 0
    // (stopped) for a start, 1 (running) for a stop.
    int rscst;  // 1 start, 0 stop
    const char* verb;
    // Used directly as a format with one string argument, so it must keep exactly one %s. The
    // other messages are printed as plain text.
    const char* inner_service;  // "...can't be started." / "stoped."
    const char* nic;
    const char* no_root;
    const char* no_service;
};

const run_op kStart = {1,
                       "start",
                       "Warning: Resource of HA inner service '%s' can't be started.\n",
                       "Warning: NIC resource can't be started!\n",
                       "read online configure file err.\n",
                       "No service can be started.\n"};
const run_op kStop = {0,
                      "stop",
                      "Warning: Resource of HA inner service '%s' can't be stoped.\n",
                      "Warning: NIC resource can't be stopped!\n",
                      "read online configure file err!\n",
                      "No service can be stopped.\n"};

// Parses the file at path; false after the given message when it cannot.
bool load(const char* path, ops_doc& out, const char* unreadable, const char* unparsed, const char* no_root) {
    // The unreadable message is a format that receives the path; a text without %s just ignores
    // it. The other two messages are printed as they are.
    if (access(path, R_OK) != 0) {
        std::fprintf(stderr, unreadable, path);
        return false;
    }
    out.doc = xml_get_doc(path);
    if (!out.doc) {
        std::fprintf(stderr, "%s", unparsed);
        return false;
    }
    // The root points into the document owned by out.doc, so it can be used only as long as out
    // lives.
    out.root = xml_get_root_node(out.doc.get());
    if (out.root == nullptr) {
        std::fprintf(stderr, "%s", no_root);
        return false;
    }
    return true;
}

// The one word of the command-line form; false after the warning.
bool one_word(const std::string& text, std::string* word) {
    std::vector<std::string> words;
    // Blank text and text of two or more words are both refused.
    if (ha_conver_value_to_list(text, words) != 0 || words.size() != 1) {
        std::fprintf(stderr, "Warning: parameter error!\n");
        return false;
    }
    *word = words[0];
    return true;
}

// The resource element of that name (one of the five kinds), or null.
xmlNodePtr find_resource(xmlNodePtr root, const std::string& rsc) {
    // Prints nothing when the name is unknown; the callers give their own warning and return 2.
    xmlNodePtr res = xml_get_res_node_on_haservicesxml_by_name(root, rsc.c_str());
    return res != nullptr && xml_get_res_type(res, nullptr) >= 0 ? res : nullptr;
}

std::string name_of(xmlNodePtr n) { return xml_get_prop(n, "name").value_or(""); }

// ---- Start and stop ----

struct run_docs {
    // state is the parsed cluster state file and cfg the configuration the cluster was started
    // with. Elements found in one cannot be used in the other, so the two are matched by name.
    ops_doc state, cfg;
};

// Returns 0 with both documents loaded, -2 when the state file check fails, or -1 when either file
// cannot be read or parsed.
int run_prologue(const run_op& op, run_docs& d) {
    if (check_online_status_exists() != 0) {
        std::fprintf(stderr, "The HA system is not running now.\n");
        return -2;
    }
    if (!load(cvha::ONLINE_STATUS_XML, d.state, "Warning: The HA system is not running now, please start it first.\n",
              "Warning: The HA system is not running now, please start it first.\n", op.no_root) ||
        !load(cvha::HASERVICES_START_BAK, d.cfg, "Warning: File %s does not exist.", "Error: get tmpdoc NULL",
              "Error: get tmpdoc NULL")) {
        return -1;
    }
    return 0;
}

// The service checks: managed, running and, for a stop, no running service
// relying on it. false after the message.
bool service_allows(const run_op& op, const run_docs& d, const std::string& srv) {
    // Only 1 lets the operation go on. 0 gets the warning about a disabled service, and any other
    // answer is refused without a message from here.
    const int mgmt = is_srv_mgmt_on(d.state.root, srv.c_str());
    if (mgmt == 0) {
        std::fprintf(stderr, "Warning: Service %s is disabled, its resources can not be operated.\n", srv.c_str());
    }
    if (mgmt != 1) {
        return false;
    }
    if (check_srv_running(d.state.root, srv.c_str(), 1, nullptr) != 0) {
        std::fprintf(stderr, "Warning: The service %s had stopped.\n", srv.c_str());
        return false;
    }
    // A start passes at once. A stop passes when the service is in no service dependency, and
    // otherwise only when the dependency check on configuration and state returns 0.
    return op.rscst == 1 || check_srv_in_srvdep(d.cfg.root, srv.c_str()) != 0 ||
           check_srvdep_for_start_stop(d.cfg.root, d.state.root, srv.c_str(), nullptr, 1) == 0;
}

// The resource dependency test (its refusal prints its own message).
bool resdep_allows(const run_op& op, xmlNodePtr srv, const std::string& rsc) {
    // A resource outside any dependency passes without a look at states. For the others the second
    // test gets 0 on a start and 1 on a stop.
    return check_rsc_in_resdep(srv, rsc.c_str()) != 0 || check_rsc_dep_state(srv, rsc.c_str(), 1 - op.rscst) == 0;
}

int send_rsc(const run_op& op, const std::string& srv, const std::string& rsc) {
    // A true answer means the request was delivered, so 0 is returned without waiting for the
    // resource to change state.
    if (ops_deliver([&](orc_handle* h) { return h->ops->c_oprsc(h, srv.c_str(), rsc.c_str(), op.rscst); })) {
        std::fprintf(stderr, "Send message to HA system to %s resource %s in service %s.\n", op.verb, rsc.c_str(),
                     srv.c_str());
        return 0;
    }
    std::fprintf(stderr, "Failed to %s resource %s in service %s.\n", op.verb, rsc.c_str(), srv.c_str());
    return -1;
}

int run_word(const run_op& op, run_docs& d, const std::string& text) {
    std::string rsc;
    if (!one_word(text, &rsc)) {
        return -1;
    }
    // The service's own name is caught before the lookup, which would report it as a resource that
    // does not exist.
    if (rsc == kCvhaService) {
        std::fprintf(stderr, op.inner_service, rsc.c_str());
        return -1;
    }
    xmlNodePtr res = find_resource(d.cfg.root, rsc);
    if (res == nullptr) {
        std::fprintf(stderr, "Warning: Resource '%s' does not exist!\n", rsc.c_str());
        return 2;
    }
    // The kind can be read only from the element, so this refusal has to follow the lookup.
    if (xml_get_res_type(res, nullptr) == HA_RES_PUBNIC) {
        std::fprintf(stderr, "%s", op.nic);
        return -1;
    }
    const std::string srv = name_of(res->parent);
    // The tests run from left to right and stop at the first refusal: the resource under control,
    // then its service, then its dependencies. Nothing is sent unless all three pass.
    if (check_rsc_controlled(d.state.root, srv.c_str(), rsc.c_str()) != 0 || !service_allows(op, d, srv) ||
        !resdep_allows(op, res->parent, rsc)) {
        return -1;
    }
    return send_rsc(op, srv, rsc);
}

// Two nested menus, the service outside and its resource inside. The function returns when a
// request has been sent or a menu gives a result that is not a step back.
int run_menu(const run_op& op, run_docs& d) {
    for (;;) {
        std::string srv;
        const int rc = ops_select_service_for_resource(d.cfg.root, &srv, nullptr);
        if (rc == -1) {
            std::fprintf(stderr, "%s", op.no_service);
        }
        if (rc != 0) {
            return rc;
        }
        // A refused service shows the service menu again instead of ending the command.
        if (!service_allows(op, d, srv)) {
            continue;
        }
        // The resource list is taken from the state document, but the dependencies are in the
        // configuration, so the service element is looked up there once for all choices.
        xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(d.cfg.root, srv.c_str());
        for (;;) {
            std::string rsc;
            // Start offers the stopped resources, stop the running ones.
            const int sel = ops_select_service_resource(d.state.root, srv.c_str(), 1 - op.rscst, &rsc);
            if (sel == 6 || sel == -2) {
                break;  // back to the service menu
            }
            // Any other non-zero answer ends the whole command and becomes its result.
            if (sel != 0) {
                return sel;
            }
            // After a dependency refusal the inner loop goes round again, so another resource of
            // the same service can be chosen.
            if (resdep_allows(op, s, rsc)) {
                return send_rsc(op, srv, rsc);
            }
        }
    }
}

int run_resource(const run_op& op, const std::string& text) {
    // Owns both documents until the menu or the word form has finished, which keeps all elements
    // found in them valid.
    run_docs d;
    if (const int rc = run_prologue(op, d); rc != 0) {
        return rc;
    }
    return text.empty() ? run_menu(op, d) : run_word(op, d, text);
}

// ---- Flags ----

struct flag_op {
    int menu_mode;  // of ops_select_resource_by_flag
    bool critical;  // the critical flag, else enable
    int value;
    const char* parse_error;
    const char* nic;  // null: refused without a message
    const char* write_error;
    const char* no_service;
    const char* no_resource;
};

const flag_op kEnable = {0,
                         false,
                         1,
                         "read configure file error!\n",
                         nullptr,
                         "Write enable flag error!\n",
                         "No service can be enabled.\n",
                         "No resource can be enabled.\n"};
const flag_op kDisable = {1,
                          false,
                          0,
                          "read configure file error!\n",
                          nullptr,
                          "Write disable flag error!\n",
                          "No service can be disabled.\n",
                          "No resource can be disabled.\n"};
const flag_op kCritical = {4,
                           true,
                           1,
                           "read configure file err!\n",
                           nullptr,
                           "Write critical flag error!\n",
                           "No service can be setted critical.\n",
                           "No resource can be setted critical.\n"};
const flag_op kNonCritical = {3,
                              true,
                              0,
                              "read configure file err!\n",
                              "Warning: NIC resource can't be setted non-critical!\n",
                              "Write critical flag error!\n",
                              "No service can be setted no-critical.\n",
                              "No resource can be setted non-critical.\n"};

// True for kDisable alone: kNonCritical also writes 0, but to the critical flag.
bool disabling(const flag_op& op) { return !op.critical && op.value == 0; }

// The disable test: a resource in a resdep keeps its flag.
bool disable_allowed(const flag_op& op, xmlNodePtr srv, const std::string& rsc) {
    // The three other flag operations pass straight through, because disabling is tested first.
    if (disabling(op) && check_rsc_in_resdep(srv, rsc.c_str()) == 0) {
        std::fprintf(stderr, "Warning: Dependencies exist from/to the resource, cannot disable the resource.\n");
        return false;
    }
    return true;
}

int write_flag(const flag_op& op, const std::string& rsc) {
    // Both writers take the resource name and the value. Only -1 counts as a failed write, and the
    // result is returned unchanged in either case.
    const int rc = op.critical ? write_rsc_critical(rsc, op.value) : write_rsc_enable(rsc, op.value);
    if (rc == -1) {
        std::fprintf(stderr, "%s", op.write_error);
    } else {
        std::printf("Please restart the HA system to take your modification into effect.\n");
    }
    return rc;
}

int flag_word(const flag_op& op, xmlNodePtr root, const std::string& text) {
    std::string rsc;
    if (!one_word(text, &rsc)) {
        return -1;
    }
    // Only a disable has this early test on the typed word. With the other flags the same word
    // goes on to the resource lookup.
    if (disabling(op) && rsc == kCvhaService) {
        std::fprintf(stderr, "Warning: Resource of HA inner service '%s' can't be disabled.\n", rsc.c_str());
        return -1;
    }
    xmlNodePtr res = find_resource(root, rsc);
    if (res == nullptr) {
        std::fprintf(stderr, "Warning: Resource '%s' does not exist!\n", rsc.c_str());
        return 2;
    }
    // All four flag operations refuse a PubNIC resource, but only kNonCritical has a text for it.
    if (xml_get_res_type(res, nullptr) == HA_RES_PUBNIC) {
        if (op.nic != nullptr) {
            std::fprintf(stderr, "%s", op.nic);
        }
        return -1;
    }
    // This compares the name of the owning service, so it protects each resource inside the inner
    // service, whatever the resource is called.
    if (name_of(res->parent) == kCvhaService) {
        std::fprintf(stderr, "Warning: Resource of HA inner service '%s' can't be operated.\n", rsc.c_str());
        return -1;
    }
    if (!disable_allowed(op, res->parent, rsc)) {
        return -1;
    }
    return write_flag(op, rsc);
}

// Goes back to the service menu when the resource menu is left or has nothing to list; every other
// outcome ends the command.
int flag_menu(const flag_op& op, xmlNodePtr root) {
    for (;;) {
        std::string srv;
        const int rc = ops_select_service_for_resource(root, &srv, kCvhaService);
        if (rc == -1) {
            std::fprintf(stderr, "%s", op.no_service);
        }
        if (rc != 0) {
            return rc;
        }
        std::string rsc;
        const int sel = ops_select_resource_by_flag(root, srv.c_str(), op.menu_mode, &rsc);
        if (sel == 6 || sel == -2) {
            continue;  // back, cancel or nothing to list: the service menu again
        }
        // Here -1 gets its own message, while the remaining non-zero answers are returned
        // silently.
        if (sel == -1) {
            std::fprintf(stderr, "%s", op.no_resource);
            return -1;
        }
        if (sel != 0) {
            return sel;
        }
        // Unlike the start and stop menu, a dependency refusal ends the command with -1 instead of
        // offering the list again.
        if (!disable_allowed(op, xml_get_srv_node_on_haservicesxml_by_name(root, srv.c_str()), rsc)) {
            return -1;
        }
        return write_flag(op, rsc);
    }
}

int flag_resource(const flag_op& op, const std::string& text) {
    ops_doc cfg;
    // Reads the stored configuration, not the copy in force, since a flag takes effect only after
    // a restart. The document serves only to find and check the resource; the writers receive just
    // its name and the value.
    if (!load(cvha::HASERVICES_XML, cfg, "Warning: The HA system is not running now, please start it first.\n",
              op.parse_error, op.parse_error)) {
        return -1;
    }
    return text.empty() ? flag_menu(op, cfg.root) : flag_word(op, cfg.root, text);
}

}  // namespace

// In all six operations an empty text opens the menus and any other text must be a single resource
// name. The command-line form returns 2 when that name is unknown.
int ops_start_resource(const std::string& text) { return run_resource(kStart, text); }
int ops_stop_resource(const std::string& text) { return run_resource(kStop, text); }
int ops_enable_resource(const std::string& text) { return flag_resource(kEnable, text); }
int ops_disable_resource(const std::string& text) { return flag_resource(kDisable, text); }
int ops_set_resource_critical(const std::string& text) { return flag_resource(kCritical, text); }
int ops_set_resource_noncritical(const std::string& text) { return flag_resource(kNonCritical, text); }
