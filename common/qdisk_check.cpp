// The start-up check of a lock disk's head: the communication daemon runs it
// before it starts the lock-disk daemon.
#include "common/qdisk.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/glue.h"
#include "common/nodeinfo.h"

namespace {

constexpr std::size_t kHostNameMax = 131;

// The leading non-empty names of a list.
std::size_t leading_names(const unsigned char* list, std::size_t max) {
    std::size_t count = 0;
    while (count < max && list[count * QH_NAME_SIZE] != 0) ++count;
    return count;
}

// The head check proper; the caller closes the device.
int check_head(qdisk_dev* disk) {
    unsigned char partid[QH_PARTID_SIZE] = {};
    if (qdisk_read(disk, QH_PARTID_OFFSET, partid, sizeof partid) !=
        static_cast<ssize_t>(sizeof partid)) {
        cl_log(LOG_ERR, "%s %d: read err", "qdisk_check", __LINE__);
        return -1;
    }
    if (qdisk_le32(partid) != QDISK_MAGIC) {
        cl_log(LOG_ERR, "%s %d: This is not a right partion", "qdisk_check", __LINE__);
        return -1;
    }
    std::vector<unsigned char> info(QH_INFO_SIZE);
    if (qdisk_read(disk, QH_INFO_OFFSET, info.data(), info.size()) !=
        static_cast<ssize_t>(info.size())) {
        cl_log(LOG_ERR, "qdisk read fail");
        return -1;
    }
    const std::uint32_t qh_service_num = qdisk_le32(info.data());
    const std::uint32_t qh_node_num = qdisk_le32(info.data() + 4);
    const unsigned char* nodes = info.data() + 8;
    const unsigned char* services = nodes + QH_NODE_MAX * QH_NAME_SIZE;
    const std::size_t node_num = leading_names(nodes, QH_NODE_MAX);
    if (node_num != qh_node_num) {
        cl_log(LOG_ERR, "qh_node_num = %u is different from node_num = %u in node", qh_node_num,
               static_cast<unsigned>(node_num));
        return -1;
    }
    const std::size_t service_num = leading_names(services, QH_SERVICE_MAX);
    if (service_num != qh_service_num) {
        cl_log(LOG_ERR, "qh_service_num = %u is different from service_num = %d in node",
               qh_service_num, static_cast<int>(service_num));
        return -1;
    }
    // The disk lists the cluster's node names, which equal the host names
    // except in same-host mode: compare with the local node's name.
    const std::string local = ha_get_localnode();
    if (local.size() > kHostNameMax) {
        cl_log(LOG_ERR, "hostname is too longer than %d", static_cast<int>(kHostNameMax));
        return -1;
    }
    for (std::size_t i = 0; i < node_num; ++i) {
        if (qdisk_name(nodes + i * QH_NAME_SIZE) == local) return 0;
    }
    cl_log(LOG_ERR, "hostname is not in the cluster (qdisk info)");
    return -1;
}

}  // namespace

int qdisk_check(const std::string& path) {
    if (path.empty()) return -1;
    qdisk_dev disk;
    disk.path = path;
    if (qdisk_open(&disk) < 0) {
        cl_log(LOG_ERR, "%s %d: open err", "qdisk_check", __LINE__);
        return -1;
    }
    const int result = check_head(&disk);
    if (qdisk_close(&disk) != 0) {
        cl_log(LOG_ERR, "qdisk close fail");
        return -1;
    }
    return result;
}
