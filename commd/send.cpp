// Sending cluster messages and the media child loops: the master signs and
// distributes one packet to all write children; other processes go through
// the message FIFO; read children pass what they receive up to the master.
#include "commd/send.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commd/channel_source.h"
#include "commd/config.h"
#include "commd/control_fields.h"
#include "commd/daemon.h"
#include "commd/mcast.h"
#include "commd/media_flow.h"
#include "commd/proctable.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/signals.h"
#include "commd/testopts.h"
#include "common/ha_msg_ptr.h"
#include "common/msg_field.h"
#include "common/paths.h"
#include "common/wire_check.h"

namespace cvha {

namespace {

constexpr unsigned MAX_PAD = 128;
constexpr time_t PIPE_REPORT_INTERVAL = 1800;   // s between media-pipe failure reports
constexpr time_t READ_NULL_REPORT_INTERVAL = 1200;
constexpr int READ_BATCH_MAX = 50;  // messages from one read child per dispatch
constexpr unsigned long IGMP_REPORT_INTERVAL_MS = 10000;

// Master counters of the media distribution.
time_t last_pipe_report = 0;
bool pipe_reported = false;
int pipe_failures = 0;
int all_media_failures = 0;
longclock_t last_igmp_report = 0;
bool igmp_reported = false;

// One packet shared by every medium of a send: the last write child (or
// refusal) to release it frees it.
struct shared_packet {
    int refcount;
};

void release_packet(IPC_Message* m) {
    auto* sp = static_cast<shared_packet*>(m->msg_private);
    if (--sp->refcount > 0) return;
    std::free(m->msg_buf);
    delete sp;
    delete m;
}

bool is_master() { return processes[0] == getpid(); }

void process_locally(ha_msg* msg, hb_link* lnk) { process_clustermsg(msg, lnk); }

[[nodiscard]] int send_through_fifo(const ha_msg* msg) {
    const bool took_privs = geteuid() != 0;
    if (took_privs) return_to_orig_privs();
    int result = 0;
    const wire_text text(msg2string(msg));
    if (!text) {
        cl_log(LOG_ERR, "send_cluster_msg: cannot convert message to wire format (pid %d)",
               static_cast<int>(getpid()));
    } else {
        const int fd = open(FIFO, O_WRONLY | O_APPEND | O_NOFOLLOW);
        if (fd < 0) {
            cl_perror("send_cluster_msg: cannot open %s", FIFO);
        } else {
            const size_t len = std::strlen(text.get());
            const ssize_t rc = write(fd, text.get(), len);
            if (rc != static_cast<ssize_t>(len)) {
                cl_perror("send_cluster_msg: cannot write to %s [rc = %d]", FIFO, static_cast<int>(rc));
            } else {
                result = 1;
            }
            if (close(fd) < 0) cl_perror("%s close failure", FIFO);
        }
    }
    if (took_privs) return_to_dropped_privs();
    return result;
}

bool valid_seq(const char* seq) {
    const auto n = parse_hex_field(seq);
    return n && *n != 0;
}

bool send_queue_full(IPC_Channel* ch) {
    return ch->send_queue != nullptr && ch->send_queue->current_qlen >= ch->send_queue->max_qlen;
}

[[nodiscard]] IPC_Message* make_shared_packet(const void* data, std::size_t len, IPC_Channel* ch) {
    if (ch == nullptr) {
        cl_log(LOG_ERR, "hb_new_ipcmsg: invalid parameter");
        return nullptr;
    }
    if (ch->msgpad > MAX_PAD) {
        cl_log(LOG_ERR, "hb_new_ipcmsg: too many pads something is wrong");
        return nullptr;
    }
    auto* buf = static_cast<char*>(std::malloc(ch->msgpad + len));
    if (buf == nullptr) return nullptr;
    std::memcpy(buf + ch->msgpad, data, len);
    auto* m = new IPC_Message{};
    m->msg_buf = buf;
    m->msg_body = buf + ch->msgpad;
    m->msg_len = len;
    m->msg_done = release_packet;
    m->msg_private = new shared_packet{nummedia};
    m->msg_ch = ch;
    return m;
}

// At most every 10 s each IPv4 multicast medium reports its group, so that
// switches snooping IGMP keep forwarding it (monotonic time: a clock set back
// must not stop the reports). The kept reports ask the kernel nothing about
// the device unless it changed.
void send_igmp_reports() {
    const longclock_t now = time_longclock();
    if (igmp_reported && now - last_igmp_report < msto_longclock(IGMP_REPORT_INTERVAL_MS)) return;
    for (int i = 0; i < nummedia; ++i) {
        if (sysmedia[i]->type != "mcast") continue;
        if (std::optional<in_addr> group = mcast_group(sysmedia[i])) {
            // Logged there; a failed report is made afresh for the next one.
            (void)send_kept_igmpv3_report(sysmedia[i]->name, *group, 1);
        }
    }
    last_igmp_report = now;
    igmp_reported = true;
}

}  // namespace

void reset_send_counters() {
    last_igmp_report = 0;
    igmp_reported = false;
    last_pipe_report = 0;
    pipe_reported = false;
    pipe_failures = 0;
    all_media_failures = 0;
}

int hb_new_ipcmsg(const void* data, std::size_t len) {
    if (TestOpts != nullptr && TestOpts->enable_send_pkt_loss) {
        const double limit = TestOpts->send_loss_prob * 2147483647.0;
        if (static_cast<double>(std::rand()) <= limit &&
            (TestOpts->allow_nodes.empty() || TestOpts->allow_nodes[0] == ';')) {
            return 1;
        }
    }
    send_igmp_reports();
    if (nummedia == 0) return 1;

    IPC_Message* packet = nullptr;
    int refused = 0;
    for (int i = 0; i < nummedia; ++i) {
        comm_medium* mp = sysmedia[i];
        if (packet == nullptr) {
            packet = make_shared_packet(data, len, mp->wchan[1]);
            if (packet == nullptr) {
                cl_log(LOG_ERR, "Out of memory. Shutting down.");
                hb_initiate_shutdown();
                return 0;
            }
        }
        IPC_Channel* ch = mp->wchan[1];
        if (ch == nullptr || ch->ops->send(ch, packet) != IPC_OK) {
            ++refused;
            ++pipe_failures;
            const time_t now = time(nullptr);
            if (!pipe_reported || now - last_pipe_report >= PIPE_REPORT_INTERVAL) {
                const int err = errno;
                cl_log(LOG_ERR, "Cannot write to media pipe [%s]%s: %s", mp->name.c_str(),
                       ch != nullptr && send_queue_full(ch) ? ": the pipe is full" : "", std::strerror(err));
                cl_log(LOG_ERR, "write [%s] failed %d times", mp->name.c_str(), pipe_failures);
                pipe_failures = 0;
                last_pipe_report = now;
                pipe_reported = true;
            }
            release_packet(packet);  // this medium's reference
        }
        alarm(0);
    }
    media_output_progress();
    if (refused == nummedia) {
        const int taken = all_media_failures++;
        if (taken % 10 == 0) cl_log(LOG_ERR, "All medias failed to send packet,please CHECK them.");
        if (all_media_failures > 99) all_media_failures = 0;
        return 0;
    }
    return 1;
}

int send_cluster_msg(ha_msg* msg, msg_origin origin) {
    ha_msg_ptr m(msg);  // ours from here on, sent or not
    if (!m || ha_msg_value(m.get(), F_TYPE) == nullptr) {
        cl_perror("Invalid message in send_cluster_msg");
        return 0;
    }
    if (!is_master()) return send_through_fifo(m.get());

    // A message that cannot be completed or signed is not sent: say so.
    m = add_control_msg_fields(std::move(m), origin);
    if (!m) return 0;
    if (ha_msg_value(m.get(), F_TYPE) == nullptr) {
        cl_log(LOG_ERR, "process_outbound_packet: no type in msg.");
        return 0;
    }
    const char* seq = ha_msg_value(m.get(), F_SEQ);
    if (seq != nullptr && !valid_seq(seq)) {
        cl_log(LOG_ERR, "process_outbound_packet: bad sequence number");
        return 0;
    }
    size_t len = 0;
    const wire_text wire = msg2wire(m.get(), &len);
    if (!wire) return 0;

    process_locally(m.get(), nullptr);
    if (seq != nullptr) {
        add2_xmit_hist(m.release());
    }
    // Refusals are counted and logged there; the history keeps a sequenced
    // message for retransmission.
    (void)hb_new_ipcmsg(wire.get(), len);
    return 1;
}

int send_cluster_msg(ha_msg* msg) { return send_cluster_msg(msg, msg_origin::daemon); }

void write_child_once(comm_medium* mp) {
    static int fail_run = 0;
    IPC_Channel* ch = mp->wchan[0];
    IPC_Message* imsg = nullptr;
    // A signal taken before the wait would otherwise wait with it: a SIGTERM
    // that came while the child was still setting up left it blocked forever.
    hb_signal_process_pending();
    if (ch->ops->waitin(ch) != IPC_OK || ch->ops->recv(ch, &imsg) != IPC_OK || imsg == nullptr) {
        hb_signal_process_pending();
        // A channel whose master end is gone would spin; the FIFO child ends us.
        if (ch->ch_status == IPC_DISCONNECT) sleep(1);
        return;
    }
    hb_signal_process_pending();
    if (mp->wl_disable == nullptr || *static_cast<volatile int*>(mp->wl_disable) == 0) {
        if (mp->vf->write(mp, imsg->msg_body, static_cast<int>(imsg->msg_len)) == 1) {
            mp->quiet = 0;
            fail_run = 0;
        } else {
            const int err = errno;
            ++fail_run;
            if (!mp->quiet) {
                cl_log(LOG_ERR, "write failure on %s %s.: %s", mp->type.c_str(), mp->name.c_str(), std::strerror(err));
            }
            mp->quiet = 1;
            if (fail_run > 1 && fail_run % 20 == 1) mp->quiet = 0;
            if (fail_run >= 1000) {
                fail_run = 0;
                mp->quiet = 0;
            }
        }
    }
    if (imsg->msg_done != nullptr) imsg->msg_done(imsg);
    hb_signal_process_pending();
    cl_realtime_malloc_check();
}

void write_child(comm_medium* mp) {
    for (;;) write_child_once(mp);
}

void read_child_once(comm_medium* mp) {
    static int null_count = 0;
    static time_t last_null_report = 0;
    static bool null_reported = false;
    static int convert_failures = 0;

    hb_signal_process_pending();
    int len = 0;
    void* pkt = mp->vf->read(mp, &len);
    if (pkt == nullptr) {
        ++null_count;
        const time_t now = time(nullptr);
        if (null_count > 2 && (!null_reported || now - last_null_report >= READ_NULL_REPORT_INTERVAL)) {
            cl_perror("vf->read(%s) returns NULL. REASON", mp->name.c_str());
            null_count = 0;
            last_null_report = now;
            null_reported = true;
            usleep(100);
        }
        return;
    }
    hb_signal_process_pending();
    IPC_Channel* ch = mp->rchan[0];
    // The packet's length counts its final NUL; the wire text does not.
    const size_t wire_len = static_cast<size_t>(len > 0 ? len - 1 : 0);
    if (!medium_packet_ok(mp, static_cast<const char*>(pkt), wire_len)) return;
    IPC_Message* imsg = wirefmt2ipcmsg(pkt, wire_len, ch);
    if (imsg == nullptr) {
        ++convert_failures;
        if (convert_failures % 1000 == 1) {
            cl_perror("read_child: cannot convert a packet from %s %s (%d in a row); dropped", mp->type.c_str(),
                      mp->name.c_str(), convert_failures);
        }
    } else {
        const int rc_send = ch->ops->send(ch, imsg);
        const int rc_wait = ch->ops->waitout(ch);
        if (rc_send != IPC_OK || rc_wait != IPC_OK) {
            cl_log(LOG_ERR, "read_child send: RCs: %d %d", rc_send, rc_wait);
        }
        if (rc_send != IPC_OK && imsg->msg_done != nullptr) imsg->msg_done(imsg);
        convert_failures = 0;
        if (ch->ch_status != IPC_CONNECT) {
            cl_log(LOG_ERR, "read_child channel status: %d.", ch->ch_status);
            // Nobody reads us any more; do not spin on the medium.
            if (ch->ch_status == IPC_DISCONNECT) sleep(1);
        }
    }
    cl_realtime_malloc_check();
}

void read_child(comm_medium* mp) {
    for (;;) read_child_once(mp);
}

gboolean read_child_dispatch(IPC_Channel* ch, gpointer medium) {
    auto* mp = static_cast<comm_medium*>(medium);
    int index = -1;
    for (int i = 0; i < nummedia; ++i) {
        if (sysmedia[i] == mp) index = i;
    }
    if (index < 0 || index >= MAXMEDIA) {
        cl_log(LOG_ERR, "read child_dispatch: media index is %d", index);
        return TRUE;
    }
    // A bounded batch: under a flood, timers and status messages still get
    // their turn between batches.
    for (int batch = 0; batch < READ_BATCH_MAX && ch->ops->is_message_pending(ch); ++batch) {
        if (ch->ch_status == IPC_DISCONNECT) break;
        ha_msg* msg = nullptr;
        std::string why;
        const ipc_read got = msg_from_ipc_checked(ch, MSG_NEEDAUTH, &msg, &why);
        if (got == ipc_read::none) break;
        if (got != ipc_read::message) {
            medium_packet_refused(mp, got == ipc_read::malformed ? why.c_str() : "failed authentication or decoding");
            continue;
        }
        const ha_msg_ptr owned(msg);
        hb_link* lnk = nullptr;
        if (node_info* node = lookup_node(ha_msg_value(msg, F_ORIG))) {
            for (int l = 0; l < node->link_count && l < MAXMEDIA; ++l) {
                if (node->links[l].name.empty()) break;
                if (node->links[l].name == mp->name) {
                    lnk = &node->links[l];
                    break;
                }
            }
        }
        process_locally(msg, lnk);
    }
    return ch->ch_status != IPC_DISCONNECT;
}

}  // namespace cvha
