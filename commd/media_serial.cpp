// The `serial` medium: made from a tty path, opened locked and raw at the
// configured speed; every message goes out as classic text in 512-byte
// fragments, each under a 500 ms alarm, and is read back byte by byte
// between its marker lines. Every message of this unit is at debug level.
#include "commd/media_serial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commd/auth.h"
#include "commd/media_imports.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/ha_msg_ptr.h"

extern "C" {
#include <clplumbing/timers.h>
}

namespace {

constexpr long WRITE_ALARM_MS = 500;
constexpr long WRITE_ERROR_REPORT_MS = 1200000;
constexpr long WRITE_TIMEOUT_REPORT_MS = 3600000;
constexpr long READ_ERROR_REPORT_MS = 1200000;
constexpr const char* DEFAULT_BAUD = "19200";

struct serial_medium_data {
    std::string ttyname;
    int ttyfd = -1;
    int consecutive_errors = 0;
    ~serial_medium_data() {
        if (ttyfd >= 0) close(ttyfd);
    }
};

// Per process: the line speed (decided on the first open), the fragment
// pause, the report timers and the descriptor the last wish flushes.
bool baud_decided = false;
int serial_baud = B19200;
std::string baudstring = DEFAULT_BAUD;
long fragment_write_delay = 0;
int last_wish_fd = -1;
char serial_pkt[SERIAL_MAXMSG];
char serial_line[SERIAL_MAXMSG];

serial_medium_data* data_of(comm_medium* mp) {
    if (mp == nullptr || mp->vf != &serialOps) std::abort();  // another kind's medium
    return static_cast<serial_medium_data*>(mp->pd.get());
}

// "Once per interval, the first at once" for one kind of report.
class report_timer {
public:
    explicit report_timer(long interval_ms) : interval_(interval_ms) {}
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < std::chrono::milliseconds(interval_)) return false;
        last_ = now;
        return true;
    }

private:
    long interval_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

report_timer write_error_report(WRITE_ERROR_REPORT_MS);
report_timer write_timeout_report(WRITE_TIMEOUT_REPORT_MS);
report_timer read_error_report(READ_ERROR_REPORT_MS);

void decide_line_speed() {
    if (baud_decided) return;
    baud_decided = true;
    std::optional<std::string> text = MediaImports.ParamValue("baud");
    const int code = text ? MediaImports.StrToBaud(text->c_str()) : 0;
    if (code == 0) {
        serial_baud = B19200;
        baudstring = DEFAULT_BAUD;
    } else {
        serial_baud = code;
        baudstring = *text;
    }
    compute_fragment_write_delay(baudstring);
}

void pause_usleep(long usec) { usleep(static_cast<useconds_t>(usec)); }

void flush_last_wish(int) {
    if (last_wish_fd >= 0) tcflush(last_wish_fd, TCIOFLUSH);
}

std::unique_ptr<comm_medium> serial_new(const char* port) {
    if (port == nullptr || port[0] != '/') {
        cl_log(LOG_DEBUG, "Serial port not full pathname [%s] in config file", port != nullptr ? port : "");
        return nullptr;
    }
    struct stat sbuf {};
    if (stat(port, &sbuf) < 0) {
        cl_log(LOG_DEBUG, "Nonexistent serial port [%s] in config file", port);
        return nullptr;
    }
    if (!S_ISCHR(sbuf.st_mode)) {
        cl_log(LOG_DEBUG, "Serial port [%s] not a char device in config file", port);
        return nullptr;
    }
    auto sd = std::make_shared<serial_medium_data>();
    sd->ttyname = port;
    auto mp = std::make_unique<comm_medium>();
    mp->pd = sd;
    mp->name = port;
    mp->vf = &serialOps;
    return mp;
}

// Raw 8-bit line at the decided speed; false (logged) when the attributes
// cannot be read or set.
[[nodiscard]] bool ttysetup(int fd, const char* ourtty) {
    termios ti{};
    if (tcgetattr(fd, &ti) < 0) {
        cl_log(LOG_DEBUG, "cannot get tty attributes: %s", std::strerror(errno));
        return false;
    }
    cl_log(LOG_DEBUG, "Get tty attributes successful");
    ti.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | ICRNL | IUCLC | IXON | IXANY | IXOFF);
    ti.c_iflag |= (BRKINT | INPCK | ISTRIP | IGNCR);
    ti.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ti.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CSIZE | PARENB);
    ti.c_cflag |= static_cast<tcflag_t>(serial_baud) | CS8 | CREAD | CLOCAL | CRTSCTS;
    ti.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    ti.c_line = 0;
    ti.c_cc[VMIN] = 1;
    ti.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSAFLUSH, &ti) < 0) {
        cl_log(LOG_DEBUG, "cannot set tty attributes: %s", std::strerror(errno));
        return false;
    }
    cl_log(LOG_DEBUG, "Set tty attributes successful");
    cl_log(LOG_DEBUG, "tty setup on %s complete.", ourtty);
    cl_log(LOG_DEBUG, "Baud rate set to: 0x%x", static_cast<unsigned>(serial_baud));
    cl_log(LOG_DEBUG, "ti.c_iflag = 0x%x", static_cast<unsigned>(ti.c_iflag));
    cl_log(LOG_DEBUG, "ti.c_oflag = 0x%x", static_cast<unsigned>(ti.c_oflag));
    cl_log(LOG_DEBUG, "ti.c_cflag = 0x%x", static_cast<unsigned>(ti.c_cflag));
    cl_log(LOG_DEBUG, "ti.c_lflag = 0x%x", static_cast<unsigned>(ti.c_lflag));
    return true;
}

[[nodiscard]] int serial_open(comm_medium* mp) {
    serial_medium_data* sd = data_of(mp);
    const char* tty = sd->ttyname.c_str();
    decide_line_speed();

    if (MediaImports.devlock == nullptr || MediaImports.devlock(tty) != 0) {
        cl_log(LOG_DEBUG, "cannot lock line %s", tty);
        return 0;
    }
    cl_log(LOG_DEBUG, "lock line %s successful", tty);

    sd->ttyfd = open(tty, O_RDWR | O_NOCTTY);
    if (sd->ttyfd < 0) {
        cl_log(LOG_DEBUG, "cannot open %s: %s", tty, std::strerror(errno));
        // The line is not used: another program may have it.
        if (MediaImports.devunlock != nullptr) MediaImports.devunlock(tty);
        return 0;
    }
    cl_log(LOG_DEBUG, "open %s successful", tty);

    if (!ttysetup(sd->ttyfd, tty)) {
        close(sd->ttyfd);
        sd->ttyfd = -1;
        if (MediaImports.devunlock != nullptr) MediaImports.devunlock(tty);
        return 0;
    }
    if (tcflush(sd->ttyfd, TCIOFLUSH) == 0) cl_log(LOG_DEBUG, "Flush fd successful");
    // Fails unless the line is the session's controlling terminal, which an
    // O_NOCTTY open never makes it; harmless then.
    if (tcsetpgrp(sd->ttyfd, getsid(getpid())) == 0) cl_log(LOG_DEBUG, "tcsetpgrp fd successful");
    cl_log(LOG_DEBUG, "ttysetup %s successful", tty);
    if (fcntl(sd->ttyfd, F_SETFD, FD_CLOEXEC) < 0) {
        cl_log(LOG_DEBUG, "Error setting the close-on-exec flag: %s", std::strerror(errno));
    } else {
        cl_log(LOG_DEBUG, "Setting the close-on-exec flag successful");
    }
    if (tcsendbreak(sd->ttyfd, 0) == 0) cl_log(LOG_DEBUG, "tcsendbreak successful");

    cl_log(LOG_DEBUG, "Starting serial heartbeat on tty %s (%s baud)", tty, baudstring.c_str());
    return 1;
}

// Closes this process's descriptor only. The lock stays with the process
// that took it (the master, until it exits): the media children go on using
// the line after the master closed its copy.
[[nodiscard]] int serial_close(comm_medium* mp) {
    serial_medium_data* sd = data_of(mp);
    const int rc = close(sd->ttyfd);
    sd->ttyfd = -1;
    return rc == 0 ? 1 : 0;
}

// One line into serial_line, its LF dropped: its length, or -1 for no line
// (a failed read, reported at its rate and followed by a 1 s sleep).
int ttygets(serial_medium_data* sd) {
    char* cp = serial_line;
    char* const end = serial_line + SERIAL_MAXMSG - 1;
    while (cp < end) {
        char ch = 0;
        const ssize_t rc = read(sd->ttyfd, &ch, 1);
        const int err = errno;
        MediaImports.CheckForEvents();
        if (rc == 1) {
            sd->consecutive_errors = 0;
            if (ch == '\n') break;
            *cp++ = ch;
            continue;
        }
        // A signal is not a fault of the line: read the same place again.
        if (rc < 0 && err == EINTR) continue;
        ++sd->consecutive_errors;
        tcsetpgrp(sd->ttyfd, getsid(getpid()));
        if (read_error_report.due()) {
            cl_log(LOG_DEBUG, " consecutive read errors from serial port %s, rc=%d", sd->ttyname.c_str(),
                   static_cast<int>(rc));
        }
        sleep(1);
        *cp = '\0';
        return -1;
    }
    *cp = '\0';
    return static_cast<int>(cp - serial_line);
}

void* serial_read(comm_medium* mp, int* lenp) {
    serial_medium_data* sd = data_of(mp);
    serial_pkt[0] = '\0';
    size_t total = 0;

    int n = 0;
    do {
        n = ttygets(sd);
        if (n < 0) return nullptr;
    } while (std::strncmp(serial_line, ">>>", 3) != 0);
    if (static_cast<size_t>(n) + 1 >= SERIAL_MAXMSG) {
        cl_log(LOG_DEBUG, "serial_read:MSG_START exceeds MAXMSG");
        return nullptr;
    }
    std::memcpy(serial_pkt, serial_line, static_cast<size_t>(n));
    serial_pkt[n] = '\n';
    total = static_cast<size_t>(n) + 1;

    for (;;) {
        n = ttygets(sd);
        if (n < 0) return nullptr;
        if (std::strncmp(serial_line, "<<<", 3) == 0) break;
        if (total + static_cast<size_t>(n) + 1 >= SERIAL_MAXMSG) {
            cl_log(LOG_DEBUG, "serial_read:serial_pkt exceeds MAXMSG");
            return nullptr;
        }
        std::memcpy(serial_pkt + total, serial_line, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        serial_pkt[total++] = '\n';
    }
    if (total + static_cast<size_t>(n) + 1 >= SERIAL_MAXMSG) {
        cl_log(LOG_DEBUG, "serial_read:serial_pkt exceeds MAXMSG after adding MSG_END");
        return nullptr;
    }
    std::memcpy(serial_pkt + total, serial_line, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    serial_pkt[total++] = '\n';
    serial_pkt[total] = '\0';
    sd->consecutive_errors = 0;
    *lenp = static_cast<int>(total) + 1;
    return serial_pkt;
}

// One fragment under the write alarm; failures are reported at their rates.
void write_fragment(comm_medium* mp, serial_medium_data* sd, const char* data, size_t size) {
    setmsalarm(WRITE_ALARM_MS);
    const ssize_t wr = write(sd->ttyfd, data, size);
    const int err = errno;
    cancelmstimer();
    if (debug_level > 4) cl_log(LOG_DEBUG, "serial write returned %d", static_cast<int>(wr));
    if (wr == static_cast<ssize_t>(size)) return;
    if ((wr < 0 && err != EINTR) || wr == 0) {
        if (write_error_report.due()) {
            cl_log(LOG_DEBUG, "TTY write failure on [%s]: %s", mp->name.c_str(), std::strerror(err));
        }
    } else {
        // Interrupted by the alarm, or cut short: nobody takes the data.
        tcflush(sd->ttyfd, TCIOFLUSH);
        if (write_timeout_report.due()) {
            cl_log(LOG_DEBUG, "TTY write timeout on [%s] (no connection or bad cable? [see documentation])",
                   mp->name.c_str());
        }
    }
    if (debug_level > 4 && wr < 0) cl_log(LOG_DEBUG, "serial write errno was %d", err);
}

int serial_write(comm_medium* mp, void* p, int len) {
    serial_medium_data* sd = data_of(mp);
    const char* pkt = static_cast<const char*>(p);
    if (pkt == nullptr || len < 4) return 0;

    const char* text = nullptr;
    size_t size = 0;
    cvha::c_ptr<char, ::free> converted;
    if (std::strncmp(pkt, MSG_START, 4) == 0) {
        text = pkt;
        size = strnlen(pkt, static_cast<size_t>(len));
    } else if (std::strncmp(pkt, MSG_START_NETSTRING, 4) == 0) {
        const cvha::ha_msg_ptr m(wirefmt2msg(pkt, static_cast<size_t>(len), MSG_NEEDAUTH));
        if (!m) {
            cl_log(LOG_DEBUG, "serial_write(): wirefmt2msg() failed");
            return 0;
        }
        // The line carries classic text, whose signature covers the fields.
        if (add_msg_auth(m.get()) == 1) converted.reset(msg2string(m.get()));
        if (!converted) {
            cl_log(LOG_DEBUG, "serial_write(): cannot render the message as text");
            return 0;
        }
        text = converted.get();
        size = std::strlen(text);
    } else {
        return 0;
    }

    last_wish_fd = sd->ttyfd;
    MediaImports.RegisterCleanup(flush_last_wish);

    if (debug_level > 3) cl_log(LOG_DEBUG, "Sending pkt to %s [%d bytes]", mp->name.c_str(), static_cast<int>(size));

    for (size_t off = 0; off < size;) {
        const size_t n = std::min(static_cast<size_t>(SERIAL_FRAGSIZE), size - off);
        write_fragment(mp, sd, text + off, n);
        off += n;
        if (off < size) serial_fragment_pause(fragment_write_delay);
    }
    return 1;
}

std::string serial_mtype() { return "serial"; }
std::string serial_descr() { return "serial ring"; }
int serial_isping() { return 0; }

}  // namespace

void (*serial_fragment_pause)(long usec) = pause_usleep;

long compute_fragment_write_delay(const std::string& baud) {
    const long rate = std::atol(baud.c_str());
    if (rate < 300) {
        cl_log(LOG_DEBUG, "%s: invalid baud rate(%s)", "compute_fragment_write_delay", baud.c_str());
        return fragment_write_delay;
    }
    fragment_write_delay = static_cast<long>((512.0 / static_cast<double>(rate / 8)) * 1000000.0);
    return fragment_write_delay;
}

const medium_ops serialOps = {serial_new,   nullptr,      serial_open,  serial_close, serial_read,
                              serial_write, serial_mtype, serial_descr, serial_isping};

void register_serial_media() { register_medium_kind("serial", &serialOps); }
