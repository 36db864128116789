// File distribution through ravlet -f. Commands are built as strings of any
// length, with every path and address as one quoted shell word.
#include "common/ravlet_file.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/ipaddr.h"
#include "common/shellword.h"
#include "common/util.h"

using cvha::shell_quote;

namespace {

// Builds ravlet command lines, runs them through the shell and turns the outcome into 0 or -1. The
// senders and the fetch look nodes up in the caller's list, or in one read from ha.cf when none is
// given, and use the first address that answers ping. Both senders end in run_send, which matches
// the command's output against the list and passes failed nodes to resend_file_to_failed_nodes.
// The local node is not copied to or from.
bool file_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The leading blank lets words be appended one after another, giving a command of the shape -f
// local a:remote b:remote.
std::string target_word(const std::string& address, const std::string& path) {
    return " " + shell_quote(address + ":" + path);
}

std::string send_command(const std::string& local) {
    return std::string(cvha::RAVLET_BIN) + " -f " + shell_quote(local);
}

// The result points into nodes, so that vector must outlive it and stay unchanged meanwhile.
const node_iplist_t* find_node(const std::vector<node_iplist_t>& nodes, const std::string& name) {
    for (const auto& n : nodes) {
        if (n.node == name) return &n;
    }
    return nullptr;
}

// Runs the send command and collects the names of the nodes whose addresses
// it reports as failed; then retries those. 0 when every target got the file.
int run_send(const std::string& cmd, const std::string& local, const std::string& remote,
             const std::vector<node_iplist_t>& nodes) {
    std::vector<std::string> failed;
    int status = -1;
    {
        cvha::pipe_ptr pipe(popen(cmd.c_str(), "r"));
        if (pipe) {
            char* line = nullptr;
            size_t cap = 0;
            while (getline(&line, &cap, pipe.get()) > 0) {
                std::string text(line);
                remove_crlf(text);
                if (text.empty()) continue;
                for (const auto& n : nodes) {
                    for (const auto& ip : n.iplist) {
                        // Only a line that is exactly a listed address marks a node as failed;
                        // other output is passed over. A name is added once per match, so it can
                        // occur twice.
                        if (ip == text) failed.push_back(n.node);
                    }
                }
            }
            free(line);
            // pclose waits for the command and yields its exit status; release gives up ownership
            // so that pipe does not close the stream again.
            status = pclose(pipe.release());
        }
    }
    if (status == 0) return 0;
    // Without a recognised address there is no node to retry. This also covers a failed popen,
    // where status kept its -1.
    if (failed.empty()) return -1;
    return resend_file_to_failed_nodes(local, remote, nodes, failed);
}

}  // namespace

int check_node_can_communicate(const node_iplist_t* node, const std::string& nodename,
                               std::string* ipaddr) {
    std::vector<node_iplist_t> read;
    if (node == nullptr) {
        if (nodename.empty()) return -1;
        if (get_node_name_and_ip_list(cvha::HA_CF, read) != 0) {
            std::fprintf(stderr, "Get nodelist from file %s error.\n", cvha::HA_CF);
            return -1;
        }
        node = find_node(read, nodename);
        if (node == nullptr) return -1;
    }
    for (const auto& ip : node->iplist) {
        // Addresses are tried in list order, each for up to about a second, so three silent ones
        // cost about three seconds. *ipaddr is written only on success.
        if (ping_host(ip) == 0) {
            if (ipaddr) *ipaddr = ip;
            return 0;
        }
    }
    return -1;
}

int send_file_to_node(const std::string& local, const std::string& remote, const std::string& node,
                      const std::vector<node_iplist_t>* nodes) {
    if (local.empty() || remote.empty() || node.empty()) return -1;
    // Tested before the node is looked up, so a missing local file yields 0 even for an unknown
    // node; ravlet_send_file_to_all_node returns -1 for it instead.
    if (!file_exists(local)) return 0;
    if (node == ha_get_localnode()) return 0;
    std::vector<node_iplist_t> read;
    if (nodes == nullptr) {
        if (get_node_name_and_ip_list(cvha::HA_CF, read) != 0) {
            std::fprintf(stderr, "Get nodelist from file %s error.\n", cvha::HA_CF);
            return -1;
        }
        nodes = &read;
    }
    const node_iplist_t* rec = find_node(*nodes, node);
    if (rec == nullptr) return 0;
    if (rec->iplist.empty()) return -1;
    std::string address;
    if (check_node_can_communicate(rec, rec->node, &address) != 0) {
        cl_log(LOG_WARNING, "Cannot ping %s, file %s can not be sent", node.c_str(), local.c_str());
        return -1;
    }
    return run_send(send_command(local) + target_word(address, remote), local, remote, *nodes);
}

int ravlet_send_file_to_all_node(const std::string& local, const std::string& remote,
                                 const std::vector<node_iplist_t>* nodes) {
    if (local.empty() || remote.empty() || !file_exists(local)) return -1;
    std::vector<node_iplist_t> read;
    if (nodes == nullptr) {
        if (get_node_name_and_ip_list(cvha::HA_CF, read) != 0) {
            std::fprintf(stderr, "Cannot get node and IP from %s\n", cvha::HA_CF);
            return -1;
        }
        nodes = &read;
    }
    const std::string me = ha_get_localnode();
    std::string cmd = send_command(local);
    bool any = false;
    for (const auto& n : *nodes) {
        if (n.node == me) continue;
        std::string address;
        // A silent node does not fail the call: with one of two other nodes answering, the file
        // goes to that one and the result can be 0. So 0 does not mean that every node has the
        // file.
        if (check_node_can_communicate(&n, n.node, &address) != 0) {
            cl_log(LOG_WARNING, "Node '%s' cannot ping, can not send the file '%s' to it",
                   n.node.c_str(), local.c_str());
            continue;
        }
        cmd += target_word(address, remote);
        any = true;
    }
    // Without a target word the command would have a source and no destination, so it is not run.
    // A list holding just this node ends here too.
    if (!any) return -1;
    return run_send(cmd, local, remote, *nodes);
}

int resend_file_to_failed_nodes(const std::string& local, const std::string& remote,
                                const std::vector<node_iplist_t>& nodes,
                                const std::vector<std::string>& failed) {
    for (const auto& name : failed) {
        const node_iplist_t* rec = find_node(nodes, name);
        if (rec == nullptr) continue;  // not ours to retry; the others still are
        bool sent = false;
        for (const auto& ip : rec->iplist) {
            const std::string cmd = send_command(local) + target_word(ip, remote) + " >/dev/null 2>&1";
            // No ping here: each address is tried by copying, from the first one again, including
            // the one that just failed.
            if (ha_system(cmd, 1, 0) == 0) {
                sent = true;
                break;
            }
        }
        if (!sent) {
            cl_log(LOG_DEBUG, "Send file %s fail on node %s.\n", local.c_str(), name.c_str());
            // The first node that no address reaches ends the run, so the names after it in failed
            // are not retried.
            return -1;
        }
    }
    return 0;
}

int get_file_from_node(const std::string& remote, const std::string& local, const std::string& node,
                       const std::vector<node_iplist_t>* nodes) {
    if (remote.empty() || local.empty() || node.empty()) return -1;
    if (node == ha_get_localnode()) return 0;
    std::vector<node_iplist_t> read;
    if (nodes == nullptr) {
        if (get_node_name_and_ip_list(cvha::HA_CF, read) != 0) {
            std::fprintf(stderr, "Get nodelist from file %s error.\n", cvha::HA_CF);
            cl_log(LOG_ERR, "Get nodelist from file %s error", cvha::HA_CF);
            return -1;
        }
        nodes = &read;
    }
    const node_iplist_t* rec = find_node(*nodes, node);
    // An unknown node is an error here, whereas send_file_to_node returns 0 for it.
    if (rec == nullptr) {
        std::fprintf(stderr, "Node %s does not exist on %s.\n", node.c_str(), cvha::HA_CF);
        cl_log(LOG_ERR, "Node %s does not exist on %s", node.c_str(), cvha::HA_CF);
        return -1;
    }
    if (rec->iplist.empty()) {
        std::fprintf(stderr, "Node %s has no IP\n", node.c_str());
        cl_log(LOG_ERR, "Node %s has no IP", node.c_str());
        return -1;
    }
    std::string address;
    if (check_node_can_communicate(rec, rec->node, &address) != 0) {
        cl_log(LOG_WARNING, "Node '%s' cannot ping, and file %s cannot be get from it", node.c_str(),
               remote.c_str());
        return -1;
    }
    // The order is the reverse of a send: the remote word comes first as the source, then the
    // local path.
    const std::string cmd = std::string(cvha::RAVLET_BIN) + " -f" + target_word(address, remote) +
                            " " + shell_quote(local) + " >/dev/null 2>&1";
    if (ha_system(cmd, 2, 0) != 0) {
        cl_log(LOG_WARNING, "execute cmd %s failed", cmd.c_str());
        cl_log(LOG_WARNING, "Get file %s from node %s failed", remote.c_str(), node.c_str());
        return -1;
    }
    return 0;
}
