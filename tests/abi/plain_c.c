/* A C program on the library's C-only interface: the version, the names of
 * codes, the per-thread UA_alloc_lastptr, a simple type written as its
 * base built-in, a node id's text both ways and the calendar month under its
 * old name too, from C. Exit status 0 when everything holds. */
#include <stdio.h>
#include <string.h>

#include <ua_namespace_0.h>
#include <ua_statuscodes.h>

/* Runs one straight list of checks in main, each handed to expect, which prints a broken one to
   stderr and counts it here instead of stopping. One run can therefore report several mismatches,
   and the final count decides the exit status. Since a failed check does not end the run, later
   lines still work on whatever the earlier calls left behind. */
static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "plain_c: %s\n", what);
        ++failures;
    }
}

int main(void) {
    UA_String* s = UA_NULL;
    char version[32];
    UA_Duration interval = 1000.0;
    UA_Byte wire[8];
    UA_ByteString out;
    UA_Int32 pos = 0;
    /* 1000.0 as an IEEE 754 double is 0x408F400000000000; the bytes stand here least significant
       first, the order the encoder must write whatever the host's own order is. */
    static const UA_Byte thousand[8] = {0, 0, 0, 0, 0, 0x40, 0x8f, 0x40};
    UA_NodeId id;
    UA_String text;
    /* 1970-02-01 00:00 UTC */
    UA_DateTimeStruct written;
    /* 116444736000000000 is 1970-01-01 in 100 ns ticks since 1601-01-01. January adds 31 days of
       86400 s at 10000000 ticks each, 26784000000000 in all; the LL keeps that product in 64 bits. */
    const UA_DateTimeStruct february = UA_DateTime_toStruct(116444736000000000LL + 31LL * 86400 * 10000000);

    snprintf(version, sizeof version, "%d.%d.%d", UA_VERSION_MAJOR, UA_VERSION_MINOR, UA_VERSION_PATCH);
    expect(strcmp(version, UA_VERSION_STRING) == 0, "UA_VERSION_STRING differs from the version macros");
    expect(strcmp(UA_version(), UA_VERSION_STRING) == 0, "UA_version() differs from UA_VERSION_STRING");

    expect(UA_String_new(&s) == UA_RETVAL_OK && s != UA_NULL, "UA_String_new failed");
    /* Has to stay directly after the allocation and before the delete, as another allocation on
       this thread may move the pointer. */
    expect(UA_alloc_lastptr == (const void*)s, "UA_alloc_lastptr does not hold the block just allocated");
    UA_String_delete(s);

    expect(strcmp(UA_StatusCode_name(0x80340000u), "BadNodeIdUnknown") == 0, "no name for BadNodeIdUnknown");
    expect(UA_StatusCode_name(0x12345678u) == UA_NULL, "a name for an unknown status code");
    expect(strcmp(UA_RetVal_name(UA_RETVAL_INVALID | UA_RETVAL_NOMEM), "INVALID|NOMEM") == 0,
           "wrong name for INVALID|NOMEM");
    out.length = (UA_Int32)sizeof wire;
    out.data = wire;
    expect(UA_Duration_calcSize(&interval) == 8, "a Duration does not take the 8 bytes of a Double");
    expect(UA_Duration_encodeBinary(&interval, &pos, &out) == UA_RETVAL_OK && pos == 8 &&
               memcmp(wire, thousand, sizeof wire) == 0,
           "a Duration of 1000.0 is not written as the Double 1000.0");
    expect(UA_NodeId_parse("ns=1;s=Motor.Speed", &id) == UA_RETVAL_OK && UA_NodeId_print(&id, &text) == UA_RETVAL_OK &&
               strcmp((const char*)text.data, "ns=1;s=Motor.Speed") == 0,
           "ns=1;s=Motor.Speed does not print as it reads");
    UA_NodeId_deleteMembers(&id);
    UA_String_deleteMembers(&text);
    expect(february.month == 2 && february.year == 1970, "1970-02-01 is not in month 2");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    written = february;
    /* The month is 2 before this write, so reading 7 below shows that both names reach the same
       storage. */
    written.mounth = 7;
    expect(written.month == 7, "mounth is not month");
#pragma GCC diagnostic pop
    if (failures == 0) printf("plain_c: uatypes %s linked as a C library\n", UA_version());
    return failures == 0 ? 0 : 1;
}
