/* Marks the functions and data of the library's programming interface. */
#ifndef UA_EXPORT_H
#define UA_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define UA_EXPORT __attribute__((visibility("default")))
#else
#define UA_EXPORT
#endif

#endif
