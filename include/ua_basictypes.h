/* Built-in types of the OPC UA type layer: records, the runtime core
 * (return codes, heap helpers, descriptors, generic dispatch, arrays) and the
 * operations of the 25 built-in types and IntegerId. Plain C declarations. */
#ifndef UA_BASICTYPES_H
#define UA_BASICTYPES_H

#include <stdint.h>

#include "ua_export.h"
#include "ua_type_indices.h"
#include "ua_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Primitive types ---- */
typedef uint8_t UA_Boolean;
typedef int8_t UA_SByte;
typedef uint8_t UA_Byte;
typedef int16_t UA_Int16;
typedef uint16_t UA_UInt16;
typedef int32_t UA_Int32;
typedef uint32_t UA_UInt32;
typedef int64_t UA_Int64;
typedef uint64_t UA_UInt64;
typedef float UA_Float;
typedef double UA_Double;
/* 100-nanosecond ticks since 1601-01-01 00:00 UTC */
typedef UA_Int64 UA_DateTime;
typedef UA_UInt32 UA_StatusCode;
typedef UA_UInt32 UA_IntegerId;

/* The null pointer: nullptr for C++, so that it converts to any pointer type. */
#ifdef __cplusplus
#define UA_NULL nullptr
#else
#define UA_NULL ((void*)0)
#endif
#define UA_TRUE 1
#define UA_FALSE 0

/* ---- Return codes: 0 is success, every failure has bit 31 set ---- */
#define UA_RETVAL_OK ((UA_Int32)0)
#define UA_RETVAL_ERROR ((UA_Int32)0x80000000u)
#define UA_RETVAL_MISMATCH ((UA_Int32)0x80000002u)
#define UA_RETVAL_INVALID ((UA_Int32)0x80000004u)
#define UA_RETVAL_NOMEM ((UA_Int32)0x80000008u)

/* The name of a return code: "OK", "ERROR", "MISMATCH", "INVALID", "NOMEM",
 * or the flags of an OR of failures joined by '|' ("INVALID|NOMEM"); null
 * for a value that is no return code. */
UA_EXPORT const char* UA_RetVal_name(UA_Int32 rc);

/* Marks a name kept for one release beside the one that replaces it. */
#if defined(__GNUC__) || defined(__clang__)
#define UA_DEPRECATED(message) __attribute__((deprecated(message)))
#else
#define UA_DEPRECATED(message)
#endif

/* Deepest nesting of inner diagnostic infos and variants that a decoder accepts. */
#define UA_MAX_NESTING_DEPTH 100

/* ---- Composite built-in records ---- */
typedef struct UA_String {
    UA_Int32 length; /* -1: null string, 0: empty string */
    UA_Byte* data;
} UA_String;
typedef UA_String UA_ByteString;

typedef struct UA_XmlElement {
    UA_ByteString data;
} UA_XmlElement;

typedef struct UA_Guid {
    UA_UInt32 data1;
    UA_UInt16 data2;
    UA_UInt16 data3;
    UA_Byte data4[8];
} UA_Guid;

typedef enum UA_NodeIdType_enum {
    UA_NODEIDTYPE_TWOBYTE = 0,
    UA_NODEIDTYPE_FOURBYTE = 1,
    UA_NODEIDTYPE_NUMERIC = 2,
    UA_NODEIDTYPE_STRING = 3,
    UA_NODEIDTYPE_GUID = 4,
    UA_NODEIDTYPE_BYTESTRING = 5,
    UA_NODEIDTYPE_SERVERINDEX_FLAG = 0x40,
    UA_NODEIDTYPE_NAMESPACE_URI_FLAG = 0x80
} UA_NodeIdType_enum;

typedef struct UA_NodeId {
    UA_Byte encodingByte; /* low six bits: the form; top two: expanded node id flags */
    UA_UInt16 namespace_;
    union {
        UA_UInt32 numeric;
        UA_String string;
        UA_Guid guid;
        UA_ByteString byteString;
    } identifier;
} UA_NodeId;

typedef struct UA_ExpandedNodeId {
    UA_NodeId nodeId;
    UA_String namespaceUri;
    UA_UInt32 serverIndex;
} UA_ExpandedNodeId;

typedef struct UA_QualifiedName {
    UA_UInt16 namespaceIndex;
    UA_String name;
} UA_QualifiedName;

typedef enum UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_enum {
    UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE = 0x01,
    UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT = 0x02
} UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_enum;

typedef struct UA_LocalizedText {
    UA_Byte encodingMask;
    UA_String locale;
    UA_String text;
} UA_LocalizedText;

typedef enum UA_ExtensionObject_EncodingMaskType_enum {
    UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED = 0,
    UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING = 1,
    UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML = 2
} UA_ExtensionObject_EncodingMaskType_enum;

typedef struct UA_ExtensionObject {
    UA_NodeId typeId;
    UA_Byte encoding;
    UA_ByteString body;
} UA_ExtensionObject;

struct UA_VTable;

typedef enum UA_VARIANT_ENCODINGMASKTYPE_enum {
    UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK = 0x3F,
    UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS = 0x40,
    UA_VARIANT_ENCODINGMASKTYPE_ARRAY = 0x80
} UA_VARIANT_ENCODINGMASKTYPE_enum;

typedef struct UA_Variant {
    const struct UA_VTable* vt; /* entry of UA_ (owned content) or UA_noDelete_ (borrowed) */
    UA_Byte encodingMask;
    UA_Int32 arrayLength;
    UA_Int32 arrayDimensionsLength;
    UA_Int32** arrayDimensions;
    void** data; /* pointer block; data[0] is a scalar's value */
} UA_Variant;

typedef enum UA_DATAVALUE_ENCODINGMASKTYPE_enum {
    UA_DATAVALUE_ENCODINGMASK_VARIANT = 0x01,
    UA_DATAVALUE_ENCODINGMASK_STATUSCODE = 0x02,
    UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP = 0x04,
    UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP = 0x08,
    UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS = 0x10,
    UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS = 0x20
} UA_DATAVALUE_ENCODINGMASKTYPE_enum;

typedef struct UA_DataValue {
    UA_Byte encodingMask;
    UA_Variant value;
    UA_StatusCode status;
    UA_DateTime sourceTimestamp;
    UA_UInt16 sourcePicoseconds; /* in units of 10 picoseconds (0 to 9999), kept as read */
    UA_DateTime serverTimestamp;
    UA_UInt16 serverPicoseconds;
} UA_DataValue;

typedef enum UA_DIAGNOSTICINFO_ENCODINGMASKTYPE_enum {
    UA_DIAGNOSTICINFO_ENCODINGMASK_SYMBOLICID = 0x01,
    UA_DIAGNOSTICINFO_ENCODINGMASK_NAMESPACE = 0x02,
    UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALIZEDTEXT = 0x04,
    UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALE = 0x08,
    UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO = 0x10,
    UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE = 0x20,
    UA_DIAGNOSTICINFO_ENCODINGMASK_INNERDIAGNOSTICINFO = 0x40
} UA_DIAGNOSTICINFO_ENCODINGMASKTYPE_enum;

typedef struct UA_DiagnosticInfo {
    UA_Byte encodingMask;
    UA_Int32 symbolicId;
    UA_Int32 namespaceUri;
    UA_Int32 localizedText;
    UA_Int32 locale;
    UA_String additionalInfo;
    UA_StatusCode innerStatusCode;
    struct UA_DiagnosticInfo* innerDiagnosticInfo;
} UA_DiagnosticInfo;

/* ---- Type descriptor and generic dispatch ---- */
typedef struct UA_VTable {
    UA_UInt32 ns0Id;
    UA_Int32 (*calcSize)(const void* p);
    UA_Int32 (*decodeBinary)(const UA_ByteString* src, UA_Int32* pos, void* dst);
    UA_Int32 (*encodeBinary)(const void* src, UA_Int32* pos, UA_ByteString* dst);
    UA_Int32 (*init)(void* p);
    UA_Int32 (*new_)(void** p);
    UA_Int32 (*copy)(const void* src, void* dst);
    UA_Int32 (*delete_)(void* p);
    UA_UInt32 memSize;
    const UA_Byte* name;
} UA_VTable;

UA_EXPORT UA_Int32 UA_VTable_isValidType(UA_Int32 type);
UA_EXPORT UA_Int32 UA_calcSize(const void* data, UA_UInt32 type);
UA_EXPORT UA_Int32 UA_encodeBinary(const void* data, UA_Int32* pos, UA_Int32 type, UA_ByteString* dst);
UA_EXPORT UA_Int32 UA_decodeBinary(const UA_ByteString* data, UA_Int32* pos, UA_Int32 type, void* dst);

/* ---- Heap helpers ---- */
/* Storage of a variable of which every thread has its own copy. */
#if defined(__GNUC__) || defined(__clang__)
#define UA_THREAD_LOCAL __thread
#elif defined(__cplusplus)
#define UA_THREAD_LOCAL thread_local
#else
#define UA_THREAD_LOCAL _Thread_local
#endif

/* Address of the most recent block the type layer obtained from the heap in
 * the calling thread (null after a refused allocation). Each thread has its
 * own, so threads that allocate at once do not race on it. */
UA_EXPORT extern UA_THREAD_LOCAL const void* UA_alloc_lastptr;

UA_EXPORT UA_Int32 _UA_alloc(void** ptr, UA_Int32 size, const char* pname, const char* sname, const char* f,
                             UA_Int32 l);
UA_EXPORT UA_Int32 _UA_free(void* ptr, const char* pname, const char* f, UA_Int32 l);
UA_EXPORT UA_Int32 UA_memcpy(void* dst, const void* src, UA_Int32 size);
#define UA_alloc(ptr, size) _UA_alloc((void**)(ptr), (size), #ptr, #size, __FILE__, __LINE__)
#define UA_free(ptr) _UA_free((ptr), #ptr, __FILE__, __LINE__)

/* ---- Arrays inside records: a count and a block of element pointers ---- */
UA_EXPORT UA_Int32 UA_Array_calcSize(UA_Int32 nElements, UA_Int32 type, const void* const* data);
UA_EXPORT UA_Int32 UA_Array_encodeBinary(const void* const* src, UA_Int32 noElements, UA_Int32 type, UA_Int32* pos,
                                         UA_ByteString* dst);
UA_EXPORT UA_Int32 UA_Array_decodeBinary(const UA_ByteString* src, UA_Int32 noElements, UA_Int32 type, UA_Int32* pos,
                                         void*** dst);
UA_EXPORT UA_Int32 UA_Array_new(void*** p, UA_Int32 noElements, UA_Int32 type);
UA_EXPORT UA_Int32 UA_Array_delete(void*** p, UA_Int32 noElements, UA_Int32 type);
UA_EXPORT UA_Int32 UA_Array_copy(const void* const* src, UA_Int32 noElements, UA_Int32 type, void*** dst);

/* ---- The eight operations of a type ---- */
#define UA_TYPE_PROTOTYPES(T)                                                             \
    UA_EXPORT UA_Int32 T##_calcSize(const T* p);                                          \
    UA_EXPORT UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst); \
    UA_EXPORT UA_Int32 T##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, T* dst); \
    UA_EXPORT UA_Int32 T##_init(T* p);                                                    \
    UA_EXPORT UA_Int32 T##_new(T** p);                                                    \
    UA_EXPORT UA_Int32 T##_copy(const T* src, T* dst);                                    \
    UA_EXPORT UA_Int32 T##_deleteMembers(T* p);                                           \
    UA_EXPORT UA_Int32 T##_delete(T* p);

UA_TYPE_PROTOTYPES(UA_Boolean)
UA_TYPE_PROTOTYPES(UA_SByte)
UA_TYPE_PROTOTYPES(UA_Byte)
UA_TYPE_PROTOTYPES(UA_Int16)
UA_TYPE_PROTOTYPES(UA_UInt16)
UA_TYPE_PROTOTYPES(UA_Int32)
UA_TYPE_PROTOTYPES(UA_UInt32)
UA_TYPE_PROTOTYPES(UA_Int64)
UA_TYPE_PROTOTYPES(UA_UInt64)
UA_TYPE_PROTOTYPES(UA_Float)
UA_TYPE_PROTOTYPES(UA_Double)
UA_TYPE_PROTOTYPES(UA_String)
UA_TYPE_PROTOTYPES(UA_DateTime)
UA_TYPE_PROTOTYPES(UA_Guid)
UA_TYPE_PROTOTYPES(UA_ByteString)
UA_TYPE_PROTOTYPES(UA_XmlElement)
UA_TYPE_PROTOTYPES(UA_NodeId)
UA_TYPE_PROTOTYPES(UA_ExpandedNodeId)
UA_TYPE_PROTOTYPES(UA_StatusCode)
UA_TYPE_PROTOTYPES(UA_QualifiedName)
UA_TYPE_PROTOTYPES(UA_LocalizedText)
UA_TYPE_PROTOTYPES(UA_ExtensionObject)
UA_TYPE_PROTOTYPES(UA_DataValue)
UA_TYPE_PROTOTYPES(UA_Variant)
UA_TYPE_PROTOTYPES(UA_DiagnosticInfo)
UA_TYPE_PROTOTYPES(UA_IntegerId)

/* ---- String helpers ---- */
UA_EXPORT extern const UA_String UA_String_null;
/* The URI of the security policy None, its 47 bytes and a terminating zero;
 * read-only. */
UA_EXPORT extern const UA_Byte UA_Byte_securityPolicyNoneData[];
UA_EXPORT extern const UA_ByteString UA_ByteString_securityPolicyNone;
/* The same under their misspelt old names: deprecated, to be removed in the
 * next release. */
UA_EXPORT extern const UA_Byte UA_Byte_securityPoliceNoneData[] UA_DEPRECATED("use UA_Byte_securityPolicyNoneData");
UA_EXPORT extern const UA_ByteString UA_ByteString_securityPoliceNone
    UA_DEPRECATED("use UA_ByteString_securityPolicyNone");

UA_EXPORT UA_Int32 UA_String_copycstring(const char* src, UA_String* dst);
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 1, 3)))
#endif
UA_EXPORT UA_Int32
UA_String_copyprintf(const char* fmt, UA_String* dst, ...);
UA_EXPORT UA_Int32 UA_ByteString_newMembers(UA_ByteString* p, UA_Int32 length);
UA_EXPORT UA_Int32 UA_String_compare(const UA_String* string1, const UA_String* string2);
UA_EXPORT UA_Int32 UA_ByteString_compare(const UA_ByteString* string1, const UA_ByteString* string2);
UA_EXPORT void UA_String_printf(const char* label, const UA_String* string);
UA_EXPORT void UA_String_printx(const char* label, const UA_String* string);
UA_EXPORT void UA_String_printx_hex(const char* label, const UA_String* string);
UA_EXPORT void UA_ByteString_printf(const char* label, const UA_ByteString* string);
UA_EXPORT void UA_ByteString_printx(const char* label, const UA_ByteString* string);
UA_EXPORT void UA_ByteString_printx_hex(const char* label, const UA_ByteString* string);

/* ---- Guid and date-time helpers ---- */
/* A time in calendar fields, UTC. mounth is the misspelt old name of month,
 * the same field: deprecated, to be removed in the next release. A C
 * compiler before C11 without GNU extensions sees month alone. */
typedef struct UA_DateTimeStruct {
    UA_Int16 nanoSec;
    UA_Int16 microSec;
    UA_Int16 milliSec;
    UA_Int16 sec;
    UA_Int16 min;
    UA_Int16 hour;
    UA_Int16 day;
#if defined(__GNUC__) || defined(__clang__)
    __extension__ union {
        UA_Int16 month;
        UA_Int16 mounth UA_DEPRECATED("use month");
    };
#elif defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
    union {
        UA_Int16 month;
        UA_Int16 mounth;
    };
#else
    UA_Int16 month;
#endif
    UA_Int16 year;
} UA_DateTimeStruct;

UA_EXPORT UA_Int32 UA_Guid_compare(const UA_Guid* g1, const UA_Guid* g2);
UA_EXPORT UA_DateTime UA_DateTime_now(void);
UA_EXPORT UA_DateTimeStruct UA_DateTime_toStruct(UA_DateTime time);
/* Writes the time into the caller's buffer: timeString->data must point at
 * timeString->length writable bytes, which this function neither allocates
 * nor releases, and timeString->length stays as it is. The text is
 * "MM/DD/YYYY HH:MM:SS.mmm.uuu.nnn" (month first; each field right-aligned
 * with spaces, milli-, micro- and nanoseconds apart), 31 characters for the
 * years 1000 to 9999, then a terminating zero: 32 bytes suffice for those
 * years and 64 for any DateTime. A text that does not fit writes nothing
 * and answers UA_RETVAL_INVALID, as does a string without data or with a
 * length below 1 (a null or fresh UA_String); a UA_String that holds
 * garbage cannot be told apart and must not be passed. For text that the
 * library allocates, and that reads back, use UA_DateTime_printIso
 * (ua_text.h). */
UA_EXPORT UA_Int32 UA_DateTime_toString(UA_DateTime time, UA_String* timeString);

/* ---- Node id, localized text and variant helpers ---- */
UA_EXPORT void UA_NodeId_printf(const char* label, const UA_NodeId* node);
UA_EXPORT UA_Int32 UA_NodeId_compare(const UA_NodeId* n1, const UA_NodeId* n2);
UA_EXPORT UA_Int32 UA_LocalizedText_copycstring(const char* src, UA_LocalizedText* dst);

/* Putting a value into a variant, for the type of the descriptor table's
 * index type_id. The two SetValue functions take a pointer to the value
 * itself (UA_Int32 n; UA_Variant_borrowSetValue(&v, UA_INT32, &n)), a
 * null one is refused with UA_RETVAL_INVALID:
 *   borrowSetValue  the variant points at the value, which stays the
 *                   caller's and must outlive it; the variant owns only a
 *                   block of one pointer, which its deleteMembers releases;
 *   copySetValue    the variant owns a deep copy of the value.
 * The two SetArray functions take the array as its elements come:
 *   borrowSetArray  a block of arrayLength pointers to the elements, which
 *                   the variant uses as it is and never releases;
 *   copySetArray    arrayLength records of elementSize bytes side by side
 *                   (elementSize must be the type's memSize), copied. */
UA_EXPORT UA_Int32 UA_Variant_borrowSetValue(UA_Variant* v, UA_Int32 type_id, const void* value);
UA_EXPORT UA_Int32 UA_Variant_borrowSetArray(UA_Variant* v, UA_Int32 type_id, UA_Int32 arrayLength, const void* array);
UA_EXPORT UA_Int32 UA_Variant_copySetValue(UA_Variant* v, UA_Int32 type_id, const void* value);
UA_EXPORT UA_Int32 UA_Variant_copySetArray(UA_Variant* v, UA_Int32 type_id, UA_Int32 arrayLength, UA_UInt32 elementSize,
                                           const void* array);

#ifdef __cplusplus
}
#endif

#endif
