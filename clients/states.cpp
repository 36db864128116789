// Name tables of the state numberings. Each table is ordered and ends with an
// end-mark row whose name is also the answer for every value not found.
#include "clients/states.h"

#include <cstddef>

namespace {

// Turns the numeric states of services, resources, nodes, links and mirrors into short texts. Each
// public function hands its own table to one shared template, which compares the number with the
// rows and returns a string literal. The tables are constant and nothing else is shared, so calls
// need no set order. A number that no row holds gets the text of the table's last row, so the
// result is never null.
struct state_name {
    int value;
    const char* name;
};

// Row 0 answers its own value; otherwise scan from row 1 to the first row
// holding the value or to the end mark (the last row).
template <std::size_t N>
const char* lookup(const state_name (&table)[N], int value) {
    if (value == table[0].value) {
        return table[0].name;
    }
    // Stopping at N - 1 keeps the end mark out of the comparison: its value is never tested, only
    // its name is used.
    for (std::size_t i = 1; i < N - 1; ++i) {
        if (table[i].value == value) {
            return table[i].name;
        }
    }
    return table[N - 1].name;
}

// SRV_UNKNOWN is a real state and differs from a bad number: 5 gives "unknown", while 99 passes
// rows 1 to 6 without a match and gives "illegal".
const state_name kSrvst[] = {
    {SRV_STOPPED, "stopped"},   {SRV_RUNNING, "running"},   {SRV_STARTING, "starting"},
    {SRV_STOPPING, "stopping"}, {SRV_UNSTABLE, "unstable"}, {SRV_UNKNOWN, "unknown"},
    {SRV_FSTOPPING, "stopping"}, {7, "illegal"},
};

// RSC_NOT_CHECKED (8) has no row, so it ends at "illegal" just as 3 does.
const state_name kRscst[] = {
    {RSC_UNKNOWN, "unknown"},
    {RSC_RUNNING, "running"},
    {RSC_STOPPED, "stopped"},
    {RSC_STARTING, "starting"},
    {RSC_STOPPING, "stopping"},
    {RSC_RUNNING_PENDING, "running|pending"},
    {RSC_STOPPED_PENDING, "stopped|pending"},
    {RSC_STOPPING_ADMIN, "stopping|admin"},
    {3, "illegal"},
};

const state_name kNodest[] = {
    {NODE_UNKNOWN, "unknown"}, {NODE_UP, "up"}, {NODE_ACTIVE, "active"},
    {NODE_DEAD, "dead"},       {NODE_PING, "ping"},
};

// LINK_NOT_REPORTED (-1) has no row either, so it reads "diskmask", the same text as
// LINK_DISKMASK.
const state_name kLinkst[] = {
    {LINK_OFFLINE, "offline"},
    {LINK_ONLINE, "online"},
    {LINK_UNKNOWN, "unknown"},
    {LINK_DISKMASK, "diskmask"},
};

// CS_INIT must stay the last row: a row added below it would become the answer for every unknown
// number.
const state_name kCstate[] = {
    {CS_CONNECTED, "Connected"},
    {CS_STANDALONE, "StandAlone"},
    {CS_DISCONNECTING, "Disconnecting"},
    {CS_UNCONNECTED, "Unconnected"},
    {CS_TIMEOUT, "Timeout"},
    {CS_BROKENPIPE, "BrokenPipe"},
    {CS_NETWORKFAILURE, "NetworkFailure"},
    {CS_PROTOCOLERROR, "ProtocolError"},
    {CS_TEARDOWN, "TearDown"},
    {CS_WFCONNECTION, "WFConnection"},
    {CS_WFREPORTPARAMS, "WFReportParams"},
    {CS_STARTINGSYNCS, "StartingSyncS"},
    {CS_STARTINGSYNCT, "StartingSyncT"},
    {CS_WFBITMAPS, "WFBitMapS"},
    {CS_WFBITMAPT, "WFBitMapT"},
    {CS_WFSYNCUUID, "WFSyncUUID"},
    {CS_SYNCSOURCE, "SyncSource"},
    {CS_SYNCTARGET, "SyncTarget"},
    {CS_PAUSEDSYNCS, "PausedSyncS"},
    {CS_PAUSEDSYNCT, "PausedSyncT"},
    {CS_VERIFYS, "VerifyS"},
    {CS_VERIFYT, "VerifyT"},
    {CS_INIT, "init"},
};

const state_name kDstate[] = {
    {DS_DISKLESS, "Diskless"},       {DS_ATTACHING, "Attaching"},
    {DS_FAILED, "Failed"},           {DS_NEGOTIATING, "Negotiating"},
    {DS_INCONSISTENT, "Inconsistent"}, {DS_OUTDATED, "Outdated"},
    {DS_DUNKNOWN, "DUnknown"},       {DS_CONSISTENT, "Consistent"},
    {DS_UPTODATE, "UpToDate"},       {DS_INIT, "init"},
};

const state_name kRole[] = {
    {ROLE_PRIMARY_SECONDARY, "Primary/Secondary"},
    {ROLE_SECONDARY_PRIMARY, "Secondary/Primary"},
    {ROLE_SECONDARY_SECONDARY, "Secondary/Secondary"},
    {ROLE_PRIMARY_UNKNOWN, "Primary/Unknown"},
    {ROLE_SECONDARY_UNKNOWN, "Secondary/Unknown"},
    {ROLE_INIT, "init"},
};

}  // namespace

const char* rscst_to_str(int state) { return lookup(kRscst, state); }
const char* srvst_to_str(int state) { return lookup(kSrvst, state); }
const char* nodest_to_str(int state) { return lookup(kNodest, state); }
const char* linkst_to_str(int state) { return lookup(kLinkst, state); }
const char* drbd_cstate_to_str(int state) { return lookup(kCstate, state); }
const char* drbd_dstate_to_str(int state) { return lookup(kDstate, state); }
const char* drbd_role_to_str(int role) { return lookup(kRole, role); }
