// A haservices-shaped document parsed from text for tests of the editors
// and rules that change a document in memory.
#pragma once

#include <libxml/parser.h>

#include <optional>
#include <string>

#include "common/xml.h"

namespace admin_test {

struct XmlDoc {
    explicit XmlDoc(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS)),
          root(xml_get_root_node(doc.get())) {}
    xmlNodePtr service(const char* name) const { return xml_get_srv_node_on_haservicesxml_by_name(root, name); }
    std::string text() const { return xml_dump_doc(doc.get()).value_or(""); }

    xml_doc_ptr doc;
    xmlNodePtr root;
};

// The attribute's value, "<absent>" when there is none.
inline std::string prop(xmlNodePtr node, const char* attr) {
    return xml_get_prop(node, attr).value_or("<absent>");
}

}  // namespace admin_test
