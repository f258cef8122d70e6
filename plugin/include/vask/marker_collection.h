// The marker collection: the one collection of the store that holds every
// payload of a coexisting product recorded by the plug-in's commands.
#ifndef VASK_PLUGIN_MARKER_COLLECTION_H_
#define VASK_PLUGIN_MARKER_COLLECTION_H_

#include "vask/export.h"

// Identifier of the marker collection (31 characters).
extern VASK_EXPORT const char MarkerCollectionID[];

// Collection payload identifier given to the marker collection when the
// write command creates it. It names no payload.
extern VASK_EXPORT const char MarkerCollectionPayloadID[];

#endif  // VASK_PLUGIN_MARKER_COLLECTION_H_
