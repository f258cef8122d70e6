/* Export markers: VASK_EXPORT for the public symbols of libvask (everything
   else is hidden), VASK_HIDDEN for internal members of exported classes. */
#ifndef VASK_EXPORT_H_
#define VASK_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define VASK_EXPORT __attribute__((visibility("default")))
#define VASK_HIDDEN __attribute__((visibility("hidden")))
#else
#define VASK_EXPORT
#define VASK_HIDDEN
#endif

#endif /* VASK_EXPORT_H_ */
