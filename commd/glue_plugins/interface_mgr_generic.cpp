// Interface manager of cluster-glue's plugin loader for the message library:
// for each interface type the library asks for ("compress"), files every
// plugin that registers an interface of that type in the library's table
// (name -> the plugin's operations), and removes it again on unregistering.
#define CVHA_GLUE_PILS
#define ENABLE_PLUGIN_MANAGER_PRIVATE
#define PIL_PLUGINTYPE InterfaceMgr
#define PIL_PLUGINTYPE_S "InterfaceMgr"
#define PIL_PLUGIN generic
#define PIL_PLUGIN_S "generic"
#define PIL_PLUGINLICENSE "corvaneha"
#define PIL_PLUGINLICENSEURL URL_PUBDOM

#include "common/glue.h"

namespace {

// The request of the interface type that `manager` manages.
PILGenericIfMgmtRqst* request_of(PILInterface* client) {
    if (client == nullptr || client->ifmanager == nullptr) return nullptr;
    return static_cast<PILGenericIfMgmtRqst*>(client->ifmanager->ud_interface);
}

PILPluginUniv* universe_of(PILInterface* client) {
    if (client->interfacetype == nullptr || client->interfacetype->universe == nullptr) return nullptr;
    return client->interfacetype->universe->piuniv;
}

PIL_rc register_client(PILInterface* client, void** imports) {
    PILGenericIfMgmtRqst* req = request_of(client);
    if (req == nullptr || req->ifmap == nullptr || client->interfacename == nullptr) return PIL_INVAL;
    if (*req->ifmap == nullptr) *req->ifmap = g_hash_table_new(g_str_hash, g_str_equal);
    if (g_hash_table_lookup(*req->ifmap, client->interfacename) != nullptr) return PIL_EXIST;
    g_hash_table_insert(*req->ifmap, client->interfacename, client->exports);
    if (imports != nullptr) *imports = req->importfuns;
    if (req->callback != nullptr) {
        req->callback(PIL_REGISTER, universe_of(client), req->iftype, client->interfacename, req->userptr);
    }
    return PIL_OK;
}

PIL_rc unregister_client(PILInterface* client) {
    PILGenericIfMgmtRqst* req = request_of(client);
    if (req == nullptr || req->ifmap == nullptr || client->interfacename == nullptr) return PIL_INVAL;
    if (req->callback != nullptr) {
        req->callback(PIL_UNREGISTER, universe_of(client), req->iftype, client->interfacename, req->userptr);
    }
    if (*req->ifmap != nullptr) g_hash_table_remove(*req->ifmap, client->interfacename);
    return PIL_OK;
}

PILInterfaceOps manager_ops = {register_client, unregister_client};

PIL_rc close_manager(PILInterface*, void*) { return PIL_OK; }

PIL_PLUGIN_BOILERPLATE2("1.0", Debug)

}  // namespace

// user_ptr: the loader's requests, one per interface type, ended by a null type.
extern "C" PIL_rc PIL_PLUGIN_INIT(PILPlugin* us, PILPluginImports* imports, void* user_ptr) {
    PIL_rc rc = imports->register_plugin(us, &OurPIExports);
    if (rc != PIL_OK) return rc;
    auto* requests = static_cast<PILGenericIfMgmtRqst*>(user_ptr);
    if (requests == nullptr) return PIL_INVAL;
    for (PILGenericIfMgmtRqst* req = requests; req->iftype != nullptr; ++req) {
        PILInterface* manager = nullptr;
        void* manager_imports = nullptr;
        rc = imports->register_interface(us, PI_IFMANAGER, req->iftype, &manager_ops, close_manager, &manager,
                                         &manager_imports, req);
        if (rc != PIL_OK) return rc;
    }
    return PIL_OK;
}
