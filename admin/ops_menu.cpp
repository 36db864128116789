// Menus of the operations client over the cluster state file, the run-node
// lookups, and the dispatchers that route the service tool's words (or the
// menu loop) to the service and instance operations.
#include "admin/ops_menu.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "admin/dependency.h"
#include "admin/online_status.h"
#include "admin/ops_client.h"
#include "admin/prompt.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// A missing attribute and an empty one both come back as "", so code that must tell them apart
// calls xml_get_prop directly, as ops_get_service_run_node does.
std::string prop(xmlNodePtr n, const char* attr) { return xml_get_prop(n, attr).value_or(""); }

// Missing or non-numeric text counts as 0, so a service without a mgmt attribute is treated like
// one with mgmt 0.
int num(xmlNodePtr n, const char* attr) { return std::atoi(prop(n, attr).c_str()); }

std::vector<xmlNodePtr> children(xmlNodePtr parent, const char* elem) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        if (cvha::xml_is_element(c, elem)) {
            out.push_back(c);
        }
    }
    return out;
}

// Shows the numbered entries and the back entry on out, then asks.
int choose(FILE* out, const char* header, const std::vector<std::string>& entries, const char* question,
           std::string* chosen, std::size_t* index = nullptr) {
    if (header != nullptr) {
        std::fprintf(out, "%s\n", header);
    }
    // Entries are numbered from 0, so the number typed is directly the index into entries.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::fprintf(out, "\t%zu) %s\n", i, entries[i].c_str());
    }
    std::fprintf(out, "\tb) Back to previous menu\n");
    // The question is asked by a different routine, so the buffered list is pushed out first to
    // appear above it.
    std::fflush(out);
    int choice = -1;
    // Three entries give the range 0-2. Callers must turn away an empty list beforehand, because
    // it would ask for 0 to -1, which no number satisfies. On any status other than 0, neither
    // *chosen nor *index is written.
    if (int rc = ops_menu_choice(question, static_cast<int>(entries.size()) - 1, &choice); rc != 0) {
        return rc;
    }
    *chosen = entries[static_cast<std::size_t>(choice)];
    if (index != nullptr) {
        *index = static_cast<std::size_t>(choice);
    }
    return 0;
}

// One node with status 4 is enough to keep the whole service out of the enable and disable menus.
bool has_unstable_node(xmlNodePtr srv) {
    for (xmlNodePtr n : children(srv, "srvnode")) {
        if (num(n, "status") == 4) {
            return true;
        }
    }
    return false;
}

using parsed = ops_doc;

bool parse(const char* path, parsed& out) { return ops_parse(path, out); }

// Steps shared by the dispatchers: the cluster runs and its state file (and,
// for start and stop, the configuration in force) parses.
bool dispatcher_prologue(parsed& state, parsed* cfg) {
    if (check_online_status_exists() != 0) {
        std::fprintf(stderr, "Warning: The HA system is not running now.\n");
        return false;
    }
    if (!parse(cvha::ONLINE_STATUS_XML, state)) {
        std::fprintf(stderr, "Warning: The HA system is not running now, please start it first.\n");
        return false;
    }
    // Migration passes a null cfg, so the configuration in force is neither read nor required
    // there.
    if (cfg != nullptr && !parse(cvha::HASERVICES_START_BAK, *cfg)) {
        std::fprintf(stderr, "Error: Get tmpdoc NULL\n");
        return false;
    }
    return true;
}

// A non-zero result of check_srv_in_srvdep allows the stop at once; otherwise
// check_srvdep_for_start_stop decides, called with no node and its stop flag set.
bool stop_allowed(const parsed& cfg, const parsed& state, const char* srv) {
    return check_srv_in_srvdep(cfg.root, srv) != 0 ||
           check_srvdep_for_start_stop(cfg.root, state.root, srv, nullptr, 1) == 0;
}

// The menu loop of -start (mode 1) and -stop (mode 0).
int menu_loop(int mode) {
    // Both documents are parsed once, before the loop, so going back to the service menu shows the
    // same snapshot of the state again.
    parsed state, cfg;
    if (!dispatcher_prologue(state, &cfg)) {
        return -1;
    }
    for (;;) {
        std::string srv;
        const int rc = ops_select_service(state.root, mode, &srv);
        if (rc == -1) {
            std::fprintf(stderr, mode == 1 ? "No service can be started.\n" : "No service can be stopped.\n");
        }
        // Besides -1, this passes back, quit and cancel from the service menu on to the caller, so
        // the loop ends on them.
        if (rc != 0) {
            return rc;
        }
        xmlNodePtr s = xml_get_child_node(state.root, "service", "srvid", srv.c_str());
        if (s == nullptr) {
            std::fprintf(stderr, "get service node error.\n");
            return -1;
        }
        // A refused stop does not end the loop as it does in dispatch: the service menu comes up
        // again and another service can be chosen.
        if (mode == 0 && !stop_allowed(cfg, state, srv.c_str())) {
            continue;
        }
        // Only an explicit "no" selects the service operations; a missing attribute compares
        // unequal and leads to the instance operations.
        const bool single = xml_get_prop(s, "multinstance") == std::optional<std::string>("no");
        int result;
        if (mode == 1) {
            // The empty text selects the menu form of the operation, which asks for whatever else
            // it needs.
            result = single ? ops_start_service("", srv.c_str()) : ops_start_instance("", srv.c_str());
        } else {
            result = single ? ops_stop_service("", srv.c_str()) : ops_stop_instance("", srv.c_str());
        }
        // 6 means the user went back from the inner menu, so the service menu is shown again. Any
        // other result, success included, ends the loop.
        if (result != 6) {
            return result;
        }
    }
}

}  // namespace

int ops_menu_choice(const char* question, int last, int* choice) {
    int status = 0;
    // The default of -1 means there is none, so an empty line asks again. It also keeps -1 free as
    // the value returned without a choice.
    const int v = com_ask_int(question, 0, last, -1, ASK_BACK_QUIT, &status);
    // The status must be tested before the value, since back and quit also return -1 and would
    // otherwise be taken for end of input.
    if (status != 0) {
        return status;
    }
    if (v < 0 || v > last) {
        return -2;  // end of input: nothing was chosen
    }
    *choice = v;
    return 0;
}

int ops_select_service(xmlNodePtr state_root, int mode, std::string* out) {
    std::vector<std::string> names;
    for (xmlNodePtr s : children(state_root, "service")) {
        // A service is offered only when both mgmt and control are non-zero.
        if (num(s, "mgmt") == 0 || num(s, "control") == 0) {
            continue;
        }
        // A single-instance service is listed for start only while run_node is empty, and for stop
        // only while it is filled: with run_node "n1", mode 1 gives false != true and skips it,
        // mode 0 gives false != false and keeps it. Other services are listed in both modes,
        // because their instances are filtered later.
        if (prop(s, "multinstance") == "no" && prop(s, "run_node").empty() != (mode == 1)) {
            continue;
        }
        names.push_back(prop(s, "srvid"));
    }
    if (names.empty()) {
        std::fprintf(stderr, "No service can be select.\n");
        return -1;
    }
    return choose(stdout, "Current service:", names, "Please select a service:", out);
}

int ops_select_instance(xmlNodePtr srv, int mode, std::string* out_id) {
    std::vector<std::string> ids;
    std::vector<std::string> labels;
    for (xmlNodePtr i : children(srv, "instance")) {
        // The mode runs opposite to ops_select_service: here 1 keeps the instances with a run_node
        // and 0 keeps those without. Passing the start or stop mode of menu_loop straight through
        // would list the wrong half.
        if (prop(i, "run_node").empty() == (mode == 1)) {
            continue;
        }
        const std::string id = prop(i, "id");
        ids.push_back(id);
        // The label shows only the first seven characters of the id, so "1234567890" with name
        // "db" reads "1234567 - db". ids and labels must grow together, as the choice is mapped
        // back to the full id by position.
        labels.push_back((id.substr(0, 7) + " - " + prop(i, "name")).substr(0, 127));
    }
    if (ids.empty()) {
        std::fprintf(stderr, "No instance can be select.\n");
        // 6 is the back result, so an operation that returns it unchanged brings menu_loop to its
        // service menu instead of ending it.
        return 6;
    }
    std::printf("Current instance of %s:\n", prop(srv, "srvid").substr(0, 31).c_str());
    std::string label;
    std::size_t k = 0;
    const int rc = choose(stdout, nullptr, labels, "Please select an instance:", &label, &k);
    if (rc == 0) {
        *out_id = ids[k];
    }
    return rc;
}

int ops_select_target_node(xmlNodePtr state_root, const char* srv, std::string* out, int with_auto, int inst_id) {
    xmlNodePtr s = xml_get_child_node(state_root, "service", "srvid", srv);
    std::vector<std::string> filter;
    bool filtered = false;
    // A negative inst_id means a service is being placed, and no instance node list applies.
    if (inst_id >= 0) {
        if (s == nullptr) {
            std::fprintf(stderr, "service %s does not exist.\n", srv);
        } else {
            const std::string id = std::to_string(inst_id);
            xmlNodePtr inst = xml_get_child_node(s, "instance", "id", id.c_str());
            if (inst == nullptr) {
                std::fprintf(stderr, "Instance %s of service %s does not exist.\n", id.c_str(), srv);
            } else {
                // The filter applies only when the list converts. A missing instance or a failed
                // conversion leaves filtered false, and the nodes are then judged by status alone.
                filtered = ha_conver_value_to_list(prop(inst, "nodelist"), filter) == 0;
            }
        }
    }
    std::fprintf(stderr, "Current node:\n");
    std::vector<std::string> nodes;
    for (xmlNodePtr sn : children(s, "srvnode")) {
        const int st = num(sn, "status");
        // The same numbers mean opposite things in the two elements: status 1 or 2 on the
        // service's srvnode rules the node out, while the cluster's own node element must have
        // status 1 or 2 to be offered. A node with srvnode status 3 and node status 1 is listed.
        if (st == 1 || st == 2) {
            continue;
        }
        const std::string name = prop(sn, "nodeid");
        if (filtered && is_data_exist_in_list(filter, name) != 1) {
            continue;
        }
        xmlNodePtr n = xml_get_child_node(state_root, "node", "name", name.c_str());
        const int ns = num(n, "status");
        if (n != nullptr && (ns == 1 || ns == 2)) {
            nodes.push_back(name);
        }
    }
    if (nodes.empty()) {
        std::fprintf(stderr, "No node can run service %s.\n", srv);
        return -1;
    }
    // "auto" is added after the empty check, so it is never offered when no real node qualifies.
    // With two nodes it becomes entry 2, and *out then holds the word "auto" instead of a node
    // name.
    if (with_auto) {
        nodes.emplace_back("auto");
    }
    return choose(stderr, nullptr, nodes, "Please select a node:", out);
}

int ops_select_node(xmlNodePtr state_root, const char* srv, std::string* out) {
    std::vector<std::string> nodes;
    if (srv != nullptr) {
        xmlNodePtr s = xml_get_child_node(state_root, "service", "srvid", srv);
        // Unlike ops_select_target_node, no status is looked at, so nodes that are down or already
        // run the service are listed too.
        for (xmlNodePtr sn : children(s, "srvnode")) {
            nodes.push_back(prop(sn, "nodeid"));
        }
    } else {
        for (xmlNodePtr n : children(state_root, "node")) {
            nodes.push_back(prop(n, "name"));
        }
    }
    if (nodes.empty()) {
        std::printf("No node define in the cluster.");
        return -1;
    }
    return choose(stdout, nullptr, nodes, "Please select a node:", out);
}

int ops_select_managed_service_st(xmlNodePtr state_root, int kind, std::string* out) {
    std::vector<std::string> names;
    for (xmlNodePtr s : children(state_root, "service")) {
        // Kind 2 skips both tests and lists every service. Kind 0 wants mgmt 0 and kind 1 wants
        // mgmt 1, each without a node in status 4; a service with mgmt 2 would appear in neither
        // menu.
        if (kind != 2 && (num(s, "mgmt") != (kind == 0 ? 0 : 1) || has_unstable_node(s))) {
            continue;
        }
        names.push_back(prop(s, "srvid"));
    }
    if (names.empty()) {
        std::fprintf(stderr, "No service can be %s.\n",
                     kind == 0 ? "enabled" : kind == 1 ? "disabled" : "cleared fault");
        return -1;
    }
    return choose(stdout, "Current service:", names, "Please select a service:", out);
}

std::optional<std::string> ops_select_managed_service(xmlNodePtr state_root, int kind) {
    std::string name;
    // Back, quit, cancel and an empty list all become nullopt here; callers that must tell them
    // apart need ops_select_managed_service_st.
    if (ops_select_managed_service_st(state_root, kind, &name) != 0) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> ops_get_service_run_node(xmlNodePtr state_root, const char* srv) {
    xmlNodePtr s = xml_get_child_node(state_root, "service", "srvid", srv);
    if (s == nullptr) {
        return std::nullopt;
    }
    // An empty run_node is returned as an empty string, so a caller must test for empty as well as
    // for none to learn that the service is not running.
    return xml_get_prop(s, "run_node");
}

std::optional<std::string> ops_get_instance_run_node(xmlNodePtr srv, int id) {
    const std::string text = std::to_string(id);
    xmlNodePtr inst = xml_get_child_node(srv, "instance", "id", text.c_str());
    auto run = xml_get_prop(inst, "run_node");
    // Here, unlike in the service lookup, an empty attribute counts as none, so a returned value
    // always names something.
    if (!run || run->empty()) {
        return std::nullopt;
    }
    return run;
}

namespace {

// -start and -stop with words: the service or instance operation by the
// number of words (stops pass the dependency check first).
int dispatch(const std::string& text, int start) {
    parsed state, cfg;
    if (!dispatcher_prologue(state, &cfg)) {
        return -1;
    }
    std::vector<std::string> w;
    if (ha_conver_value_to_list(text, w) != 0) {
        return -1;
    }
    if (start) {
        // Exactly three words choose the instance start; any other count goes to the service
        // start. The operation gets the whole text as well as the first word, which is the
        // service.
        return w.size() == 3 ? ops_start_instance(text, w[0].c_str()) : ops_start_service(text, w[0].c_str());
    }
    // The check comes before the choice by word count, so it covers instance stops as well as
    // service stops.
    if (!stop_allowed(cfg, state, w[0].c_str())) {
        return -1;
    }
    // A stop takes one word fewer than a start: two words mean an instance, any other count the
    // service.
    return w.size() == 2 ? ops_stop_instance(text, w[0].c_str()) : ops_stop_service(text, w[0].c_str());
}

}  // namespace

int ops_start_cmd(const std::string& text) { return text.empty() ? menu_loop(1) : dispatch(text, 1); }

int ops_stop_cmd(const std::string& text) { return text.empty() ? menu_loop(0) : dispatch(text, 0); }

int ops_migrate_cmd(const std::string& text) {
    parsed state;
    // The cluster is checked before the words, so when it is down the user sees that warning even
    // if the number of words is wrong too.
    if (!dispatcher_prologue(state, nullptr)) {
        return -1;
    }
    std::vector<std::string> w;
    // Empty text is not converted; w stays empty and the call ends at the word-count warning,
    // since migration has no menu loop here.
    if (!text.empty() && ha_conver_value_to_list(text, w) != 0) {
        return -1;
    }
    if (w.size() == 2) {
        return ops_migrate_service(text, w[0].c_str());
    }
    if (w.size() == 3) {
        return ops_migrate_instance(text, w[0].c_str());
    }
    std::fprintf(stderr, "Warning: The number of parameters is not correct.\n");
    return -1;
}

// ---- Menus of the resource operations ----

namespace {

// A resource entry: its name, and the script of an Application.
std::string resource_label(const std::string& name, const std::string* script) {
    return script == nullptr ? "name: " + name : "name: " + name + "   script: " + *script;
}

// Shows the resource entries and sets *out to the chosen resource's name.
int choose_resource(const std::vector<std::string>& names, const std::vector<std::string>& labels, std::string* out) {
    std::string label;
    std::size_t k = 0;
    // The label may carry a script besides the name, so the result is taken from names by index;
    // both lists must have the same order and length.
    const int rc = choose(stdout, nullptr, labels, "Please select a resource:", &label, &k);
    if (rc == 0) {
        *out = names[k];
    }
    return rc;
}

}  // namespace

int ops_select_service_for_resource(xmlNodePtr cfg_root, std::string* out, const char* leave_out) {
    std::vector<std::string> names;
    for (xmlNodePtr s : children(cfg_root, "service")) {
        const std::string name = prop(s, "name");
        // The null test must come first, because comparing a string with a null pointer is
        // undefined.
        if (leave_out == nullptr || name != leave_out) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        std::fprintf(stderr, "No service can be selected.\n");
        return -1;
    }
    return choose(stdout, "Current service:", names, "Please select a service:", out);
}

int ops_select_service_resource(xmlNodePtr state_root, const char* srv, int mgmt, std::string* out) {
    xmlNodePtr s = xml_get_child_node(state_root, "service", "srvid", srv);
    ops_doc cfg;  // read for the scripts of Applications only
    std::vector<std::string> names, labels;
    for (xmlNodePtr r : children(s, "rsc")) {
        const int type = num(r, "type");
        // Type 16 is dropped whatever the filter; an mgmt of -1 switches off only the mgmt
        // comparison.
        if (type == 16 || (mgmt != -1 && num(r, "mgmt") != mgmt)) {
            continue;
        }
        const std::string name = prop(r, "name");
        std::string script;
        if (type == 2) {
            // The configuration is loaded at the first Application and reused for later ones, so a
            // service without Applications gets its menu even when that file cannot be read. A
            // failed load ends the whole menu instead of listing entries without scripts.
            if (cfg.root == nullptr) {
                if (access(cvha::HASERVICES_XML, R_OK) != 0) {
                    cl_log(LOG_ERR, "file %s not exist or permission error", cvha::HASERVICES_XML);
                    return -1;
                }
                cfg.doc = xml_get_doc(cvha::HASERVICES_XML);
                if (!cfg.doc) {
                    std::fprintf(stderr, "get resource app script xmldoc error!\n");
                    return -1;
                }
                cfg.root = xml_get_root_node(cfg.doc.get());
                if (cfg.root == nullptr) {
                    std::fprintf(stderr, "get resource app script xmlroot error!\n");
                    return -1;
                }
            }
            script = prop(xml_get_res_node_on_haservicesxml_by_name(cfg.root, name.c_str()), "script");
        }
        names.push_back(name);
        labels.push_back(resource_label(name, type == 2 ? &script : nullptr));
    }
    if (names.empty()) {
        std::fprintf(stderr, "No resource can be selected.\n");
        // The menu below can also return -2, for cancel or end of input, so this value alone does
        // not prove that the list was empty.
        return -2;
    }
    return choose_resource(names, labels, out);
}

int ops_select_resource_by_flag(xmlNodePtr cfg_root, const char* srv, int mode, std::string* out) {
    // Indexed by mode; the empty slot keeps 3 and 4 in place, and mode 2 is refused before the
    // table is used. The words name the change to be made, so mode 0, which lists resources not
    // yet enabled, says "enabled".
    static const char* const nothing[] = {"enabled", "disabled", "", "setted non-critical", "setted critical"};
    if (mode < 0 || mode > 4 || mode == 2) {
        return -1;
    }
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(cfg_root, srv);
    std::vector<std::string> names, labels;
    for (xmlNodePtr r : cvha::xml_children(s)) {
        // These kinds are numbered differently from the type attribute of the state file: an entry
        // with a script is kind 4 here but type 2 in ops_select_service_resource.
        const int kind = xml_get_res_type(r, nullptr);
        if (kind < 0 || kind == 0) {
            continue;  // PubNIC resources, resdep and Instance
        }
        const bool flag_yes = prop(r, mode <= 1 ? "enable" : "critical") == "yes";
        // Modes 1 and 3 keep resources whose flag is "yes", modes 0 and 4 the rest. A missing
        // attribute is not "yes", so such a resource is offered for enabling (0) and for setting
        // critical (4).
        if (flag_yes != (mode == 1 || mode == 3)) {
            continue;
        }
        const std::string name = prop(r, "name");
        const std::string script = prop(r, "script");
        names.push_back(name);
        labels.push_back(resource_label(name, kind == 4 ? &script : nullptr));
    }
    if (names.empty()) {
        std::fprintf(stderr, "No resource can be %s.\n", nothing[mode]);
        return -2;
    }
    return choose_resource(names, labels, out);
}
