// What the library's printers write of bytes that came from a peer: every
// byte that is not printable ASCII is escaped, by the one escape of
// core/escape.h, and the escapes read back as the bytes they stand for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/escape.h"
#include "ua_namespace_0.h"
#include "ua_services_view.h"

namespace {

// Feeds raw bytes through the escape and through the printers and compares the output with exact
// text. The escape is settled first: escaped joins the escapes of a string's bytes and read_back
// undoes them, so a round trip shows that no byte value is lost. The printer tests then use
// escaped to build the text they expect, or spell it out. printed captures stdout around a plain
// function taking a UA_String, which lets direct printer calls and a whole browse call share one
// table.
std::string all_byte_values() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// Checks for each byte that the returned length agrees with the terminated text in the buffer.
// With in_quotes set, a quote mark is escaped too.
std::string escaped(const std::string& bytes, bool in_quotes = false) {
    std::string out;
    char text[ua::kEscapedByteMax];
    for (char c : bytes) {
        const int n = ua::escape_byte(static_cast<UA_Byte>(c), in_quotes, text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
        out += text;
    }
    return out;
}

// Takes lower-case digits only, so read_back refuses \x1B and holds the escape to one spelling,
// \x1b.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads escaped text back into bytes; false when the text holds anything
// but printable ASCII, an escape that stands for no byte or, in quotes, a
// quote mark that would end the quoted text.
bool read_back(const std::string& text, bool in_quotes, std::string* bytes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E || (in_quotes && c == '"')) return false;
        if (c != '\\') {
            *bytes += c;
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
            case '"':
                *bytes += text[i];
                break;
            case 'n':
                *bytes += '\n';
                break;
            case 'r':
                *bytes += '\r';
                break;
            case 't':
                *bytes += '\t';
                break;
            case 'x': {
                // i stands on the x, and both digits must lie inside the text: \x1b has size 4 and
                // i is 1, so the last index, 3, passes, while \x1 has size 3 and is refused.
                if (i + 2 >= text.size()) return false;
                const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
                if (high < 0 || low < 0) return false;
                *bytes += static_cast<char>(high * 16 + low);
                // Leaves i on the second digit, so the loop's own step moves past the escape; for
                // 1b the byte was 1 * 16 + 11 = 27.
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

TEST(Escape, EveryByteValueIsPrintableAndReadsBack) {
    const std::string bytes = all_byte_values();
    for (bool in_quotes : {false, true}) {
        SCOPED_TRACE(in_quotes ? "in quotes" : "bare");
        const std::string text = escaped(bytes, in_quotes);
        std::string back;
        ASSERT_TRUE(read_back(text, in_quotes, &back)) << text;
        EXPECT_EQ(back, bytes);
    }
    // Printable ASCII other than the backslash stays as it is.
    for (int b = 0x20; b < 0x7F; ++b) {
        if (b == '\\') continue;
        EXPECT_EQ(escaped(std::string(1, static_cast<char>(b))), std::string(1, static_cast<char>(b))) << b;
    }
}

TEST(Escape, NamedEscapes) {
    struct Case {
        UA_Byte byte;
        bool in_quotes;
        const char* text;
    };
    const Case cases[] = {
        {0x00, false, "\\x00"}, {0x1B, false, "\\x1b"}, {'\n', false, "\\n"},   {'\r', false, "\\r"},
        {'\t', false, "\\t"},   {0x7F, false, "\\x7f"}, {0x80, false, "\\x80"}, {0xFF, false, "\\xff"},
        {'\\', false, "\\\\"},  {'"', true, "\\\""},    {'"', false, "\""},     {'A', true, "A"},
    };
    for (const Case& c : cases) {
        char text[ua::kEscapedByteMax];
        ua::escape_byte(c.byte, c.in_quotes, text);
        EXPECT_STREQ(text, c.text) << int{c.byte};
    }
}

// ---- The printers --------------------------------------------------------

UA_String borrowed(const std::string& bytes) {
    // The result points into bytes, so it must not outlive that string or be released. The length
    // comes from size(), which keeps zero bytes in the middle of the data.
    return UA_String{static_cast<UA_Int32>(bytes.size()), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
}

// Fills identifier.string for the byte-string form as well; form alone tells the two apart. The id
// shares the buffer of s, so its members must not be released.
UA_NodeId string_id(UA_Byte form, const UA_String& s) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = form;
    id.namespace_ = 1;
    id.identifier.string = s;
    return id;
}

// Service_Browse of a request for one node with the string identifier s.
void browse(const UA_String& s) {
    UA_BrowseRequest* request = nullptr;
    UA_BrowseResponse* response = nullptr;
    ASSERT_EQ(UA_BrowseRequest_new(&request), UA_RETVAL_OK);
    ASSERT_EQ(UA_BrowseResponse_new(&response), UA_RETVAL_OK);
    request->nodesToBrowseSize = 1;
    ASSERT_EQ(UA_Array_new(reinterpret_cast<void***>(&request->nodesToBrowse), 1, UA_BROWSEDESCRIPTION), UA_RETVAL_OK);
    UA_NodeId& id = request->nodesToBrowse[0]->nodeId;
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 1;
    // A copy, unlike in string_id, because UA_BrowseRequest_delete releases the request's members
    // and must not free the caller's buffer.
    ASSERT_EQ(UA_String_copy(&s, &id.identifier.string), UA_RETVAL_OK);
    EXPECT_EQ(Service_Browse(nullptr, request, response), UA_RETVAL_OK);
    UA_BrowseRequest_delete(request);
    UA_BrowseResponse_delete(response);
}

using Printer = void (*)(const UA_String&);

std::string printed(Printer print, const std::string& bytes) {
    // Text still waiting in stdio's buffer would otherwise come out after the redirection and be
    // captured with the printer's.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    print(borrowed(bytes));
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Printers, EscapeEveryByteValue) {
    struct Case {
        const char* name;
        Printer print;
        const char* before;
        const char* after;
    };
    // Static, so that the lambdas can name it without capturing; a lambda with a capture would not
    // convert to the function pointer Printer.
    static char label[] = "p";
    const Case cases[] = {
        {"String_printf", [](const UA_String& s) { UA_String_printf("p", &s); }, "p {Length=256, Data=", "}\n"},
        {"ByteString_printf", [](const UA_String& s) { UA_ByteString_printf(label, &s); },
         "p {Length=256, Data=", "}\n"},
        {"NodeId_printf of a string id",
         [](const UA_String& s) {
             const UA_NodeId id = string_id(UA_NODEIDTYPE_STRING, s);
             UA_NodeId_printf(label, &id);
         },
         "p {encodingByte=3, namespace=1,identifier={length=256, data=", "}}\n"},
        {"NodeId_printf of a byte-string id",
         [](const UA_String& s) {
             const UA_NodeId id = string_id(UA_NODEIDTYPE_BYTESTRING, s);
             UA_NodeId_printf(label, &id);
         },
         "p {encodingByte=5, namespace=1,identifier={Length=256, data=", "}}\n"},
        {"Service_Browse", browse,
         "BrowseService - nodesToBrowse= {encodingByte=3, namespace=1,identifier={length=256, data=", "}}\n"},
    };
    const std::string bytes = all_byte_values();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = printed(c.print, bytes);
        EXPECT_EQ(out, c.before + escaped(bytes) + c.after);
        // One line, and nothing on it that a terminal would act on.
        EXPECT_EQ(out.find('\n'), out.size() - 1);
        for (char ch : out.substr(0, out.size() - 1)) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << int{ch};
    }
}

TEST(Printers, AForgedLogLineInABrowsedNodeStaysOnItsLine) {
    // The length of 28 expected below counts the bytes before escaping: 4 and 3 for the terminal
    // sequences, 1 newline, 18 of text and 2 for the line end.
    const std::string forged = "\x1b[2J\x1b[H\nua-server: stopped\r\n";
    EXPECT_EQ(printed(browse, forged),
              "BrowseService - nodesToBrowse= {encodingByte=3, namespace=1,identifier={length=28, "
              "data=\\x1b[2J\\x1b[H\\nua-server: stopped\\r\\n}}\n");
}

TEST(Printers, GuidBytesAreEscaped) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_GUID;
    id.identifier.guid.data1 = 1;
    // The zero byte sits in the middle so that a printer stopping at a terminator would lose the
    // last three bytes. data2, data3 and the namespace stay zero from UA_NodeId_init.
    const UA_Byte data4[8] = {0x1B, '[', '2', 'J', 0x00, '\n', 0x7F, 0xFF};
    std::memcpy(id.identifier.guid.data4, data4, sizeof data4);
    char label[] = "g";
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    UA_NodeId_printf(label, &id);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "g {encodingByte=4, namespace=0,guid={data1=1, data2=0, data3=0, data4={length=8, "
              "data=\\x1b[2J\\x00\\n\\x7f\\xff}}}\n");
}

}  // namespace
