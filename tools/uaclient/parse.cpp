// ua-client's arguments in their text forms, besides node ids (which are
// ua-dump's, tools/common/node_text.h): relative paths (the library's text
// form) and attributes.
#include <cctype>

#include "cli.h"
#include "node_text.h"

namespace uaclient {

bool parse_relative_path(std::string_view text, UA_RelativePath* path, std::string* error) {
    // Borrows the caller's bytes with their length, so the text need not end in a null; the cast
    // is there because UA_String's data pointer is not const.
    const UA_String counted{static_cast<UA_Int32>(text.size()),
                            reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
    const UA_Int32 rc = UA_RelativePath_parseText(&counted, path);
    // On success *error is left untouched, so it is to be read only after false.
    if (rc == UA_RETVAL_OK) return true;
    *error = rc == UA_RETVAL_NOMEM ? "out of memory"
                                   : "elements are /NAME, .NAME or <TYPE>NAME (TYPE a reference type of namespace 0 "
                                     "by browse name, after # for no subtypes or ! for inverse), names [NS:]NAME "
                                     "with & before / . < > : # ! & in them; only the last name may be empty";
    return false;
}

int parse_attribute(std::string_view text) {
    // The order is the rule: a name's position plus one is its attribute id, so Value at index 12
    // is 13. A name inserted or moved would shift the ids after it.
    static const char* const names[] = {
        "NodeId",
        "NodeClass",
        "BrowseName",
        "DisplayName",
        "Description",
        "WriteMask",
        "UserWriteMask",
        "IsAbstract",
        "Symmetric",
        "InverseName",
        "ContainsNoLoops",
        "EventNotifier",
        "Value",
        "DataType",
        "ValueRank",
        "ArrayDimensions",
        "AccessLevel",
        "UserAccessLevel",
        "MinimumSamplingInterval",
        "Historizing",
        "Executable",
        "UserExecutable",
        "DataTypeDefinition",
        "RolePermissions",
        "UserRolePermissions",
        "AccessRestrictions",
        "AccessLevelEx",
    };
    constexpr int count = sizeof names / sizeof names[0];
    UA_UInt32 number = 0;
    // The upper bound of 27 is given to parse_number and the lower one is tested here, as there is
    // no attribute 0: "13" gives 13, "0" gives -1.
    if (uatools::parse_number<UA_UInt32>(text, count, &number)) return number >= 1 ? static_cast<int>(number) : -1;
    for (int i = 0; i < count; ++i) {
        const std::string_view name = names[i];
        // Equal lengths rule out prefixes and keep text[k] within bounds below.
        if (name.size() != text.size()) continue;
        bool same = true;
        // Case is ignored, so "displayname" gives 4. The casts matter: tolower is undefined for a
        // negative char.
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same =
                std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(text[k]));
        if (same) return i + 1;
    }
    return -1;
}

}  // namespace uaclient
