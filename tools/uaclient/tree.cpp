// ua-client tree: the nodes under one over hierarchical references, depth
// first, one line each, indented by level; a node that two references
// reach is printed once, where it is met first.
#include <ua_addressspace.h>

#include <set>
#include <string>

#include "cli.h"
#include "commands.h"
#include "json.h"
#include "node_text.h"
#include "ns0_names.h"
#include "printer.h"

namespace uaclient {
namespace {

// One object is shared by the whole recursion, so what one branch has seen or printed counts for
// the others.
struct Tree {
    Run& r;
    UA_UInt32 depth;
    UA_UInt32 max_nodes;
    std::set<std::string> seen;  // node ids' texts
    // Counts the starting node too, so max_nodes includes it.
    UA_UInt32 printed = 0;
    // Set when a new node turns up beyond max_nodes; the loops on each level test it and stop.
    bool cut = false;
    uatools::Json json;  // --json: the nodes as an array
};

std::string node_class_text(UA_UInt32 c) {
    const std::string name = uatools::node_class_name(c);
    return name.empty() ? "?" : name;
}

// Namespace 0 is left out, others go before the name: "Server", but "2:Folder".
std::string name_text(const UA_QualifiedName& q) {
    return (q.namespaceIndex != 0 ? std::to_string(q.namespaceIndex) + ":" : "") + uatools::escape(q.name);
}

void line(Tree& t, UA_UInt32 level, const std::string& name, const std::string& id, UA_UInt32 node_class) {
    // Counted before the output form is chosen, so max_nodes cuts the text and the JSON at the
    // same node.
    ++t.printed;
    if (t.r.output.json) {
        t.json.begin_object().key("depth").number(level).key("browseName").string(name).key("nodeId").string(id);
        t.json.key("nodeClass").string(node_class_text(node_class)).end_object();
        return;
    }
    t.r.out << std::string(2 * level, ' ') << name << "  " << id << "  " << node_class_text(node_class) << "\n";
}

int walk(Tree& t, const UA_NodeId& node, UA_UInt32 level) {
    // The level is that of the node whose children are wanted: depth 0 prints the starting node
    // alone, and with depth 1 its children are printed but not browsed.
    if (level == t.depth) return kOk;
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    // A shallow copy whose identifier still belongs to the caller, so d's members must not be
    // deleted here.
    d.nodeId = node;                               // borrowed
    UA_NodeId_numeric(0, 33, &d.referenceTypeId);  // HierarchicalReferences
    d.includeSubtypes = UA_TRUE;
    d.resultMask = 0x3F;
    UA_BrowseResult result;
    UA_BrowseResult_init(&result);
    const UA_StatusCode s = UA_Client_browse(t.r.timed(), &d, 0, 0, &result);
    // A failed Browse at any level ends the whole walk: its status comes back through the
    // recursive calls and stops their loops.
    int status = (s & 0x80000000u) ? t.r.failed("Browse", s) : kOk;
    for (UA_Int32 i = 0; status == kOk && i < result.referencesSize && !t.cut; ++i) {
        const UA_ReferenceDescription& ref = *result.references[i];
        const std::string id = uatools::expanded_node_id_text(ref.nodeId);
        // Tested before the limit, so a repeated node neither counts nor sets cut; this also ends
        // cycles of references.
        if (!t.seen.insert(id).second) continue;
        // Exactly max_nodes nodes are no cut; it takes a further unseen one.
        if (t.printed == t.max_nodes) {
            t.cut = true;
            break;
        }
        line(t, level + 1, name_text(ref.browseName), id, ref.nodeClass);
        // A node on another server, or one whose namespace is given as a URI, gets its line but is
        // not browsed over this connection.
        const bool local =
            ref.nodeId.serverIndex == 0 && !(ref.nodeId.nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG);
        // The child's id lies inside result, which therefore must outlive this call and is deleted
        // only after the loop.
        if (local) status = walk(t, ref.nodeId.nodeId, level + 1);
    }
    UA_BrowseResult_deleteMembers(&result);
    return status;
}

}  // namespace

int tree(Run& r, const UA_NodeId& node, UA_UInt32 depth, UA_UInt32 max_nodes) {
    UA_DataValue name, node_class;
    // Both are initialised before the first read, since they are deleted at the end even if the
    // second read did not take place.
    UA_DataValue_init(&name);
    UA_DataValue_init(&node_class);
    UA_StatusCode s = UA_Client_readAttribute(r.timed(), &node, UA_ATTRIBUTEID_BROWSENAME, &name);
    if (!(s & 0x80000000u)) s = UA_Client_readAttribute(r.timed(), &node, UA_ATTRIBUTEID_NODECLASS, &node_class);
    int status = (s & 0x80000000u) ? r.failed("Read", s) : kOk;
    const UA_Variant& n = name.value;
    const UA_Variant& c = node_class.value;
    if (status == kOk) {
        // The type is checked before data[0] is cast; a name of another type, or none, prints as
        // "?".
        const bool named = n.vt != nullptr && n.vt->ns0Id == UA_[UA_QUALIFIEDNAME].ns0Id && n.data != nullptr;
        // An enumeration such as NodeClass travels as Int32, hence this type; without it the class
        // is taken as 0.
        const bool classed = c.vt != nullptr && c.vt->ns0Id == UA_[UA_INT32].ns0Id && c.data != nullptr;
        // The starting node is put into seen at once, so that a reference leading back to it is
        // not printed again.
        Tree t{r, depth, max_nodes, {uatools::node_id_text(node)}, 0, false, {}};
        t.json.begin_array();
        line(t, 0, named ? name_text(*static_cast<const UA_QualifiedName*>(n.data[0])) : "?",
             uatools::node_id_text(node), classed ? *static_cast<const UA_UInt32*>(c.data[0]) : 0);
        status = walk(t, node, 0);
        // After a bad status the nodes found so far still make a complete array; after a lost
        // connection no JSON is written.
        if (r.output.json && status != kConnectionFailed) r.out << t.json.end_array().text() << "\n";
        // Goes to err, so the JSON on the output stays one document.
        if (t.cut) r.err << "ua-client: tree: stopped after " << max_nodes << " nodes (--max-nodes)\n";
    }
    UA_DataValue_deleteMembers(&name);
    UA_DataValue_deleteMembers(&node_class);
    return status;
}

}  // namespace uaclient
