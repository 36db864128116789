// corvaneha: the cluster communication daemon.
#include "commd/daemon.h"

int main(int argc, char** argv) { return cvha::corvaneha_main(argc, argv); }
