/*
 * Fills the table with the linked core's functions on first use, then returns that same table each
 * time.
 */
#include "app/bridge/core_api/RealCoreApi.hpp"

namespace quorvi::app {

const CoreApi& realCoreApi() {
    static const CoreApi api = [] {
        CoreApi table;
#define QUORVI_CORE_FUNCTION(name) table.name = &::quorvi_##name;
        QUORVI_CORE_FUNCTIONS(QUORVI_CORE_FUNCTION)
#undef QUORVI_CORE_FUNCTION
        return table;
    }();
    return api;
}

}  // namespace quorvi::app
