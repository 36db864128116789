// Service defaults and the service attribute editor.
#include "admin/srv_attr.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/dependency.h"
#include "admin/validate.h"
#include "common/cfreader.h"
#include "common/deptree.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// cli_add_service refuses names above the same 131 before a record is built, so the cut in
// init_srv_attr only matters to other callers. Change both limits together, or a longer name would
// be stored shortened.
inline constexpr std::size_t kSrvNameMax = 131;
inline constexpr std::size_t kNumberWidth = 4;  // the numeric fields' width
inline constexpr const char* kCvhaService = "CvhaService";

// The kind steers the work on an attribute: its table entry turns the name into a kind, and
// check_service_value picks the test by it. A new kind needs a row in srv_attr_table and either a
// row in number_ranges or a case in the switch, since the default case refuses it.
enum srv_attr_kind : int {
    SA_ENABLED = 0,
    SA_MULTINSTANCE,
    SA_STARTTIMEOUT,
    SA_STOPTIMEOUT,
    SA_CHECKINTERVAL,
    SA_CHECKTIMEOUT,
    SA_MAXERRCOUNT,
    SA_MAXLOCKCOUNT,
    SA_RESTARTAFTERCHECKFAIL,
    SA_STARTANYWAY,
    SA_NODELIST,
    SA_AUTOSTARTLIST,
    SA_PREFERREDNODE,
};

struct srv_attr_entry {
    const char* name;
    int kind;
};

// Names are matched byte for byte, so "Enabled" is an unknown attribute although the value "YES"
// is accepted in any case.
static const srv_attr_entry srv_attr_table[] = {
    {"enabled", SA_ENABLED},
    {"multinstance", SA_MULTINSTANCE},
    {"starttimeout", SA_STARTTIMEOUT},
    {"stoptimeout", SA_STOPTIMEOUT},
    {"checkinterval", SA_CHECKINTERVAL},
    {"checktimeout", SA_CHECKTIMEOUT},
    {"maxerrcount", SA_MAXERRCOUNT},
    {"maxlockcount", SA_MAXLOCKCOUNT},
    {"restartaftercheckfail", SA_RESTARTAFTERCHECKFAIL},
    {"startanyway", SA_STARTANYWAY},
    {"nodelist", SA_NODELIST},
    {"autostartlist", SA_AUTOSTARTLIST},
    {"preferrednode", SA_PREFERREDNODE},
};

struct number_range {
    int kind, min, max;
};

// A kind listed here is tested as a number and never reaches the switch in check_service_value.
// Upper bounds must stay within kNumberWidth characters: 1200 just fits, while "00060" is refused
// for its length even though its value would be in range.
static const number_range number_ranges[] = {
    {SA_STARTTIMEOUT, 20, 1200}, {SA_STOPTIMEOUT, 20, 1200}, {SA_CHECKTIMEOUT, 20, 1200},
    {SA_CHECKINTERVAL, 15, 120}, {SA_MAXERRCOUNT, 1, 10},    {SA_MAXLOCKCOUNT, 0, 10},
};

// Stored words are compared exactly elsewhere, for example with "no" in check_all_srv_enabled, so
// "NO" has to be stored as "no" to be recognised.
std::string lower(const char* value) {
    std::string s(value);
    (void)ha_tolower(s);  // cannot fail
    return s;
}

// A required number: the empty text (which the validator reads as 0) and a
// text wider than the field (read back cut) are refused like an
// out-of-range one.
int check_service_number(const char* value, int min, int max) {
    if (*value == '\0' || std::strlen(value) > kNumberWidth) {
        std::fprintf(stderr, "Warning: The value must be between %d and %d.\n", min, max);
        return -1;
    }
    return check_int_range(value, min, max);
}

// The element's attribute as words, or nullopt when it is absent or holds
// no word (not configured).
std::optional<std::vector<std::string>> configured_list(xmlNodePtr srv, const char* attr) {
    std::vector<std::string> words;
    if (xml_get_srv_nodelist(srv, nullptr, attr, &words) != 0 || words.empty()) return std::nullopt;
    return words;
}

// Returns -1 so that a validator can pass the refusal on in the same statement.
int please_configure_first(const char* attr) {
    std::fprintf(stderr, "Warning: Please configure the service's %s first.\n", attr);
    return -1;
}

bool contains(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    (void)conver_list_to_value(words, out);  // an empty list leaves it empty
    return out;
}

// Words of the list that are in allowed, in their order, or the first
// allowed node when none is.
std::vector<std::string> keep_allowed(const std::vector<std::string>& words, const std::vector<std::string>& allowed) {
    // With allowed n1 n2, the words n3 n2 give n2, and n3 alone gives n1. The result therefore has
    // at least one word.
    std::vector<std::string> kept;
    for (const auto& w : words)
        if (contains(allowed, w)) kept.push_back(w);
    // front() needs a non-empty allowed list. sync_srv_node_lists ensures that by passing only
    // lists that configured_list or a successful earlier reduction has filled.
    if (kept.empty()) kept.push_back(allowed.front());
    return kept;
}

// The value is tested against autostartlist, so that list has to be set first. This holds even for
// an empty value, which clears the preference but is accepted only after the two configuration
// tests.
int check_preferrednode(xmlNodePtr srv, const char* value) {
    std::optional<std::vector<std::string>> autostart = configured_list(srv, "autostartlist");
    if (!autostart) return please_configure_first("autostartlist");
    const std::optional<std::string> multi = xml_get_prop(srv, "multinstance");
    // An attribute that is present but empty is still undecided and refused; an absent one is
    // treated as single instance.
    if (multi && multi->empty()) return please_configure_first("multinstance");
    if (*value == '\0') return 0;
    const bool multi_instance = multi && *multi != "no";
    // With multiple instances the value is a node list checked against autostartlist; otherwise
    // the whole value must be one word of that list.
    if (multi_instance) {
        if (check_nodelist_value(value, &*autostart) == 0) return 0;
        std::fprintf(stderr, "Error: Preferred node %s does not exist in service's autostartlist.\n", "");
        return -1;
    }
    if (check_str_in_list(*autostart, value) == 0) return 0;
    std::fprintf(stderr, "Error: Preferred node %s does not exist in service's autostartlist.\n", value);
    return -1;
}

// Validates the value for the attribute kind; the value to store in *out.
int check_service_value(xmlNodePtr srv, int kind, const char* value, std::string* out) {
    *out = value;
    // Numbers return from here, and *out keeps their text exactly as given.
    for (const number_range& r : number_ranges)
        if (r.kind == kind) return check_service_number(value, r.min, r.max);
    switch (kind) {
    case SA_ENABLED: {
        if (check_yes_no(value) != 0) return -1;
        *out = lower(value);
        const std::optional<std::string> name = xml_get_prop(srv, "name");
        if (!name) return -1;
        // The parent of the service element serves as the root for the dependency test. The test
        // runs before the attribute is set and looks only at the state of neighbouring services,
        // so the old value of this one does not matter.
        return check_srv_enable_deps(srv->parent, name->c_str(),
                                     *out == "yes" ? SRV_BECOMES_ENABLED : SRV_BECOMES_DISABLED);
    }
    case SA_MULTINSTANCE:
        if (check_multinstance_value(value) != 0) return -1;
        *out = lower(value);
        // Only "yes" conflicts with a configured lockdisk; "no" is accepted with or without one.
        if (*out == "yes" && !ha_get_value_from_hacf("lockdisk").empty()) {
            std::fprintf(stderr,
                         "Warning: lockdisk exists, and is not allowed to configure multiple instance service.\n");
            return -1;
        }
        return 0;
    case SA_RESTARTAFTERCHECKFAIL:
        if (check_yes_no(value) != 0) return -1;
        *out = lower(value);
        return 0;
    case SA_STARTANYWAY:
        if (check_count_or_yes_no(value) != 0) return -1;
        *out = lower(value);
        return 0;
    case SA_NODELIST:
        return check_nodelist_value(value, nullptr);
    case SA_AUTOSTARTLIST: {
        // The three lists are nested: autostartlist is checked against nodelist, and preferrednode
        // against autostartlist. That is why nodelist alone is validated with no list to compare
        // with, and why they have to be configured in that order.
        std::optional<std::vector<std::string>> nodes = configured_list(srv, "nodelist");
        if (!nodes) return please_configure_first("nodelist");
        return check_nodelist_value(value, &*nodes);
    }
    case SA_PREFERREDNODE:
        return check_preferrednode(srv, value);
    default:
        return -1;
    }
}

// One member per node of the list for the PubNIC or IP resource, and none
// for another node.
int sync_members(xmlNodePtr res, const std::vector<std::string>& nodes) {
    const bool is_ip = cvha::xml_is_element(res, "IP");
    // The resource's type decides which default its new members get: an "ipv6" IP gets netprefix
    // 64, any other IP gets netmask 255.255.255.0.
    const bool v6 = is_ip && xml_get_prop(res, "type") == std::optional<std::string>("ipv6");
    for (const auto& node : nodes) {
        // An existing member is left untouched, so its device or address survives and a repeated
        // run adds nothing.
        if (xml_get_child_node(res, "member", "nodename", node.c_str()) != nullptr) continue;
        xmlNodePtr m = xmlNewChild(res, nullptr, BAD_CAST "member", nullptr);
        bool ok = m != nullptr && xml_modify_or_add_prop(m, "nodename", node.c_str()) == 0;
        // Addresses and devices differ per node and cannot be derived, so they start empty for a
        // later edit to fill.
        if (ok && is_ip) {
            ok = xml_modify_or_add_prop(m, "PubNICResName", "") == 0 && xml_modify_or_add_prop(m, "ipaddr", "") == 0 &&
                 (v6 ? xml_modify_or_add_prop(m, "netprefix", "64") : xml_modify_or_add_prop(m, "netmask", "255.255.255.0")) == 0;
        } else if (ok) {
            ok = xml_modify_or_add_prop(m, "device", "") == 0;
        }
        // The half-filled member is removed again, because the next run would find its nodename
        // and skip it. Members already added for earlier nodes stay.
        if (!ok) {
            if (m != nullptr) (void)xml_delete_node(m);  // fails only for null
            std::fprintf(stderr, "Create member node error.\n");
            return -1;
        }
    }
    for (xmlNodePtr m : cvha::xml_children(res)) {
        if (!cvha::xml_is_element(m, "member")) continue;
        const std::optional<std::string> node = xml_get_prop(m, "nodename");
        // A member without a nodename belongs to no node and goes too.
        if (!node || !contains(nodes, *node)) (void)xml_delete_node(m);  // fails only for null
    }
    return 0;
}

}  // namespace

// The record is reset first, so fields not assigned below keep their initial values and nothing is
// carried over from an earlier use. The defaults bypass check_service_value, so they must be kept
// within number_ranges by hand.
int init_srv_attr(xmlNodePtr /*root*/, const char* name, srv_attr_t* record) {
    if (name == nullptr || record == nullptr) return -1;
    *record = srv_attr_t{};
    record->name = std::string(name).substr(0, kSrvNameMax);
    const bool long_times = com_product_type == 3 || com_product_type == 5;
    record->starttimeout = long_times ? "240" : "60";
    record->stoptimeout = long_times ? "360" : "120";
    record->checkinterval = "30";
    record->checktimeout = "60";
    record->maxerrcount = "1";
    record->maxlockcount = "0";
    record->enabled = "yes";
    record->restartaftercheckfail = "no";
    // The built-in service is recognised by the name after the cut, and is the one service that
    // starts with "yes" here.
    record->startanyway = record->name == kCvhaService ? "yes" : "no";
    return 0;
}

// The steps are lookup, write-once test, validation, update and, for the two node lists, repair of
// what depends on them. The element is not touched until validation has passed.
int modify_service_attr(xmlNodePtr srv, const char* attr, const char* value) {
    if (srv == nullptr || attr == nullptr || value == nullptr) return -1;
    const srv_attr_entry* entry = nullptr;
    for (const srv_attr_entry& e : srv_attr_table)
        if (std::strcmp(e.name, attr) == 0) entry = &e;
    if (entry == nullptr) {
        std::fprintf(stderr, "Error: The attribute '%s' doesn't exist.\n", attr);
        return -1;
    }
    // These two can be set only while absent or empty, since the other lists, the members and the
    // multiple-instance rules build on them. Once nodelist holds n1, even setting n1 again is
    // refused.
    if (entry->kind == SA_NODELIST || entry->kind == SA_MULTINSTANCE) {
        const std::optional<std::string> old = xml_get_prop(srv, attr);
        if (old && !old->empty()) {
            std::fprintf(stderr, "Warning: The attribute '%s' can't modify.\n", attr);
            return -1;
        }
    }
    std::string stored;
    if (check_service_value(srv, entry->kind, value, &stored) != 0) return -1;
    // A failed update is a failure, whatever code the setter gave.
    if (xml_modify_prop(srv, attr, stored.c_str()) != 0) return -1;
    // The attribute is already changed in the tree when this runs, so a failure leaves a partly
    // updated element. The caller must not save after a non-zero result; cli_modify_service keeps
    // to that.
    if (entry->kind == SA_NODELIST || entry->kind == SA_AUTOSTARTLIST) return sync_srv_node_lists(srv);
    return 0;
}

int check_srv_enable_deps(xmlNodePtr root, const char* srv_name, int mode) {
    if (root == nullptr || srv_name == nullptr) return -1;
    // Zero means that a dependency names the service. Without one there is nothing to conflict
    // with, and the tree need not be built.
    if (check_srv_in_srvdep(root, srv_name) != 0) return 0;
    ha_tree tree;
    if (ha_create_srvdep_tree(root, &tree, nullptr) != 0) return -1;
    ha_gnode* node = ha_get_gnode_by_name(tree.get(), srv_name, 1);
    if (node == nullptr) return -1;
    // A service that is not found, or that has no enabled attribute, matches neither word and so
    // blocks nothing.
    auto enabled_is = [&](const std::string& name, const char* word) {
        xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, name.c_str());
        return s != nullptr && xml_get_prop(s, "enabled") == std::optional<std::string>(word);
    };
    if (mode == SRV_BECOMES_ENABLED) {
        ha_gnode* parent = node->parent;
        // The top of the tree is not a service, so a parent counts only if it has a parent itself.
        // With top, A, B in a chain, enabling B looks at A, while enabling A has nothing to look
        // at.
        if (parent != nullptr && parent->parent != nullptr && enabled_is(parent->name(), "no")) {
            std::fprintf(stderr, "Warning: Service %s depend on disabled services. Take them enabled first.\n", srv_name);
            return -1;
        }
    } else if (mode == SRV_BECOMES_DISABLED) {
        // Only direct dependents are examined. If B relies on A and C on B, disabling A depends on
        // B alone, and C is considered when B is disabled.
        for (const auto& child : node->children) {
            if (enabled_is(child->name(), "yes")) {
                std::fprintf(stderr, "Warning: Enabled services depend on service %s. Take them disabled first.\n",
                             srv_name);
                return -1;
            }
        }
    }
    return 0;
}

// The order matters, as each list is cut to the one before it. With nodelist n1 n2, autostartlist
// n2 n3 and preferrednode n3, autostartlist becomes n2, and preferrednode then falls back to n2 as
// well.
int sync_srv_node_lists(xmlNodePtr srv) {
    if (srv == nullptr) return -1;
    std::optional<std::vector<std::string>> nodes = configured_list(srv, "nodelist");
    if (!nodes) {
        // No node to fall back on: the lists and members stay as they are.
        std::fprintf(stderr, "Error: get srv node list failed.\n");
        return -1;
    }
    const std::optional<std::string> autostart_text = xml_get_prop(srv, "autostartlist");
    // The attribute has to exist, even if empty; the same goes for preferrednode below.
    if (!autostart_text) return -1;
    std::vector<std::string> autostart;
    if (ha_conver_value_to_list(*autostart_text, autostart) != 0) return 0;
    autostart = keep_allowed(autostart, *nodes);
    if (xml_modify_prop(srv, "autostartlist", join_words(autostart).c_str()) != 0) return -1;
    // The list is read back so that preferrednode is compared with what the element now holds.
    if (xml_get_srv_nodelist(srv, nullptr, "autostartlist", &autostart) != 0) {
        std::fprintf(stderr, "Error: get srv auto list failed.\n");
        return -1;
    }
    const std::optional<std::string> preferred_text = xml_get_prop(srv, "preferrednode");
    if (!preferred_text) return -1;
    // An empty preference means none was chosen; it is left so, because keep_allowed would
    // otherwise pick a node.
    if (!preferred_text->empty()) {
        std::vector<std::string> preferred;
        if (ha_conver_value_to_list(*preferred_text, preferred) != 0) return 0;
        preferred = keep_allowed(preferred, autostart);
        if (xml_modify_prop(srv, "preferrednode", join_words(preferred).c_str()) != 0) return -1;
    }
    for (xmlNodePtr res : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(res, "PubNIC") && !cvha::xml_is_element(res, "IP")) continue;
        // Members follow the full nodelist and not autostartlist, so a node that is only in
        // nodelist has its entry as well.
        if (sync_members(res, *nodes) != 0) return -1;
    }
    return 0;
}
