// What the plug-in needs of the store beyond the installed headers: running
// the host's calls so that nothing thrown reaches the host, whether a session
// holds changes not yet committed, and the point look-ups that answer the
// commands' questions. store_boundary.cc is the one plug-in file that sees
// the store's internals; every other one stays with the installed headers.
#ifndef VASK_PLUGIN_STORE_BOUNDARY_H_
#define VASK_PLUGIN_STORE_BOUNDARY_H_

#include "plugin/marker_questions.h"
#include "vask/vask.h"

namespace tesk {

// Runs body and answers fallback for whatever it throws (the host's sink,
// or want of memory), so that nothing thrown reaches the host.
template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept try {
  return body();
} catch (...) {
  return fallback;
}

// True while session holds an open transaction: changes not yet committed
// or rolled back. False when the session has no store or it is not open.
bool holdsPendingChanges(const vaskSession* session) noexcept;

// The answers the commands use: each question a point look-up on the
// store's indexes, whatever its size, that leaves nothing in the pool.
const MarkerQuestions& pointLookups();

}  // namespace tesk

#endif  // VASK_PLUGIN_STORE_BOUNDARY_H_
