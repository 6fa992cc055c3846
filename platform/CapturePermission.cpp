/*
 * Passes a capture request to the installed backend, or posts a refusal when there is none.
 */
#include "platform/CapturePermission.h"

#include "platform/Backend.h"
#include "platform/MainExecutor.h"
#include "platform/ThreadChecks.h"

namespace hal {

void requestCaptureAccess(std::function<void(bool granted)> answer)
{
    expectMainThread("requestCaptureAccess");
    if (auto backend = installedBackend()) {
        backend->requestCaptureAccess(std::move(answer));
        return;
    }
    // Posted, so `answer` does not run inside the caller's own call.
    postToMain([answer = std::move(answer)] { answer(false); });
}

} // namespace hal
