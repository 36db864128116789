// The resource manager daemon `orc`: its process frame (start-up, timers, main
// loop, shutdown) and the seams that later units fill in.
#pragma once

#include <glib.h>

struct node_struct;
struct hblink;
struct ha_msg;
struct lsxd_op_srv;

// Exit statuses of the process frame.
inline constexpr int ORC_EXIT_STARTUP_FAILED = 255;
inline constexpr int ORC_EXIT_CMD_SOCKET = 100;

// The whole daemon: start-up, main loop, end. Returns the exit status.
int orc_main();

// The daemon's main loop; null before it is created.
[[nodiscard]] GMainLoop* orc_mainloop();

// End of a shutdown, called by the executor each time a stop of the shutdown
// completes: 0 not finished yet, 1 finished.
int orc_finish_shutdown();

// ---- Seams: steps of later units, named after them. Each succeeds and does
// nothing until its unit fills it in (orc/seams.cpp).

// Trap thread with its ring and named semaphores: 1 started, 0 not.
[[nodiscard]] int snmp_trap_thread_start();
// The executor's public-NIC list: 1, or 0.
[[nodiscard]] int get_pubnic_list();
// The executor's service list: 1, or 0.
[[nodiscard]] int config_srvlist();
// The executor's public-NIC operation list: 1, or 0.
[[nodiscard]] int generate_pubnic_op_list();
// The two tool command sockets: 1 (a socket that cannot be created ends the
// process with ORC_EXIT_CMD_SOCKET).
[[nodiscard]] int orc_cmd_sockets_init();
// Destroys the command-socket listeners, the uid table and the socket
// authentication record.
void orc_cmd_sockets_destroy();
// Periodic checks of the executor's services (plain mode).
void add_srv_check_timers();
// Staggered checks over the service-dependency tree (dependency mode).
void delay_add_check_timer();
// Timer handlers: public-NIC check, mirror state check, mirror congestion.
gboolean pubnic_check_timer(gpointer data);
gboolean mirror_check_timer(gpointer data);
gboolean mirror_congest_timer(gpointer data);
// Asks the executor to give up the local resources at shutdown
// (orc/lsx_giveup.h holds the rest of the stop list).
void lsx_giveup_resource();
// Stops one service locally at the end of the shutdown (CvhaService); acts
// on the first call only.
void lsx_giveup_one_resource(const char* name);
// 1 when the executor's stop list is empty.
[[nodiscard]] int lsx_stop_list_empty();
// The executor's single-resource order ("n_rscop"); the message stays the caller's.
void on_msg_update_rsc(ha_msg* msg);
// Frees the executor's service list and the remote MAC list.
void lsx_destroy_srvlist();
void destroy_remote_mac();
// Applies a link list ("c_lnkst") to the node's work links: 1 when a link
// changed state, else 0.
int update_node_linkst(const char* lnklist, const char* node);
// Asks corvaneha for the status of a new heartbeat link.
void orc_query_hblink_status(node_struct* node, hblink* link);
// Dependency mode: 1 when the service runs where its dependencies allow.
[[nodiscard]] int running_on_appropriate_node(const char* srv);
// Places and deploys the services across the cluster (deploy tick).
void service_deploy_in_cluster();
// Builds the cluster state document, queues it for the other nodes (master)
// and writes the state file.
void orc_send_sync();
// Sends the pending state message to the cluster and drops it (sync flush tick).
void orc_flush_sync();
