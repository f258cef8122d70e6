// Marker for the members that the installer host runs in its own image.
//
// A host loads libvask with dlopen and is not linked with it, yet its code
// names a few members of the shared classes: the log sink's destructor and
// front ends (which its own LogAppender subclass's vtable points at), the
// argument value's constructors, and the command's Perform, Commit and
// Rollback. Those members are defined in the headers, so that such a host
// compiles its own copy of them. `used` makes every translation unit that
// includes the header emit an out-of-line copy, and the export attribute
// keeps libvask's copy visible despite hidden inline functions, so the
// library carries and exports the same definitions for hosts that do link it.
#ifndef VASK_PLUGIN_HOST_INLINE_H_
#define VASK_PLUGIN_HOST_INLINE_H_

#include "vask/export.h"

#if defined(__GNUC__) || defined(__clang__)
#define VASK_HOST_INLINE VASK_EXPORT __attribute__((used))
#else
#define VASK_HOST_INLINE
#endif

#endif  // VASK_PLUGIN_HOST_INLINE_H_
