// Key/value files, save-and-send with backup restore, configuration
// comparison with the other nodes, and small text and XML helpers. Every
// write replaces the file whole (temporary file, checked writes, fsync,
// rename), so a failure leaves the previous file.
#include "admin/kvfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "admin/com_init.h"
#include "admin/remote_exec.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/ravlet_file.h"
#include "common/replace_file.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

using cvha::shell_quote;

namespace {

// Line limit for check_ip_in_node_lines alone; the readers of whole key/value files use
// CF_LONG_LINE_MAX.
constexpr std::size_t NODE_LINE_MAX = 1023;
constexpr unsigned KV_FILE_MODE = 0644;

// The agent configuration holds the read-write community: the file and its
// backup are 0600 whatever mode an older copy had.
bool holds_secret(const std::string& path) { return path == cvha::AGENT_CONF; }


// Opens a file for reading with the messages of the readers.
cvha::file_ptr open_for_reading(const std::string& path) {
    // Tested apart from fopen so that a missing or unreadable file gets its own message. Callers
    // need only turn the null result into their error code.
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "Can not read file %s.\n", path.c_str());
        return nullptr;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
    return fp;
}

// Words of a line that is neither unsplittable, a comment nor one word.
std::optional<std::vector<std::string>> pair_words(const std::string& line) {
    auto words = cf_split_line(line);
    // Only a '#' that starts the first word makes a comment; one in a later word stays part of the
    // value. Callers may rely on words 0 and 1 being present.
    if (!words || (*words)[0][0] == '#' || words->size() < 2) return std::nullopt;
    return words;
}

// Puts the words back together with single blanks, so the spacing of the original line is lost. A
// first beyond the last word gives an empty string.
std::string join_from(const std::vector<std::string>& words, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (i > first) out += ' ';
        out += words[i];
    }
    return out;
}

// Matches the whole value or one complete word of it: "eth0 eth1" has "eth1" and also "eth0 eth1",
// but not "eth". The whole comparison comes first, so it also works for a value that cannot be
// split.
bool value_has(const std::string& value, const std::string& word) {
    if (value == word) return true;
    auto words = cf_split_line(value);
    if (!words) return false;
    for (const auto& w : *words) {
        if (w == word) return true;
    }
    return false;
}

// Replaces path whole with content. A new file gets new_mode; an existing
// one keeps its mode and owner. false when it could not be written.
[[nodiscard]] bool replace_whole(const std::string& path, const std::string& content, unsigned new_mode) {
    // new_mode matters only when the file is created, since keep_mode and keep_owner hold on to
    // what an existing file has. With follow_link a path that is a symbolic link stays a link and
    // its target is replaced.
    const cvha::file_mode how{.mode = static_cast<mode_t>(new_mode), .keep_mode = true, .keep_owner = true,
                              .follow_link = true};
    const cvha::replace_result done = cvha::replace_file(path, content, how);
    if (done) return true;
    // failed names the step that went wrong. Only a failure to create is shown to the user; the
    // other steps go to the log.
    if (std::strcmp(done.failed, "create") == 0) {
        std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
    } else {
        cl_log(LOG_ERR, "write file %s failed", path.c_str());
    }
    return false;
}

// stat follows symbolic links, so a link without a target counts as absent, as does a path that
// cannot be examined.
bool file_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The .bak copy taken before a rewrite, and putting it back. When the file
// did not exist before, putting back removes the new one.
class Backup {
public:
    // Only builds the two names; nothing is copied before take(). The copy sits beside the file,
    // so ha.cf is kept as ha.cf.bak, and it stays there after a successful change until the next
    // take() on the same path.
    explicit Backup(const std::string& path) : path_(path), bak_(path + ".bak") {}
    // false when an existing file could not be copied (then nothing may be written).
    [[nodiscard]] bool take() {
        // Remembered for restore(), which has to choose between copying back and removing. An
        // absent file is no error, so a first write can go through the same steps.
        existed_ = file_exists(path_);
        if (!existed_) return true;
        // An old backup's mode is not trusted: cp would keep it.
        if (holds_secret(path_)) unlink(bak_.c_str());
        if (copy_file(path_, bak_) != 0) {
            cl_log(LOG_ERR, "copy %s to %s failed", path_.c_str(), bak_.c_str());
            return false;
        }
        // A copy that cannot be restricted to its owner is removed again, and the caller must then
        // give up before the file itself is touched.
        if (holds_secret(path_) && chmod(bak_.c_str(), 0600) != 0) {
            cl_log(LOG_ERR, "chmod 0600 %s failed: %s", bak_.c_str(), std::strerror(errno));
            unlink(bak_.c_str());
            return false;
        }
        return true;
    }
    // Call this only after take() has returned true. existed_ starts as false, so without take()
    // an existing file would be treated as new and removed. It acts on this node's file alone, and
    // a failure to copy back is only logged, so callers return the error they already have.
    void restore() {
        if (!existed_) {
            unlink(path_.c_str());
            return;
        }
        if (ha_copyfile(bak_, path_) != 0) {
            cl_log(LOG_ERR, "restore %s from %s failed", path_.c_str(), bak_.c_str());
        }
    }

private:
    std::string path_, bak_;
    bool existed_ = false;
};

}  // namespace

void free_kv_list(std::vector<kv_t>& list) { list.clear(); }

// The list keeps file order and repeated keys, so "bcast eth0 eth1" becomes key bcast with value
// "eth0 eth1". Comments and one-word lines are not in it, which means a file rewritten from this
// list no longer has them.
int read_ha_config(const std::string& path, std::vector<kv_t>& out) {
    out.clear();
    if (path.empty()) return -1;
    cvha::file_ptr fp = open_for_reading(path);
    if (!fp) return -1;
    std::string line;
    while (cf_read_line(fp.get(), CF_LONG_LINE_MAX, line)) {
        auto words = pair_words(line);
        if (!words) continue;
        out.push_back({(*words)[0], words->size() == 2 ? (*words)[1] : join_from(*words, 1)});
    }
    return out.empty() ? -1 : 0;
}

// Unlike read_ha_config this appends to out without clearing it. Word numbers count the key as
// word 0: for the line "node a b", n = 1 gives "a" and n = 2 gives "b".
int read_key_values_from_file(const std::string& path, const std::string& key, int n,
                              std::vector<std::string>& out) {
    if (path.empty() || key.empty()) return -1;
    cvha::file_ptr fp = open_for_reading(path);
    if (!fp) return -1;
    int matched = 0;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t len;
    // getline is used because the caller may want the line with its end. It enlarges one buffer as
    // needed, which is freed once after the loop.
    while ((len = getline(&buf, &cap, fp.get())) > 0) {
        std::string raw(buf, static_cast<std::size_t>(len));
        if (raw.size() > CF_LONG_LINE_MAX) raw.resize(CF_LONG_LINE_MAX);
        // The split works on a copy without the line end, while raw keeps it for the whole-line
        // result. A line cut to CF_LONG_LINE_MAX has lost its end.
        std::string text = raw;
        remove_crlf(text);
        auto words = pair_words(text);
        if (!words || (*words)[0] != key) continue;
        // Counted before the word is looked up, so a matching line that is too short adds nothing
        // to out but still makes the result 0. Callers should check out before using it.
        ++matched;
        if (n <= 0) out.push_back(raw);
        else if (static_cast<std::size_t>(n) < words->size()) out.push_back((*words)[static_cast<std::size_t>(n)]);
    }
    free(buf);
    return matched > 0 ? 0 : -1;
}

int write_kv_file(const std::string& path, const std::vector<kv_t>& list) {
    // An empty list is refused, so this function cannot be used to empty a file.
    if (path.empty() || list.empty()) return -1;
    std::string content;
    for (const auto& kv : list) content += kv.key + " " + kv.value + "\n";
    // Leaves out keep_mode, so an existing file is brought to 0600 as well. replace_whole would
    // keep whatever mode it had.
    if (holds_secret(path)) {
        const cvha::replace_result done =
            cvha::replace_file(path, content, cvha::file_mode{.mode = 0600, .keep_owner = true, .follow_link = true});
        if (!done) cl_log(LOG_ERR, "write file %s failed", path.c_str());
        return done ? 0 : -1;
    }
    return replace_whole(path, content, KV_FILE_MODE) ? 0 : -1;
}

int write_lines_to_file(const std::string& path, const std::vector<std::string>& lines, unsigned mode) {
    if (path.empty() || lines.empty()) return -1;
    std::string content;
    // No line ends are added: each entry must bring its own, as the whole lines from
    // read_key_values_from_file do.
    for (const auto& l : lines) content += l;
    return replace_whole(path, content, mode) ? 0 : -1;
}

std::optional<std::string> get_nth_word(const std::string& text, int n) {
    auto words = cf_split_line(text);
    if (!words) return std::nullopt;
    // A single word is returned for whatever n is asked, and as the original text, not the split
    // word. So "eth0" with n = 3 gives "eth0", while "a b c" gives "b" for n = 1 and nothing for n
    // = 3.
    if (words->size() == 1 || n < 0) return text;
    if (static_cast<std::size_t>(n) >= words->size()) return std::nullopt;
    return (*words)[static_cast<std::size_t>(n)];
}

std::optional<std::string> get_kv_value_word(const std::vector<kv_t>& list, const std::string& key, int n) {
    // Only the first pair with the key is looked at, even when a later one would have word n. The
    // key is not counted here: for "node a b" word 0 is "a", where read_key_values_from_file calls
    // it word 1.
    for (const auto& kv : list) {
        if (kv.key == key) return get_nth_word(kv.value, n);
    }
    return std::nullopt;
}

int com_count_words(const std::string& text) {
    auto words = cf_split_line(text);
    return words ? static_cast<int>(words->size()) : 0;
}

// Zero means yes, so the result must not be used directly as a condition. An empty or blank line
// is not a comment and gives -1.
int com_is_comment_line(const std::string& line) {
    auto pos = line.find_first_not_of(" \t");
    return pos != std::string::npos && line[pos] == '#' ? 0 : -1;
}

int add_kv_to_file(const std::string& path, const std::string& key, const std::string& value) {
    if (path.empty() || key.empty() || value.empty()) return -1;
    std::vector<kv_t> list;
    // A file without a single pair fails here too, so this cannot add the first pair to a new or
    // empty file.
    if (read_ha_config(path, list) != 0) return -1;
    for (const auto& kv : list) {
        // Only the same key with the same value is a duplicate. With "ping a b" in the file,
        // adding ping b is refused, while ping c is appended as a second ping pair and the old one
        // stays as it is.
        if (kv.key == key && value_has(kv.value, value)) return -1;
    }
    list.push_back({key, value});
    return com_write_kv_file_on_cluster(path, list);
}

int modify_kv_in_file(const std::string& path, const std::string& key, const std::string& value) {
    if (path.empty() || key.empty() || value.empty()) return -1;
    std::vector<kv_t> list;
    if (read_ha_config(path, list) != 0) return -1;
    for (auto& kv : list) {
        if (kv.key == key) {
            // The whole value is replaced, not one of its words, and later pairs with the same key
            // keep theirs.
            kv.value = value;
            return com_write_kv_file_on_cluster(path, list);
        }
    }
    std::fprintf(stderr, "Warning: The key '%s' does not exist.\n", key.c_str());
    return -1;
}

int delete_kv_and_sync(const std::string& path, const std::string& key,
                       const std::optional<std::string>& value) {
    if (path.empty() || key.empty()) return -1;
    std::vector<node_iplist_t> nodes;
    // The node list is fetched before anything changes, so a cluster file that cannot be read
    // stops the deletion while the file is still untouched.
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "%s has no node, can't delete %s.\n", path.c_str(), key.c_str());
        return -1;
    }
    std::vector<kv_t> list;
    if (read_ha_config(path, list) != 0) return -1;
    auto it = list.begin();
    for (; it != list.end(); ++it) {
        // Without a value the first pair with the key is taken. With one, the pair goes as a whole
        // even when the value is just one of its words: deleting b from "ping a b" removes a as
        // well.
        if (it->key == key && (!value || value_has(it->value, *value))) break;
    }
    if (it == list.end()) {
        if (value) std::fprintf(stderr, "Warning: The value '%s' does not exist.\n", value->c_str());
        else std::fprintf(stderr, "Warning: The key '%s' does not exist.\n", key.c_str());
        // Returned before the backup is taken, so when nothing matches, neither the file nor its
        // .bak copy changes.
        return 2;
    }
    list.erase(it);
    Backup backup(path);
    if (!backup.take()) return -1;
    // write_kv_file refuses an empty list, so removing the only pair of a file ends here with -1
    // and the old content.
    if (write_kv_file(path, list) != 0) {
        backup.restore();
        return -1;
    }
    const std::string me = ha_get_localnode();
    // A cluster of just this node has nowhere to send to, so the local write is already the
    // complete result. This has to come before the ravden check, which is about remote nodes.
    if (nodes.size() <= 1 && nodes.front().node == me) {
        std::fprintf(stderr, "Notice: Remote node doesn't exist, can't synchronize file '%s' to remote node.\n",
                     path.c_str());
        return 0;
    }
    // From here on the local file is already the new one. Each failure has to put the backup back,
    // or this node would keep a configuration that was not distributed.
    if (check_ravden_on_nodes(&nodes, "", 1) != 0) {
        std::fprintf(stderr, "Warning: ravden is not online on remote node.\n");
        backup.restore();
        return -1;
    }
    if (ravlet_send_file_to_all_node(path, path, &nodes) != 0) {
        std::fprintf(stderr, "Can not synchronize file to remote host.\n");
        backup.restore();
        return -1;
    }
    return 0;
}

int com_write_kv_file_on_cluster(const std::string& path, const std::vector<kv_t>& list) {
    if (path.empty() || list.empty()) return -1;
    Backup backup(path);
    // Without a backup there would be nothing to return to, so the write is not even tried.
    if (!backup.take()) return -1;
    int r = write_kv_file(path, list);
    // Sending is tried only after a good write. One restore then covers both failures, and r still
    // holds the code of the step that failed.
    if (r == 0) r = com_sync_file_to_cluster(path);
    if (r != 0) backup.restore();
    return r;
}

int com_save_xml_on_cluster(const std::string& path, xmlDocPtr doc) {
    if (path.empty() || doc == nullptr) return -1;
    Backup backup(path);
    if (!backup.take()) return -1;
    // Same sequence as com_write_kv_file_on_cluster with xml_save as the writer. doc stays with
    // the caller and is not freed here.
    int r = xml_save(path.c_str(), doc);
    if (r == 0) r = com_sync_file_to_cluster(path);
    if (r != 0) backup.restore();
    return r;
}

// Takes no backup and restores nothing; the callers that changed the file do that when this
// returns non-zero.
int com_sync_file_to_cluster(const std::string& path) {
    if (path.empty() || !file_exists(path)) return -1;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "Get node list of the cluster error.\n");
        return -1;
    }
    // Asked before sending, so a cluster that cannot receive the file is reported before any copy
    // is sent.
    if (check_ravden_on_nodes(&nodes, "", 1) != 0) {
        std::fprintf(stderr, "Warning: ravden is not online on remote node.\n");
        return -1;
    }
    if (ravlet_send_file_to_all_node(path, path, &nodes) != 0) {
        std::fprintf(stderr, "Can not synchronize file %s to remote host.\n", path.c_str());
        return -1;
    }
    return 0;
}

int com_remove_file_on_cluster(const std::string& path) {
    if (path.empty()) return -1;
    const std::string cmd = "rm -f " + shell_quote(path) + " > /dev/null 2>&1";
    // The path goes through a shell, hence the quoting. A file absent here is skipped, but the
    // other nodes are still asked to remove theirs. The local file goes first, so a later -1 can
    // mean that it is already gone here.
    if (file_exists(path) && ha_popen(cmd, 1) != 0) return -1;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) return -1;
    return com_execute_command_on_remote(cmd, &nodes, "", nullptr, 0, 0) == 0 ? 0 : -1;
}

int xml_save_without_blank_lines(const std::string& path, xmlDocPtr doc) {
    if (path.empty() || doc == nullptr) return -1;
    // The common saver writes it indented, strips blank lines and replaces
    // the file whole; its failure is reported, not hidden.
    return xml_save(path.c_str(), doc);
}

int com_diff_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return -1;
    // Both files are checked first because diff's own messages are discarded below; without this
    // the user would not learn which file is the problem.
    for (const auto& f : {a, b}) {
        if (!file_exists(f)) {
            std::fprintf(stderr, "No such file %s.\n", f.c_str());
            cl_log(LOG_ERR, "No such file %s.", f.c_str());
            return -1;
        }
        if (access(f.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "Can not read file %s.\n", f.c_str());
            cl_log(LOG_ERR, "Can not read file %s.", f.c_str());
            return -1;
        }
    }
    // By diff's convention 0 is equal, 1 is different and above 1 is trouble, so callers that need
    // equality should compare with 0.
    return ha_system("diff " + shell_quote(a) + " " + shell_quote(b) + " >> /dev/null 2>&1", 1, 0);
}

int check_ha_config_file_breakage() {
    if (access(cvha::HA_CF, R_OK) != 0 || access(cvha::HASERVICES_XML, R_OK) != 0) return 1;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "Get nodelist from file %s error.\n", cvha::HA_CF);
        return 1;
    }
    const std::string me = ha_get_localnode();
    // Starts as failure and becomes 0 only after a peer has compared equal. With no other node, or
    // none that can be reached, the answer therefore stays 1: nothing was confirmed.
    int result = 1;
    const struct {
        const char* local;
        const char* base;
    } files[] = {{cvha::HA_CF, cvha::PEER_HACF_BASE}, {cvha::HASERVICES_XML, cvha::PEER_HASERVICES_BASE}};
    for (const auto& n : nodes) {
        if (n.node == me) continue;
        // An unreachable peer is skipped, not counted as a difference. With three nodes and one
        // down, the result rests on the remaining peer.
        if (check_node_can_communicate(&n, n.node, nullptr) != 0) continue;
        for (const auto& f : files) {
            // The node name is part of the copy's name, so copies from different peers do not
            // overwrite each other.
            const std::string copy = std::string(f.base) + "." + n.node;
            if (get_file_from_node(f.local, copy, n.node, &nodes) != 0) {
                std::fprintf(stderr, "Copy file %s from %s to localhost error.\n", f.local, n.node.c_str());
                cl_log(LOG_ERR, "Copy file %s from %s to localhost error", f.local, n.node.c_str());
                return 1;
            }
        }
        // Compared only after both files have arrived. The first difference ends the whole check,
        // and a peer found equal earlier does not change that.
        for (const auto& f : files) {
            const std::string copy = std::string(f.base) + "." + n.node;
            if (com_diff_file(f.local, copy) != 0) {
                std::fprintf(stderr, "The configuration file %s has broken between our host and %s.\n",
                             f.local, n.node.c_str());
                cl_log(LOG_ERR, "The configuration file %s has broken between our host and %s", f.local,
                       n.node.c_str());
                return 1;
            }
        }
        result = 0;
    }
    return result;
}

int check_ip_in_node_lines(const std::string& path, const std::string& address) {
    if (path.empty() || address.empty()) return -1;
    cvha::file_ptr fp = open_for_reading(path);
    if (!fp) return -1;
    std::string line;
    while (cf_read_line(fp.get(), NODE_LINE_MAX, line)) {
        auto words = pair_words(line);
        if (!words || (*words)[0] != "node") continue;
        // Word 0 is "node" and word 1 the node's name, so addresses start at word 2. The
        // comparison is on exact text, so another spelling of the same address does not match.
        for (std::size_t i = 2; i < words->size(); ++i) {
            if ((*words)[i] == address) return 0;
        }
    }
    return -1;
}

int count_child_nodes(xmlNodePtr node, const char* name) {
    if (node == nullptr || name == nullptr) return -1;
    int count = 0;
    // Looks at direct children only, not deeper levels. A node without matches gives 0, which
    // differs from the -1 for a null argument.
    for (xmlNodePtr c : cvha::xml_children(node)) {
        if (cvha::xml_is_element(c, name)) ++count;
    }
    return count;
}

int count_member_nodes(xmlNodePtr node) { return count_child_nodes(node, "member"); }
