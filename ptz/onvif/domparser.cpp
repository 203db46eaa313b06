/*
 * Extracts service addresses, the device clock, profile tokens and speed ranges from ONVIF XML
 * replies. Each call parses its text into a libxml2 tree that lives only for that call, and finds
 * elements by local name, so a camera's choice of namespace prefixes doesn't matter. getServices
 * and getCapabilities refill the same address map. getProfiles replaces the shared Onvif_ptz
 * object and getNodes adds ranges to the current one, so getNodes has to come after getProfiles
 * for its ranges to last. An unreadable reply yields empty results, or in getNodes leaves the
 * object as it was.
 */
#include "ptz/onvif/domparser.h"

#include "core/debug_log.h"
#include "ptz/onvif/onvif_namespaces.h"
#include "ptz/onvif/onvif_ptz.h"

#include <QByteArray>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <mutex>

namespace {

// RECOVER | NOERROR | NOWARNING | NOBLANKS | NONET: damaged replies are read as far as they go,
// silently, and nothing is fetched. Entities are never substituted and no DTD is loaded.
constexpr int kParseOptions = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              XML_PARSE_NOBLANKS | XML_PARSE_NONET;
// 1 + 32 + 64 + 256 + 2048 = 2401; a changed flag set stops the build until this number is changed
// on purpose.
static_assert(kParseOptions == 2401);


// A null input makes the load of an external entity fail, whether it names a file or a network
// address.
xmlParserInputPtr refuse_external_entity(const char *, const char *, xmlParserCtxtPtr)
{
    return nullptr;
}

// Runs once however many parsers and threads call it. The entity loader is a process-wide setting,
// so it also governs other libxml2 use in the program.
void init_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external_entity);
    });
}

// The three deleters pair each libxml2 object with its own free function; unique_ptr doesn't call
// them for null.
struct DocFree
{
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree
{
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree
{
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;
using Object = std::unique_ptr<xmlXPathObject, ObjectFree>;

// One parsed reply with its XPath context; both freed on every path.
struct Parsed
{
    // Declared before the context on purpose: members are destroyed in reverse order, so the
    // context goes before the document it points into.
    Doc doc;
    Context context;
    explicit operator bool() const { return doc && context; }
};

// Gives either both document and context or neither, so callers need only the bool test. Empty
// text, a document type, a failed parse and a failed context all end as false.
Parsed parseReply(const QString &reply)
{
    init_library();
    Parsed parsed;
    // A document type can declare entities; no ONVIF reply carries one.
    if (reply.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive))
        return parsed;
    const QByteArray bytes = reply.toUtf8();
    if (bytes.isEmpty())
        return parsed;
    parsed.doc.reset(xmlReadMemory(bytes.constData(), int(bytes.size()), "onvif.xml", nullptr,
                                   kParseOptions));
    if (!parsed.doc)
        return parsed;
    // Second check, on the tree itself: a document type the parser did recognise rejects the reply
    // even if the text search did not match.
    if (parsed.doc->intSubset || parsed.doc->extSubset) {
        parsed.doc.reset();
        return parsed;
    }
    parsed.context.reset(xmlXPathNewContext(parsed.doc.get()));
    if (!parsed.context)
        parsed.doc.reset();
    return parsed;
}

// Null and blank text both come out empty, so callers need a single isEmpty() test for missing
// values.
QString fromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)).trimmed() : QString();
}

// Collects the text of the whole subtree, not just the node's direct text. libxml2 returns a new
// string that the caller must free, hence the copy into a QString first.
QString nodeText(xmlNode *node)
{
    if (!node)
        return {};
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = fromXml(content);
    xmlFree(content);
    return text;
}

// Accepts null, so a failed lookup can be passed straight in. A missing attribute and an empty one
// both give an empty string.
QString attribute(xmlNode *node, const char *name)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return {};
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    const QString text = fromXml(value);
    xmlFree(value);
    return text;
}

// The expressions are a fixed few, evaluated thousands of times on a large reply: each is
// compiled once per thread.
class CompiledCache
{
public:
    ~CompiledCache()
    {
        for (xmlXPathCompExpr *compiled : std::as_const(m_compiled))
            xmlXPathFreeCompExpr(compiled);
    }
    // The cache keeps ownership, so callers must not free the result. An expression that fails to
    // compile gives null and isn't stored.
    xmlXPathCompExpr *get(const QByteArray &expression)
    {
        auto it = m_compiled.constFind(expression);
        if (it != m_compiled.constEnd())
            return it.value();
        xmlXPathCompExpr *compiled =
            xmlXPathCompile(reinterpret_cast<const xmlChar *>(expression.constData()));
        if (compiled)
            m_compiled.insert(expression, compiled);
        return compiled;
    }

private:
    QHash<QByteArray, xmlXPathCompExpr *> m_compiled;
};

// A null context_node means the root element. Expressions beginning with "//" search the whole
// document whatever the node is; those beginning with "descendant::" stay below it.
Object evaluate(const Parsed &parsed, const QByteArray &expression, xmlNode *context_node)
{
    thread_local CompiledCache cache;
    xmlXPathCompExpr *compiled = cache.get(expression);
    if (!compiled)
        return Object();
    // Set on each call because the context keeps the node of the previous evaluation.
    parsed.context->node = context_node ? context_node : xmlDocGetRootElement(parsed.doc.get());
    return Object(xmlXPathCompiledEval(compiled, parsed.context.get()));
}

// The result object is freed on return, but the listed nodes belong to the document and stay valid
// as long as parsed does.
QList<xmlNode *> nodes(const Parsed &parsed, const QByteArray &expression,
                       xmlNode *context_node = nullptr)
{
    QList<xmlNode *> list;
    const Object result = evaluate(parsed, expression, context_node);
    if (!result || result->type != XPATH_NODESET || !result->nodesetval)
        return list;
    const xmlNodeSet *set = result->nodesetval;
    list.reserve(set->nodeNr);
    for (int i = 0; i < set->nodeNr; ++i)
        list.append(set->nodeTab[i]);
    return list;
}

xmlNode *first(const Parsed &parsed, const QByteArray &expression, xmlNode *context_node = nullptr)
{
    const Object result = evaluate(parsed, expression, context_node);
    if (!result || result->type != XPATH_NODESET || !result->nodesetval ||
        result->nodesetval->nodeNr < 1)
        return nullptr;
    return result->nodesetval->nodeTab[0];
}

// No match and a match without text look the same to the caller: both are empty.
QString firstText(const Parsed &parsed, const QByteArray &expression,
                  xmlNode *context_node = nullptr)
{
    return nodeText(first(parsed, expression, context_node));
}

// Tree walks for getProfiles, which runs its lookups once per profile on replies of thousands
// of profiles: each gives the first match, in document order, of the XPath form named beside it.
bool isNamed(const xmlNode *node, const char *name)
{
    // The type is tested first, since only elements are wanted here; the name comparison is
    // case-sensitive.
    return node->type == XML_ELEMENT_NODE &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar *>(name));
}

// Next node after node in document order, within root's subtree; element children only.
xmlNode *nextInTree(xmlNode *node, const xmlNode *root, bool skip_children)
{
    // For a root holding a and c, with b inside a, repeated calls give a, b, c and then null. With
    // skip_children set, the step from a goes straight to c.
    if (!skip_children && node->type == XML_ELEMENT_NODE && node->children)
        return node->children;
    // Climbs until an ancestor has a next sibling. Stopping at root keeps the walk from running on
    // into root's own siblings, which in getProfiles would be other profiles.
    while (node && node != root) {
        if (node->next)
            return node->next;
        node = node->parent;
    }
    return nullptr;
}

// descendant::*[local-name()='a' or local-name()='b']
xmlNode *firstDescendant(xmlNode *root, const char *name, const char *other = nullptr)
{
    // Starts at the first child, so root itself is not a candidate even if its name matches.
    for (xmlNode *node = nextInTree(root, root, false); node; node = nextInTree(node, root, false))
        if (isNamed(node, name) || (other && isNamed(node, other)))
            return node;
    return nullptr;
}

// descendant::*[local-name()='outer']//*[local-name()='inner']: the first outer element with an
// inner one holds the first match (a later outer one is either inside it or after it).
xmlNode *firstDescendantUnder(xmlNode *root, const char *outer, const char *inner)
{
    xmlNode *node = nextInTree(root, root, false);
    while (node) {
        if (isNamed(node, outer)) {
            if (xmlNode *found = firstDescendant(node, inner))
                return found;
            // The failed search has already covered everything below this element, nested outer
            // elements included, so the walk steps over it rather than reading it again.
            node = nextInTree(node, root, true);
        } else {
            node = nextInTree(node, root, false);
        }
    }
    return nullptr;
}

// //*[local-name()='a' or local-name()='b'] on the whole document.
QList<xmlNode *> allNamed(xmlDoc *doc, const char *name, const char *other)
{
    // Unlike firstDescendant, this tests the root element too. An empty document has no root and
    // gives an empty list.
    QList<xmlNode *> list;
    xmlNode *root = xmlDocGetRootElement(doc);
    for (xmlNode *node = root; node; node = nextInTree(node, root, false))
        if (isNamed(node, name) || isNamed(node, other))
            list.append(node);
    return list;
}

// Names are compared whole, so "Media" does not pick up the address inside a "Media2" element.
QString capabilityXAddr(const Parsed &parsed, const char *category)
{
    return firstText(parsed, QByteArray("//*[local-name()='Capabilities']//*[local-name()='") +
                                 category + "']//*[local-name()='XAddr']");
}

// Joins the limits as "min;max", such as "-1;1". If only one is present the separator stays, as in
// "-1;", so the position still tells which it is; with neither the result is empty.
QString rangeText(const Parsed &parsed, xmlNode *space, const char *range)
{
    const QByteArray base = QByteArray("descendant::*[local-name()='") + range + "']";
    const QString min = firstText(parsed, base + "/*[local-name()='Min']", space);
    const QString max = firstText(parsed, base + "/*[local-name()='Max']", space);
    if (min.isEmpty() && max.isEmpty())
        return {};
    return min + QLatin1Char(';') + max;
}

// "7" becomes "07"; text of two or more characters is left as it is.
QString pad2(const QString &text)
{
    return text.rightJustified(2, QLatin1Char('0'));
}

} // namespace

// An object exists from the start, so getNodes can store ranges even before getProfiles has run.
DomParser::DomParser() : m_ptz(std::make_unique<Onvif_ptz>())
{
    init_library();
}

DomParser::~DomParser() = default;

// Maps each service namespace to its address. The map is cleared before parsing, so a bad reply
// gives an empty map and not the addresses of an earlier one. If a namespace occurs twice, the
// later entry wins.
QHash<QString, QString> DomParser::getServices(const QString &reply)
{
    m_services.clear();
    const Parsed parsed = parseReply(reply);
    if (!parsed)
        return m_services;
    for (xmlNode *service : nodes(parsed, "//*[local-name()='Service']")) {
        const QString ns = firstText(parsed, "descendant::*[local-name()='Namespace']", service);
        const QString address = firstText(parsed, "descendant::*[local-name()='XAddr']", service);
        // An entry needs both parts: without a namespace there is no key, without an address
        // nothing to call.
        if (!ns.isEmpty() && !address.isEmpty())
            m_services.insert(ns, address);
    }
    return m_services;
}

// Older style of the same answer: the categories have fixed names instead of namespaces, so each
// is translated to the namespace keys that getServices would use. Callers can then look up an
// address without knowing which request supplied it.
QHash<QString, QString> DomParser::getCapabilities(const QString &reply)
{
    m_services.clear();
    const Parsed parsed = parseReply(reply);
    if (!parsed)
        return m_services;
    struct Category
    {
        const char *name;
        QList<QString> keys;
    };
    // Imaging has two keys because its namespace exists in two versions; the one address is stored
    // under both.
    const Category categories[] = {
        {"Device", {onvif_ns::device}},
        {"Media", {onvif_ns::media1}},
        {"Media2", {onvif_ns::media2}},
        {"PTZ", {onvif_ns::ptz}},
        {"Events", {onvif_ns::events}},
        {"Imaging", {onvif_ns::imaging20, onvif_ns::imaging10}},
        {"DeviceIO", {onvif_ns::deviceio}},
    };
    for (const Category &category : categories) {
        const QString address = capabilityXAddr(parsed, category.name);
        if (address.isEmpty())
            continue;
        for (const QString &key : category.keys)
            m_services.insert(key, address);
    }
    return m_services;
}

// Builds an ISO 8601 time from the UTC element only, which is what justifies the final "Z". Year
// 2024, month 3, day 7, hour 9, minute 5 and second 0 give "2024-03-07T09:05:00Z".
QString DomParser::getSystemDateAndTime(const QString &reply)
{
    const Parsed parsed = parseReply(reply);
    if (!parsed)
        return {};
    auto part = [&](const char *group, const char *name) {
        return firstText(parsed, QByteArray("//*[local-name()='UTCDateTime']//*[local-name()='") +
                                     group + "']//*[local-name()='" + name + "']");
    };
    const QString year = part("Date", "Year");
    const QString month = part("Date", "Month");
    const QString day = part("Date", "Day");
    const QString hour = part("Time", "Hour");
    const QString minute = part("Time", "Minute");
    const QString second = part("Time", "Second");
    // One missing part makes the whole result empty, so a caller doesn't get a partly filled time.
    if (year.isEmpty() || month.isEmpty() || day.isEmpty() || hour.isEmpty() ||
        minute.isEmpty() || second.isEmpty())
        return {};
    return year + QLatin1Char('-') + pad2(month) + QLatin1Char('-') + pad2(day) +
           QLatin1Char('T') + pad2(hour) + QLatin1Char(':') + pad2(minute) + QLatin1Char(':') +
           pad2(second) + QLatin1Char('Z');
}

// The returned object stays owned by the parser, and the next call deletes it, so a pointer from
// an earlier call must not be kept. Ranges stored by getNodes vanish with the old object.
Onvif_ptz *DomParser::getProfiles(const QString &reply)
{
    m_profile_sources.clear();
    m_ptz.reset();
    m_ptz = std::make_unique<Onvif_ptz>();
    const Parsed parsed = parseReply(reply);
    if (!parsed)
        return m_ptz.get();

    // Both element names are accepted, as replies differ in which one they use for a profile.
    const QList<xmlNode *> profiles = allNamed(parsed.doc.get(), "Profiles", "Profile");
    QSet<QString> seen_profiles;
    QSet<QString> seen_nodes;
    for (xmlNode *profile : profiles) {
        QString token = attribute(profile, "token");
        if (token.isEmpty())
            token = nodeText(firstDescendant(profile, "Token", "ProfileToken"));
        // The token is the key for everything below, so an element without one is left out.
        if (token.isEmpty())
            continue;
        // The set keeps the duplicate test quick on long replies. A repeated token is listed once,
        // but its source is still read below and replaces the earlier one.
        if (!seen_profiles.contains(token)) {
            seen_profiles.insert(token);
            m_ptz->add_profile_token(token);
        }

        // Four places are tried, the explicit source token of the video source configuration first
        // and the token attribute of a VideoSource element last. The first that isn't empty wins;
        // without one the profile gets no entry in the source map.
        QString source =
            nodeText(firstDescendantUnder(profile, "VideoSourceConfiguration", "SourceToken"));
        if (source.isEmpty())
            source = nodeText(firstDescendant(profile, "VideoSourceToken"));
        if (source.isEmpty())
            source = nodeText(firstDescendantUnder(profile, "VideoSourceConfiguration", "InputToken"));
        if (source.isEmpty())
            source = attribute(firstDescendant(profile, "VideoSource"), "token");
        if (!source.isEmpty())
            m_profile_sources.insert(token, source);

        // NodeToken names the PTZ node itself; the configuration's own token only stands in when
        // that is absent.
        QString node = nodeText(firstDescendantUnder(profile, "PTZConfiguration", "NodeToken"));
        if (node.isEmpty())
            node = attribute(firstDescendant(profile, "PTZConfiguration"), "token");
        // Profiles often share a node: three profiles that all name one node give three profile
        // tokens and one node token. The two lists therefore can't be matched by index.
        if (!node.isEmpty() && !seen_nodes.contains(node)) {
            seen_nodes.insert(node);
            m_ptz->add_node_token(node);
        }
    }
    if (!profiles.isEmpty()) {
        debug_log(QStringLiteral("[DEBUG] DomParser::getProfiles :: profiles count = ") +
                  QString::number(m_ptz->profile_tokens().size()));
        debug_log(QStringLiteral("[DEBUG] DomParser::getProfiles :: node count = ") +
                  QString::number(m_ptz->node_tokens().size()));
        debug_log(QStringLiteral("[DEBUG] DomParser::getProfiles :: source-token map count = ") +
                  QString::number(m_profile_sources.size()));
    }
    return m_ptz.get();
}

// Describes the last getProfiles call: profile token to video source token, empty if that reply
// could not be read.
QHash<QString, QString> DomParser::getProfileSourceTokens() const
{
    return m_profile_sources;
}

// Updates the current object in place and reads only the first SupportedPTZSpaces element, so with
// several nodes the first one that has it decides the ranges.
Onvif_ptz *DomParser::getNodes(const QString &reply)
{
    const Parsed parsed = parseReply(reply);
    if (!parsed)
        return m_ptz.get();
    xmlNode *spaces = first(parsed, "//*[local-name()='SupportedPTZSpaces']");
    if (!spaces)
        return m_ptz.get();

    // Looks up one space by name and passes each range it finds to the paired setter. A space that
    // is absent leaves its settings untouched.
    auto readSpace = [&](const char *name, std::initializer_list<std::pair<const char *, void (Onvif_ptz::*)(const QString &)>> ranges) {
        xmlNode *space =
            first(parsed, QByteArray("descendant::*[local-name()='") + name + "']", spaces);
        if (!space)
            return;
        xmlNode *uri = first(parsed, "descendant::*[local-name()='URI']", space);
        // A space without a URI is accepted. One with a URI must name a generic space, because
        // limits given in another space would be in different units.
        if (uri) {
            const QString text = nodeText(uri);
            if (!text.contains(QLatin1String("VelocityGenericSpace"), Qt::CaseInsensitive) &&
                !text.contains(QLatin1String("TranslationGenericSpace"), Qt::CaseInsensitive) &&
                !text.contains(QLatin1String("PositionGenericSpace"), Qt::CaseInsensitive))
                return;
        }
        for (const auto &[range, setter] : ranges) {
            const QString text = rangeText(parsed, space, range);
            // An absent range keeps the value already stored instead of overwriting it with an
            // empty one.
            if (!text.isEmpty())
                (m_ptz.get()->*setter)(text);
        }
    };
    // Pan is the X axis and tilt the Y axis of one space: X from -1 to 1 and Y from -0.5 to 0.5
    // are stored as "-1;1" and "-0.5;0.5".
    readSpace("ContinuousPanTiltVelocitySpace",
              {{"XRange", &Onvif_ptz::set_continuous_pan_range},
               {"YRange", &Onvif_ptz::set_continuous_tilt_range}});
    // Zoom has a single axis, which ONVIF reports as XRange.
    readSpace("ContinuousZoomVelocitySpace", {{"XRange", &Onvif_ptz::set_continuous_zoom_range}});
    return m_ptz.get();
}

Onvif_ptz *DomParser::getPresets(const QString &reply)
{
    parseReply(reply);
    return m_ptz.get();
}

Onvif_ptz *DomParser::getStatus(const QString &reply)
{
    parseReply(reply);
    return m_ptz.get();
}
