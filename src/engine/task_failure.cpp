/*
 * Rethrows a captured exception to read its type; the pointer passed in must not be null.
 */
#include "engine/task_failure.hpp"

namespace vistamat {

std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
    }
    return "erreur inconnue";
}

}  // namespace vistamat
