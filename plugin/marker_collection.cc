/*
 * Defines both identifiers once, so every user links to the same arrays.
 */
#include "vask/marker_collection.h"

const char MarkerCollectionID[] = "bafebafebafebafebafebafebafebaf";
const char MarkerCollectionPayloadID[] = "{BAFEBAFE-BAFE-BAFE-BAFE-BAFEBAFEBAFE}";
