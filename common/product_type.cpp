// Reads the product type setting kept in a one-line file.
#include "common/product_type.h"

#include <fstream>
#include <string>

#include "common/paths.h"

int read_product_type_setting(int* product_type) {
    if (product_type == nullptr) {
        return -1;
    }
    std::ifstream in(cvha::PRODUCT_TYPE_FILE);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return -1;
    }
    // One digit, optionally surrounded by blanks; nothing else on the line.
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos || first != last) {
        return -1;
    }
    const char c = line[first];
    if (c < '1' || c > '5') {
        return -1;
    }
    *product_type = c - '0';
    return 0;
}
