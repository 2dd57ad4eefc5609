// The headless presenter: nothing is shown; waits sleep on a condition
// variable that WakeMachine ends early.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/present.h"

namespace {

struct HeadlessState {
    std::mutex lock;
    std::condition_variable woken;
    bool wakePending = false;
};

HeadlessState headlessState;

void HeadlessWait(int64_t timeoutNs) {
    std::unique_lock<std::mutex> lock(headlessState.lock);
    headlessState.woken.wait_for(lock, std::chrono::nanoseconds(timeoutNs),
                                 [] { return headlessState.wakePending; });
    headlessState.wakePending = false;
}

void HeadlessWake() {
    {
        std::lock_guard<std::mutex> lock(headlessState.lock);
        headlessState.wakePending = true;
    }
    headlessState.woken.notify_all();
}

}  // namespace

void OpenHeadlessPresenter(Presenter& presenter) {
    {
        // A wake meant for a machine before this one does not end its first wait.
        std::lock_guard<std::mutex> lock(headlessState.lock);
        headlessState.wakePending = false;
    }
    presenter = Presenter{};
    presenter.waitForInput = HeadlessWait;
    presenter.wake = HeadlessWake;
}
