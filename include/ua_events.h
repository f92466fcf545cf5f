/* Events: the record of one event as the application raises it, with the
 * fields of BaseEventType that a client selects through an event filter.
 * Plain C declarations over a record the caller owns. */
#ifndef UA_EVENTS_H
#define UA_EVENTS_H

#include "opcua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The namespace-zero id of BaseEventType, the type every event is of. */
#define UA_NS0ID_BASEEVENTTYPE 2041

/* An event filter holds at most this many select clauses and this many
 * elements in its where clause, each element at most this many operands; a
 * Like pattern is at most this many bytes. A filter beyond them is refused
 * whole. */
#define UA_EVENTFILTER_MAX_SELECT_CLAUSES 64
#define UA_EVENTFILTER_MAX_WHERE_ELEMENTS 64
#define UA_EVENTFILTER_MAX_OPERANDS 64
#define UA_EVENTFILTER_MAX_PATTERN 256

typedef struct UA_Event {
    UA_ByteString eventId; /* empty: the server makes 16 random bytes */
    UA_NodeId eventType;   /* BaseEventType (i=2041) or a subtype */
    UA_NodeId sourceNode;
    UA_String sourceName;
    UA_DateTime time;        /* 0: now */
    UA_DateTime receiveTime; /* set by the server */
    UA_LocalizedText message;
    UA_UInt16 severity; /* 1 to 1000 */
} UA_Event;

/* Puts the record into its empty state: null strings and ids, times and
 * severity 0. */
UA_EXPORT void UA_Event_init(UA_Event* e);
/* Releases what the record owns and leaves it empty. */
UA_EXPORT void UA_Event_deleteMembers(UA_Event* e);
/* A deep copy of src into dst, which is overwritten (not released) first:
 * UA_RETVAL_OK, or UA_RETVAL_NOMEM and dst empty again; UA_RETVAL_INVALID
 * for a null argument. */
UA_EXPORT UA_Int32 UA_Event_copy(const UA_Event* src, UA_Event* dst);

#ifdef __cplusplus
}
#endif

#endif
