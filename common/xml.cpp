// XML helpers over libxml2. Parse options are given per call (blank text
// dropped with XML_PARSE_NOBLANKS); libxml2's process-wide defaults are never
// changed and its global clean-up is never called, since the resource manager
// parses from two threads.
#include "common/xml.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/glue.h"
#include "common/paths.h"
#include "common/replace_file.h"
#include "common/res_type.h"
#include "common/util.h"

namespace {

// NOBLANKS matters for writing too: libxml2 indents its output only where no whitespace text sits
// between the elements, so documents read with these options come out evenly laid out from
// xml_dump_doc. NONET keeps the parser from fetching external entities or DTDs over the network.
constexpr int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;

// A second thread that arrives while the first is still inside xmlInitParser waits in call_once
// until it has finished, so neither thread parses with a half-initialised library. Call it before
// any parse.
void ensure_parser() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// True for a text or CDATA node holding nothing but whitespace; an element never counts as blank,
// even one without content. The test matters for trees from xml_parse_file, which keeps such text
// nodes.
bool is_blank(xmlNodePtr node) { return xmlIsBlankNode(node) != 0; }

// A resource element of a service: any child element but resdep and Instance.
bool is_resource(xmlNodePtr node) {
    return cvha::xml_is_element(node) && !cvha::xml_is_element(node, "resdep") && !cvha::xml_is_element(node, "Instance") && !is_blank(node);
}

// A missing attribute equals nothing, not even the empty string, and a null value matches no node.
// Callers rely on this to pass an optional search value straight through.
bool prop_equals(xmlNodePtr node, const char* attr, const char* value) {
    if (value == nullptr) {
        return false;
    }
    const auto v = xml_get_prop(node, attr);
    return v && *v == value;
}

// Words of a text by shell quoting rules; false when it does not split or has none.
bool split_words(const char* text, std::vector<std::string>* out) {
    // Cleared first, so words from an earlier call cannot survive when text is null and the list
    // function is not called.
    out->clear();
    return text != nullptr && ha_conver_value_to_list(text, *out) == 0;
}

// Gives the list readers their shared result code: 0 when something was found, 1 when the list is
// empty. They return -1 themselves for null arguments, before touching the list.
int finish_list(std::vector<std::string>* out) { return out->empty() ? 1 : 0; }

// The service element named srv_name in haservices.xml, with the document
// that owns it; messages as the node-list readers print them.
xmlNodePtr find_service_in_file(const char* srv_name, xml_doc_ptr* doc) {
    // The returned node lives inside *doc, so the caller must hold that pointer for as long as it
    // uses the node. A null name is refused without a message; an unreadable file and an unknown
    // service each print one. With duplicate names the first service in document order wins.
    if (srv_name == nullptr) {
        return nullptr;
    }
    *doc = xml_get_doc(cvha::HASERVICES_XML);
    if (!*doc) {
        std::fprintf(stderr, "get %s xml doc failed.\n", cvha::HASERVICES_XML);
        return nullptr;
    }
    xmlNodePtr srv = nullptr;
    xmlNodePtr root = xml_get_root_node(doc->get());
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (cvha::xml_is_element(c, "service") && prop_equals(c, "name", srv_name)) {
            srv = c;
            break;
        }
    }
    if (srv == nullptr) {
        std::fprintf(stderr, "Warning: service %s does not exist.\n", srv_name);
    }
    return srv;
}

// Shared tail of the two node-list readers.
int read_nodelist_attr(xmlNodePtr node, const char* attr, bool empty_is_ok, std::vector<std::string>* out) {
    out->clear();
    const auto v = xml_get_prop(node, attr);
    if (!v) {
        return 1;
    }
    // An attribute that is present but empty is kept apart from a missing one: it may be a
    // legitimate "no nodes" setting, in which case empty_is_ok turns it into success with an empty
    // list. A missing attribute gives 1 regardless of that flag.
    if (v->empty()) {
        return empty_is_ok ? 0 : 1;
    }
    if (!split_words(v->c_str(), out)) {
        // A failed split may have stored some words already; clearing keeps the rule that a result
        // of 1 comes with an empty list.
        out->clear();
        return 1;
    }
    return 0;
}

// Temporary file in the directory of path; the descriptor, or -1.
int make_temp_beside(const char* path, std::string* tmp) {
    *tmp = std::string(path) + ".XXXXXX";
    // mkstemp overwrites the six X characters in place, hence the writable buffer, and creates the
    // file with mode 0600. Being in the same directory as path, the file can later be renamed
    // without crossing a file system.
    int fd = mkstemp(tmp->data());
    if (fd < 0) {
        // An empty name tells the caller that there is no file to remove.
        tmp->clear();
    }
    return fd;
}

// write may accept fewer bytes than asked, so the loop advances by what was taken until nothing is
// left. A signal before any byte was written (EINTR) is retried; on any other error the function
// returns false and part of the data may already be in the file.
bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Drops every line made only of blanks (also empty lines), as
// grep -v "^ *$" would; every kept line ends with a line feed.
std::string drop_blank_lines(const char* text, size_t len) {
    std::string out;
    out.reserve(len);
    size_t start = 0;
    // With "a\n  \n\nb" (len 7) the lines span 0-1, 2-4, 5-5 and 6-7. The second holds two spaces
    // and the third nothing, so both go; "b" has no line feed of its own but gets one, and the
    // result is "a\nb\n". The start after the last line is 8, past len, which ends the loop.
    while (start < len) {
        const void* nl = std::memchr(text + start, '\n', len - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : len;
        bool blank = true;
        for (size_t i = start; i < end; ++i) {
            // The space is the only character treated as blank: a line with a tab or a carriage
            // return is kept.
            if (text[i] != ' ') {
                blank = false;
                break;
            }
        }
        if (!blank) {
            out.append(text + start, end - start);
            out.push_back('\n');
        }
        start = end + 1;
    }
    return out;
}

// Copies the state file into a private temporary file beside it. Returns the
// temporary path (empty on failure) and whether the copy holds anything.
std::string copy_state_file(bool* non_empty) {
    *non_empty = false;
    std::string tmp;
    // The copy is created before the source is opened, so from here on every exit must close this
    // descriptor and hand the name back to the caller.
    int out = make_temp_beside(cvha::ONLINE_STATUS_XML, &tmp);
    if (out < 0) {
        cl_log(LOG_ERR, "xml_get_doc: cannot create a copy of %s: %s", cvha::ONLINE_STATUS_XML,
               std::strerror(errno));
        return {};
    }
    int in = open(cvha::ONLINE_STATUS_XML, O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    size_t total = 0;
    char buf[10240];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes is the normal end of the file and leaves ok true; a negative count is a read
        // error and makes the whole copy count as failed, whatever was copied before it.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(out, buf, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    if (in >= 0) {
        close(in);
    }
    // Some file systems report a failed write only at close, so its result decides too whether the
    // copy can be used.
    if (close(out) != 0) {
        ok = false;
    }
    *non_empty = ok && total > 0;
    // The name is returned even if reading or writing failed; *non_empty is then false and the
    // caller has to unlink the file.
    return tmp;
}

// A file that is missing or cannot be examined counts as empty, so the reader waits for it in the
// same way as for one being rewritten.
bool state_file_empty() {
    struct stat st;
    return stat(cvha::ONLINE_STATUS_XML, &st) != 0 || st.st_size == 0;
}

void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The cluster state file is rewritten by the resource manager while others
// read it: parse a private copy, then keep that copy as the .bak file.
xml_doc_ptr read_state_file() {
    // A failed or empty copy is taken as a sign that the file is just being rewritten. Each such
    // attempt waits 500 ms, then up to three more times 500 ms while the file is still empty. That
    // is at most 2 s an attempt, so a caller can be blocked for about 6 s before it gets null.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool non_empty = false;
        std::string tmp = copy_state_file(&non_empty);
        if (non_empty) {
            // The temporary file starts with mode 0600 and the rename below carries its mode over
            // to the .bak file, so it is widened here for other users to read.
            chmod(tmp.c_str(), 0755);
            xml_doc_ptr doc(xmlReadFile(tmp.c_str(), nullptr, kParseOptions));
            // Must come after the parse, which opens the copy by its temporary name. The tree is
            // in memory by then, so the document does not depend on the file any more. If the
            // rename fails the copy is deleted, as otherwise each read would leave one behind.
            if (rename(tmp.c_str(), cvha::ONLINE_STATUS_BAK) != 0) {
                unlink(tmp.c_str());
            }
            // May be null when the copy had content but did not parse; that case is not retried.
            return doc;
        }
        if (!tmp.empty()) {
            unlink(tmp.c_str());
        }
        wait_ms(500);
        for (int step = 0; step < 3 && state_file_empty(); ++step) {
            wait_ms(500);
        }
    }
    return nullptr;
}

// Text libxml2 hands out. xmlFree is a variable (the allocator the library
// was set up with), so the owner calls it through a function.
void free_xml_text(xmlChar* text) { xmlFree(text); }
using xml_text_ptr = cvha::c_ptr<xmlChar, free_xml_text>;

void print_null_args(const char* fn, const char* what1, const void* p1, const char* what2, const void* p2) {
    std::printf("%s %s:%p, %s:%p \n", fn, what1, p1, what2, p2);
}

}  // namespace

// Frees the whole tree, so every node pointer taken from the document becomes invalid with it.
void xml_free_doc(xmlDocPtr doc) {
    if (doc != nullptr) {
        xmlFreeDoc(doc);
    }
}

xml_doc_ptr xml_get_doc(const char* path) {
    if (path == nullptr || access(path, R_OK) != 0) {
        return nullptr;
    }
    ensure_parser();
    // The path is compared as text: the state file is read through the private copy only when it
    // is named exactly as in ONLINE_STATUS_XML. Another spelling of the same path would be parsed
    // in place.
    if (std::strcmp(path, cvha::ONLINE_STATUS_XML) == 0) {
        return read_state_file();
    }
    return xml_doc_ptr(xmlReadFile(path, nullptr, kParseOptions));
}

xml_doc_ptr xml_parse_file(const char* path) {
    struct stat st;
    // Only a regular file (or a link to one) is accepted; opening a FIFO, for instance, could
    // block the caller.
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    ensure_parser();
    // Without XML_PARSE_NOBLANKS the whitespace between elements stays in the tree as text nodes,
    // so code that walks the result must expect them. The state file gets no private copy here
    // either.
    return xml_doc_ptr(xmlReadFile(path, nullptr, XML_PARSE_NONET));
}

std::optional<std::string> xml_dump_doc(xmlDocPtr doc) {
    if (doc == nullptr) {
        return std::nullopt;
    }
    xmlChar* dumped = nullptr;
    int size = 0;
    // libxml2 allocates the buffer and leaves the pointer null on failure; the owner on the next
    // line takes it over at once, so each return below releases it. The last argument asks for
    // indented output.
    xmlDocDumpFormatMemory(doc, &dumped, &size, 1);
    const xml_text_ptr mem(dumped);
    if (!mem || size < 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(mem.get()), static_cast<size_t>(size));
}

// The document is formatted and stripped in memory first, and the file is touched only when that
// has worked, so a formatting failure leaves the old file as it was. Returns 0 or -1, with the
// reason of a failed save in the log; null arguments give -1 without a log line.
int xml_save(const char* path, xmlDocPtr doc) {
    if (path == nullptr || doc == nullptr) {
        return -1;
    }
    const std::optional<std::string> dumped = xml_dump_doc(doc);
    if (!dumped) {
        cl_log(LOG_ERR, "xml_save: cannot format the document for %s", path);
        return -1;
    }
    // This works on the finished text, not on the tree, so blank lines inside multi-line element
    // content are dropped as well.
    const std::string text = drop_blank_lines(dumped->data(), dumped->size());

    // Fence files hold passwords; any other file keeps the mode it had.
    cvha::file_mode how{.mode = 0644, .keep_mode = true};
    // The match is by exact path, so a further file that holds passwords has to be added here;
    // otherwise it is created with mode 0644.
    if (std::strcmp(path, cvha::FENCE_XML) == 0 || std::strcmp(path, cvha::FENCE_START_BAK) == 0) {
        how = cvha::file_mode{.mode = 0600};
    }
    const cvha::replace_result done = cvha::replace_file(path, text, how);
    if (!done) {
        // done.failed names the step that failed. The literal "create" must stay the same as the
        // step name replace_file reports, or the message falls back to the general wording.
        if (std::strcmp(done.failed, "create") == 0) {
            cl_log(LOG_ERR, "xml_save: cannot create a temporary file for %s: %s", path, std::strerror(done.error));
        } else {
            cl_log(LOG_ERR, "xml_save: %s of %s failed: %s", done.failed, path, std::strerror(done.error));
        }
        return -1;
    }
    return 0;
}

int xml_init(const char* path, const char* root_name) {
    if (path == nullptr || root_name == nullptr) {
        return -1;
    }
    // An existing file is left alone and counts as success, whatever it contains; its root name is
    // not compared with root_name.
    if (access(path, F_OK) == 0) {
        return 0;
    }
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) {
        return -1;
    }
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST root_name);
    if (root == nullptr) {
        return -1;
    }
    // From here the document owns the root and frees it with itself. Until this call the new node
    // has no owner, so an early return must not be put between its creation and this line.
    xmlDocSetRootElement(doc.get(), root);
    return xml_save(path, doc.get());
}

xmlNodePtr xml_get_root_node(xmlDocPtr doc) { return doc == nullptr ? nullptr : xmlDocGetRootElement(doc); }

xmlNodePtr xml_get_doc_root(xmlDocPtr doc) { return xml_get_root_node(doc); }

// A null attr accepts the first child element of that name. With attr given, a null value finds
// nothing, since prop_equals refuses it. The result belongs to the parent's document.
xmlNodePtr xml_get_child_node(xmlNodePtr parent, const char* name, const char* attr, const char* value) {
    if (parent == nullptr || name == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        if (is_blank(c) || !cvha::xml_is_element(c, name)) {
            continue;
        }
        if (attr == nullptr || prop_equals(c, attr, value)) {
            return c;
        }
    }
    return nullptr;
}

xmlNodePtr xml_get_child_node_by_index(xmlNodePtr parent, const char* name, int index) {
    if (parent == nullptr || name == nullptr || index < 0) {
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        // The index is lowered only for a child that passed the tests before it, because && stops
        // early. With index 1 the first match compares 1 with 0 and leaves 0, and the second match
        // is returned.
        if (!is_blank(c) && cvha::xml_is_element(c, name) && index-- == 0) {
            return c;
        }
    }
    return nullptr;
}

int xml_get_child_count(xmlNodePtr node, const char* name) {
    if (node == nullptr) {
        return -1;
    }
    int count = 0;
    for (xmlNodePtr c : cvha::xml_children(node)) {
        // With a null name this counts whatever non-blank children the walk yields, not just
        // elements of one kind. A null node gives -1, which keeps it apart from a node without
        // children (0).
        if (!is_blank(c) && (name == nullptr || cvha::xml_is_element(c, name))) {
            ++count;
        }
    }
    return count;
}

xmlNodePtr xml_get_next_same_type_node(xmlNodePtr node) {
    if (node == nullptr) {
        return nullptr;
    }
    // Looks only at later siblings, so repeated calls walk forward and end with null. The type is
    // compared besides the name because libxml2 names its text nodes "text", which would otherwise
    // match an element called text.
    for (xmlNodePtr c = node->next; c != nullptr; c = c->next) {
        if (!is_blank(c) && c->type == node->type && xmlStrcmp(c->name, node->name) == 0) {
            return c;
        }
    }
    return nullptr;
}

std::optional<std::string> xml_get_prop(xmlNodePtr node, const char* attr) {
    if (node == nullptr || attr == nullptr || !cvha::xml_is_element(node)) {
        return std::nullopt;
    }
    // xmlGetProp returns an allocated copy, which the owner frees after the string has been made.
    // An attribute that is present but empty yields an empty string, not nullopt;
    // read_nodelist_attr depends on the difference.
    const xml_text_ptr v(xmlGetProp(node, BAD_CAST attr));
    if (!v) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(v.get()));
}

std::optional<std::string> xml_get_value(xmlNodePtr node, const char* attr) { return xml_get_prop(node, attr); }

// Returns -1 for null arguments, with the list untouched, and 1 with an empty list when the
// attribute is missing, empty or cannot be split. The caller cannot tell these last three apart.
int xml_get_multi_value_prop(xmlNodePtr node, const char* attr, std::vector<std::string>* out) {
    if (node == nullptr || attr == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    const auto v = xml_get_prop(node, attr);
    if (!v || v->empty() || !split_words(v->c_str(), out)) {
        out->clear();
        return 1;
    }
    return 0;
}

std::optional<std::string> xml_get_content(xmlNodePtr node) {
    if (node == nullptr) {
        return std::nullopt;
    }
    const xml_text_ptr v(xmlNodeGetContent(node));
    // A node without any content gives an empty string, so nullopt is left to mean a null node.
    if (!v) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(v.get()));
}

int xml_modify_or_add_prop(xmlNodePtr node, const char* attr, const char* value) {
    if (node == nullptr || attr == nullptr || value == nullptr) {
        return -1;
    }
    // xmlSetProp replaces the value of an existing attribute or adds a new one, so the caller need
    // not know which applies.
    return xmlSetProp(node, BAD_CAST attr, BAD_CAST value) == nullptr ? -1 : 0;
}

int xml_modify_prop(xmlNodePtr node, const char* attr, const char* value) {
    if (node == nullptr || attr == nullptr || value == nullptr) {
        return -1;
    }
    // xmlSetProp alone would add the attribute; this test makes a mistyped name an error (-1)
    // instead. A failure of the change itself is reported as 1.
    if (xmlHasProp(node, BAD_CAST attr) == nullptr) {
        std::fprintf(stderr, "ERROR: The attribute '%s' does not exist.\n", attr);
        return -1;
    }
    if (xmlSetProp(node, BAD_CAST attr, BAD_CAST value) == nullptr) {
        std::fprintf(stderr, "Warning: Modify attribute '%s' failed.\n", attr);
        return 1;
    }
    return 0;
}

int xml_delete_prop(xmlNodePtr node, const char* attr) {
    if (node == nullptr || attr == nullptr) {
        return -1;
    }
    // An absent attribute is a success, as the wanted state already holds. xmlRemoveProp both
    // unlinks and frees the attribute, so a must not be used afterwards.
    if (xmlAttrPtr a = xmlHasProp(node, BAD_CAST attr); a != nullptr) {
        xmlRemoveProp(a);
    }
    return 0;
}

int xml_delete_node(xmlNodePtr node) {
    if (node == nullptr) {
        return -1;
    }
    // xmlFreeNode does not detach the node from its parent and siblings; without this step they
    // would keep pointers to freed memory. A caller looping over siblings has to fetch the next
    // one before it deletes.
    xmlUnlinkNode(node);
    xmlFreeNode(node);  // frees the children first
    return 0;
}

xmlNodePtr xml_get_srv_node_on_haservicesxml_by_name(xmlNodePtr root, const char* srv_name) {
    if (root == nullptr || srv_name == nullptr) {
        print_null_args(__func__, "root", root, "srv_name", srv_name);
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (cvha::xml_is_element(c, "service") && prop_equals(c, "name", srv_name)) {
            return c;
        }
    }
    return nullptr;
}

xmlNodePtr xml_get_res_node_on_srv_node_by_name(xmlNodePtr srv, const char* name) {
    if (srv == nullptr || name == nullptr) {
        print_null_args(__func__, "srv", srv, "name", name);
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        // Any child element with this name matches, resdep and Instance included, since
        // is_resource is not applied here.
        if (cvha::xml_is_element(c) && !is_blank(c) && prop_equals(c, "name", name)) {
            return c;
        }
    }
    return nullptr;
}

xmlNodePtr xml_get_res_node_on_haservicesxml_by_name(xmlNodePtr root, const char* name) {
    if (root == nullptr || name == nullptr) {
        print_null_args(__func__, "root", root, "srv_name", name);
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(c, "service")) {
            continue;
        }
        // Services are searched in document order, so if two of them hold a resource of the same
        // name the first one is returned.
        if (xmlNodePtr r = xml_get_res_node_on_srv_node_by_name(c, name); r != nullptr) {
            return r;
        }
    }
    return nullptr;
}

xmlNodePtr xml_get_srv_node_by_index(xmlNodePtr root, int index, const char* skip_srv) {
    if (root == nullptr || index < 0) {
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(c, "service")) {
            continue;
        }
        const auto name = xml_get_prop(c, "name");
        // Services without a name and the one to skip do not use up an index, so the numbering
        // agrees with xml_read_srv_list for the same skip_srv. With services a, b, c and b
        // skipped, index 1 gives c.
        if (!name || (skip_srv != nullptr && *name == skip_srv)) {
            continue;
        }
        if (index-- == 0) {
            return c;
        }
    }
    return nullptr;
}

xmlNodePtr xml_get_res_node_by_index(xmlNodePtr srv, int index, const char* exclude) {
    if (srv == nullptr || index < 0) {
        return nullptr;
    }
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        // exclude is an element name, that is a resource type, not the name of one resource.
        // Resources without a name attribute are counted here but left out by xml_read_res_list,
        // so an index need not fit that list.
        if (!is_resource(c) || (exclude != nullptr && cvha::xml_is_element(c, exclude))) {
            continue;
        }
        if (index-- == 0) {
            return c;
        }
    }
    return nullptr;
}

xmlNodePtr xml_get_srv_node_of_resdep_by_index(xmlNodePtr root, int index) {
    if (root == nullptr || index < 0) {
        return nullptr;
    }
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service")) {
            continue;
        }
        for (xmlNodePtr c : cvha::xml_children(s)) {
            // The index counts resdep elements across all services, not services. If the first
            // service has two and the second has one, indexes 0 and 1 both return the first
            // service and index 2 the second.
            if (cvha::xml_is_element(c, "resdep") && index-- == 0) {
                return s;
            }
        }
    }
    return nullptr;
}

int xml_get_res_type(xmlNodePtr res, const char* res_name) {
    // A given node takes precedence and res_name is then ignored. Without a node the resource is
    // looked up by name in haservices.xml, and -1 covers a missing file, a failed parse and an
    // unknown name alike.
    if (res != nullptr) {
        return cvha::xml_is_element(res) ? ha_res_type_from_name(reinterpret_cast<const char*>(res->name)) : -1;
    }
    if (res_name == nullptr) {
        return -1;
    }
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    xmlNodePtr node = xml_get_res_node_on_haservicesxml_by_name(root, res_name);
    // The recursion is one level deep, because node is not null. Only a number leaves the
    // function, so the document can be freed on return.
    return node == nullptr ? -1 : xml_get_res_type(node, nullptr);
}

int xml_read_srv_list(xmlNodePtr root, const char* skip_srv, std::vector<std::string>* out) {
    if (root == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(c, "service")) {
            continue;
        }
        auto name = xml_get_prop(c, "name");
        // Names are listed in document order and duplicates are kept; a service without a name is
        // left out.
        if (name && !(skip_srv != nullptr && *name == skip_srv)) {
            out->push_back(std::move(*name));
        }
    }
    return finish_list(out);
}

int xml_read_disable_srv_list(xmlNodePtr root, std::vector<std::string>* out) {
    if (root == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    for (xmlNodePtr c : cvha::xml_children(root)) {
        // Only the exact text "no" marks a service as disabled; a missing attribute or any other
        // value leaves it out of this list.
        if (!cvha::xml_is_element(c, "service") || !prop_equals(c, "enabled", "no")) {
            continue;
        }
        if (auto name = xml_get_prop(c, "name")) {
            out->push_back(std::move(*name));
        }
    }
    return finish_list(out);
}

namespace {

// Shared body of the two resource readers. A null elem_name takes every resource type; is_resource
// keeps resdep and Instance out even if elem_name asks for them.
int read_res_list(xmlNodePtr srv, const char* elem_name, bool non_critical_only, std::vector<std::string>* out) {
    if (srv == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        if (!is_resource(c) || (elem_name != nullptr && !cvha::xml_is_element(c, elem_name))) {
            continue;
        }
        // A resource without a critical attribute counts as critical, as does any value but the
        // exact "no".
        if (non_critical_only && !prop_equals(c, "critical", "no")) {
            continue;
        }
        if (auto name = xml_get_prop(c, "name")) {
            out->push_back(std::move(*name));
        }
    }
    return finish_list(out);
}

}  // namespace

int xml_read_res_list(xmlNodePtr srv, const char* elem_name, std::vector<std::string>* out) {
    return read_res_list(srv, elem_name, false, out);
}

int xml_read_non_critical_res_list(xmlNodePtr srv, const char* elem_name, std::vector<std::string>* out) {
    return read_res_list(srv, elem_name, true, out);
}

int xml_read_all_child_node_value(xmlNodePtr parent, const char* elem_name, const char* attr,
                                  std::vector<std::string>* out) {
    if (parent == nullptr || out == nullptr || elem_name == nullptr || attr == nullptr) {
        return -1;
    }
    out->clear();
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        // Unlike the resource readers this does not apply is_resource, so it can also read resdep
        // or Instance elements. An attribute that is present but empty adds an empty string.
        if (!cvha::xml_is_element(c, elem_name)) {
            continue;
        }
        if (auto v = xml_get_prop(c, attr)) {
            out->push_back(std::move(*v));
        }
    }
    return finish_list(out);
}

int xml_get_res_used_count_on_instance(xmlNodePtr srv, const char* res_name) {
    if (srv == nullptr || res_name == nullptr) {
        return -1;
    }
    int count = 0;
    for (xmlNodePtr inst : cvha::xml_children(srv)) {
        // Counts instances, not member entries: one that lists the resource twice adds 1. A result
        // of 0 means that no instance uses it, while -1 is kept for null arguments.
        if (cvha::xml_is_element(inst, "Instance") && xml_get_child_node(inst, "member", "name", res_name) != nullptr) {
            ++count;
        }
    }
    return count;
}

int xml_get_srv_nodelist(xmlNodePtr srv, const char* srv_name, const char* attr, std::vector<std::string>* out) {
    if (attr == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    // Declared outside the block below because srv may point into this document, which has to live
    // until the attribute has been read. It stays empty when the caller supplies the node.
    xml_doc_ptr doc;
    if (srv == nullptr) {
        srv = find_service_in_file(srv_name, &doc);
        if (srv == nullptr) {
            return -1;
        }
    }
    // Only preferrednode may be empty: the result is then 0 with an empty list, while for another
    // attribute an empty value gives 1.
    return read_nodelist_attr(srv, attr, std::strcmp(attr, "preferrednode") == 0, out);
}

int xml_get_inst_nodelist(xmlNodePtr inst, const char* srv_name, const char* inst_name, const char* attr,
                          std::vector<std::string>* out) {
    if (attr == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    xml_doc_ptr doc;
    if (inst == nullptr) {
        xmlNodePtr srv = find_service_in_file(srv_name, &doc);
        if (srv == nullptr) {
            return -1;
        }
        // A null inst_name matches no instance, so it ends in the warning below and not in the
        // first instance found.
        inst = xml_get_child_node(srv, "Instance", "name", inst_name);
        if (inst == nullptr) {
            std::fprintf(stderr, "Warning: instance %s does not exist.\n", inst_name ? inst_name : "(null)");
            return -1;
        }
    }
    // For an instance every node-list attribute may be empty, in contrast to the service reader.
    return read_nodelist_attr(inst, attr, true, out);
}

int xml_is_instance_nodes_inuse(xmlNodePtr srv, const char* srv_name, const char* nodes, int inst_id) {
    xml_doc_ptr doc;
    if (srv == nullptr) {
        srv = find_service_in_file(srv_name, &doc);
        if (srv == nullptr) {
            return -1;
        }
    }
    // Remembers whether any instance was really checked, so that "no overlap" can be told from
    // "nothing to compare with".
    bool compared = false;
    for (xmlNodePtr inst : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(inst, "Instance")) {
            continue;
        }
        // A caller changing an existing instance passes its id, so that the instance is not
        // compared with its own nodes; a negative inst_id compares with all of them.
        if (inst_id >= 0) {
            if (const auto id = xml_get_prop(inst, "id")) {
                char* end = nullptr;
                errno = 0;
                const long v = std::strtol(id->c_str(), &end, 10);
                // The whole attribute has to be a number in range before it can exclude an
                // instance. For inst_id 3 an id of "3" is skipped, while "3a" stops at the letter
                // and is compared like any other instance.
                if (!id->empty() && *end == '\0' && errno == 0 && v == inst_id) {
                    continue;
                }
            }
        }
        compared = true;
        const auto nodelist = xml_get_prop(inst, "nodelist");
        // A missing text or attribute yields no word, which counts as shared.
        if (nodescmp_dif(nodes ? nodes : "", nodelist ? *nodelist : std::string()) != 0) {
            // The first instance that shares a node settles the answer, so the rest are not
            // examined.
            return 1;
        }
    }
    // 0 means that at least one instance was compared and none shares a node. With no Instance
    // element, or with just the excluded one, the result is -1, the same as for an unknown
    // service.
    return compared ? 0 : -1;
}
