#include "orrery/platform/app_identity.h"

#include <mutex>

namespace orrery::platform {
namespace {

std::mutex identity_mutex;
std::string identity;

}  // namespace

void set_current_process_app_user_model_id(std::string_view id) {
    std::lock_guard lock(identity_mutex);
    identity.assign(id);
}

std::string current_process_app_user_model_id() {
    std::lock_guard lock(identity_mutex);
    return identity;
}

}  // namespace orrery::platform
