// Indexes for the store's look-ups by payload. They stand outside the
// versioned schema lists: no version depends on them, pcd_meta does not
// name them, and a file without them answers the same, only slower. Their
// definitions are kVaskiLookupIndexes (vask/store_layout.h), which the vask
// tool reads too.
#ifndef VASK_STORE_ENGINE_LOOKUP_INDEXES_H_
#define VASK_STORE_ENGINE_LOOKUP_INDEXES_H_

#include "vask/data_store.h"

// The CREATE INDEX IF NOT EXISTS texts of kVaskiLookupIndexes, in their
// order, null-terminated. Their names start with "vask_lookup_", a prefix
// the versioned lists never use.
extern const char* const gVaskLookupIndexes[];

namespace vaski {

// Creates the missing lookup indexes of an open, writable vask store, all
// or none, in a transaction of their own. The open calls it only when it
// has just made the file or raised its schema version; a failure leaves the
// store without them (sound, only slower) and answers VASK_OK, except a
// commit that failed to reach the disk (VASK_ERR_IO: a sync failed, and
// whether the indexes are there is not known).
int createLookupIndexes(VaskiDataStore& store);

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_LOOKUP_INDEXES_H_
