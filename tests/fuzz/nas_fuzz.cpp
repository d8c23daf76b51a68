// fuzz-sources: src/app/[A-LN-Z]*.cpp src/[gmprsw]*/*.cpp src/platform/*/*.cpp
// fuzz-packages: libxml-2.0 libxslt libpq odbc Qt6Widgets
// fuzz-moc: src/app/FormKelpora.h src/app/FormOptionen.h src/run/FormFiles.h
//
// Arbitrary bytes through the NAS parser's state machine (TBrenkoSaxReader over TSAX2MSReader) with a
// writer that records what it is handed. Of a document both libxml2's tree parser and the NAS parser read
// whole, every feature element must reach the writer, stored or refused with a reason, never dropped: the
// expected records are counted on the tree by the structure alone (which element is an operation, which
// one a feature), independently of the parser's state. A crash, a sanitizer report or a count that does
// not fit is a finding.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "SilentDialogs.h"
#include "app/FormKelpora.h"
#include "parser/BrenkoSaxReader.h"
#include "platform/dialogs/Dialogs.h"
#include "sax/SAX.h"

namespace {

// What the writer was handed.
struct TSeen {
    long inserts = 0;
    long replaces = 0;
    long deletes = 0;
    long silent = 0; // records with neither an identifier nor a reason for their refusal
};

// What the document's structure says the writer must get.
struct TExpected {
    long inserts = 0;  // feature elements of featureMember(s) and Insert, and those a Transaction holds bare
    long replaces = 0; // Replace elements: one record each, with their feature or refused
    long deletes = 0;  // Delete elements: at least one record each
};

// The local name, also of an element whose prefix was never declared (libxml2 keeps it in the name).
std::string_view LocalName(const xmlNode* n) {
    const std::string_view name = reinterpret_cast<const char*>(n->name);
    const std::size_t colon = n->ns ? std::string_view::npos : name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view NamespaceOf(const xmlNode* n) {
    return n->ns && n->ns->href ? std::string_view(reinterpret_cast<const char*>(n->ns->href))
                                : std::string_view();
}

bool IsOperation(std::string_view name) {
    return name == "featureMember" || name == "featureMembers" || name == "Insert" || name == "Replace" ||
           name == "Delete" || name == "Update";
}

bool IsReplaceFilter(const xmlNode* n) {
    const std::string_view ns = NamespaceOf(n);
    return LocalName(n) == "Filter" &&
           (ns == "http://www.adv-online.de/namespaces/adv/gid/ogc" || ns == "http://www.opengis.net/ogc");
}

// The element's gml:id (GML 3.2 or 3.1 by namespace, or "gml:id" with an undeclared prefix), the last one
// when it has several; empty when it has none.
std::string_view GmlId(const xmlNode* n) {
    std::string_view id;
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        const std::string_view name = reinterpret_cast<const char*>(a->name);
        const std::string_view ns =
            a->ns && a->ns->href ? std::string_view(reinterpret_cast<const char*>(a->ns->href)) : "";
        const bool gmlId = a->ns ? name == "id" && (ns == "http://www.opengis.net/gml/3.2" ||
                                                    ns == "http://www.opengis.net/gml")
                                 : name == "gml:id";
        if (gmlId)
            id = a->children && a->children->content
                     ? std::string_view(reinterpret_cast<const char*>(a->children->content))
                     : std::string_view();
    }
    return id;
}

// A member or Insert without gml:id in the place of a feature is the wrapper it is named.
bool IsUnnamedWrapper(const xmlNode* n) {
    const std::string_view name = LocalName(n);
    return (name == "featureMember" || name == "featureMembers" || name == "Insert") && GmlId(n).empty();
}

// Where an element stands, by the role of its parent: outside every operation (where a Transaction holds
// operations, or features without one), in a Transaction, in a record's content, in a wrapper of features,
// in a Replace or Update, in an Update's property.
enum class TRole { Outside, Transaction, Content, Wrapper, Replace, Update, Data };

void Count(const xmlNode* parent, TRole role, TExpected& expected);

void CountOperation(const xmlNode* op, TExpected& expected) {
    const std::string_view name = LocalName(op);
    if (name == "Replace") {
        ++expected.replaces;
        Count(op, TRole::Replace, expected);
    } else if (name == "Update") {
        Count(op, TRole::Update, expected);
    } else if (name == "Delete") {
        ++expected.deletes;
        Count(op, TRole::Content, expected);
    } else {
        Count(op, TRole::Wrapper, expected);
    }
}

void Count(const xmlNode* parent, TRole role, TExpected& expected) {
    bool replaceFeature = false;
    for (const xmlNode* c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (role == TRole::Data)
            continue; // an Update's property values hold data, nothing of them opens anything
        if (role == TRole::Wrapper && IsUnnamedWrapper(c)) {
            CountOperation(c, expected);
        } else if (role == TRole::Wrapper) {
            ++expected.inserts; // every other child is a feature, whatever its name
            Count(c, TRole::Content, expected);
        } else if (role == TRole::Replace && IsReplaceFilter(c)) {
            Count(c, TRole::Content, expected);
        } else if (role == TRole::Replace && !replaceFeature) {
            replaceFeature = true; // the first other element is the new version
            Count(c, TRole::Content, expected);
        } else if (role == TRole::Update && LocalName(c) == "Property") {
            Count(c, TRole::Data, expected);
        } else if (IsOperation(LocalName(c))) {
            CountOperation(c, expected);
        } else if (role == TRole::Transaction && LocalName(c) != "LockId" && LocalName(c) != "Native") {
            ++expected.inserts; // a feature without an operation, refused
            Count(c, TRole::Content, expected);
        } else if (role == TRole::Transaction || role == TRole::Outside) {
            Count(c, LocalName(c) == "Transaction" ? TRole::Transaction : TRole::Outside, expected);
        } else {
            Count(c, TRole::Content, expected);
        }
    }
}

bool IsNasRoot(std::string_view name) {
    return name.starts_with("AX_") || name.starts_with("AA_") || name == "FeatureCollection";
}

// The expected records of a document libxml2 reads whole, or false when the structure cannot say them:
// not well-formed, a document type (entities, default attributes) or the forms of GeoInfoDok 7, of which
// nothing is read.
bool Expect(const std::uint8_t* data, std::size_t size, TExpected& expected, bool& nasRoot) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("<!DOCTYPE") != std::string_view::npos ||
        text.find("http://www.opengis.net/wfs/2.0") != std::string_view::npos ||
        text.find("http://www.opengis.net/fes/2.0") != std::string_view::npos)
        return false;
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(size), "fuzz.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    const xmlNode* root = xmlDocGetRootElement(doc);
    nasRoot = root && IsNasRoot(LocalName(root));
    if (nasRoot)
        Count(root, LocalName(root) == "Transaction" ? TRole::Transaction : TRole::Outside, expected);
    xmlFreeDoc(doc);
    return true;
}

TfrmKelpora& Form() {
    // Never destroyed at exit: by then Qt has torn down what a window's destructor needs.
    static TfrmKelpora* form = nullptr;
    static int uses = 0;
    // The log window keeps every line; a fresh window now and then keeps the memory flat.
    if (!form || ++uses % 500 == 0) {
        delete form;
        form = new TfrmKelpora();
        form->obRelationsTypen = std::make_unique<TRelationTypen>();
        form->obRelationsTypen->push_back(std::make_unique<TRelationTyp>("istGebucht", 0));
        form->obRelationsTypen->push_back(std::make_unique<TRelationTyp>("zeigtAuf", 3));
    }
    form->obKoRefs = std::make_unique<TKooRefSysteme>();
    return *form;
}

const std::string& InputPath() {
    static const std::string path = "/tmp/kelpora-nas-fuzz-" + std::to_string(getpid()) + ".xml";
    return path;
}

} // namespace

// Qt's font database, set up once for the windows, keeps what fontconfig hands it for the life of the
// process; that is no leak of the parser's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "kelpora-nas-fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    static TSilentDialogs dialogs;
    SetDialogs(&dialogs);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::FILE* f = std::fopen(InputPath().c_str(), "wb");
        if (!f)
            std::abort();
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TSeen seen;
    TfrmKelpora& form = Form();
    bool parsed = true;
    bool geoInfoDok7 = false;
    {
        TBrenkoSaxReader parser(&form);
        TPortionFile portion("fuzz");
        parser.currPortion = &portion;
        parser.RecordSink = [&seen](TAXObject& r) {
            switch (r.wfsType) {
            case twfsInsert:
                ++seen.inserts;
                break;
            case twfsReplace:
                ++seen.replaces;
                break;
            case twfsDelete:
                ++seen.deletes;
                break;
            default:
                break;
            }
            if (r.refusal.empty() && (r.identifikator.empty() || r.objektart().empty()))
                ++seen.silent;
        };
        parser.ProtocolSink = [](const std::string&) {};
        try {
            parser.FSAXReader->Parse(InputPath());
        } catch (const std::exception&) {
            parsed = false;
        }
        geoInfoDok7 = parser.oGeoInfoDok7Form;
    }
    if (seen.silent > 0) {
        std::fprintf(stderr, "a record without identifier went to the writer without a reason\n");
        std::abort();
    }
    TExpected expected;
    bool nasRoot = false;
    if (!parsed || geoInfoDok7 || !Expect(data, size, expected, nasRoot))
        return 0;
    if (!nasRoot)
        expected = TExpected();
    if (seen.inserts != expected.inserts || seen.replaces != expected.replaces ||
        seen.deletes < expected.deletes) {
        std::fprintf(stderr,
                     "records handed over: %ld inserts, %ld replaces, %ld deletes; the document holds %ld "
                     "features, %ld replaces, %ld deletes\n",
                     seen.inserts, seen.replaces, seen.deletes, expected.inserts, expected.replaces,
                     expected.deletes);
        std::abort();
    }
    return 0;
}
