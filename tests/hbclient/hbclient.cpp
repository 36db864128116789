// hbclient: a small client of corvaneha for the tests. It signs on through
// the client library (as orc and ccm do) and runs one command:
//   hbclient NAME nodes                 nodes, their status, type and links
//   hbclient NAME param PNAME           a parameter's value
//   hbclient NAME send TYPE [NODE]      a cluster (or node) message
//   hbclient NAME sendbig TYPE BYTES    a cluster message with BYTES of random text
//   hbclient NAME listen TYPE SECONDS   prints messages of TYPE and client status
// NAME "-" signs on without a client name (a casual client).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "clients/hb_api.h"

namespace {

int usage() {
    fprintf(stderr, "usage: hbclient NAME nodes|param PNAME|send TYPE [NODE]|sendbig TYPE BYTES|listen TYPE SECONDS\n");
    return 2;
}

void on_message(ha_msg* msg, void*) {
    const char* t = ha_msg_value(msg, F_TYPE);
    const char* src = ha_msg_value(msg, F_ORIG);
    printf("message %s from %s\n", t ? t : "?", src ? src : "?");
    // Its text fields, one a line, for tests that look into a message.
    for (int i = 0; i < msg->nfields; ++i) {
        if (msg->types[i] == FT_STRING && msg->names[i] != nullptr && msg->values[i] != nullptr) {
            printf("  %s=%s\n", msg->names[i], static_cast<const char*>(msg->values[i]));
        }
    }
    fflush(stdout);
}

void on_client(const char* node, const char* client, const char* status, void*) {
    printf("client %s %s %s\n", node ? node : "?", client ? client : "?", status ? status : "?");
    fflush(stdout);
}

void on_node(const char* node, const char* status, void*) {
    printf("node %s %s\n", node ? node : "?", status ? status : "?");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::vector<std::string> args(argv + 1, argv + argc);
    hb_handle* h = ll_hb_new("corvaneha");
    if (h == nullptr) return 1;
    const char* name = args[0] == "-" ? nullptr : args[0].c_str();
    if (h->ops->signon(h, name) != 1) {
        fprintf(stderr, "signon failed: %s\n", h->ops->errmsg(h).c_str());
        h->ops->delete_handle(h);
        return 1;
    }
    printf("signed on to %s\n", h->ops->get_mynodeid(h).c_str());
    int rc = 0;
    const std::string& cmd = args[1];
    if (cmd == "nodes") {
        std::vector<std::string> nodes;
        if (h->ops->init_nodewalk(h) != 1) {
            rc = 1;
        } else {
            while (const char* n = h->ops->nextnode(h)) nodes.emplace_back(n);
            h->ops->end_nodewalk(h);
        }
        for (const std::string& n : nodes) {
            printf("node %s %s %s\n", n.c_str(), h->ops->node_status(h, n.c_str()).value_or("?").c_str(),
                   h->ops->node_type(h, n.c_str()).value_or("?").c_str());
            if (h->ops->init_ifwalk(h, n.c_str()) != 1) continue;
            std::vector<std::string> ifs;
            while (const char* i = h->ops->nextif(h)) ifs.emplace_back(i);
            h->ops->end_ifwalk(h);
            for (const std::string& i : ifs) {
                printf("link %s:%s %s\n", n.c_str(), i.c_str(),
                       h->ops->if_status(h, n.c_str(), i.c_str()).value_or("?").c_str());
            }
        }
    } else if (cmd == "param" && args.size() == 3) {
        const auto v = h->ops->get_parameter(h, args[2].c_str());
        printf("param %s %s\n", args[2].c_str(), v ? v->c_str() : "(none)");
    } else if ((cmd == "send" && args.size() >= 3) || (cmd == "sendbig" && args.size() == 4)) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, args[2].c_str());
        if (cmd == "sendbig") {
            // Text that compression cannot shrink much: the size is what travels.
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::mt19937 rng(42);
            std::string pad(std::stoul(args[3]), ' ');
            for (char& c : pad) c = alphabet[rng() % 64];
            ha_msg_add(m.get(), "pad", pad.c_str());
        }
        const bool to_node = cmd == "send" && args.size() >= 4;
        const int ok = to_node ? h->ops->sendnodemsg(h, m.get(), args[3].c_str()) : h->ops->sendclustermsg(h, m.get());
        if (ok != 1) {
            fprintf(stderr, "send failed: %s\n", h->ops->errmsg(h).c_str());
            rc = 1;
        }
        // Whether the daemon accepted it shows on the channel: a refusal is
        // answered with its reason, a refused type also disconnects. An
        // accepted message gets no answer, so the wait has a bound.
        const time_t end = time(nullptr) + 2;
        while (time(nullptr) < end) {
            cvha::ha_msg_ptr any = h->ops->readmsg(h, 0);
            if (any) {
                const char* t = ha_msg_value(any.get(), F_TYPE);
                const char* info = ha_msg_value(any.get(), F_COMMENT);
                if (t != nullptr && strcmp(t, T_APIRESP) == 0) printf("refused %s\n", info ? info : "?");
                continue;
            }
            if (h->ops->chan_is_connected(h) == 0) break;
            usleep(50000);
        }
        printf("connected %d\n", h->ops->chan_is_connected(h));
    } else if (cmd == "listen" && args.size() == 4) {
        h->ops->set_msg_callback(h, args[2].c_str(), on_message, nullptr);
        h->ops->set_cstatus_callback(h, on_client, nullptr);
        h->ops->set_nstatus_callback(h, on_node, nullptr);
        const time_t end = time(nullptr) + atoi(args[3].c_str());
        while (time(nullptr) < end) {
            if (!h->ops->readmsg(h, 0) && h->ops->chan_is_connected(h) == 0) break;
            usleep(50000);
        }
    } else {
        rc = usage();
    }
    h->ops->delete_handle(h);
    return rc;
}
