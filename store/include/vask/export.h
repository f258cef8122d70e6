/* Export marker for the public symbols of libvask. Everything else is hidden. */
#ifndef VASK_EXPORT_H_
#define VASK_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define VASK_EXPORT __attribute__((visibility("default")))
#else
#define VASK_EXPORT
#endif

#endif /* VASK_EXPORT_H_ */
