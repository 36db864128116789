// Node lookup tables (by uuid and by name), creation of nodes that ha.cf
// lists but the configuration did not load, and the local node's uuid.
#include "commd/nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <unordered_map>

#include "commd/config_record.h"
#include "common/c_ptr.h"
#include "common/paths.h"
#include "common/replace_file.h"

namespace {

// A uuid whose first byte is 0 hashes to 0 whatever its other bytes are, so such uuids share a
// bucket and uuid_equal tells them apart. Otherwise each byte is folded in as h * 31 + byte,
// wrapping modulo 2^32: leading bytes 1, 2 give 1 * 31 + 2 = 33 before the third byte is added.
struct uuid_hash {
    size_t operator()(const cl_uuid_t& u) const {
        std::uint32_t h = u.uuid[0];
        if (u.uuid[0] == 0) return 0;
        for (int i = 1; i < 16; ++i) h = h * 31 + u.uuid[i];
        return h;
    }
};
struct uuid_equal {
    bool operator()(const cl_uuid_t& a, const cl_uuid_t& b) const {
        return std::memcmp(a.uuid, b.uuid, sizeof a.uuid) == 0;
    }
};

using uuid_table = std::unordered_map<cl_uuid_t, node_info*, uuid_hash, uuid_equal>;
using name_table = std::unordered_map<std::string, node_info*>;

// Both tables are null until inittable succeeds and again after cleanuptable, so the functions
// here test them first. They hold plain pointers to node records and own none of them.
std::unique_ptr<uuid_table> uuidtable;
std::unique_ptr<name_table> nametable;

bool uuid_is_zero(const cl_uuid_t* u) {
    static const cl_uuid_t zero{};
    return std::memcmp(u->uuid, zero.uuid, sizeof zero.uuid) == 0;
}

// Whether /etc/ha.d/ha.cf has a node line whose second word is the name.
bool listed_in_hacf(const std::string& name) {
    const char* path = cvha::HA_CF;
    if (access(path, R_OK) != 0) {
        cl_log(LOG_ERR, "Can not read file %s.", path);
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        cl_log(LOG_ERR, "Can not open file %s.", path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        gint argc = 0;
        gchar** argv = nullptr;
        // A line that GLib cannot split, such as a blank one or one with an open quote, is skipped
        // and does not end the search.
        if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) continue;
        cvha::c_ptr<gchar*, g_strfreev> words(argv);
        // The count is tested because argv[1] is read below. Only the second word matters: "node a
        // b" lists a, not b.
        if (argc < 2 || argv[0][0] == '#') continue;
        if (std::strcmp(argv[0], "node") == 0 && name == argv[1]) return true;
    }
    return false;
}

// Writes the 16 uuid bytes to the hb_uuid file as a whole new file.
[[nodiscard]] int write_uuid_file(const cl_uuid_t* uuid) {
    // The length is given explicitly because a uuid may contain zero bytes, which would end a C
    // string early.
    const std::string_view bytes(reinterpret_cast<const char*>(uuid->uuid), sizeof uuid->uuid);
    const cvha::replace_result done = cvha::replace_file(cvha::HB_UUID, bytes, cvha::file_mode{.mode = 0644});
    if (done) return 1;
    errno = done.error;
    if (std::strcmp(done.failed, "create") == 0) {
        cl_perror("Cannot create %s", cvha::HB_UUID);
    } else if (std::strcmp(done.failed, "close") == 0) {
        cl_perror("close failure on %s", cvha::HB_UUID);
    } else if (std::strcmp(done.failed, "rename") == 0) {
        cl_perror("Cannot rename %s", cvha::HB_UUID);
    } else {
        cl_perror("fsync failure on %s", cvha::HB_UUID);
    }
    return 0;
}

}  // namespace

int inittable() {
    // Old tables go first, and a failure of either allocation drops both, so the other functions
    // find two tables or none.
    cleanuptable();
    uuidtable.reset(new (std::nothrow) uuid_table);
    nametable.reset(new (std::nothrow) name_table);
    if (!uuidtable || !nametable) {
        cl_log(LOG_ERR, "ghash table allocation error");
        cleanuptable();
        return 0;
    }
    return 1;
}

void cleanuptable() {
    uuidtable.reset();
    nametable.reset();
}

void add_uuidtable(const cl_uuid_t* uuid, node_info* node) {
    // An all-zero uuid stands for an unknown one; as a key it would be shared by the nodes without
    // a uuid, and the last one entered would answer for them.
    if (uuid == nullptr || uuid_is_zero(uuid) || !uuidtable) return;
    (*uuidtable)[*uuid] = node;
}

void add_nametable(const std::string& name, node_info* node) {
    if (!nametable) return;
    (*nametable)[name] = node;
}

// Takes the next free slot of config->nodes, so config must be set. The node is entered by name
// only; a caller that knows its uuid enters that with add_uuidtable.
int add_node(const char* name, int nodetype) {
    if (config->nodecount >= MAXNODE) return 0;
    node_info* node = &config->nodes[config->nodecount];
    *node = node_info{};
    ++config->nodecount;
    node->nodetype = nodetype;
    node->status = "init";
    node->nodename = std::string(name).substr(0, HOSTLENG - 1);
    node->status_stamp = 0;
    node->last_status_time = time_longclock();
    node->heard = 0;
    node->missing_count = 0;
    srand(static_cast<unsigned>(time(nullptr)));
    add_nametable(node->nodename, node);
    set_node_links(node);
    long dt = nodetype == PINGNODE_I ? config->deadping_ms : config->deadtime_ms;
    node->dead_time = msto_longclock(static_cast<unsigned long>(dt));
    return 1;
}

// Existing link state is lost: the links start again as dead, with the arrival time set to now. A
// ping node gets at most one link, on the ping medium that bears its own name; other nodes get
// links on the remaining media.
void set_node_links(node_info* node) {
    node->links.fill(hb_link{});
    node->link_count = 0;
    longclock_t now = time_longclock();
    for (int i = 0; i < nummedia; ++i) {
        const comm_medium* mp = sysmedia[i];
        bool ping = mp->vf != nullptr && mp->vf->isping != nullptr && mp->vf->isping() != 0;
        if (node->nodetype == PINGNODE_I) {
            if (!ping || mp->name != node->nodename) continue;
        } else if (ping) {
            continue;
        }
        // One link per medium name: several media on one device (one per
        // unicast target) are one path to a node, and arrivals find the link
        // by that name.
        bool known = false;
        for (int l = 0; l < node->link_count; ++l) {
            if (node->links[l].name == mp->name) known = true;
        }
        if (known) continue;
        hb_link& lnk = node->links[node->link_count++];
        lnk.name = mp->name;
        lnk.status = "dead";
        lnk.last_arrival = now;
        lnk.wl_disable = mp->wl_disable;
        if (node->nodetype == PINGNODE_I) break;
    }
}

node_info* lookup_tables(const char* nodename, const cl_uuid_t* uuid) {
    if (nodename == nullptr) {
        cl_log(LOG_ERR, "lookup_tables: bad parameters");
        return nullptr;
    }
    if (uuid != nullptr && uuidtable) {
        // The uuid wins over the name, so a node found by uuid is returned even if nodename
        // differs. An all-zero uuid finds nothing, since add_uuidtable refuses it, and the search
        // goes on by name.
        auto it = uuidtable->find(*uuid);
        if (it != uuidtable->end()) return it->second;
    }
    if (nametable) {
        auto it = nametable->find(nodename);
        if (it != nametable->end()) return it->second;
    }
    // Reached when the tables have no match: ha.cf is read again on each such call, until the node
    // has been created and the name table answers.
    if (config == nullptr || !listed_in_hacf(nodename)) return nullptr;
    if (add_node(nodename, NORMALNODE_I) != 1) return nullptr;
    return &config->nodes[config->nodecount - 1];
}

std::optional<std::string> uuid2nodename(const cl_uuid_t* uuid) {
    if (uuid == nullptr || !uuidtable) return std::nullopt;
    auto it = uuidtable->find(*uuid);
    if (it == uuidtable->end()) return std::nullopt;
    return it->second->nodename;
}

// A null name returns before out is touched; otherwise out is cleared and must not be null. A
// result of 1 means that the name is known: the uuid copied may still be all zero if none was set
// in the record.
int nodename2uuid(const char* nodename, cl_uuid_t* out) {
    if (nodename == nullptr) {
        cl_log(LOG_ERR, "nodename2uuid:nodename is NULL ");
        return 0;
    }
    *out = cl_uuid_t{};
    if (!nametable) return 0;
    auto it = nametable->find(nodename);
    if (it == nametable->end()) return 0;
    *out = it->second->uuid;
    return 1;
}

int GetUUID(comm_config* cfg, const char* nodename, cl_uuid_t* out) {
    if (cfg != nullptr && cfg->uuidfromname) {
        // The same node name always gives the same uuid: glibc's rand() is a
        // fixed sequence for a seed.
        std::uint32_t seed = 0;
        // The name is folded into 32 bits with the factor 31: "ab" gives 97 * 31 + 98 = 3105. A
        // null or empty name leaves the seed at 0.
        if (nodename != nullptr && nodename[0] != '\0') {
            seed = static_cast<unsigned char>(nodename[0]);
            for (const char* p = nodename + 1; *p != '\0'; ++p) seed = seed * 31 + static_cast<unsigned char>(*p);
        }
        cl_log(LOG_DEBUG, "seed is %d", static_cast<int>(seed));
        srand(seed);
        std::string text;
        // Group lengths of the text form of a uuid: 32 digits and four dashes, 36 characters. Each
        // digit takes one rand() call, so changing the number or order of the calls changes the
        // uuid that a name gives.
        static const int groups[] = {8, 4, 4, 4, 12};
        for (int g = 0; g < 5; ++g) {
            if (g > 0) text += '-';
            for (int i = 0; i < groups[g]; ++i) {
                char digit[4];
                std::snprintf(digit, sizeof digit, "%01x", rand() % 16);
                text += digit;
            }
        }
        if (cl_uuid_parse(text.data(), out) != 0) {
            cl_log(LOG_INFO, "cl_uuid_parse failed");
            return 0;
        }
        return 1;
    }

    int fd = open(cvha::HB_UUID, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // Only a full 16-byte read counts. A missing, unreadable or shorter file leads to a new
        // uuid, which replaces the file.
        ssize_t n = read(fd, out->uuid, sizeof out->uuid);
        close(fd);
        if (n == static_cast<ssize_t>(sizeof out->uuid)) return 1;
    }
    cl_log(LOG_DEBUG, "No uuid found for current node - generating a new uuid.");
    cl_uuid_generate(out);
    // When the write fails the result is 0, although out already holds the generated uuid.
    return write_uuid_file(out);
}

namespace cvha {

void mark_node_heard(const char* nodename) {
    if (node_info* n = lookup_node(nodename)) n->heard = 1;
}

void reset_node_tracking(node_info* node) {
    node->missing.fill(MISSING_EMPTY);
    node->missing_count = 0;
    node->lowest_missing = 0;
    node->seq_seen = false;
    node->highest_seq = 0;
    node->last_rexmit_request = 0;
    node->held_clstat.clear();
}

// Scans the configuration itself, so it works without the tables and, unlike lookup_tables,
// creates no node and does not read ha.cf.
node_info* lookup_node(const char* name) {
    if (name == nullptr || config == nullptr) return nullptr;
    for (int i = 0; i < config->nodecount; ++i) {
        node_info* n = &config->nodes[static_cast<size_t>(i)];
        if (n->nodename == name) return n;
    }
    return nullptr;
}

}  // namespace cvha
