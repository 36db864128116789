// The medium table and the registry of medium kinds: the configuration looks
// kinds up by directive name, the kinds' parse operations add their media here.
#include "commd/media.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "common/glue.h"

comm_medium* sysmedia[MAXMEDIA];
int nummedia = 0;

namespace {

std::map<std::string, const medium_ops*>& kinds() {
    static std::map<std::string, const medium_ops*> table;
    return table;
}

// Owns the media that sysmedia points at.
std::vector<std::unique_ptr<comm_medium>>& owned_media() {
    static std::vector<std::unique_ptr<comm_medium>> media;
    return media;
}

const char* limit_caller = "add_medium";
bool refused = false;

}  // namespace

void register_medium_kind(const std::string& directive, const medium_ops* ops) {
    kinds()[directive] = ops;
}

const medium_ops* find_medium_kind(const std::string& directive) {
    auto it = kinds().find(directive);
    return it == kinds().end() ? nullptr : it->second;
}

int add_medium(std::unique_ptr<comm_medium> mp) {
    if (!mp) return 0;
    if (nummedia >= MAXMEDIA) {
        // Every kind is held to the table size: the node link tables and the
        // shared work-link flag page have room for MAXMEDIA media only.
        cl_log(LOG_ERR, "%s: Too many media specified (> %d)", limit_caller, MAXMEDIA);
        refused = true;
        return 0;
    }
    sysmedia[nummedia++] = mp.get();
    owned_media().push_back(std::move(mp));
    return 1;
}

void media_set_limit_caller(const char* caller) { limit_caller = caller; }
bool media_refused() { return refused; }
void media_refusal_reset() { refused = false; }

void clear_media() {
    for (auto& slot : sysmedia) slot = nullptr;
    nummedia = 0;
    owned_media().clear();
}

bool bind_socket_to_device(int fd, const std::string& device) {
    constexpr socklen_t BINDTODEV_LEN = 40;
    char name[BINDTODEV_LEN] = {};
    std::strncpy(name, device.c_str(), sizeof name - 1);
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, BINDTODEV_LEN) == 0;
}

int close_medium_sockets(int& rsocket, int& wsocket) {
    int rc = 1;
    if (rsocket >= 0 && close(rsocket) < 0) rc = 0;
    rsocket = -1;
    if (wsocket >= 0 && close(wsocket) < 0) rc = 0;
    wsocket = -1;
    return rc;
}

void* receive_medium_packet(int fd, char* buf, std::size_t size, int* lenp, const char* log_prefix) {
    const ssize_t n = recv(fd, buf, size - 1, 0);
    if (n < 0) {
        if (errno != EINTR) cl_log(LOG_ERR, "%sError receiving from socket: %s", log_prefix, std::strerror(errno));
        return nullptr;
    }
    buf[n] = '\0';
    *lenp = static_cast<int>(n) + 1;
    return buf;
}
