/*
 * Answers SNMP reads about the cluster from ha.cf, haservices.xml and the cluster state file. The
 * first half parses those files into plain values and rows; the second half binds them to net-snmp
 * through one scalar handler and two tables. A table request passes the cache, which reloads an
 * expired row vector, then the iterator, which picks a position, then the table handler, which
 * turns the position back into a row and writes the column. The row vectors are shared: a read of
 * LiveNodeCount replaces the node rows outside the cache. init_cvha_mib comes before the first
 * request, shutdown_cvha_mib after the last.
 */
#include "agent/mib.h"

#include <net-snmp/net-snmp-config.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <unistd.h>

#include "common/cfreader.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// The resource manager's state of a service on a node that has none.
constexpr int SRVNODE_ABSENT = 5;

// Filled once by init_cvha_mib; the scalar handler only reads it, so a cluster name changed in
// ha.cf while the agent runs is not picked up here.
mib_cluster_info g_info;
// Written by node_load and by the LiveNodeCount scalar. There is no lock, because both run inside
// the request processing of the agent's single main loop.
std::vector<mib_node_row> g_node_rows;
std::vector<mib_service_row> g_service_rows;

// Leading decimal number of text, or 0 when there is none or it does not fit 32 bits. Trailing
// characters are ignored: "12x" gives 12, "x12" and "99999999999" give 0. errno is cleared first
// because strtol sets it on overflow but leaves it alone on success.
int to_int(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

// The parsed cluster state file, or null with the warning of why.
xml_doc_ptr read_online_status(xmlNodePtr* root) {
    *root = nullptr;
    // Tested apart from the parse so that an absent state file is reported as a stopped cluster
    // and not as a damaged file. The root stays null in both cases, which callers take as no state
    // known.
    if (access(cvha::ONLINE_STATUS_XML, R_OK) != 0) {
        std::fprintf(stderr, "Warning: The HA system is not running now!\n");
        return {};
    }
    xml_doc_ptr doc = xml_get_doc(cvha::ONLINE_STATUS_XML);
    *root = xml_get_root_node(doc.get());
    if (*root == nullptr) std::fprintf(stderr, "read online configure file err.\n");
    // The root points into this document's tree, so the caller has to hold the returned pointer
    // for as long as it uses the root.
    return doc;
}

bool iequals(std::string_view a, std::string_view b) {
    // The size test comes first because this form of std::equal reads as many characters of b as a
    // has. The casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string mib_read_cluster_name() {
    const std::vector<std::string> names = ha_get_value_from_hacf("clustername");
    // Only the first clustername counts: when it is empty the default is used even if a later line
    // holds a name.
    if (names.empty() || names.front().empty()) {
        cl_log(LOG_WARNING, "read cluster name failure, use default-name");
        return CVHA_DEFAULT_CLUSTER_NAME;
    }
    return names.front();
}

std::string mib_kernel_node_name() {
    utsname u{};
    // A failed uname gives the empty text, which CurrentNodeName then serves as a zero-length
    // string.
    if (uname(&u) != 0) return {};
    return u.nodename;
}

// Reads ha.cf anew on each call and is not bounded by MIB_ROWS_MAX, unlike the node table.
std::uint32_t mib_total_node_count() {
    return static_cast<std::uint32_t>(ha_get_value_from_hacf("node").size());
}

std::uint32_t mib_service_count() {
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    // Counts service elements whether or not they are complete, while the table skips those
    // without a name, enabled value or node list; the count can therefore exceed the number of
    // rows. A negative count becomes 0.
    const int n = xml_get_child_count(xml_get_root_node(doc.get()), "service");
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::int32_t mib_service_status(const std::vector<int>& states) {
    // The order of the tests matters: a single 1 wins over a 5 elsewhere. So {1, 5} gives 1, {2,
    // 5} gives 0, {2, 3} gives 2, and {2} or an empty list gives 0.
    if (std::find(states.begin(), states.end(), 1) != states.end()) return 1;
    if (states.size() < 2 || std::find(states.begin(), states.end(), SRVNODE_ABSENT) != states.end()) return 0;
    return 2;
}

std::uint64_t mib_enable_value(const std::string& enabled) {
    if (iequals(enabled, "yes")) return 2;
    if (iequals(enabled, "no")) return 1;
    return 0;
}

std::vector<mib_node_row> mib_build_node_rows() {
    std::vector<mib_node_row> rows;
    const std::vector<std::string> names = ha_get_value_from_hacf("node");
    // Heartbeat links are configured for the cluster as a whole, so each node row gets the same
    // number: one mcast and one serial entry give 2.
    const auto links =
        static_cast<std::int32_t>(ha_get_value_from_hacf("mcast").size() + ha_get_value_from_hacf("serial").size());
    for (const std::string& name : names) {
        if (rows.size() >= MIB_ROWS_MAX) break;
        mib_node_row row;
        // The 0-based position, the same number row_at gives out as the table index. The log line
        // below runs after the push and so counts from 1.
        row.index = rows.size();
        row.name = name;
        row.hblinknum = links;
        rows.push_back(std::move(row));
        cl_log(LOG_DEBUG, "add node[%zu]:%s, hblinknum:%d", rows.size(), name.c_str(), links);
    }
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = read_online_status(&root);
    // The rows come from ha.cf alone and the state file only adds to them: a node it does not
    // list, or a state file that cannot be read, leaves the row in place with status 0.
    for (mib_node_row& row : rows) {
        int status = 0;
        if (root != nullptr) {
            xmlNodePtr n = xml_get_child_node(root, "node", "name", row.name.c_str());
            if (const auto v = xml_get_prop(n, "status")) status = to_int(*v);
        }
        // The resource manager's 2 (active) is up as well: 0, 1, 1, 2, 3.
        row.status = status > 1 ? status - 1 : status;
        cl_log(LOG_DEBUG, "node %s status:%d", row.name.c_str(), row.status);
    }
    return rows;
}

std::vector<mib_service_row> mib_build_service_rows() {
    std::vector<mib_service_row> rows;
    xml_doc_ptr services = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr sroot = xml_get_root_node(services.get());
    for (xmlNodePtr s = xml_get_child_node(sroot, "service", nullptr, nullptr);
         s != nullptr && rows.size() < MIB_ROWS_MAX; s = xml_get_next_same_type_node(s)) {
        const auto name = xml_get_prop(s, "name");
        const auto enabled = xml_get_prop(s, "enabled");
        std::vector<std::string> nodes;
        // An incomplete service is passed over before its index is taken, so the indexes of the
        // kept rows have no gaps.
        if (!name || !enabled || xml_get_multi_value_prop(s, "nodelist", &nodes) != 0 || nodes.empty()) continue;
        mib_service_row row;
        row.index = rows.size();
        row.name = *name;
        row.enable = mib_enable_value(*enabled);
        // Names are joined with single blanks: n1 and n2 become "n1 n2". The cut below counts
        // bytes, so it can fall within a name.
        for (const std::string& n : nodes) row.nodelist += (row.nodelist.empty() ? "" : " ") + n;
        if (row.nodelist.size() > MIB_NODELIST_MAX) row.nodelist.resize(MIB_NODELIST_MAX);
        rows.push_back(std::move(row));
        // The row has been moved from, so the log has to read the stored copy.
        const mib_service_row& r = rows.back();
        cl_log(LOG_DEBUG, "add service[%zu]:%s, enable:%zu, nodelist:%s", rows.size(), r.name.c_str(),
               static_cast<std::size_t>(r.enable), r.nodelist.c_str());
    }
    xmlNodePtr root = nullptr;
    // With no services there is nothing to look up, so the state file is left unread and no
    // warning about a stopped cluster is printed.
    xml_doc_ptr doc = rows.empty() ? xml_doc_ptr{} : read_online_status(&root);
    for (mib_service_row& row : rows) {
        std::vector<int> states;
        xmlNodePtr svc = root != nullptr ? xml_get_child_node(root, "service", "srvid", row.name.c_str()) : nullptr;
        for (xmlNodePtr n = xml_get_child_node(svc, "srvnode", nullptr, nullptr); n != nullptr;
             n = xml_get_next_same_type_node(n)) {
            const auto v = xml_get_prop(n, "status");
            if (!v) {
                cl_log(LOG_ERR, "get service %s status prop fail", row.name.c_str());
                // A srvnode without a status is left out of the list and so lowers its length: of
                // two srvnodes, one with 3 and one without a status, only {3} remains and the
                // service gets 0.
                continue;
            }
            states.push_back(to_int(*v));
        }
        row.status = mib_service_status(states);
        cl_log(LOG_DEBUG, "service %s status:%d", row.name.c_str(), row.status);
    }
    return rows;
}

// ---- The SNMP side ----

namespace {

// 1.3.6.1.4.1.32473.1
#define CVHA_MIB_ROOT 1, 3, 6, 1, 4, 1, 32473, 1

void set_string(netsnmp_request_info* request, const std::string& value) {
    // The length is passed explicitly, so an empty value is sent as a zero-length string.
    snmp_set_var_typed_value(request->requestvb, ASN_OCTET_STR, value.data(), value.size());
}

void set_counter(netsnmp_request_info* request, std::uint32_t value) {
    // net-snmp holds counters as u_long, so the 32-bit value is widened first and passed with the
    // size of the wider type.
    const u_long v = value;
    snmp_set_var_typed_value(request->requestvb, ASN_COUNTER, &v, sizeof v);
}

void set_integer(netsnmp_request_info* request, long value) {
    snmp_set_var_typed_value(request->requestvb, ASN_INTEGER, &value, sizeof value);
}

// Which scalar a handler serves: the sub-identifier after the scalars' group.
constexpr std::size_t SCALAR_ID_AT = 9;
// For 1.3.6.1.4.1.32473.1.1.4 elements 0 to 7 are the MIB root, element 8 is the scalars' group
// and element 9 is 4, LiveNodeCount. A shorter registration gives 0, which the handler's switch
// answers with an error.
int scalar_id(netsnmp_handler_registration* reginfo) {
    return reginfo->rootoid_len > SCALAR_ID_AT ? static_cast<int>(reginfo->rootoid[SCALAR_ID_AT]) : 0;
}

// Serves all six scalars. The library's scalar helper turns GETNEXT into GET and passes one
// request at a time, so only the head of the list is answered. Errors are set on the request
// itself, while the return value reports that the handler ran.
int scalar_handler(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    if (reqinfo->mode != MODE_GET) {
        netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_GENERR);
        return SNMP_ERR_NOERROR;
    }
    switch (scalar_id(reginfo)) {
        case 1:
            cl_log(LOG_INFO, "get cluster info, cluster name");
            set_string(requests, g_info.cluster_name);
            break;
        case 2:
            cl_log(LOG_INFO, "get cluster info, cvha version");
            set_string(requests, g_info.version);
            break;
        case 3:
            cl_log(LOG_INFO, "get cluster info, total node count");
            set_counter(requests, mib_total_node_count());
            break;
        case 4: {
            cl_log(LOG_INFO, "get cluster info, live node count");
            // Rebuilds the shared node rows without asking the cache, so this count is current on
            // each read and the node table shows the same fresh rows afterwards. Status 1 covers
            // the resource manager's 1 and 2, as mapped in mib_build_node_rows.
            g_node_rows = mib_build_node_rows();
            const auto live = std::count_if(g_node_rows.begin(), g_node_rows.end(),
                                            [](const mib_node_row& r) { return r.status == 1; });
            set_counter(requests, static_cast<std::uint32_t>(live));
            break;
        }
        case 5:
            cl_log(LOG_INFO, "get cluster info, service count");
            set_counter(requests, mib_service_count());
            break;
        case 6:
            cl_log(LOG_INFO, "get cluster info, current node name");
            set_string(requests, g_info.node_name);
            break;
        default: netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_GENERR); break;
    }
    return SNMP_ERR_NOERROR;
}

void register_scalar(const char* name, oid id, int modes) {
    const oid o[] = {CVHA_MIB_ROOT, 1, id};
    netsnmp_register_scalar(netsnmp_create_handler_registration(name, scalar_handler, o, OID_LENGTH(o), modes));
}

// The iterator's loop context is the position of the next row and its data
// context the position plus one, both kept in the pointer itself: nothing
// is allocated per walk, and a row is looked up again when it is answered,
// so rows rebuilt in between (LiveNodeCount) are never read through a stale
// pointer.
template <typename Row>
netsnmp_variable_list* row_at(const std::vector<Row>& rows, void** loop, void** data, netsnmp_variable_list* index) {
    // With two rows, the null context is position 0 and gives index 0, the next call gives index
    // 1, and position 2 ends the walk with null. The data context is one higher than the position
    // so that a null pointer can mean no row.
    const auto pos = reinterpret_cast<std::uintptr_t>(*loop);
    if (pos >= rows.size()) return nullptr;
    const long value = static_cast<long>(pos);
    snmp_set_var_typed_value(index, ASN_INTEGER, &value, sizeof value);
    *data = reinterpret_cast<void*>(pos + 1);
    *loop = reinterpret_cast<void*>(pos + 1);
    return index;
}

template <typename Row>
const Row* row_of(const std::vector<Row>& rows, void* data) {
    // The position is checked against the vector as it is now: if the rows shrank from 3 to 1
    // since the walk, a context of 3 gives null instead of a read past the end.
    const auto pos = reinterpret_cast<std::uintptr_t>(data);
    return pos >= 1 && pos <= rows.size() ? &rows[pos - 1] : nullptr;
}

netsnmp_variable_list* node_first(void** loop, void** data, netsnmp_variable_list* index, netsnmp_iterator_info*) {
    *loop = nullptr;
    // Clearing the loop context restarts at row 0; node_next differs only in keeping it.
    return row_at(g_node_rows, loop, data, index);
}
netsnmp_variable_list* node_next(void** loop, void** data, netsnmp_variable_list* index, netsnmp_iterator_info*) {
    return row_at(g_node_rows, loop, data, index);
}
netsnmp_variable_list* service_first(void** loop, void** data, netsnmp_variable_list* index, netsnmp_iterator_info*) {
    *loop = nullptr;
    return row_at(g_service_rows, loop, data, index);
}
netsnmp_variable_list* service_next(void** loop, void** data, netsnmp_variable_list* index, netsnmp_iterator_info*) {
    return row_at(g_service_rows, loop, data, index);
}

// Called by the cache handler before the iterator runs when the last load is older than
// MIB_CACHE_TIMEOUT_S. It reports success even when files could not be read; the result is then
// fewer rows or rows with status 0.
int node_load(netsnmp_cache*, void*) {
    cl_log(LOG_INFO, "server getting node info");
    g_node_rows = mib_build_node_rows();
    return 0;
}
int service_load(netsnmp_cache*, void*) {
    cl_log(LOG_INFO, "server getting service table");
    g_service_rows = mib_build_service_rows();
    return 0;
}
// The rows stay until the next load: LiveNodeCount rebuilds them as well.
void keep_rows(netsnmp_cache*, void*) {}

// Common body of both table handlers: finds the row and column of each request and leaves the
// column's meaning to answer, which returns false for a number it does not know.
template <typename Row, typename Answer>
int table_handler(const char* table, const std::vector<Row>& rows, netsnmp_agent_request_info* reqinfo,
                  netsnmp_request_info* requests, Answer answer) {
    if (reqinfo->mode != MODE_GET) {
        cl_log(LOG_ERR, "problem encountered in %s_handler: unsupported mode", table);
        return SNMP_ERR_NOERROR;
    }
    for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        const Row* row = row_of(rows, netsnmp_extract_iterator_context(r));
        netsnmp_table_request_info* info = netsnmp_extract_table_info(r);
        if (row == nullptr || info == nullptr) {
            // Set on this request alone, so the others of the same packet are still answered.
            netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
            continue;
        }
        if (!answer(r, *row, info->colnum)) cl_log(LOG_ERR, "problem encountered in %s_handler: unknown column", table);
    }
    return SNMP_ERR_NOERROR;
}

int node_table_handler(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                       netsnmp_request_info* requests) {
    return table_handler<mib_node_row>("CVHANodeTable", g_node_rows, reqinfo, requests,
                                       [](netsnmp_request_info* r, const mib_node_row& row, unsigned col) {
                                           // Column 1 is the row index, which travels in the
                                           // object identifier and is not served as a value.
                                           switch (col) {
                                               case 2: set_string(r, row.name); return true;
                                               case 3: set_integer(r, row.status); return true;
                                               case 4: set_counter(r, static_cast<std::uint32_t>(row.hblinknum)); return true;
                                               default: return false;
                                           }
                                       });
}

int service_table_handler(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                          netsnmp_request_info* requests) {
    return table_handler<mib_service_row>("CVHAServiceTable", g_service_rows, reqinfo, requests,
                                          [](netsnmp_request_info* r, const mib_service_row& row, unsigned col) {
                                              switch (col) {
                                                  case 2: set_string(r, row.name); return true;
                                                  case 3: set_integer(r, static_cast<long>(row.enable)); return true;
                                                  case 4: set_integer(r, row.status); return true;
                                                  case 5: set_string(r, row.nodelist); return true;
                                                  default: return false;
                                              }
                                          });
}

// Registers a read-only table at the given number under the MIB root, indexed by one integer. When
// an allocation fails it logs and returns, and the agent goes on without this table.
void register_table(const char* name, oid id, Netsnmp_Node_Handler* handler, Netsnmp_First_Data_Point* first,
                    Netsnmp_First_Data_Point* next, NetsnmpCacheLoad* load) {
    const oid o[] = {CVHA_MIB_ROOT, id};
    netsnmp_handler_registration* reg =
        netsnmp_create_handler_registration(name, handler, o, OID_LENGTH(o), HANDLER_CAN_RONLY);
    auto* table = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    auto* iter = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
    if (reg == nullptr || table == nullptr || iter == nullptr) {
        cl_log(LOG_ERR, "register %s failed", name);
        return;
    }
    netsnmp_table_helper_add_indexes(table, ASN_INTEGER, 0);
    table->min_column = 2;
    table->max_column = 6;
    iter->get_first_data_point = first;
    iter->get_next_data_point = next;
    iter->table_reginfo = table;
    netsnmp_register_table_iterator(reg, iter);
    // The iterator has to be registered first, because the cache handler is placed by looking up
    // the iterator's name in the chain. Standing before it, the cache refreshes the rows before
    // the walk over them begins.
    netsnmp_inject_handler_before(reg, netsnmp_get_cache_handler(MIB_CACHE_TIMEOUT_S, load, keep_rows, o, OID_LENGTH(o)),
                                  TABLE_ITERATOR_NAME);
}

}  // namespace

void init_cvha_mib() {
    g_info.version = CVHA_VERSION;
    cl_log(LOG_DEBUG, "CorvaneHA version:%s", g_info.version.c_str());
    g_info.cluster_name = mib_read_cluster_name();
    cl_log(LOG_DEBUG, "Cluster name is %s", g_info.cluster_name.c_str());
    g_info.node_name = mib_kernel_node_name();
    cl_log(LOG_DEBUG, "current node name is %s", g_info.node_name.c_str());

    // The numbers must agree with the cases of scalar_handler, which tells the scalars apart by
    // them alone.
    register_scalar("ClusterName", 1, HANDLER_CAN_RONLY);
    register_scalar("Version", 2, HANDLER_CAN_RONLY);
    register_scalar("TotalNodeCount", 3, HANDLER_CAN_RONLY);
    register_scalar("LiveNodeCount", 4, HANDLER_CAN_RONLY);
    register_scalar("ServiceCount", 5, HANDLER_CAN_RONLY);
    register_scalar("CurrentNodeName", 6, HANDLER_CAN_RWRITE);
    // Tables take numbers 2 and 3 directly under the MIB root, as 1 is the scalars' group.
    register_table("CVHANodeTable", 2, node_table_handler, node_first, node_next, node_load);
    register_table("CVHAServiceTable", 3, service_table_handler, service_first, service_next, service_load);
}

// The agent calls this after its request loop has ended, so no walk is in progress when the rows
// go.
void shutdown_cvha_mib() {
    g_node_rows.clear();
    g_service_rows.clear();
    g_info = {};
}
