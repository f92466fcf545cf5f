/* Node ids, names, relative paths, GUIDs, byte strings and times in their
 * text forms, both ways, and the node id constructors. Plain C declarations.
 *
 * Ownership: every function that gives a record text or an identifier
 * (the parsers, the printers, the constructors) writes into *out without
 * releasing what it held, so *out must own nothing (fresh from _init, or
 * released with _deleteMembers). On success *out owns what it was given, to
 * be released with the record's _deleteMembers; on failure it owns nothing
 * and is left as _init leaves it.
 *
 * Return codes: UA_RETVAL_OK; UA_RETVAL_INVALID for a null argument, a
 * malformed text or a value that has no text form; UA_RETVAL_NOMEM when an
 * allocation is refused.
 *
 * A printer's UA_String holds its length bytes followed by a zero byte that
 * the length does not count, so that data reads as a C string too (when the
 * text itself holds no zero byte). Each parser reads the whole text: bytes
 * after a complete value make it malformed. The _parse functions take a C
 * string; the _parseText functions take a UA_String, whose bytes may
 * include zero bytes (as a string identifier may). */
#ifndef UA_TEXT_H
#define UA_TEXT_H

#include "ua_basictypes.h"
#include "ua_types_generated.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Node id constructors: the smallest form that holds the identifier ----
 * A numeric id is two-byte for namespace 0 and a value up to 255, four-byte
 * for a namespace up to 255 and a value up to 65535, numeric otherwise.
 * UA_NodeId_string copies the C string text (the empty string gives an empty
 * identifier), UA_NodeId_byteString the length bytes at bytes (length 0: an
 * empty identifier, bytes may then be null; length -1: the null byte
 * string). */
UA_EXPORT UA_Int32 UA_NodeId_numeric(UA_UInt16 ns, UA_UInt32 value, UA_NodeId* out);
UA_EXPORT UA_Int32 UA_NodeId_string(UA_UInt16 ns, const char* text, UA_NodeId* out);
UA_EXPORT UA_Int32 UA_NodeId_guid(UA_UInt16 ns, const UA_Guid* guid, UA_NodeId* out);
UA_EXPORT UA_Int32 UA_NodeId_byteString(UA_UInt16 ns, const UA_Byte* bytes, UA_Int32 length, UA_NodeId* out);

/* ---- Node ids: "[ns=N;]i=NUMBER", "s=TEXT", "g=GUID" or "b=BASE64" ----
 * ns=N; is printed when the namespace is not 0 and read for 0 to 65535.
 * i= takes 0 to 4294967295 and gives the smallest numeric form; s= takes
 * the rest of the text as it stands, ';' and '=' included ("s=" is the
 * empty string; the null string prints as "s=" too); g= takes 8-4-4-4-12
 * hex digits of either case and prints lower case; b= takes base64 with its
 * padding. Numbers are decimal without sign. The printer refuses a node id
 * whose form is none of the six. */
UA_EXPORT UA_Int32 UA_NodeId_parse(const char* text, UA_NodeId* out);
UA_EXPORT UA_Int32 UA_NodeId_parseText(const UA_String* text, UA_NodeId* out);
UA_EXPORT UA_Int32 UA_NodeId_print(const UA_NodeId* id, UA_String* out);

/* ---- Expanded node ids: "[svr=N;][nsu=URI;|ns=N;]" and a node id's identifier ----
 * svr= (0 to 4294967295) sets the server index and its flag, nsu= the
 * namespace URI and its flag (the namespace index is then 0); each is
 * printed when its flag is set. In the URI, '%' and ';' are written as %25
 * and %3B, and the parser reads %XX (two hex digits) as that byte. */
UA_EXPORT UA_Int32 UA_ExpandedNodeId_parse(const char* text, UA_ExpandedNodeId* out);
UA_EXPORT UA_Int32 UA_ExpandedNodeId_parseText(const UA_String* text, UA_ExpandedNodeId* out);
UA_EXPORT UA_Int32 UA_ExpandedNodeId_print(const UA_ExpandedNodeId* id, UA_String* out);

/* ---- Qualified names: "[NS:]NAME" ----
 * A text that starts with decimal digits and ':' gives the namespace index
 * (0 to 65535); any other text is a name of namespace 0, as it stands. The
 * printer writes NS: when the namespace is not 0, and "0:" before a name of
 * namespace 0 that would read back otherwise ("0:12:30"). */
UA_EXPORT UA_Int32 UA_QualifiedName_parse(const char* text, UA_QualifiedName* out);
UA_EXPORT UA_Int32 UA_QualifiedName_parseText(const UA_String* text, UA_QualifiedName* out);
UA_EXPORT UA_Int32 UA_QualifiedName_print(const UA_QualifiedName* name, UA_String* out);

/* ---- Relative paths: elements "/NAME", ".NAME" and "<[#][!]TYPE>NAME" ----
 * '/' follows hierarchical references (HierarchicalReferences and its
 * subtypes), '.' aggregates (Aggregates and its subtypes), <TYPE> the
 * reference type of namespace 0 of that browse name ("HasChild", also
 * "0:HasChild"), with '#' to leave its subtypes out and '!' for the inverse
 * direction. NAME is a qualified name ("2:Wheel"); only the last element's
 * may be empty. The characters / . < > : # ! & stand for themselves in a
 * name when '&' precedes them ("1:A&/B" is the name "A/B"). The printer
 * uses '/' and '.' where they fit, and refuses a path with a reference type
 * that is not one of namespace 0's. */
UA_EXPORT UA_Int32 UA_RelativePath_parse(const char* text, UA_RelativePath* out);
UA_EXPORT UA_Int32 UA_RelativePath_parseText(const UA_String* text, UA_RelativePath* out);
UA_EXPORT UA_Int32 UA_RelativePath_print(const UA_RelativePath* path, UA_String* out);

/* ---- GUIDs: 8-4-4-4-12 hex digits, "09087e75-8e5e-499b-954f-f2a9603db28a" ----
 * data1, data2 and data3 as numbers, then the eight bytes of data4 in
 * order. Read in either case, printed in lower case. */
UA_EXPORT UA_Int32 UA_Guid_parse(const char* text, UA_Guid* out);
UA_EXPORT UA_Int32 UA_Guid_print(const UA_Guid* guid, UA_String* out);

/* ---- Byte strings in base64 (the standard alphabet, padded, no line breaks) ----
 * The empty text gives the empty byte string, and the null and the empty
 * byte string print as the empty text. */
UA_EXPORT UA_Int32 UA_ByteString_parseBase64(const char* text, UA_ByteString* out);
UA_EXPORT UA_Int32 UA_ByteString_printBase64(const UA_ByteString* bytes, UA_String* out);

/* ---- Date and time in ISO 8601, UTC: "2026-12-25T17:30:00.1234567Z" ----
 * The printer writes the fraction of a second to the last tick (100 ns)
 * that is not zero, and none for a whole second. It prints every DateTime,
 * as XML Schema writes years beyond 0000 to 9999: more digits
 * ("30828-09-14T02:48:05.4775807Z") and '-' before those before year 0
 * ("-0001-12-31T00:00:00Z"). The parser takes YYYY-MM-DDTHH:MM:SS (a year
 * of more than four digits without a leading zero, '-' or '+' before it),
 * a fraction of any number of digits (those past the seventh are dropped),
 * then Z or an offset from UTC (+HH:MM or -HH:MM, subtracted to give UTC).
 * Fields out of range (month 13, 30 February, hour 24, second 60) and
 * times beyond the DateTime range are malformed. */
UA_EXPORT UA_Int32 UA_DateTime_parseIso(const char* text, UA_DateTime* out);
UA_EXPORT UA_Int32 UA_DateTime_printIso(UA_DateTime time, UA_String* out);

#ifdef __cplusplus
}
#endif

#endif
