/* The data types of the current standard's namespace zero that the seed's
 * table lacks: every structure, enumeration and option set of
 * catalogue/Opc.Ua.NodeSet2.xml beyond UA_, generated at build time into a
 * second descriptor table with its own type indices, which continue those of
 * UA_ (entry k of UA_current_ has the type index UA_CURRENT_FIRST + k). Its
 * records have the eight operations of every type, named after the type
 * (UA_StructureDefinition_decodeBinary). A program that uses none of this
 * header links nothing of the second table. */
#ifndef UA_CURRENT_H
#define UA_CURRENT_H

#include "ua_current_types.h"
#include "ua_namespace_0.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type index in UA_current_ of a namespace-zero data type id (122 gives
 * UA_STRUCTUREDEFINITION), or UA_RETVAL_INVALID for an id it lacks. */
UA_EXPORT UA_Int32 UA_ns0ToCurrentIndex(UA_Int32 id);

/* The type index in UA_current_ of the record whose default binary encoding
 * has the namespace-zero id encodingId, or UA_RETVAL_INVALID; and back: the
 * encoding id of a type index of UA_current_, or UA_RETVAL_INVALID for one
 * without (enumerations, option sets). */
UA_EXPORT UA_Int32 UA_ns0EncodingToCurrentIndex(UA_Int32 encodingId);
UA_EXPORT UA_Int32 UA_CurrentIndexToNs0Encoding(UA_Int32 type);

/* The descriptor of a type index of either table, or null for any other. */
UA_EXPORT const UA_VTable* UA_typeDescriptor(UA_Int32 type);

/* The type index, in UA_ or else in UA_current_, of the record whose default
 * binary encoding has the namespace-zero id encodingId, or UA_RETVAL_INVALID. */
UA_EXPORT UA_Int32 UA_ns0EncodingToTypeIndex(UA_Int32 encodingId);

/* Decodes the body of the extension object x as the record its type id
 * names, from either table. On UA_RETVAL_OK, *type is the record's type
 * index and *value a new record that the caller releases with the delete of
 * UA_typeDescriptor(*type). UA_RETVAL_MISMATCH when x has no binary body or
 * names no encoding either table knows (its bytes are all there is); the
 * decoder's code when the body does not decode as its record, or holds
 * bytes after it (UA_RETVAL_INVALID). Nothing is made but on success. */
UA_EXPORT UA_Int32 UA_ExtensionObject_decodeBody(const UA_ExtensionObject* x, UA_Int32* type, void** value);

#ifdef __cplusplus
}
#endif

#endif
