// Quality data of point objects: one row of AX_LI_ProcessStep_Punktort per "gmd:processStep" of an
// attribute holding ISO 19139 lineage.
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/FormKelpora.h"
#include "platform/db/ZDatabase.h"
#include "platform/xml/XmlDom.h"
#include "writer/FeatureWork.h"

namespace {

constexpr std::string_view kGmd = "http://www.isotc211.org/2005/gmd";
constexpr std::string_view kGco = "http://www.isotc211.org/2005/gco";

// An element by its namespace and local name, whatever prefix the file binds to the namespace; an empty
// namespace takes the local name in any (an AdV name, whose prefix the lineage text may not declare).
bool IsElement(const TXmlNode& node, std::string_view ns, std::string_view local) {
    return node.IsElement() && node.LocalNameView() == local && (ns.empty() || node.NamespaceURI() == ns);
}

TXmlNode FirstChildElement(const TXmlNode& parent, std::string_view ns, std::string_view local) {
    for (TXmlNode child = parent.FirstChild(); !child.IsNull(); child = child.NextSibling())
        if (IsElement(child, ns, local))
            return child;
    return {};
}

TXmlNode FirstChildElement(const TXmlNode& parent) {
    for (TXmlNode child = parent.FirstChild(); !child.IsNull(); child = child.NextSibling())
        if (child.IsElement())
            return child;
    return {};
}

void CollectProcessSteps(const TXmlNode& node, std::vector<TXmlNode>& found) {
    for (TXmlNode child = node.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        if (!child.IsElement())
            continue;
        if (IsElement(child, kGmd, "processStep"))
            found.push_back(child);
        CollectProcessSteps(child, found);
    }
}

// One step (ISO 19139 LI_ProcessStep): each value from its own place, the first where a step has several.
struct TStepValues {
    bool hasDescription = false, hasDateTime = false, hasOrganisation = false, hasRole = false;
    std::string description, dateTime, organisation, role;
};

// The text of the element at the end of `path` below `from`; false when there is none.
bool TextAt(const TXmlNode& from, std::initializer_list<std::pair<std::string_view, std::string_view>> path,
            std::string& text) {
    TXmlNode at = from;
    for (const auto& [ns, local] : path) {
        at = FirstChildElement(at, ns, local);
        if (at.IsNull())
            return false;
    }
    text = at.Text();
    return true;
}

const char* const kStepsSql =
    "WITH v (gml_id, beginn, description, datetime, org, role) AS (VALUES ("
    "CAST(:gml_id AS varchar), CAST(:beginn AS timestamp), CAST(:desc AS varchar), "
    "CAST(:dt AS varchar), CAST(:org AS varchar), CAST(:role AS varchar))) "
    "INSERT INTO AX_LI_ProcessStep_Punktort (gml_id, beginn, description, dateTime, "
    "processor_organisationName, processor_role) SELECT * FROM v WHERE NOT EXISTS ("
    "SELECT 1 FROM AX_LI_ProcessStep_Punktort p WHERE p.gml_id = v.gml_id AND p.beginn = "
    "v.beginn AND p.description IS NOT DISTINCT FROM v.description AND p.datetime IS NOT "
    "DISTINCT FROM v.datetime AND p.processor_organisationname IS NOT DISTINCT FROM v.org AND "
    "p.processor_role IS NOT DISTINCT FROM v.role);";

TStepValues ValuesOfStep(const TXmlNode& processStep) {
    TStepValues v;
    const TXmlNode step = FirstChildElement(processStep);
    if (step.IsNull())
        return v;
    // The step's own description: a text (GeoInfoDok 6) or the AdV code of a point's collection; the
    // description of a source (gmd:source) is none of it.
    v.hasDescription =
        TextAt(step, {{kGmd, "description"}, {kGco, "CharacterString"}}, v.description) ||
        TextAt(step, {{kGmd, "description"}, {"", "AX_LI_ProcessStep_Punktort_Description"}}, v.description);
    v.hasDateTime = TextAt(step, {{kGmd, "dateTime"}, {kGco, "DateTime"}}, v.dateTime);
    // The processor's organisation name alone, not its individual name or any other text.
    const TXmlNode party = [&] {
        const TXmlNode processor = FirstChildElement(step, kGmd, "processor");
        return processor.IsNull() ? TXmlNode() : FirstChildElement(processor, kGmd, "CI_ResponsibleParty");
    }();
    if (!party.IsNull()) {
        v.hasOrganisation =
            TextAt(party, {{kGmd, "organisationName"}, {kGco, "CharacterString"}}, v.organisation);
        // A role code whose value is only in its attributes gives no text.
        v.hasRole = TextAt(party, {{kGmd, "role"}, {kGmd, "CI_RoleCode"}}, v.role) && !v.role.empty();
    }
    return v;
}

} // namespace

void TfrmKelpora::CollectLeafValues(const TXmlNode& node, TStringList& leaves) {
    TXmlNode child = node.FirstChild();
    if (child.IsNull()) {
        const TXmlNode parent = node.Parent();
        leaves.Add((parent.IsNull() ? std::string() : parent.NodeName()) + "=" +
                   (node.IsText() ? node.Text() : ""));
        return;
    }
    for (; !child.IsNull(); child = child.NextSibling())
        CollectLeafValues(child, leaves);
}

std::string TfrmKelpora::WriteProcessSteps(const TXmlNode& element, const std::string& gmlId,
                                           const std::string& beginText) {
    const std::string result;
    // A call during another one (a flush of the features in flight while the other binds) must not
    // take over its statement.
    std::shared_ptr<TZQuery> own;
    if (qualityQueryInUse || !qualityQuery || qualityQuery->Connection() != conn.get()) {
        own = std::make_shared<TZQuery>(conn.get());
        own->SetSQL(kStepsSql);
    }
    TZQuery& query = own ? *own : *qualityQuery;
    struct TInUse {
        bool& flag;
        bool was;
        ~TInUse() { flag = was; }
    } inUse{qualityQueryInUse, qualityQueryInUse};
    qualityQueryInUse = true;
    try {
        // The rows go straight to the integrated table, so a version imported again (the same file
        // after a crash or by mistake) must not add its steps a second time.
        query.Prepare();
        const auto start = [&query](const char* name, const std::string& value) {
            TZParam& p = query.ParamByName(name);
            p.SetDataType(TFieldType::ftString);
            p.SetValue(value);
        };
        start("gml_id", gmlId);
        start("beginn", beginText);
        start("desc", "");
        start("dt", DateTimeToDbText(0));
        start("org", "");
        start("role", "");

        // The element is read in place: the writer built it as the root of a document that already
        // declares the gmd and gco prefixes.
        std::vector<TXmlNode> steps;
        CollectProcessSteps(element, steps);
        for (const TXmlNode& step : steps) {
            // Values are not reset between steps: a step without one of them repeats the previous one.
            const TStepValues v = ValuesOfStep(step);
            if (v.hasDescription)
                query.ParamByName("desc").SetValue(v.description);
            if (v.hasDateTime)
                query.ParamByName("dt").SetValue(v.dateTime);
            if (v.hasOrganisation)
                query.ParamByName("org").SetValue(v.organisation);
            if (v.hasRole)
                query.ParamByName("role").SetValue(v.role);
            if (!collectingWork) {
                query.ExecSQL();
            } else {
                try {
                    collectingWork->qualityRows.push_back(TakePreparedCall(query));
                } catch (const std::exception&) {
                    collectingWork->collectFailed = true; // written one at a time, where it fails again
                }
            }
        }
    } catch (const std::exception& e) {
        const std::string m = "Fehler beim Auswerten der Qualitätsangaben für " + gmlId;
        ReportFailure(m, m + " - " + e.what(), e.what(), false);
    }
    // The next feature's call takes this statement up again (made anew for another connection).
    if (own && !inUse.was)
        qualityQuery = std::move(own);
    ProcessMessagesNowAndThen();
    return result;
}
