// Names of corvaneha's local client API, shared by the daemon's server and
// the client library: request types, results and the fields that
// cluster-glue's message header does not name.
#pragma once

inline constexpr const char* API_SIGNON = "signon";
inline constexpr const char* API_SIGNOFF = "signoff";
inline constexpr const char* API_SETFILTER = "setfilter";
inline constexpr const char* API_SETSIGNAL = "setsignal";
inline constexpr const char* API_NODELIST = "nodelist";
inline constexpr const char* API_NODESTATUS = "nodestatus";
inline constexpr const char* API_NODETYPE = "nodetype";
inline constexpr const char* API_NUMNODES = "numnodes";
inline constexpr const char* API_IFSTATUS = "ifstatus";
inline constexpr const char* API_IFLIST = "iflist";
inline constexpr const char* API_CLIENTSTATUS = "clientstatus";
inline constexpr const char* API_GETPARM = "getparm";
inline constexpr const char* API_GETUUID = "getuuid";
inline constexpr const char* API_GETNAME = "getnodename";
inline constexpr const char* API_GETRESOURCES = "getrsc";
inline constexpr const char* API_SET_SENDQLEN = "set_sendqlen";

inline constexpr const char* API_OK = "OK";
inline constexpr const char* API_MORE = "ok/more";
inline constexpr const char* API_BADREQ = "badreq";

inline constexpr const char* F_FILTERMASK = "fmask";
inline constexpr const char* F_SIGNAL = "signal";
inline constexpr const char* F_QUERYNAME = "queryname";
inline constexpr const char* F_QUERYUUID = "queryuuid";
inline constexpr const char* F_SENDQLEN = "sendqlen";

inline constexpr const char* JOINSTATUS = "join";
inline constexpr const char* LEAVESTATUS = "leave";
inline constexpr const char* DEADSTATUS = "dead";
inline constexpr const char* ACTIVESTATUS = "active";

namespace cvha {

// Delivery classes, one bit each: a message reaches local clients in exactly
// one, and a client's filter (the setfilter mask) is a mask of them.
inline constexpr int DELIVER_ACCEPTED = 0x01;   // accepted, changed status, local notices
inline constexpr int DELIVER_NOCHANGE = 0x02;   // status messages that changed nothing
inline constexpr int DELIVER_DROPPED = 0x04;    // dropped, or addressed to another node
inline constexpr int DELIVER_DUPLICATE = 0x08;  // duplicates
inline constexpr int DELIVER_APIREQ = 0x10;     // requests of local clients
inline constexpr int DELIVER_REXMIT = 0x20;     // retransmission requests
// The classes only a privileged client may ask for, and all of them.
inline constexpr int DELIVER_DEBUG =
    DELIVER_NOCHANGE | DELIVER_DROPPED | DELIVER_DUPLICATE | DELIVER_APIREQ | DELIVER_REXMIT;
inline constexpr int DELIVER_ALL = DELIVER_ACCEPTED | DELIVER_DEBUG;

}  // namespace cvha
