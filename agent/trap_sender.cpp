// The AgentX trap sender.
#include "agent/trap_sender.h"

#include <net-snmp/agent/agent_callbacks.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/c_ptr.h"
#include "common/glue.h"

namespace {

// 1.3.6.1.4.1.32473.1.11: the prefix of the event's variables.
constexpr oid VAR_PREFIX[] = {1, 3, 6, 1, 4, 1, 32473, 1, 11};
constexpr std::size_t VAR_PREFIX_LEN = sizeof VAR_PREFIX / sizeof VAR_PREFIX[0];
// snmpTrapOID.0, the variable whose value tells a receiver which notification this is.
constexpr oid SNMP_TRAP_OID[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// Bounded processing of agent traffic around each send (never blocks).
constexpr int PROCESS_ROUNDS = 20;
// With 20 rounds one pass sleeps for at most 20 x 50 ms = 1 s, and snmp_cvha_trap makes one pass
// before the trap and one after it.
constexpr auto PROCESS_PAUSE = std::chrono::milliseconds(50);

// A text of the record up to its first zero, without a terminator.
void add_text(netsnmp_variable_list** list, oid last, const std::string& text) {
    // The prefix plus one place for the variable's own number: last = 4 gives
    // 1.3.6.1.4.1.32473.1.11.4.
    oid name[VAR_PREFIX_LEN + 1];
    std::memcpy(name, VAR_PREFIX, sizeof VAR_PREFIX);
    name[VAR_PREFIX_LEN] = last;
    // Bounded by the string's size, so a text filled up with zeros is cut at the first one: "web"
    // followed by two zeros gives 3. An empty text is still added, with length 0.
    const std::size_t len = strnlen(text.c_str(), text.size());
    (void)snmp_varlist_add_variable(list, name, VAR_PREFIX_LEN + 1, ASN_OCTET_STR,
                                    reinterpret_cast<const u_char*>(text.data()), len);
}

// The library copies the value into the list, so passing the address of the parameter is enough.
// Its ASN_INTEGER is held as a long, which is why the parameter has that type.
void add_integer(netsnmp_variable_list** list, oid last, long value) {
    oid name[VAR_PREFIX_LEN + 1];
    std::memcpy(name, VAR_PREFIX, sizeof VAR_PREFIX);
    name[VAR_PREFIX_LEN] = last;
    (void)snmp_varlist_add_variable(list, name, VAR_PREFIX_LEN + 1, ASN_INTEGER,
                                    reinterpret_cast<const u_char*>(&value), sizeof value);
}

// Lets the library handle pending agent traffic and its timers (the master's
// replies, the sub-agent's ping and reconnection), without blocking.
void process_agent_traffic(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        // The first round goes on even when nothing was handled, which gives traffic on its way
        // one pause to arrive; from the second round on, an idle check or an error ends the pass.
        // An idle pass thus takes about 50 ms.
        if (agent_check_and_process(0) <= 0 && i > 0) return;
        std::this_thread::sleep_for(PROCESS_PAUSE);
    }
}

// The AgentX session as the library last reported it. A restarted master
// drops the session; the library opens it again only from a timer one ping
// interval later, and a trap sent in between is silently lost.
enum class master_state { unknown, up, down };
// Written by the two callbacks below and read by wait_for_master. It stays unknown until the
// library reports something, and unknown does not hold up a send.
std::atomic<master_state> g_master{master_state::unknown};

int on_master_up(int, int, void*, void*) {
    g_master.store(master_state::up);
    return SNMPERR_SUCCESS;
}

int on_master_down(int, int, void*, void*) {
    g_master.store(master_state::down);
    return SNMPERR_SUCCESS;
}

// After a lost session, lets the library's reconnection run (bounded) so the
// trap is not sent into nothing: true when the session is there.
bool wait_for_master(std::chrono::milliseconds limit) {
    // Only a reported loss is waited for, so the first trap after registering goes out even if no
    // report has come yet.
    if (g_master.load() != master_state::down) return true;
    // The steady clock keeps the limit right when the system time is set during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The library reopens the session from inside agent_check_and_process, and on_master_up runs
    // from there too. A loop that only slept would not give the reconnection a chance to run.
    while (g_master.load() == master_state::down && std::chrono::steady_clock::now() < end) {
        (void)agent_check_and_process(0);
        std::this_thread::sleep_for(PROCESS_PAUSE);
    }
    // Read once more, so a session opened in the last round counts even if the limit has passed
    // meanwhile.
    return g_master.load() != master_state::down;
}

}  // namespace

netsnmp_variable_list* cvha_trap_varbinds(int kind, const snmp_trap_event_t& event) {
    const snmp_trap_kind_t* row = snmp_find_trap_kind(kind);
    if (row == nullptr) return nullptr;
    netsnmp_variable_list* list = nullptr;
    // Copied element by element, which converts the table's numbers to the library's oid type; the
    // length passed below is the byte size of this array, not its number of elements.
    oid trap_oid[SNMP_TRAP_OID_LEN];
    for (std::size_t i = 0; i < SNMP_TRAP_OID_LEN; ++i) trap_oid[i] = row->oid[i];
    (void)snmp_varlist_add_variable(&list, SNMP_TRAP_OID, sizeof SNMP_TRAP_OID / sizeof SNMP_TRAP_OID[0],
                                    ASN_OBJECT_ID, reinterpret_cast<const u_char*>(trap_oid), sizeof trap_oid);
    // Entity type, state, container type and severity are fixed by the kind's row, while the other
    // values come from the event. The tests and the receivers see the bindings in the order of
    // these calls.
    add_text(&list, 1, event.origin);
    add_text(&list, 2, row->entityType);
    add_text(&list, 3, event.entitySubType);
    add_text(&list, 4, event.entityName);
    add_text(&list, 6, event.systemName);
    add_text(&list, 8, row->entityState);
    add_text(&list, 9, row->entityContainerType);
    add_text(&list, 10, event.entityContainerName);
    add_text(&list, 13, event.message);
    add_text(&list, 14, event.eventTime);
    add_integer(&list, 15, row->severity);
    return list;
}

int cvha_trap(int kind, const snmp_trap_event_t& event) {
    const snmp_trap_kind_t* row = snmp_find_trap_kind(kind);
    // The row is looked up here as well because the log line below needs its texts and severity; a
    // missing row leaves the list null and shares the error path.
    netsnmp_variable_list* list = row != nullptr ? cvha_trap_varbinds(kind, event) : nullptr;
    if (list == nullptr) {
        cl_log(LOG_ERR, "find trap error: type:%d", kind);
        return -1;
    }
    // Returns no result, so the 0 at the end means that the trap was handed over, not that it
    // arrived. The list still belongs to this function and is freed right after.
    send_v2trap(list);
    snmp_free_varbind(list);
    cl_log(LOG_INFO,
           "sending trap, severityId:%d, origin:%s, entityType:%s, entitySubType:%s, entityName:%s, systemName:%s, "
           "entityState:%s, entityContainerType:%s, entityContainerName:%s, message:%s, eventTime:%s",
           row->severity, event.origin.c_str(), row->entityType, event.entitySubType.c_str(), event.entityName.c_str(),
           event.systemName.c_str(), row->entityState, row->entityContainerType, event.entityContainerName.c_str(),
           event.message.c_str(), event.eventTime.c_str());
    return 0;
}

void agentx_watch_master() {
    // The initialiser of a static local runs once, even when threads call at the same time.
    // Registering again would make the library run each callback twice per report.
    static const bool once = [] {
        (void)snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_master_up, nullptr);
        (void)snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, on_master_down, nullptr);
        return true;
    }();
    (void)once;
}

int snmp_trap_init2() {
    // The callbacks are in place before the library starts, so a report made while it starts is
    // not missed.
    agentx_watch_master();
    // The role, socket and ping interval must be set before init_agent and init_snmp, which act on
    // them; the value 1 selects the sub-agent role instead of master.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, SNMP_AGENTX_SOCKET);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, AGENTX_PING_INTERVAL_S);
    // The sub-agent keeps no state on disk.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    if (init_agent(SNMP_SUBAGENT_NAME) != 0) {
        cl_log(LOG_ERR, "snmp trap init failed");
        return 0;
    }
    // Reads the configuration and starts the session with the settings made above. It gives no
    // result to test, so the 1 below rests on init_agent alone.
    init_snmp(SNMP_SUBAGENT_NAME);
    return 1;
}

int check_process_exist() {
    const cvha::pipe_ptr pipe(popen("pgrep cvhaagent", "r"));
    if (!pipe) {
        cl_log(LOG_DEBUG, "ERROR %s: popen failed", "check_process_exist");
        return 0;
    }
    // The SNMP agent uses this sender's code too, so the process's own entry in the pgrep output
    // must not count as another agent.
    const long self = static_cast<long>(getpid());
    char line[64];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        char* end = nullptr;
        const long pid = std::strtol(line, &end, 10);
        // The whole line has to be a number: "1234" is accepted, while an empty line leaves end at
        // line and is passed over. One match is enough.
        if (end != line && *end == '\0' && pid > 1 && pid != self) return 1;
    }
    return 0;
}

int snmp_cvha_trap(int kind, const snmp_trap_event_t& event, int has_run_here, int* registered,
                   unsigned registration_wait_s, std::chrono::milliseconds master_wait) {
    if (*registered == 0) {
        // Without a registration the trap would be lost while reported as sent.
        if (has_run_here == 0) {
            cl_log(LOG_INFO, "[snmp_pthread] snmp pthread (subagent) is not registered, trap not sent");
            return 0;
        }
        // The sleep comes before the check, so an agent that starts within these seconds is still
        // found.
        std::this_thread::sleep_for(std::chrono::seconds(registration_wait_s));
        if (check_process_exist() == 0) {
            cl_log(LOG_ERR, "[snmp_pthread] %s: %s doesn't startup", "snmp_cvha_trap", SNMP_AGENT_PROCESS);
            return 0;
        }
        // On each failure up to here *registered stays 0, so the next send goes through the wait
        // and the registration again.
        if (snmp_trap_init2() == 0) {
            cl_log(LOG_INFO, "[snmp_pthread] snmp pthread (subagent) failed to register");
            return 0;
        }
        *registered = 1;
        cl_log(LOG_INFO, "[snmp_pthread] snmp pthread (subagent) registered successfully");
    }
    // A restarted master is noticed (and the session opened again) here.
    process_agent_traffic(PROCESS_ROUNDS);
    // This has to follow the pass above, because a dropped session becomes known only while the
    // library handles its traffic.
    if (!wait_for_master(master_wait)) {
        cl_log(LOG_ERR, "[snmp_pthread] %s: %s is not reachable, trap not sent", "snmp_cvha_trap", SNMP_AGENT_PROCESS);
        return 0;
    }
    (void)cvha_trap(kind, event);
    // Lets the library deal with what the agent sends back after the trap, as nothing else in this
    // function does so before it returns.
    process_agent_traffic(PROCESS_ROUNDS);
    return 1;
}
