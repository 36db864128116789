// Process table in SysV shared memory, and the registration of core
// processes with cluster-glue's child-process tracker.
#include "commd/proctable.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace cvha {

volatile pstat_shm* procinfo = nullptr;
volatile process_info* curproc = nullptr;
pid_t processes[MAXPROCS];
int core_proc_count = 0;

namespace {

volatile int32_t* worklink_page = nullptr;

}  // namespace

bool create_procinfo() {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t table = sizeof(pstat_shm);
    // Rounded up to whole pages so that the flags get a page of their own: with 4096-byte pages a
    // table of 5000 bytes gives (5000 + 4095) / 4096 * 4096 = 8192, and the segment takes 12288
    // bytes.
    const size_t rounded = (table + page - 1) / page * page;
    const size_t size = rounded + page;
    int id = shmget(IPC_PRIVATE, size, 0666);
    if (id < 0) {
        cl_perror("Cannot shmget for process status");
        return false;
    }
    void* mem = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. The segment is not yet marked for removal here, so it
    // is removed explicitly or it would outlive the process.
    if (mem == reinterpret_cast<void*>(-1)) {
        cl_perror("Cannot shmat for process status");
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    std::memset(mem, 0, size);
    // Marked for removal now: the system frees it when the last process detaches.
    if (shmctl(id, IPC_RMID, nullptr) < 0) {
        cl_perror("Cannot IPC_RMID proc status shared memory id");
        shmdt(mem);
        return false;
    }
    procinfo = static_cast<volatile pstat_shm*>(mem);
    worklink_page = reinterpret_cast<volatile int32_t*>(static_cast<char*>(mem) + rounded);
    return true;
}

volatile int32_t* worklink_flag(int index) {
    if (worklink_page == nullptr || index < 0 || index >= MAXMEDIA) return nullptr;
    return worklink_page + index;
}

int* worklink_flag_int(int index) {
    // Plain int stores in shared memory, as the write children read them.
    return const_cast<int*>(reinterpret_cast<volatile int*>(worklink_flag(index)));
}

const char* core_proc_name(int type) {
    switch (type) {
        case PROCTYPE_UNDEF: return "UNDEF";
        case PROCTYPE_MST_CONTROL: return "MST_CONTROL";
        case PROCTYPE_HBREAD: return "HBREAD";
        case PROCTYPE_HBWRITE: return "HBWRITE";
        case PROCTYPE_HBFIFO: return "HBFIFO";
        case PROCTYPE_PPP: return "PPP";
        case PROCTYPE_WATCHDOG: return "WatchDog";
        default: return "core process??";
    }
}

// Only the shared entry count is reset; old entries stay in the segment until new_process_entry
// fills them again.
void reset_process_table() {
    core_proc_count = 0;
    for (pid_t& p : processes) p = 0;
    if (procinfo != nullptr) procinfo->entry_count = 0;
}

int new_process_entry(int type) {
    if (procinfo == nullptr || procinfo->entry_count >= MAXPROCS) return -1;
    // No lock guards the count, so entries must be taken by one process at a time.
    const int index = procinfo->entry_count;
    procinfo->entry_count = index + 1;
    volatile process_info* entry = &procinfo->info[index];
    entry->type = type;
    entry->state = PROCSTATE_FORKED;
    // Stays 0 until the pid is filled in after the fork; the child waits for that in
    // wait_for_own_entry.
    entry->pid = 0;
    return index;
}

void adopt_process_entry(int entry) {
    if (procinfo == nullptr || entry < 0 || entry >= MAXPROCS) return;
    curproc = &procinfo->info[entry];
    cl_msg_setstats(&curproc->msgstats);
}

// Returns at once when no entry was adopted. Otherwise another process must store the pid in the
// entry, since nothing in this loop does, and until then it does not return.
void wait_for_own_entry() {
    const pid_t self = getpid();
    while (curproc != nullptr && curproc->pid != self) sleep(1);
}

void kill_registered_children() {
    const pid_t self = getpid();
    for (pid_t pid : processes) {
        // The pid must be positive: unused slots hold 0, and kill with 0 would signal the caller's
        // whole process group.
        if (pid > 0 && pid != self) {
            cl_log(LOG_INFO, "Killing pid %d with SIGTERM", static_cast<int>(pid));
            kill(pid, SIGTERM);
        }
    }
}

}  // namespace cvha
