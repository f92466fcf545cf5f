/* What the server and the client tell about their work, through a callback
 * of the application's: no library call writes to standard output or
 * standard error on its own. A logger without a callback says nothing.
 * Each message is one line of text without a line feed, at most
 * UA_LOG_MESSAGE_MAX - 1 bytes (a longer one is cut and ends in "..."),
 * made of printable ASCII alone: whatever came from a peer is escaped.
 * It never holds a secret (an authentication token, a nonce). The callback
 * is called from inside the library call that logs, on that call's thread;
 * the message is valid for the length of the call. */
#ifndef UA_LOG_H
#define UA_LOG_H

#include "ua_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* In the order of their weight: a logger passes the messages of its
 * minimum level and of the levels above it. */
typedef enum UA_LogLevel {
    UA_LOGLEVEL_DEBUG = 0,           /* each request and what was done about it */
    UA_LOGLEVEL_INFO = 1,            /* listening, connections, channels and sessions coming and going, bad input */
    UA_LOGLEVEL_WARNING = 2,         /* requests refused, limits reached (connections, sessions, descriptors) */
    UA_LOGLEVEL_ERROR = 3,           /* what keeps the server or client from working */
    UA_LOGLEVEL_FORCE32 = 0x7FFFFFFF /* 32 bits wide, whatever a caller passes */
} UA_LogLevel;

typedef enum UA_LogCategory {
    UA_LOGCATEGORY_NETWORK = 0, /* sockets and the connection protocol */
    UA_LOGCATEGORY_CHANNEL = 1, /* secure channels and their tokens */
    UA_LOGCATEGORY_SESSION = 2,
    UA_LOGCATEGORY_SERVICES = 3, /* service requests and their answers */
    UA_LOGCATEGORY_FORCE32 = 0x7FFFFFFF
} UA_LogCategory;

/* Longest message, its terminating zero included. */
#define UA_LOG_MESSAGE_MAX 512

typedef void (*UA_LogCallback)(void* context, UA_LogLevel level, UA_LogCategory category, const char* message);

typedef struct UA_Logger {
    UA_LogCallback callback; /* null: nothing is logged */
    void* context;           /* handed to the callback as it is */
    UA_LogLevel minLevel;    /* the least weighty level passed */
} UA_Logger;

/* "debug", "info", "warning", "error"; "network", "channel", "session",
 * "services"; null for a value outside the enumeration. */
UA_EXPORT const char* UA_LogLevel_name(UA_LogLevel level);
UA_EXPORT const char* UA_LogCategory_name(UA_LogCategory category);
/* The level of a name UA_LogLevel_name gives (a C string): 0, or -1 with
 * *level untouched for any other text. */
UA_EXPORT int UA_LogLevel_parse(const char* name, UA_LogLevel* level);

#ifdef __cplusplus
}
#endif

#endif
