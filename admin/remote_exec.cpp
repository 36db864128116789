// Command runners of the administration library: the shell here, ravlet for
// the other nodes; output kept up to 1024 bytes and always read to its end.
#include "admin/remote_exec.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "admin/com_init.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/ipaddr.h"
#include "common/ravlet_file.h"
#include "common/shellword.h"
#include "common/util.h"

using cvha::shell_quote;

namespace {

// This exit code only selects the warning text in check_ravden_on_nodes; any nonzero code counts
// as no answer.
constexpr int RAVLET_UNREACHABLE = 200;
constexpr const char* RAVDEN_PROBE = "/bin/echo 1 >/dev/null";

// started has to be tested first: when popen fails, wait_status keeps its 0, which would otherwise
// read as a successful exit.
struct Ran {
    bool started = false;
    int wait_status = 0;  // raw, as waitpid gives it
    std::string text;     // first COM_OUTPUT_MAX bytes of the output
};

// Runs cmd through the shell with its output read through a pipe, to the
// end (so a long output never kills the command), keeping the first part.
Ran run_through_pipe(const std::string& cmd) {
    Ran ran;
    // Flushed so that text already printed appears before anything the command writes to the
    // terminal. Only standard output goes into the pipe; standard error still goes where this
    // process sends it.
    std::fflush(nullptr);
    cvha::pipe_ptr pipe(popen(cmd.c_str(), "r"));
    if (!pipe) return ran;
    ran.started = true;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) {
        if (ran.text.size() < COM_OUTPUT_MAX) {
            // For 5000 bytes of output the first read brings 4096, of which 1024 are kept, and the
            // second brings 904, which are read and dropped.
            ran.text.append(buf, std::min(n, COM_OUTPUT_MAX - ran.text.size()));
        }
    }
    // pclose waits for the command and gives its status. release() gives up ownership first, so
    // the pointer's destructor does not close the stream a second time.
    ran.wait_status = pclose(pipe.release());
    return ran;
}

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 137. The -1 of a failed pclose matches
// neither test and is returned unchanged.
int exit_result(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

// Leaves room for a terminating NUL as a C buffer would: 1024 kept bytes with outlen 1024 give
// 1023. With a null out or outlen 0 nothing is stored.
void give_output(const std::string& text, std::string* out, std::size_t outlen) {
    if (out != nullptr && outlen > 0) *out = text.substr(0, std::min(text.size(), outlen - 1));
}

void echo_output(const std::string& text, int verbose) {
    if (!text.empty() && verbose > 0) std::fprintf(stderr, "%s.\n", text.c_str());
}

// The name is looked up on first use and kept in the shared com_local_node; while that is empty,
// each call asks again.
const std::string& local_node() {
    if (com_local_node.empty()) com_local_node = ha_get_localnode().substr(0, COM_LOCAL_NODE_MAX);
    return com_local_node;
}

// The caller's list, or the node lines of ha.cf read into storage.
const std::vector<node_iplist_t>* node_list(const std::vector<node_iplist_t>* nodes,
                                            std::vector<node_iplist_t>& storage) {
    if (nodes != nullptr) return nodes;
    // The returned pointer may refer to storage, so the caller's vector must live as long as the
    // list is used.
    if (get_node_name_and_ip_list(cvha::HA_CF, storage) != 0) {
        std::fprintf(stderr, "Cannot get node and IP from %s\n", cvha::HA_CF);
        return nullptr;
    }
    return &storage;
}

// On a cluster of a, b and c, run from a, an empty node selects b and c. A given name selects
// exactly that node, even when it is the local one.
bool taken(const node_iplist_t& n, const std::string& node) {
    return node.empty() ? n.node != local_node() : n.node == node;
}

void start_failed() {
    cl_log(LOG_ERR, "start corvaneha failed on local node.");
    std::fprintf(stderr, "WARN:start corvaneha failed on local node.\n");
}

}  // namespace

int com_execute_command_on_local(const std::string& cmd, std::string* out, std::size_t outlen,
                                 int wait, int verbose) {
    if (cmd.empty()) return -1;
    Ran ran = run_through_pipe(cmd);
    if (!ran.started) {
        // errno is saved at once because the fprintf below may change it. It is also the return
        // value here, with -1 used only if it is 0.
        int err = errno;
        std::fprintf(stderr, "popen(%s) failed: %s.\n", cmd.c_str(), std::strerror(err));
        return err != 0 ? err : -1;
    }
    echo_output(ran.text, verbose);
    int result = exit_result(ran.wait_status);
    // With wait set to 1 the command's own exit code is replaced: the result is 0 once the cluster
    // reports that it runs, otherwise -1.
    if (wait == 1) {
        if (result != 0) {
            start_failed();
            result = -1;
        } else {
            result = -1;
            for (int i = 0; i < COM_START_WAIT_POLLS; ++i) {
                if (check_ha_status_local() == 0) {
                    result = 0;
                    break;
                }
                // The pause follows every failed poll, the last one included, so a start that
                // never succeeds takes about 100 x 6 = 600 seconds plus the time of the checks.
                sleep(COM_START_WAIT_PAUSE_S);
            }
            if (result != 0) start_failed();
        }
    }
    give_output(ran.text, out, outlen);
    return result;
}

int com_execute_command_on_remote(const std::string& cmd, const std::vector<node_iplist_t>* nodes,
                                  const std::string& node, std::string* out, std::size_t outlen,
                                  int verbose) {
    if (cmd.empty()) return -1;
    std::vector<node_iplist_t> storage;
    const auto* list = node_list(nodes, storage);
    if (list == nullptr) return -1;
    // Stays -1 until a node has run the command, then each node overwrites it: if b exits with 2
    // and c with 0, the result is 0 and the text is that of c.
    int result = -1;
    std::string text;
    for (const auto& n : *list) {
        if (!taken(n, node)) continue;
        std::string address;
        if (check_node_can_communicate(&n, n.node, &address) != 0) {
            if (verbose > 0) {
                cl_log(LOG_WARNING, "node '%s' cannot ping, cannot execute command '%s'.",
                       n.node.c_str(), cmd.c_str());
            }
            continue;
        }
        // The command is quoted into a single word, so the local shell hands it to ravlet whole,
        // and its pipes and redirections take effect on the remote side.
        const std::string line =
            std::string(cvha::RAVLET_BIN) + " -g " + shell_quote(cmd) + " " + shell_quote(address);
        Ran ran = run_through_pipe(line);
        if (!ran.started) {
            std::fprintf(stderr, "popen(%s) failed: %s.\n", line.c_str(), std::strerror(errno));
            // popen failed on this node, so trying further nodes is given up. Text from a node
            // that ran before is still handed over below.
            result = -1;
            break;
        }
        text = ran.text;
        echo_output(text, verbose);
        result = exit_result(ran.wait_status);
        if (!node.empty()) break;
    }
    give_output(text, out, outlen);
    return result;
}

int com_execute_command_on_cluster(const std::string& cmd, const std::vector<node_iplist_t>* nodes,
                                   const std::string& node, std::string* out, std::size_t outlen,
                                   int wait, int verbose) {
    if (cmd.empty()) return -1;
    // Tested before the list is read, so a command for this node needs no node list and works
    // without ha.cf.
    if (node == local_node()) return com_execute_command_on_local(cmd, out, outlen, wait, verbose);
    std::vector<node_iplist_t> storage;
    const auto* list = node_list(nodes, storage);
    if (list == nullptr) return -1;
    if (!node.empty()) return com_execute_command_on_remote(cmd, list, node, out, outlen, verbose);

    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its own flush.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "%s: fork failed (%s).\n", "com_execute_command_on_cluster",
                     std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // The child cannot fill the caller's string, so no output is asked for here: out receives
        // only what the remote nodes print.
        int r = com_execute_command_on_local(cmd, nullptr, 0, wait, verbose);
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent. The mask
        // turns -1 into 255, and the parent tests only for nonzero.
        _exit(r & 0xff);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool local_failed = false;
    // A child killed by a signal ends the call before any other node is contacted, unlike a
    // nonzero exit, after which the other nodes still run the command and the result is then -1.
    if (WIFSIGNALED(status)) {
        cl_log(LOG_ERR, "Child process abort.");
        std::fprintf(stderr, "WARN: Child process abort.\n");
        return -1;
    }
    if (WEXITSTATUS(status) != 0) {
        local_failed = true;
        if (verbose > 0) {
            cl_log(LOG_WARNING, "execute command '%s' failed on local node.", cmd.c_str());
            std::fprintf(stderr, "WARN:execute command '%s' failed on local node.\n", cmd.c_str());
        }
    }
    int remote = com_execute_command_on_remote(cmd, list, "", out, outlen, verbose);
    return local_failed ? -1 : remote;
}

// The pings and ravlet calls run in a child process, so that the parent can enforce one time limit
// over all of them together.
int check_ravden_on_nodes(const std::vector<node_iplist_t>* nodes, const std::string& node,
                          int verbose) {
    std::vector<node_iplist_t> storage;
    const auto* list = node_list(nodes, storage);
    if (list == nullptr) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "ERROR: fork failed.\n");
        return -1;
    }
    if (pid == 0) {
        // Its own process group, so a stalled check ends with everything it ran.
        setpgid(0, 0);
        int status = -1;
        for (const auto& n : *list) {
            if (!taken(n, node)) continue;
            std::string line = std::string(cvha::RAVLET_BIN) + " -g " + shell_quote(RAVDEN_PROBE);
            bool any = false;
            // Every address that answers ping goes on one ravlet line. A node without any is
            // skipped and leaves status as it was.
            for (const auto& ip : n.iplist) {
                if (ping_host(ip) == 0) {
                    line += " " + shell_quote(ip);
                    any = true;
                }
            }
            if (!any) {
                cl_log(LOG_WARNING, "node '%s' cannot ping.", n.node.c_str());
                std::fprintf(stderr, "Warning: Unable to communicate with node %s, please check its IP.\n",
                             n.node.c_str());
                continue;
            }
            int code = ha_system(line, 1, 0);
            // One answering node is enough, and it also overrides failures of the nodes tried
            // before it.
            if (code == 0) {
                status = 0;
                break;
            }
            status = code;
            if (verbose > 0) {
                if (code == RAVLET_UNREACHABLE) {
                    std::fprintf(stderr, "WARN: connect '%s' ravden failed, please see ha-log for details.\n",
                                 n.node.c_str());
                } else {
                    std::fprintf(stderr, "ERROR: cmd '%s' return %d,please see ha-log for details.\n",
                                 line.c_str(), code);
                }
            }
        }
        std::fflush(nullptr);
        _exit(status & 0xff);
    }
    // Set by the parent as well as by the child, because either may run first after the fork; the
    // group should exist before kill(-pid) needs it.
    setpgid(pid, pid);
    // The steady clock is not moved by changes of the system time, so the limit stays 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(COM_RAVDEN_CHECK_TIMEOUT_S);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative pid reaches the whole group, including a ravlet that hangs. The second
            // kill covers the child itself if the group was not set up, and the wait below
            // collects it so that no zombie remains.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            cl_log(LOG_WARNING, "Ravden failed! Maybe local or remote OS is busy,please check!");
            std::printf("Warning: Ravden failed! Maybe local or remote OS is busy,please check!\n");
            std::fflush(stdout);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int check_ha_status_local() {
    const std::string cmd = std::string(cvha::INIT_SCRIPT) + " status > /dev/null 2>&1";
    return ha_system(cmd, 1, 0) == 0 ? 0 : -1;
}

// Three results are kept apart: 1 running, 0 stopped, -1 unknown. If the shell cannot find the
// binary it exits with 127, which gives -1 and not 0.
int is_corvaneha_exist_on_local_node() {
    const std::string cmd = std::string(cvha::CORVANEHA_BIN) + " -s >/dev/null 2>&1";
    Ran ran = run_through_pipe(cmd);
    int result = -1;
    if (!ran.started) {
        std::fprintf(stderr, "ERROR %s:popen failed.\n", "is_corvaneha_exist_on_local_node");
    } else if (WIFEXITED(ran.wait_status)) {
        int code = WEXITSTATUS(ran.wait_status);
        if (code == 0) result = 1;
        else if (code >= 1 && code <= 3) result = 0;
    }
    cl_log(LOG_INFO, "check corvaneha if exist on local node(is_exist): %d", result);
    return result;
}

int is_corvaneha_exist_on_remote_node(const std::vector<node_iplist_t>* nodes,
                                      const std::string& node, std::string* name_out) {
    std::vector<node_iplist_t> storage;
    const auto* list = node_list(nodes, storage);
    if (list == nullptr) return -1;
    // Quoted as a whole below, so the redirection applies on the remote node. All addresses of the
    // node are passed without a ping first, unlike in com_execute_command_on_remote.
    const std::string query = std::string(cvha::CORVANEHA_BIN) + " -s >/dev/null 2>&1";
    int result = -1;
    for (const auto& n : *list) {
        if (!taken(n, node)) continue;
        std::string line = std::string(cvha::RAVLET_BIN) + " -g " + shell_quote(query) + " ";
        for (const auto& ip : n.iplist) line += shell_quote(ip) + " ";
        Ran ran = run_through_pipe(line);
        if (!ran.started) {
            std::fprintf(stderr, "ERROR %s: popen error.\n", "is_corvaneha_exist_on_remote_node");
            return -1;
        }
        const int raw = ran.wait_status;
        const bool exited = WIFEXITED(raw);
        // The 0 for a command that did not exit normally is only a filler for the log, so every
        // test of code also checks exited.
        const int code = exited ? WEXITSTATUS(raw) : 0;
        if (exited && code == 0) {
            cl_log(LOG_INFO, "check corvaneha if exist on remote node(is_exist): %d %d %d %d", 1, raw, 1, 0);
            if (name_out != nullptr) *name_out = n.node;
            return 1;
        }
        if (exited && code >= 1 && code <= 3) {
            cl_log(LOG_INFO, "check corvaneha if exist on remote node(is_exist): %d %d %d %d", 0, raw, 1, code);
            // A stopped node does not end the search, since a later one may be running. Codes
            // outside 0 to 3 leave result alone: exits of 3 and then 200 give 0, while 200 alone
            // gives -1.
            result = 0;
            continue;
        }
        cl_log(LOG_INFO, "check corvaneha if exist on remote node(is_exist): %d %d %d %d", result, raw,
               exited ? 1 : 0, code);
    }
    return result;
}

// Only a definite 1 gives -1 here; an unknown state passes just as a stopped one does. The remote
// nodes are asked only when the local daemon was not found running.
int check_ha_not_running(const std::vector<node_iplist_t>* nodes, int verbose) {
    if (is_corvaneha_exist_on_local_node() == 1) {
        if (verbose) std::fprintf(stderr, "Warning: The HA system is running.\n");
        return -1;
    }
    std::string name;
    if (is_corvaneha_exist_on_remote_node(nodes, "", &name) == 1) {
        if (verbose) std::fprintf(stderr, "Warning: The HA system is running on remote node %s.\n", name.c_str());
        return -1;
    }
    return 0;
}
