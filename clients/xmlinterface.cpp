// Service count of haservices.xml and the "libxmlinterface" log lines, which
// go straight to the cluster log file, apart from the cluster logger.
#include "clients/xmlinterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/paths.h"
#include "common/xml.h"

namespace {

// Writes log lines to the cluster log file on its own, opening and closing the file for each line.
// Both logging entry points collect their arguments and hand them to one formatter. Counting
// services first points standard error at the same log, then loads the document and reports a
// problem through that formatter. A result of 0 or more means that the file parsed; -1 is kept for
// a parse failure.
const char* const kLevelNames[] = {"EMERG", "ALERT", "CRIT", "ERROR", "WARN", "notice", "info", "debug"};

void vlog(const char* tag, int level, const char* fmt, va_list ap) {
    char msg[512];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    const char* lname = level >= 0 && level <= 7 ? kLevelNames[level] : "undef";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    FILE* f = std::fopen(cvha::HA_LOG, "a");
    if (f == nullptr) {
        return;
    }
    // tm_year counts from 1900 and tm_mon from 0, so the values 125 and 0 print as 2025/01.
    std::fprintf(f, "%s[%d]: %04d/%02d/%02d_%02d:%02d:%02d %s: %s\n", tag == nullptr ? "" : tag,
                 static_cast<int>(getpid()), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                 tm.tm_sec, lname, msg);
    std::fclose(f);
}

}  // namespace

int xmlinterface_open_log() {
    const int fd = open(cvha::HA_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::printf("failed to open %s", cvha::HA_LOG);
        std::fflush(stdout);
        return -1;
    }
    // Text still buffered for standard error must go to its old destination before the descriptor
    // changes under it.
    std::fflush(stderr);
    dup2(fd, STDERR_FILENO);
    return fd;
}

void xmlinterface_log(const char* tag, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(tag, level, fmt, ap);
    va_end(ap);
}

void xmlinterface_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog("libxmlinterface", 3, fmt, ap);
    va_end(ap);
}

int xml_get_srv_count(const char* path) {
    const int fd = xmlinterface_open_log();
    int count = 0;
    xml_doc_ptr doc = xml_get_doc(path);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (doc == nullptr) {
        xmlinterface_error("file %s not parsed successfully!", path == nullptr ? "" : path);
        count = -1;
    } else if (root == nullptr) {
        xmlinterface_error("empty file:%s!", path);
    } else if (!cvha::xml_is_element(root, "haservices")) {
        xmlinterface_error("document of the wrong type,should begin with haservices!\n");
    } else {
        for (xmlNodePtr c : cvha::xml_children(root)) {
            if (cvha::xml_is_element(c, "service")) {
                ++count;
            }
        }
    }
    // Only the extra descriptor is given back; standard error is the duplicate made by dup2 and
    // goes on writing to the log.
    if (fd >= 0) {
        close(fd);
    }
    return count;
}

void xml_free_value(xmlChar* value) {
    if (value != nullptr) {
        xmlFree(value);
    }
}

void cut_at_comma(std::string* text) {
    if (text == nullptr) {
        return;
    }
    // "a,b,c" becomes "a", ",b" becomes empty, and a text without a comma stays as it is.
    const auto pos = text->find(',');
    if (pos != std::string::npos) {
        text->resize(pos);
    }
}
