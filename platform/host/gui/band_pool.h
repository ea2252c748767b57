// A small pool for a picture's independent pieces (a TIFF's strips or rows
// of tiles): the pieces are worked on by several threads at once and their
// results handed on one after the other, in the pieces' order, on the
// calling thread.
//
//   const unsigned workers = PoolWorkers(8);      // per-worker state for these
//   bool whole = RunInOrder(pieces, workers, window,
//       [&](unsigned worker, unsigned job) { return DecodeInto(state[worker], slot[job % window], job); },
//       [&](unsigned job) { return !sink.Cancelled() && Hand(slot[job % window]); });
//
// At most `window` jobs are between the start of their work and the end of
// their delivery, so a caller that keeps a job's result in slot job % window
// needs `window` slots, and its budget counts `window` results beside the
// workers' own state.
#pragma once

#include <functional>

namespace host::gui {

// How many CPUs this process may run on (its affinity mask, which a walled
// process can read where /sys and /proc are out of reach), at least 1.
unsigned UsableCpus();

// How many workers RunInOrder may use at most: `limit` (at least 1), no more
// than UsableCpus(). Worker numbers are below it.
unsigned PoolWorkers(unsigned limit);

// Runs work(worker, job) for the jobs 0 .. jobs-1, on up to
// min(PoolWorkers(maxWorkers), window) threads, and deliver(job) on the
// calling thread, for each job in turn once its work is done. A worker
// number belongs to one thread at a time, so state kept per worker needs no
// lock. One worker (one CPU, a limit of 1, or no thread that could be made)
// works on the calling thread, job by job, with no thread at all.
//
// Stops as soon as a work or a deliver returns false (no job after it is
// delivered, no new job is begun) and returns false; true when every job
// was delivered. An exception thrown by work or deliver stops it the same
// way and is thrown again once every thread has ended. Every thread it made
// has ended when it returns.
bool RunInOrder(unsigned jobs, unsigned maxWorkers, unsigned window,
                const std::function<bool(unsigned worker, unsigned job)>& work,
                const std::function<bool(unsigned job)>& deliver);

// The stack each worker thread gets: enough for the codecs' decoders (which
// keep their state on the heap), small beside the address-space cap of a
// decode process.
constexpr unsigned long kWorkerStack = 512UL << 10;

}  // namespace host::gui
