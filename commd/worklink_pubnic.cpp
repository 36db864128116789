// Collects the local node's PubNIC devices from haservices.xml for the
// work-link media. A small reader of its own: the service and resource checks
// here are the presence checks of the common validators for these elements.
#include "commd/worklink_pubnic.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/glue.h"

namespace {

struct doc_free {
    // The nodes walked below belong to the document, so this runs only after the last use of any
    // of them.
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct xml_string_free {
    // xmlFree is a variable holding a function pointer, so it is called from a functor instead of
    // being named as a constant deleter.
    void operator()(xmlChar* s) const { xmlFree(s); }
};

bool is_element(xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// The attribute's value; none when absent.
std::optional<std::string> attr(xmlNode* n, const char* name) {
    // xmlGetProp returns an allocated copy that the caller must free; the owner does so on both
    // return paths, after the text has been copied into the string.
    std::unique_ptr<xmlChar, xml_string_free> v(xmlGetProp(n, reinterpret_cast<const xmlChar*>(name)));
    if (!v) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(v.get()));
}

// Present with a zero-length value (absent attributes are not errors here).
bool empty_attr(xmlNode* n, const char* name) {
    auto v = attr(n, name);
    return v && v->empty();
}

size_t word_count(const std::string& text, bool* ok) {
    gint argc = 0;
    // argv is filled only on success, so it is freed only then. Words follow shell quoting: "eth0
    // eth1" counts 2, while "eth0,eth1" counts 1, because a comma does not separate words.
    gchar** argv = nullptr;
    *ok = g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr);
    if (*ok) g_strfreev(argv);
    return *ok ? static_cast<size_t>(argc) : 0;
}

bool pubnic_complete(xmlNode* nic) {
    if (empty_attr(nic, "name")) return false;
    // -1 means that no member has been counted yet, so the first device that parses sets the count
    // that every later one must match. Devices "eth0 eth1" and "eth2" give 2 and then 1, and the
    // PubNIC is refused.
    long words = -1;
    for (xmlNode* m = nic->children; m != nullptr; m = m->next) {
        if (!is_element(m, "member")) continue;
        auto dev = attr(m, "device");
        // A member's device must be present and non-empty, unlike the PubNIC's own attributes,
        // which may be absent.
        if (!dev || dev->empty()) return false;
        bool ok = false;
        size_t n = word_count(*dev, &ok);
        // A device that does not split as shell words, such as one with an unclosed quote, takes
        // no part in the comparison and does not refuse the PubNIC.
        if (!ok) continue;
        if (words >= 0 && static_cast<long>(n) != words) return false;
        words = static_cast<long>(n);
    }
    for (const char* a : {"enable", "critical", "type"}) {
        if (empty_attr(nic, a)) return false;
    }
    return true;
}

bool service_complete(xmlNode* srv) {
    for (const char* a : {"name", "multinstance", "enabled", "starttimeout", "stoptimeout", "checkinterval",
                          "checktimeout", "maxerrcount", "maxlockcount", "restartaftercheckfail", "startanyway",
                          "nodelist", "autostartlist"}) {
        if (empty_attr(srv, a)) return false;
    }
    // At least one child element is required; text and comment nodes do not count.
    for (xmlNode* c = srv->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> worklink_pubnic_devices(const std::string& localnode, const char* path) {
    std::unique_ptr<xmlDoc, doc_free> doc(xmlReadFile(path, nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET));
    // Without the recover option a file that is missing or not well-formed yields no document. The
    // caller can tell this from a readable file with no matching device, which returns an empty
    // vector.
    if (!doc) return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return std::nullopt;

    std::vector<std::string> devices;
    for (xmlNode* srv = root->children; srv != nullptr; srv = srv->next) {
        if (!is_element(srv, "service") || !service_complete(srv)) continue;
        for (xmlNode* nic = srv->children; nic != nullptr; nic = nic->next) {
            if (!is_element(nic, "PubNIC") || !pubnic_complete(nic)) continue;
            auto type = attr(nic, "type");
            // An empty type was already refused by pubnic_complete, so what passes here is a
            // missing type or exactly "single".
            if (type && *type != "single") continue;
            for (xmlNode* m = nic->children; m != nullptr; m = m->next) {
                if (!is_element(m, "member")) continue;
                auto node = attr(m, "nodename");
                auto dev = attr(m, "device");
                if (!node || !dev || *node != localnode) continue;
                // Keeps the part before the first comma: "eth0,eth1" gives "eth0". Without a comma
                // find returns npos and substr takes the whole value.
                std::string device = dev->substr(0, dev->find(','));
                if (std::find(devices.begin(), devices.end(), device) != devices.end()) continue;
                devices.push_back(device);
                break;
            }
        }
    }
    return devices;
}
