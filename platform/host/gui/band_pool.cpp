#include "band_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace host::gui {

unsigned UsableCpus() {
    // A mask of the usual size first; a machine with more CPUs than it
    // holds makes the call fail with EINVAL, and a bigger one is tried.
    for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 4) {
        cpu_set_t* set = CPU_ALLOC(size_t(size));
        if (!set) return 1;
        const size_t bytes = CPU_ALLOC_SIZE(size_t(size));
        CPU_ZERO_S(bytes, set);
        const bool known = ::sched_getaffinity(0, bytes, set) == 0;
        const bool tooSmall = !known && errno == EINVAL;
        const int count = known ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (known) return count > 0 ? unsigned(count) : 1;
        if (!tooSmall) return 1;
    }
    return 1;
}

unsigned PoolWorkers(unsigned limit) { return std::max(1U, std::min(limit, UsableCpus())); }

namespace {

// What the workers and the calling thread share, under `lock`.
struct Shared {
    unsigned jobs = 0, window = 1;
    const std::function<bool(unsigned, unsigned)>* work = nullptr;
    std::mutex lock;
    std::condition_variable toWorkers;  // a job may be begun, or stop
    std::condition_variable toCaller;   // the next job to deliver is done, or stop
    unsigned next = 0;                  // the next job to begin
    unsigned delivered = 0;             // the jobs delivered
    std::vector<uint8_t> done;          // a job's work has ended well
    bool stop = false;
    std::exception_ptr error;  // the first exception thrown

    void Fail(std::exception_ptr e) {
        if (e && !error) error = e;
        stop = true;
        toWorkers.notify_all();
        toCaller.notify_one();
    }
};

struct Worker {
    Shared* shared;
    unsigned index;
    pthread_t thread;
};

void* WorkerMain(void* arg) {
    const Worker& me = *static_cast<Worker*>(arg);
    Shared& s = *me.shared;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.toWorkers.wait(hold, [&] { return s.stop || s.next >= s.jobs || s.next - s.delivered < s.window; });
        if (s.stop || s.next >= s.jobs) return nullptr;
        const unsigned job = s.next++;
        hold.unlock();
        bool ok = false;
        std::exception_ptr error;
        try {
            ok = (*s.work)(me.index, job);
        } catch (...) {
            error = std::current_exception();
        }
        hold.lock();
        if (!ok) {
            s.Fail(error);
            return nullptr;
        }
        s.done[job] = 1;
        if (job == s.delivered) s.toCaller.notify_one();
    }
}

// Starts a worker with a small stack and the asynchronous signals blocked,
// so that those go to the calling thread, which waits on them elsewhere.
// Faults stay open to the thread that makes them.
bool Start(Worker* w) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    bool started = ::pthread_attr_setstacksize(&attr, kWorkerStack) == 0;
    sigset_t all, old;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
    started = started && ::pthread_sigmask(SIG_BLOCK, &all, &old) == 0;
    if (started) {
        started = ::pthread_create(&w->thread, &attr, WorkerMain, w) == 0;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::pthread_attr_destroy(&attr);
    return started;
}

}  // namespace

bool RunInOrder(unsigned jobs, unsigned maxWorkers, unsigned window,
                const std::function<bool(unsigned worker, unsigned job)>& work,
                const std::function<bool(unsigned job)>& deliver) {
    window = std::max(1U, window);
    const unsigned wanted = std::min({PoolWorkers(maxWorkers), window, jobs});
    Shared s;
    s.jobs = jobs;
    s.window = window;
    s.work = &work;
    std::vector<Worker> workers;
    if (wanted > 1) {
        s.done.assign(jobs, 0);
        workers.reserve(wanted);
        // A thread that cannot be made (no memory, a limit) leaves fewer
        // workers; none at all, the calling thread.
        for (unsigned i = 0; i < wanted; ++i) {
            workers.push_back(Worker{&s, i, {}});
            if (!Start(&workers.back())) {
                workers.pop_back();
                break;
            }
        }
    }
    if (workers.empty()) {
        for (unsigned job = 0; job < jobs; ++job)
            if (!work(0, job) || !deliver(job)) return false;
        return true;
    }

    bool whole = true;
    std::unique_lock<std::mutex> hold(s.lock);
    for (unsigned job = 0; job < jobs && whole; ++job) {
        s.toCaller.wait(hold, [&] { return s.stop || s.done[job]; });
        if (s.stop) {
            whole = false;
            break;
        }
        hold.unlock();
        std::exception_ptr error;
        try {
            whole = deliver(job);
        } catch (...) {
            whole = false;
            error = std::current_exception();
        }
        hold.lock();
        if (!whole) {
            s.Fail(error);
        } else {
            s.delivered = job + 1;
            s.toWorkers.notify_one();
        }
    }
    s.stop = true;
    s.toWorkers.notify_all();
    hold.unlock();
    for (Worker& w : workers) ::pthread_join(w.thread, nullptr);
    if (s.error) std::rethrow_exception(s.error);
    return whole;
}

}  // namespace host::gui
