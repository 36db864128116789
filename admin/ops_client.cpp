// Operations client: the checks of each operation against the cluster state
// file and the configuration in force, the dependency checks they share, and
// the delivery of one request to orc with one re-sign-on and repeat.
#include "admin/ops_client.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "admin/dependency.h"
#include "admin/haservices_writer.h"
#include "admin/instance.h"
#include "admin/mirror_check.h"
#include "admin/online_status.h"
#include "admin/ops_menu.h"
#include "admin/prompt.h"
#include "clients/orc_client.h"
#include "common/paths.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// The one connection to orc that the requests here share. It is null until ops_create_orc_handle
// or ops_set_orc_handle stores one, and while it is null ops_deliver returns false without calling
// the sender.
orc_handle* g_handle = nullptr;
// Pause in seconds before each read in wait_relied. With 10 here and kReliedPolls at 10 there are
// eleven pauses and eleven reads, so a relied service gets about 110 seconds before the wait gives
// up.
unsigned g_relied_poll_s = 10;
constexpr int kReliedPolls = 10;

using parsed = ops_doc;

bool parse(const char* path, parsed& out) { return ops_parse(path, out); }

// The state file; prints the "please start it first" warning on failure.
bool load_state(parsed& out) {
    if (!parse(cvha::ONLINE_STATUS_XML, out)) {
        std::fprintf(stderr, "Warning: The HA system is not running now, please start it first.\n");
        return false;
    }
    return true;
}

// The configuration in force for start and stop.
bool load_start_bak(parsed& out, const char* parse_error) {
    // Testing access first keeps two failures apart: a file that cannot be read is reported by its
    // path, one that does not parse by the caller's parse_error text.
    if (access(cvha::HASERVICES_START_BAK, R_OK) != 0) {
        std::fprintf(stderr, "Warning: File %s does not exist.", cvha::HASERVICES_START_BAK);
        return false;
    }
    if (!parse(cvha::HASERVICES_START_BAK, out)) {
        std::fprintf(stderr, "%s", parse_error);
        return false;
    }
    return true;
}

// Words of the argument text (shell rules); false when it cannot be split.
bool split(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    return ha_conver_value_to_list(text, words) == 0;
}

// Exactly count words, else false (with the parameter warning when the text
// split into another number).
bool words_of(const std::string& text, std::size_t count, std::vector<std::string>& words) {
    // A text that cannot be split returns here without the parameter warning, which is kept for a
    // wrong number of words.
    if (!split(text, words)) {
        return false;
    }
    if (words.size() != count) {
        std::fprintf(stderr, "Warning: The number of parameters is not correct.\n");
        return false;
    }
    return true;
}

// The returned node belongs to the document behind root, so it must not be used once that document
// is freed or replaced.
xmlNodePtr state_service(xmlNodePtr root, const char* srv) {
    return xml_get_child_node(root, "service", "srvid", srv);
}

xmlNodePtr state_instance(xmlNodePtr srv, const std::string& id) {
    return xml_get_child_node(srv, "instance", "id", id.c_str());
}

bool deliver(const std::function<int(orc_handle*)>& send) { return ops_deliver(send); }

// Returns true when the operation must be refused. Anything but 1 counts as disabled, so an
// unknown service (-1) gets this warning too; callers that want a different message for it test
// for the service first.
bool disabled(xmlNodePtr state, const char* srv) {
    if (is_srv_mgmt_on(state, srv) != 1) {
        std::fprintf(stderr, "Warning: Service %s has been disabled, it can not be operated.\n", srv);
        return true;
    }
    return false;
}

// Runs cvhasrv with these words, output discarded, and waits for it; its
// status is not read (the state file decides).
void run_cvhasrv(const std::vector<std::string>& words) {
    // execvp wants writable char pointers while words is const, so argv points into prog and copy.
    // Both must outlive the exec, and copy must not grow once pointers into it are taken, because
    // growing can move the strings.
    std::vector<char*> argv;
    std::string prog = "cvhasrv";
    argv.push_back(prog.data());
    std::vector<std::string> copy = words;
    for (auto& w : copy) {
        argv.push_back(w.data());
    }
    // execvp finds the end of the arguments by this null entry.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "%s: fork failed.\n", "run_cvhasrv");
        return;
    }
    if (pid == 0) {
        // Child only: the three standard streams go to /dev/null, so cvhasrv neither prints over
        // the menus nor reads the user's input. If the open fails, the child runs on with the
        // inherited streams.
        const int fd = open("/dev/null", O_RDWR);
        if (fd >= 0) {
            (void)dup2(fd, 0);
            (void)dup2(fd, 1);
            (void)dup2(fd, 2);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and the flush of stdio
        // buffers copied from the parent, which would otherwise print pending text twice; 127 is
        // the shell's code for a command not found.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR repeats it; another error ends the loop. Waiting
    // also reaps the child, so no zombie is left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Polls the state file until cond holds: one pause, then up to ten more.
bool wait_relied(parsed& state, const std::function<bool(xmlNodePtr)>& cond) {
    // The first read comes after a full pause, so cond is judged on a file read after the request
    // and not on the state the caller already held.
    sleep(g_relied_poll_s);
    for (int i = 0;; ++i) {
        // Each round parses into a new document. A round in which the file cannot be parsed leaves
        // state as it was but still uses up one of the tries.
        parsed fresh;
        if (parse(cvha::ONLINE_STATUS_XML, fresh)) {
            // The new document is stored before cond is asked, so the caller holds the latest
            // readable state even when the wait fails. Nodes taken from the previous document must
            // not be used after this.
            state = std::move(fresh);
            if (cond(state.root)) {
                return true;
            }
        }
        // The limit is tested after the read, so the last pause is still followed by a look at the
        // file: i runs from 0 to 10, which gives eleven reads.
        if (i == kReliedPolls) {
            return false;
        }
        sleep(g_relied_poll_s);
    }
}

bool runs_on(xmlNodePtr state, const char* srv, const char* node) {
    std::vector<std::string> nodes;
    // also_starting is 0, so a service that is still starting on the node does not count as
    // running there.
    if (check_srv_running(state, srv, 0, &nodes) != 0) {
        return false;
    }
    for (const auto& n : nodes) {
        if (n == node) {
            return true;
        }
    }
    return false;
}

// The tree of the configuration and the service's node in it.
bool srv_tree(xmlNodePtr cfg, const char* srv, ha_tree& tree, ha_gnode*& node) {
    // node points into tree, which is why the caller passes both: tree has to stay alive for as
    // long as node is used.
    if (ha_create_srvdep_tree(cfg, &tree, nullptr) != 0) {
        return false;
    }
    node = ha_get_gnode_by_name(tree.get(), srv, 1);
    return node != nullptr;
}

// True for null and for the root of the tree, which stands above the services and is not one
// itself. In a chain root, A, B a walk up from B visits A and stops at the root.
bool is_top(const ha_gnode* n) { return n == nullptr || n->parent == nullptr; }

// A null node names no node, and the messages then say "cluster". The result 0 means that the
// request was delivered, not that the service has started; the same holds for the three senders
// below.
int send_start_service(const char* srv, const char* node) {
    if (deliver([&](orc_handle* h) { return h->ops->c_opsrv(h, srv, 1, node); })) {
        std::fprintf(stderr, "Send message to HA system to start service %s on %s.\n", srv,
                     node != nullptr ? node : "cluster");
        return 0;
    }
    std::fprintf(stderr, "Failed to start service %s on %s.\n", srv, node != nullptr ? node : "cluster");
    return -1;
}

int send_stop_service(const char* srv) {
    if (deliver([&](orc_handle* h) { return h->ops->c_opsrv(h, srv, 0, nullptr); })) {
        std::fprintf(stderr, "Send message to HA system to stop service %s.\n", srv);
        return 0;
    }
    std::fprintf(stderr, "Failed to stop service %s.\n", srv);
    return -1;
}

// node must not be null here, unlike in send_start_service, because the messages print it as it
// is.
int send_start_instance(const char* srv, int id, const char* node) {
    if (deliver([&](orc_handle* h) { return h->ops->c_opinst(h, srv, 1, node, id); })) {
        std::fprintf(stderr, "Send message to HA system to start instance %d of service %s on %s.\n", id, srv, node);
        return 0;
    }
    std::fprintf(stderr, "Failed to start instance %d of service %s on %s.\n", id, srv, node);
    return -1;
}

int send_stop_instance(const char* srv, int id) {
    if (deliver([&](orc_handle* h) { return h->ops->c_opinst(h, srv, 0, nullptr, id); })) {
        std::fprintf(stderr, "Send message to HA system to stop instance %d of service %s.\n", id, srv);
        return 0;
    }
    std::fprintf(stderr, "Failed to stop instance %d of service %s.\n", id, srv);
    return -1;
}

// Start and stop need the cluster, its state file and the configuration in force.
int start_stop_prologue(parsed& state, parsed& cfg, const char* cfg_error) {
    // -2 is kept for a cluster that does not run, while files that cannot be loaded give -1, so
    // callers can tell the two apart.
    if (check_online_status_exists() != 0) {
        std::fprintf(stderr, "The HA system is not running now.\n");
        return -2;
    }
    // The state file is loaded first and the || stops at the first failure, so one warning is
    // printed and not two.
    if (!load_state(state) || !load_start_bak(cfg, cfg_error)) {
        return -1;
    }
    return 0;
}

int migrate_prologue(parsed& state) {
    // Unlike start_stop_prologue this returns -1 when the cluster does not run, and it loads no
    // configuration: check_srvdep_for_migrate reads that itself.
    if (check_online_status_exists() != 0) {
        std::fprintf(stderr, "Warning: The HA system is not running now.\n");
        return -1;
    }
    return load_state(state) ? 0 : -1;
}

// Sends a migration unless a mirror of the service is not usable between
// the two nodes.
bool mirror_allows(const char* srv, const char* src, const char* dst) {
    std::string bad;
    // State 0 allows the move at once. With another state the move still passes when
    // check_nodes_in_same_domain returns 0 for the two nodes; otherwise 9 selects the
    // synchronizing text, other values the offline text, and both refuse.
    const int st = check_srv_mirror_state(srv, &bad, src);
    if (st == 0 || check_nodes_in_same_domain(src, dst) == 0) {
        return true;
    }
    if (st == 9) {
        std::fprintf(stderr, "\nWarning: The mirror %s is synchronizing data.\n\n", bad.c_str());
    } else {
        std::fprintf(stderr, "\nWarning: Maybe link of mirror %s is offline.\n\n", bad.c_str());
    }
    return false;
}

// The start check of one relied mirror service that runs nowhere.
bool start_relied_mirror(parsed& state, const std::string& relied) {
    std::fprintf(stderr, "The relied service %s is starting...\n", relied.c_str());
    // No node is given, so the service may come up somewhere other than where the caller needs it.
    // check_srvdep_for_start_stop looks at the place afterwards and calls move_relied_instance if
    // necessary.
    run_cvhasrv({"-start", relied});
    // The exit status of cvhasrv is not known, so success is read from the state file: status 1 is
    // required, starting is not enough. state then holds the file that showed it, for the caller's
    // next checks.
    if (!wait_relied(state, [&](xmlNodePtr r) { return check_srv_running(r, relied.c_str(), 0, nullptr) == 0; })) {
        std::fprintf(stderr, "Failed to start the relied service %s, please start it by manually.\n", relied.c_str());
        return false;
    }
    return true;
}

// Brings the instance of a relied mirror service that covers node there.
bool move_relied_instance(parsed& state, const std::string& relied, const char* node) {
    // get_srv_instance_on_node also returns 0 when no instance covers the node and then leaves id
    // untouched. Starting from -1 makes id >= 0 the real sign that an instance was found.
    int id = -1;
    std::string run;
    if (get_srv_instance_on_node(state.root, relied.c_str(), node, &id, &run) == 0 && id >= 0) {
        // An instance that runs elsewhere is migrated, otherwise it is started on the node. With
        // instance 0 and node n2, a run node of n1 gives "-migrate relied 0 n2" and an empty one
        // gives "-start relied 0 n2".
        if (!run.empty() && run != node) {
            std::fprintf(stderr, "Instance %d of relied service %s is migrating from %s to %s...\n", id,
                         relied.c_str(), run.c_str(), node);
            run_cvhasrv({"-migrate", relied, std::to_string(id), node});
        } else {
            std::fprintf(stderr, "Instance %d of relied service %s is starting...\n", id, relied.c_str());
            run_cvhasrv({"-start", relied, std::to_string(id), node});
        }
        // If the instance does not appear on the node in time, control falls through to the same
        // warning as when no instance covers the node.
        if (wait_relied(state, [&](xmlNodePtr r) { return runs_on(r, relied.c_str(), node); })) {
            return true;
        }
    }
    std::fprintf(stderr, "Warning: Node %s is not same as relied service , cannot start service in local mode.\n",
                 node);
    return false;
}

}  // namespace

bool ops_deliver(const std::function<int(orc_handle*)>& send) {
    orc_handle* h = g_handle;
    if (h == nullptr) {
        return false;
    }
    // The sender may be called twice, with a new sign-on in between, so the callable must bear
    // being repeated and must not use up what it captured.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            (void)signon_orc(h);  // the repeat tells whether it helped
        }
        // Success needs both a return of 1 and a non-zero state, so state is cleared before each
        // try. Without this a value left by an earlier request would make a failed one look
        // delivered.
        h->state = 0;
        if (send(h) == 1 && h->state != 0) {
            return true;
        }
    }
    return false;
}

bool ops_parse(const char* path, ops_doc& out) {
    // An unreadable path returns before out is touched. Past this test out is overwritten even on
    // failure and is then left with a null root.
    if (access(path, R_OK) != 0) {
        return false;
    }
    out.doc = xml_get_doc(path);
    out.root = xml_get_root_node(out.doc.get());
    return out.root != nullptr;
}

orc_handle* ops_orc_handle() { return g_handle; }
// Only the pointer is swapped; nothing is done with the handle that was stored before.
void ops_set_orc_handle(orc_handle* h) { g_handle = h; }
// With 0 wait_relied does not pause at all and makes its eleven reads one right after the other.
void ops_set_relied_poll_seconds(unsigned seconds) { g_relied_poll_s = seconds; }

// Success is 1 from the library but 0 from this function. A null handle ends in the same warning
// and -1 as a refused sign-on, and the outcome goes to the log, not to standard error.
int signon_orc(orc_handle* h) {
    if (h != nullptr && h->ops->signon(h, "cli") == 1) {
        cl_log(LOG_INFO, "%s: Signon to HA system.", "signon_orc");
        return 0;
    }
    cl_log(LOG_WARNING, "%s: Can not signon to HA system. May be the HA system is down.", "signon_orc");
    return -1;
}

// Returns 0 as soon as the handle exists, so success here does not mean that the cluster can be
// reached.
int ops_create_orc_handle() {
    orc_handle* h = ll_orc_new("orc");
    if (h == nullptr) {
        std::fprintf(stderr, "Warning: Can not create a handler to orc library instance.\n");
        return -1;
    }
    g_handle = h;  // kept until the process exits
    (void)signon_orc(h);  // a failed sign-on is repeated with the first request
    return 0;
}

// ---- Dependency checks ----

int check_srv_is_mirror(xmlNodePtr cfg_root, const char* srv) {
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(cfg_root, srv);
    // 0 means yes, as in the other check functions. A missing attribute is an empty optional,
    // which differs from every string, so it gives -1.
    return s != nullptr && xml_get_prop(s, "multinstance") == std::optional<std::string>("mirror") ? 0 : -1;
}

// Reads the state file, where check_srv_is_mirror reads the configuration, and accepts only "yes":
// a value of "mirror" gives -1, so such a service is migrated as a whole and not by instance.
int check_srv_multinstance(xmlNodePtr state_root, const char* srv) {
    xmlNodePtr s = state_service(state_root, srv);
    return s != nullptr && xml_get_prop(s, "multinstance") == std::optional<std::string>("yes") ? 0 : -1;
}

// Asks about the services below node, not node itself. A null argument or a failed traversal gives
// 0 as well, so 0 means that no match was found.
int is_srvdep_subtree_in_state(xmlNodePtr state_root, ha_gnode* node, int state) {
    if (state_root == nullptr || node == nullptr) {
        return 0;
    }
    std::vector<std::string> names;
    if (ha_get_traverse_node_from_tree(node, DEP_PRE_ORDER, 1, &names) != 0) {
        return 0;
    }
    for (const auto& n : names) {
        // The traversal lists the starting node too, and its own state must not count as that of a
        // dependant.
        if (n == node->name()) {
            continue;
        }
        // Reset for each service because get_srv_combined_status leaves it alone when no instance
        // has a state from 1 to 4. Mixed states take the lowest of these: instances in 1 and 4
        // combine to 1, so the service does not match 4, while 3 and 3 give 3.
        int st = -1;
        if (get_srv_combined_status(state_root, n.c_str(), &st) == 0 && st == state) {
            return 1;
        }
    }
    return 0;
}

// 0 lets the operation go on, -1 refuses it. Stopping looks down the tree at the services that
// depend on srv, starting looks up at those it relies on; a service without dependencies passes at
// once. A start check can itself start or move relied mirror services, so it is more than a read.
int check_srvdep_for_start_stop(xmlNodePtr cfg_root, xmlNodePtr state_root, const char* srv, const char* node,
                                int stop) {
    if (check_srv_in_srvdep(cfg_root, srv) != 0) {
        return 0;
    }
    ha_tree tree;
    ha_gnode* me = nullptr;
    if (!srv_tree(cfg_root, srv, tree, me)) {
        return -1;
    }
    if (stop) {
        // also_starting is 1, so a dependant that is just coming up blocks the stop as well. State
        // 4 is not covered by this test and is asked for separately below.
        if (is_srvdep_subtree_running(state_root, me, 1) != 0) {
            std::fprintf(stderr, "Warning: Running services depend on service %s. Take them stopped first.\n", srv);
            return -1;
        }
        if (is_srvdep_subtree_in_state(state_root, me, 4) != 0) {
            std::fprintf(stderr, "Warning: Dependent service is unstable, service %s cannot be stopped.\n", srv);
            return -1;
        }
        return 0;
    }
    // The relied services' checks may re-read the state file.
    parsed state;
    // root is borrowed from the caller while doc stays empty, so nothing of the caller's is freed
    // here. Once wait_relied has moved a newer document in, state owns that one, and the caller's
    // state_root stays valid but shows the older picture.
    state.root = state_root;
    // The rule comes from the service being started and is applied to each service up the chain: 1
    // wants the relied service on the same node, 2 wants it on a different one, other values only
    // need it to run.
    const int relationship = me->srv()->relationship;
    // Climbs from the nearest relied service and stops before the root. For root, A, B, C a start
    // of C checks B first and then A.
    for (ha_gnode* r = me->parent; !is_top(r); r = r->parent) {
        const std::string relied = r->name();
        const bool mirror = check_srv_is_mirror(cfg_root, relied.c_str()) == 0;
        // also_starting is 0: a relied service that is still starting does not yet carry its
        // dependants. An ordinary one refuses the start, a mirror is started and waited for.
        if (check_srv_running(state.root, relied.c_str(), 0, nullptr) != 0) {
            if (!mirror) {
                std::fprintf(stderr, "Warning: Service %s depend on stopped services. Take them running first.\n", srv);
                return -1;
            }
            if (!start_relied_mirror(state, relied)) {
                return -1;
            }
        }
        // With no node named there is no place to compare, so only the running test applies to
        // this relied service.
        if (node == nullptr) {
            continue;
        }
        // Read from state and not from state_root, because a mirror just started above shows up
        // only in the newer document.
        const bool here = runs_on(state.root, relied.c_str(), node);
        // Example: the start is for n2 and the relied service runs on n1. An ordinary service
        // refuses the start; for a mirror its instance covering n2 is brought there, and the start
        // goes on only if that works.
        if (relationship == 1 && !here) {
            if (!mirror) {
                std::fprintf(stderr, "Warning: Node %s is not same as relied service, cannot start service in local mode.\n",
                             node);
                return -1;
            }
            if (!move_relied_instance(state, relied, node)) {
                return -1;
            }
        } else if (relationship == 2 && here) {
            std::fprintf(stderr, "Warning: Node %s is the same as relied service, cannot start service in remote mode.\n",
                         node);
            return -1;
        }
    }
    return 0;
}

// Checks both directions: running or unstable dependants forbid the move, and so can the service
// it relies on. Unlike a start check it changes nothing in the cluster. The source node has no
// part in the decision.
int check_srvdep_for_migrate(xmlNodePtr state_root, const char* srv, const char* /*src_node*/, const char* dst_node) {
    if (dst_node == nullptr) {
        return -1;
    }
    parsed cfg;
    if (!load_start_bak(cfg, "Error: get tmpdoc NULL")) {
        return -1;
    }
    if (check_srv_in_srvdep(cfg.root, srv) != 0) {
        return 0;
    }
    ha_tree tree;
    ha_gnode* me = nullptr;
    if (!srv_tree(cfg.root, srv, tree, me)) {
        return -1;
    }
    if (is_srvdep_subtree_running(state_root, me, 1) != 0) {
        std::fprintf(stderr, "Warning: Dependent service is still running, service %s cannot be migrated.\n", srv);
        return -1;
    }
    if (is_srvdep_subtree_in_state(state_root, me, 4) != 0) {
        std::fprintf(stderr, "Warning: Dependent service is unstable, service %s cannot be migrated.\n", srv);
        return -1;
    }
    // Only the direct parent is looked at, not the whole chain as for a start. It can hold the
    // service back only when dependency_type is 2, the kind the messages call fixed.
    ha_gnode* relied = me->parent;
    if (is_top(relied) || me->srv()->dependency_type != 2) {
        return 0;
    }
    // also_starting is 1, so a relied service that is starting holds the migration back like a
    // running one. If it does neither, there is no place to be tied to and the move is allowed.
    if (check_srv_running(state_root, relied->name().c_str(), 1, nullptr) != 0) {
        return 0;
    }
    if (me->srv()->relationship == 1) {
        std::fprintf(stderr,
                     "Warning: Relied service %s is running in current node, service %s cannot be migrated in "
                     "local-fixed mode.\n",
                     relied->name().c_str(), srv);
        return -1;
    }
    if (me->srv()->relationship == 2) {
        std::fprintf(stderr,
                     "Warning: Relied service %s is running in remote node, service %s cannot be migrated in "
                     "remote-fixed mode.\n",
                     relied->name().c_str(), srv);
        return -1;
    }
    return 0;
}

// ---- Start and stop ----

int ops_start_service(const std::string& text, const char* service) {
    parsed state, cfg;
    if (int rc = start_stop_prologue(state, cfg, "Error: Get tmpdoc NULL\n"); rc != 0) {
        return rc;
    }
    // Empty text means the menu path: the caller has already chosen the service, and the node is
    // asked for here. Otherwise the words name the service and, optionally, the node.
    if (text.empty()) {
        if (service == nullptr) {
            return -1;
        }
        std::string node;
        if (int rc = ops_select_target_node(state.root, service, &node, 1, -1); rc != 0) {
            return rc;
        }
        // "auto" turns into null, which names no node in the request and skips the placement part
        // of the dependency check. target points into node, so node must live until the request is
        // sent.
        const char* target = node == "auto" ? nullptr : node.c_str();
        if (check_srvdep_for_start_stop(cfg.root, state.root, service, target, 0) != 0) {
            // 6 is the code this file treats as going back to the previous menu, so a refused
            // dependency in the menu path does not end it as an error.
            return 6;
        }
        return send_start_service(service, target);
    }
    std::vector<std::string> w;
    if (!split(text, w)) {
        return -1;
    }
    if (w.size() > 2) {
        std::fprintf(stderr, "The number of service and host is error.\n");
        return -1;
    }
    const char* srv = w[0].c_str();
    const char* node = w.size() == 2 ? w[1].c_str() : nullptr;
    if (node != nullptr && check_node_controlled(state.root, node) != 0) {
        return -1;
    }
    // Whether the service is known is tested before disabled, which would otherwise call an
    // unknown service disabled.
    if (check_srv_controlled(state.root, srv, node) != 0 || disabled(state.root, srv)) {
        return -1;
    }
    std::vector<std::string> running;
    // also_starting is 1, so a second start is refused while the first is still under way. The
    // list may be empty, and the message then names no node.
    if (check_srv_running(state.root, srv, 1, &running) == 0) {
        std::fprintf(stderr, "Warning: The service %s had started on %s.\n", srv,
                     running.empty() ? "" : running.front().c_str());
        return -1;
    }
    // Last, because this check may start or move relied mirror services. The refusals that need
    // only a read come before it, so a request bound to fail does not change the cluster first.
    if (check_srvdep_for_start_stop(cfg.root, state.root, srv, node, 0) != 0) {
        return -1;
    }
    return send_start_service(srv, node);
}

int ops_stop_service(const std::string& text, const char* service) {
    parsed state, cfg;
    if (int rc = start_stop_prologue(state, cfg, "Error: get tmpdoc NULL\n"); rc != 0) {
        return rc;
    }
    if (text.empty()) {
        if (service == nullptr) {
            return -1;
        }
        xmlNodePtr s = state_service(state.root, service);
        if (xml_get_prop(s, "run_node").value_or("").empty()) {
            return -1;
        }
        return send_stop_service(service);
    }
    std::vector<std::string> w;
    if (!words_of(text, 1, w)) {
        return -1;
    }
    const char* srv = w[0].c_str();
    if (check_srv_controlled(state.root, srv, nullptr) != 0 || disabled(state.root, srv)) {
        return -1;
    }
    // also_starting is 1 here so that a service which is still starting can be stopped too.
    if (check_srv_running(state.root, srv, 1, nullptr) != 0) {
        std::fprintf(stderr, "Warning: The service %s had stopped.\n", srv);
        return -1;
    }
    return send_stop_service(srv);
}

int ops_start_instance(const std::string& text, const char* service) {
    parsed state, cfg;
    if (int rc = start_stop_prologue(state, cfg, "Error: Get tmpdoc NULL\n"); rc != 0) {
        return rc;
    }
    if (text.empty()) {
        if (service == nullptr) {
            return -1;
        }
        // s points into state, which is read once at entry, so the menus keep showing the cluster
        // as it was then, however long the user stays in them.
        xmlNodePtr s = state_service(state.root, service);
        if (s == nullptr) {
            std::fprintf(stderr, "Error: service %s does not exist.\n", service);
            return -1;
        }
        // Decides the first step: when part of the service runs, the menu offering a start of the
        // whole service is left out and the instance list comes at once. Going back from the list
        // then leaves with 6, since there is no menu above it to return to.
        const bool some_running = !xml_get_prop(s, "run_node").value_or("").empty();
        for (;;) {
            if (!some_running) {
                std::printf("\t0) select an instance to start\n");
                std::printf("\t1) start the service %s\n", service);
                std::printf("\tb) Back to previous menu\n");
                int choice = -1;
                if (int rc = ops_menu_choice("Please select an operation:", 1, &choice); rc != 0) {
                    return rc;
                }
                if (choice == 1) {
                    return send_start_service(service, nullptr);
                }
            }
            for (;;) {
                std::string id;
                int rc = ops_select_instance(s, 0, &id);
                if (rc == 6) {
                    // Leaves the inner loop only. The outer one then shows the service menu again
                    // or returns 6, depending on some_running.
                    break;
                }
                if (rc != 0) {
                    if (rc == -1) {
                        std::fprintf(stderr, "Select instance error.\n");
                    }
                    return rc;
                }
                std::string node;
                rc = ops_select_target_node(state.root, service, &node, 0, std::atoi(id.c_str()));
                if (rc == 6) {
                    // Going back from the node list asks for the instance again, one step up and
                    // not to the first menu.
                    continue;
                }
                if (rc != 0) {
                    return rc;
                }
                if (check_srvdep_for_start_stop(cfg.root, state.root, service, node.c_str(), 0) != 0) {
                    return 6;
                }
                return send_start_instance(service, std::atoi(id.c_str()), node.c_str());
            }
            if (some_running) {
                return 6;
            }
        }
    }
    std::vector<std::string> w;
    if (!words_of(text, 3, w)) {
        return -1;
    }
    const char* srv = w[0].c_str();
    const int id = std::atoi(w[1].c_str());
    const char* node = w[2].c_str();
    if (check_node_controlled(state.root, node) != 0) {
        return -1;
    }
    xmlNodePtr s = state_service(state.root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Error: Service %s does not exist.\n", srv);
        return -1;
    }
    if (disabled(state.root, srv)) {
        return -1;
    }
    // Only an instance with a run node is refused. An id without an entry in the state file, or
    // one with an empty run_node, goes on to the dependency check.
    if (xmlNodePtr inst = state_instance(s, w[1])) {
        const std::string run = xml_get_prop(inst, "run_node").value_or("");
        if (!run.empty()) {
            std::fprintf(stderr, "Warning: The instance %d has been running on the node %s.\n", id, run.c_str());
            return -1;
        }
    }
    // A node is required in this form, so the placement rules are checked too. It stays after the
    // plain reads because it may act on relied mirrors.
    if (check_srvdep_for_start_stop(cfg.root, state.root, srv, node, 0) != 0) {
        return -1;
    }
    return send_start_instance(srv, id, node);
}

int ops_stop_instance(const std::string& text, const char* service) {
    parsed state, cfg;
    if (int rc = start_stop_prologue(state, cfg, "Error: Get tmpdoc NULL\n"); rc != 0) {
        return rc;
    }
    if (text.empty()) {
        if (service == nullptr) {
            return -1;
        }
        xmlNodePtr s = state_service(state.root, service);
        if (xml_get_prop(s, "run_node").value_or("").empty()) {
            std::fprintf(stderr, "Error: the service %s has stopped.\n", service);
            return -1;
        }
        // Going back from the instance list shows this menu again, while going back from this menu
        // returns its code to the caller.
        for (;;) {
            std::printf("\t0) select an instance to stop\n");
            std::printf("\t1) stop the service %s\n", service);
            std::printf("\tb) Back to previous menu\n");
            int choice = -1;
            if (int rc = ops_menu_choice("Please select an operation:", 1, &choice); rc != 0) {
                return rc;
            }
            if (choice == 1) {
                return send_stop_service(service);
            }
            std::string id;
            const int rc = ops_select_instance(s, 1, &id);
            if (rc == 6) {
                continue;
            }
            if (rc != 0) {
                return rc;
            }
            return send_stop_instance(service, std::atoi(id.c_str()));
        }
    }
    std::vector<std::string> w;
    if (!words_of(text, 2, w)) {
        return -1;
    }
    const char* srv = w[0].c_str();
    // Tested before atoi, which would turn a word such as "abc" into 0 and so address instance 0.
    if (ha_is_digit_string(w[1]) != 0) {
        std::fprintf(stderr, "Warning: instance id '%s' is not a digit string.\n", w[1].c_str());
        return -1;
    }
    const int id = std::atoi(w[1].c_str());
    xmlNodePtr s = state_service(state.root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Error: Service %s does not exist.\n", srv);
        return -1;
    }
    if (disabled(state.root, srv)) {
        return -1;
    }
    if (xmlNodePtr inst = state_instance(s, w[1])) {
        // Refuses only when run_node is present and empty. An entry without the attribute is not
        // taken as stopped, and the request is sent.
        if (auto run = xml_get_prop(inst, "run_node"); run && run->empty()) {
            std::fprintf(stderr, "Warning: The instance %d has stopped.\n", id);
            return -1;
        }
    }
    return send_stop_instance(srv, id);
}

// ---- Migration ----

int ops_migrate_service(const std::string& text, const char* /*service*/) {
    parsed state;
    if (int rc = migrate_prologue(state); rc != 0) {
        return rc;
    }
    std::vector<std::string> w;
    if (!words_of(text, 2, w)) {
        return -1;
    }
    const char* srv = w[0].c_str();
    const char* dst = w[1].c_str();
    // An absent value and an empty one are both taken as not running, since a migration needs a
    // source node to name in the request.
    const auto run = ops_get_service_run_node(state.root, srv);
    if (!run || run->empty()) {
        std::fprintf(stderr, "Warning: The service %s is not running.\n", srv);
        return -1;
    }
    if (*run == dst) {
        std::fprintf(stderr, "Warning: The service has been running on the node %s.\n", dst);
        return -1;
    }
    // Evaluated left to right and ended by the first failure: the target node, the service on that
    // node, then the dependencies, which need another file and a tree.
    if (check_node_controlled(state.root, dst) != 0 || check_srv_controlled(state.root, srv, dst) != 0 ||
        check_srvdep_for_migrate(state.root, srv, run->c_str(), dst) != 0) {
        return -1;
    }
    // c_trans carries no instance id, so a service marked "yes" has to go through
    // ops_migrate_instance, which makes the opposite test.
    if (check_srv_multinstance(state.root, srv) == 0) {
        std::fprintf(stderr, "Warning: '%s' is a multi instance service, please migrate with an instance.\n", srv);
        return -1;
    }
    if (!mirror_allows(srv, run->c_str(), dst)) {
        return -1;
    }
    if (deliver([&](orc_handle* h) { return h->ops->c_trans(h, run->c_str(), dst, srv); })) {
        std::fprintf(stderr, "Send message to migrate service %s from %s to %s.\n", srv, run->c_str(), dst);
        return 0;
    }
    std::fprintf(stderr, "Failed to migrate service %s from %s to %s.\n", srv, run->c_str(), dst);
    return -1;
}

int ops_migrate_instance(const std::string& text, const char* /*service*/) {
    parsed state;
    if (int rc = migrate_prologue(state); rc != 0) {
        return rc;
    }
    std::vector<std::string> w;
    if (!words_of(text, 3, w)) {
        return -1;
    }
    const char* srv = w[0].c_str();
    const int id = std::atoi(w[1].c_str());
    const char* dst = w[2].c_str();
    if (check_srv_multinstance(state.root, srv) != 0) {
        std::fprintf(stderr, "Warning: '%s' is not a multi instance service, please migrate with a service.\n", srv);
        return -1;
    }
    // The target must be in the node list of this very instance; that the service as a whole knows
    // the node is not enough.
    if (check_instance_has_node(state.root, srv, id, dst) != 0) {
        std::fprintf(stderr, "Warning: '%s' is not in domain node of instance %d.\n", dst, id);
        return -1;
    }
    xmlNodePtr s = state_service(state.root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Error: Service %s does not exist.\n", srv);
        return -1;
    }
    const auto run = ops_get_instance_run_node(s, id);
    if (!run) {
        std::fprintf(stderr, "Error: Instance %d does not exist.\n", id);
        return -1;
    }
    if (*run == dst) {
        std::fprintf(stderr, "Warning: The instance %d has been running on the node %s.\n", id, dst);
        return -1;
    }
    if (check_node_controlled(state.root, dst) != 0 || check_srv_controlled(state.root, srv, dst) != 0) {
        return -1;
    }
    if (!mirror_allows(srv, run->c_str(), dst)) {
        return -1;
    }
    if (deliver([&](orc_handle* h) { return h->ops->c_inst_migr(h, run->c_str(), dst, srv, id); })) {
        std::fprintf(stderr, "Send message to migrate service %s's instance %d from %s to %s.\n", srv, id,
                     run->c_str(), dst);
        return 0;
    }
    std::fprintf(stderr, "Failed to migrate service %s's instance %d from %s to %s.\n", srv, id, run->c_str(), dst);
    return -1;
}

// ---- Management switch ----

namespace {

// Enable (flag 1) or disable (0) one service, with its dependants.
int switch_mgmt(const std::string& text, int flag) {
    const char* verb = flag != 0 ? "enable" : "disable";
    if (check_online_status_exists() != 0) {
        std::fprintf(stderr, "The HA system is not running now.\n");
        return -2;
    }
    parsed state;
    if (!load_state(state)) {
        return flag != 0 ? -1 : -2;
    }
    // Finds a missing configuration before a menu is shown. The file itself is parsed inside the
    // loop, after the service is known.
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return -1;
    }
    // Also decides what a refusal does further down: in the menu it leads back to the selection,
    // with a service given as text it ends with -1.
    const bool menu = text.empty();
    std::string chosen;
    if (!menu) {
        std::vector<std::string> w;
        if (!split(text, w) || w.size() != 1) {
            return -1;
        }
        chosen = w[0];
        if (check_srv_controlled(state.root, chosen.c_str(), nullptr) != 0) {
            return -1;
        }
    }
    for (;;) {
        if (menu) {
            // The filter is the opposite of flag: enabling passes 0 and disabling passes 1.
            if (int rc = ops_select_managed_service_st(state.root, flag != 0 ? 0 : 1, &chosen); rc != 0) {
                return rc;
            }
        }
        // A copy, because name may be replaced below by the top of the chain. cfg, tree and me are
        // new in each round as well, so nothing from a service the user backed out of carries
        // over.
        std::string name = chosen;
        parsed cfg;
        ha_tree tree;
        // Stays null for a service outside the dependencies; the writing at the end uses that to
        // choose between one service and a whole subtree.
        ha_gnode* me = nullptr;
        if (!parse(cvha::HASERVICES_XML, cfg)) {
            std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
            return -1;
        }
        if (check_srv_in_srvdep(cfg.root, name.c_str()) == 0) {
            if (ha_create_srvdep_tree(cfg.root, &tree, nullptr) != 0) {
                std::fprintf(stderr, "Warning: Create service dependency tree failure.\n");
                return -1;
            }
            me = ha_get_gnode_by_name(tree.get(), name.c_str(), 1);
            if (me == nullptr) {
                std::fprintf(stderr, "Error: get %s fail from deptree.\n", name.c_str());
                return -1;
            }
            // A local, loose dependant acts on the top of its chain.
            if (me->srv()->relationship == 1 && me->srv()->dependency_type != 2 && !is_top(me->parent)) {
                // Example: in root, A, B with B local and loose, a request for B becomes one for A
                // and then covers B as part of A's subtree. If no top is found, the service itself
                // is kept.
                if (ha_gnode* top = ha_get_second_root_by_gnode(tree.get(), me)) {
                    me = top;
                    name = me->name();
                }
            }
            // Enabling under a disabled relied service is refused. Only 0 blocks, so a relied
            // service missing from the state file (-1) does not. Disabling needs no such test,
            // since it works downwards.
            if (flag != 0 && !is_top(me->parent) && is_srv_mgmt_on(state.root, me->parent->name().c_str()) == 0) {
                std::fprintf(stderr, "Warning: Relied service %s is disabled. Take it enabled first.\n",
                             me->parent->name().c_str());
                if (menu) {
                    continue;
                }
                return -1;
            }
            // Only the menu asks before the dependants are switched along; a service given as text
            // goes on without a question.
            if (menu && !me->children.empty()) {
                std::fprintf(stderr, "There are services depend on service %s, they will be %s too.\n", name.c_str(),
                             flag != 0 ? "enabled" : "disabled");
                if (com_ask_yn("Do you want to continue?", 1) != 1) {
                    continue;
                }
            }
        }
        // One request is sent, for name alone. The configuration is written only after delivery,
        // so a request that failed leaves the file as it was.
        if (!deliver([&](orc_handle* h) { return h->ops->c_mgsrv(h, name.c_str(), flag); })) {
            std::fprintf(stderr, "Failed to %s service %s.\n", verb, name.c_str());
            return -1;
        }
        std::fprintf(stderr, "Send message to HA system to %s service %s.\n", verb, name.c_str());
        // orc already acts on the request: a configuration that could not be
        // written everywhere would undo it at the next start, so say so.
        int rc = 0;
        if (me == nullptr) {
            rc = write_srv_enabled(name, flag) == 0 ? 0 : -1;
        } else {
            std::vector<std::string> names;
            (void)ha_get_traverse_node_from_tree(me, DEP_PRE_ORDER, 1, &names);  // me itself is always listed
            // A failed write is remembered and the loop goes on, so the remaining dependants are
            // still written and one failure is enough to return -1.
            for (const auto& n : names) {
                if (write_srv_enabled(n, flag) != 0) {
                    rc = -1;
                }
            }
        }
        return rc;
    }
}

}  // namespace

int ops_enable_service(const std::string& text) { return switch_mgmt(text, 1); }
int ops_disable_service(const std::string& text) { return switch_mgmt(text, 0); }

// ---- Clear fault ----

int ops_clear_fault(const std::string& text) {
    // A failed sign-on is reported but does not end the operation, because ops_deliver signs on
    // again before its second try.
    if (signon_orc(g_handle) != 0) {
        std::fprintf(stderr, "Can not signon to HA system.\n");
    }
    if (check_online_status_exists() != 0) {
        std::fprintf(stderr, "The HA system is not running now.\n");
        return -2;
    }
    parsed state;
    if (!load_state(state)) {
        return -1;
    }
    std::string srv;
    // Sent in place of a node name when no single node is chosen: with one word of text, or when
    // the user answers yes to all nodes.
    std::string node = "all";
    if (!text.empty()) {
        std::vector<std::string> w;
        if (!split(text, w)) {
            return -1;
        }
        if (w.size() == 1) {
            if (check_srv_controlled(state.root, w[0].c_str(), nullptr) != 0) {
                return -1;
            }
        } else if (w.size() == 2) {
            // The node is tested on its own first, then the service together with that node.
            if (check_node_controlled(state.root, w[1].c_str()) != 0 ||
                check_srv_controlled(state.root, w[0].c_str(), w[1].c_str()) != 0) {
                return -1;
            }
            node = w[1];
        } else {
            return -1;
        }
        srv = w[0];
    } else {
        for (;;) {
            if (int rc = ops_select_managed_service_st(state.root, 2, &srv); rc != 0) {
                return rc;
            }
            if (com_ask_yn("Do you want to clear fault on all nodes", 1) == 1) {
                break;
            }
            const int rc = ops_select_node(state.root, srv.c_str(), &node);
            if (rc == 6) {
                // Going back from the node list starts again with the choice of the service.
                continue;
            }
            if (rc != 0) {
                return rc;
            }
            break;
        }
    }
    if (deliver([&](orc_handle* h) { return h->ops->c_clrf(h, srv.c_str(), node.c_str()); })) {
        std::printf("Send message to HA system to clear fault of service %s on %s.\n", srv.c_str(), node.c_str());
        return 0;
    }
    std::fprintf(stderr, "Failed to clear fault of service %s on %s.\n", srv.c_str(), node.c_str());
    return -1;
}
