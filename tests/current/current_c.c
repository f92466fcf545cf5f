/* A C program on the second table: a node's DataTypeDefinition, as a
 * server sends it in an extension object of encoding i=122, decoded from C,
 * and a status code of the current standard by name. Exit status 0 when
 * everything holds. */
#include <stdio.h>
#include <string.h>

#include <ua_current.h>
#include <ua_statuscodes.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "current_c: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* defaultEncodingId i=122, baseDataType i=22, structureType 0, one
     * field "Value" of type i=11, scalar, no dimensions, not optional. */
    static UA_Byte body[] = {0x00, 0x7a, 0x00, 0x16, 0,    0,    0,    0,    1,    0, 0, 0, 5, 0, 0, 0, 'V', 'a', 'l',
                             'u',  'e',  0x00, 0x00, 0x0b, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0,   0};
    UA_ExtensionObject x;
    UA_Int32 type = 0;
    void* value = UA_NULL;
    const char* name;

    UA_ExtensionObject_init(&x);
    x.typeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    x.typeId.identifier.numeric = 122;
    x.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    x.body.length = (UA_Int32)sizeof body;
    x.body.data = body;
    expect(UA_ExtensionObject_decodeBody(&x, &type, &value) == UA_RETVAL_OK, "the body did not decode");
    expect(type == UA_STRUCTUREDEFINITION, "the body is no StructureDefinition");
    if (value != UA_NULL) {
        const UA_StructureDefinition* d = (const UA_StructureDefinition*)value;
        expect(d->fieldsSize == 1 && d->fields[0]->name.length == 5 && memcmp(d->fields[0]->name.data, "Value", 5) == 0,
               "the field is not Value");
        expect(d->fields[0]->dataType.identifier.numeric == 11, "the field's type is not i=11");
        UA_typeDescriptor(type)->delete_(value);
    }
    name = UA_StatusCode_name(UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT);
    expect(name != UA_NULL && strcmp(name, "BadSecurityModeInsufficient") == 0, "0x80E60000 has no name");
    return failures == 0 ? 0 : 1;
}
