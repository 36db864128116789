// The installation's product type (1 two-node cluster, 2 mirror, 3 remote
// cluster, 4 cluster, 5 remote disaster recovery).
#pragma once

// Reads the setting from its file: 0 with product_type set to 1..5, or -1
// when the file is missing, unreadable or holds anything else.
[[nodiscard]] int read_product_type_setting(int* product_type);
