/*
 * Tests the XML layer: TXmlDocument loads, builds, serialises and saves trees of TXmlNode values,
 * EXmlError carries parse messages with line and column, and TXslTransformer applies a style sheet
 * file to a document. The cases cover what a loaded tree keeps (names, namespaces, attributes,
 * texts as written) and what it drops (white-space-only texts, comments, processing instructions).
 * They also cover how hostile inputs and oversized entity expansions are refused, and how copies
 * keep their namespaces. Files are written into a TTempDir that is created and removed per test,
 * so no test depends on another's files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "TestDatabase.h"
#include "platform/xml/XmlDom.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own per test, removed afterwards.
class TTempDir {
public:
    // The process id keeps concurrent test processes apart and the counter keeps successive
    // folders in one process apart, e.g. "kelpora-xml-4711-0", then "-1"; create_directories
    // throws if the folder cannot be made.
    TTempDir() {
        path = fs::temp_directory_path() /
               ("kelpora-xml-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    // remove_all deletes the folder with every file a test wrote; it also runs when an ASSERT
    // leaves the test early.
    ~TTempDir() { fs::remove_all(path); }
    // Only builds the path; the file itself is not created.
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned; binary mode writes the text byte for byte with no newline
        // translation.
        std::ofstream(File(name), std::ios::binary) << text;
        return File(name);
    }

private:
    // Shared by every TTempDir and incremented once per construction.
    static inline int counter = 0;
    fs::path path;
};

// Turns a child list into its node names, so one comparison checks both the order and the count of
// children.
std::vector<std::string> Names(const std::vector<TXmlNode>& nodes) {
    std::vector<std::string> names;
    for (const TXmlNode& n : nodes)
        names.push_back(n.NodeName());
    return names;
}

} // namespace

TEST(XmlDom, ReadsNamesTextsAndAttributesAsWritten) {
    const auto doc =
        TXmlDocument::LoadXml("<?xml version=\"1.0\"?>\n"
                              "<position xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns=\"urn:nas\">\n"
                              "  <gml:Point gml:id=\"P1\" srsName=\"urn:adv:crs:ETRS89_UTM32\" empty=\"\">\n"
                              "    <gml:pos> 1 2 </gml:pos>\n"
                              "  </gml:Point>\n"
                              "  <!-- a comment --><?pi data?>\n"
                              "  <note>a &amp; b<![CDATA[<raw>]]></note>\n"
                              "</position>");
    const TXmlNode root = doc->Root();
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.NodeName(), "position");
    // The unprefixed root takes the default namespace declared by its own xmlns attribute.
    EXPECT_EQ(root.NamespaceURI(), "urn:nas");
    EXPECT_TRUE(root.Parent().IsNull());
    // White-space-only texts, comments and processing instructions are not children.
    EXPECT_EQ(Names(root.ChildNodes()), (std::vector<std::string>{"gml:Point", "note"}));

    // The first child is the gml:Point element and not the indentation before it, because
    // white-space-only texts are dropped.
    const TXmlNode point = root.FirstChild();
    EXPECT_TRUE(point.IsElement());
    EXPECT_EQ(point.LocalName(), "Point");
    EXPECT_EQ(point.Prefix(), "gml");
    EXPECT_EQ(point.NamespaceURI(), "http://www.opengis.net/gml/3.2");
    EXPECT_EQ(point.Attribute("gml:id"), "P1");
    EXPECT_EQ(point.Attribute("id"), "") << "an attribute is found by its qualified name only";
    EXPECT_EQ(point.Attribute("srsName"), "urn:adv:crs:ETRS89_UTM32");
    EXPECT_TRUE(point.HasAttribute("empty"));
    EXPECT_EQ(point.Attribute("empty"), "");
    EXPECT_FALSE(point.HasAttribute("missing"));
    // Namespace declarations remain readable as ordinary attributes under their qualified names.
    EXPECT_EQ(root.Attribute("xmlns:gml"), "http://www.opengis.net/gml/3.2");
    EXPECT_EQ(root.Attribute("xmlns"), "urn:nas");
    // A child's Parent compares equal to the root node fetched earlier.
    EXPECT_TRUE(point.Parent() == root);

    const TXmlNode pos = point.FirstChild();
    EXPECT_EQ(pos.NodeName(), "gml:pos");
    ASSERT_EQ(pos.ChildNodes().size(), 1u);
    EXPECT_TRUE(pos.FirstChild().IsText());
    EXPECT_EQ(pos.FirstChild().NodeName(), "#text");
    // Leading and trailing spaces are kept, because this text is not white space only.
    EXPECT_EQ(pos.FirstChild().Text(), " 1 2 ") << "texts stay as written";
    // A text has no children; asking for one yields a null node instead of throwing.
    EXPECT_TRUE(pos.FirstChild().FirstChild().IsNull());

    const TXmlNode note = point.NextSibling();
    // The CDATA section stays a separate child with its own name, yet it counts as text.
    EXPECT_EQ(Names(note.ChildNodes()), (std::vector<std::string>{"#text", "#cdata-section"}));
    EXPECT_TRUE(note.ChildNodes()[1].IsText());
    // Text joins the decoded entity reference and the raw CDATA content: "a & b" + "<raw>".
    EXPECT_EQ(note.Text(), "a & b<raw>");
    EXPECT_TRUE(note.NextSibling().IsNull());
}

TEST(XmlDom, MalformedTextGivesMessageLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
        int line;
    };
    // Each case pairs an input with a fragment of the expected message and the line on which it is
    // reported.
    const Case cases[] = {
        {"<a><b></a>", "Opening and ending tag mismatch", 1},
        {"<a>\n<b>\n", "Premature end of data", 3},
        {"", "Document is empty", 1},
        {"<a x='1' x='2'/>", "Attribute x redefined", 1},
        {"<a>&undefined;</a>", "Entity 'undefined' not defined", 1},
        {"<a/><b/>", "Extra content at the end of the document", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            TXmlDocument::LoadXml(c.text);
            // ADD_FAILURE records the failure and lets the loop go on with the next case.
            ADD_FAILURE() << "loaded";
        } catch (const EXmlError& e) {
            // Only a substring is checked, so the message may carry more text around the expected
            // fragment.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.Line(), c.line);
            // The exact column is not fixed; it only has to be a positive position.
            EXPECT_GT(e.Column(), 0);
        }
    }
}

TEST(XmlDom, HostileTextsLoadNothingFromOutside) {
    TTempDir dir;
    // The secret file really exists, so a reader that followed the external entity would find its
    // text.
    const std::string secret = dir.Write("secret.txt", "top secret");
    // Entity expansion bomb: refused, not expanded.
    EXPECT_THROW(TXmlDocument::LoadFile(TestDataDir() + "/hostile/billionlaugh.xml"), EXmlError);
    // An external entity is never read.
    const std::string xxe = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>";
    try {
        const auto doc = TXmlDocument::LoadXml(xxe);
        // Whether the entity is left unexpanded or dropped, neither the root's text nor the
        // serialised document may contain the file's content.
        EXPECT_EQ(doc->Root().Text().find("top secret"), std::string::npos);
        EXPECT_EQ(doc->Xml().find("top secret"), std::string::npos);
    } catch (const EXmlError&) {
        // refusing the document is just as good
    }
    // Nesting is bounded, so the recursive walks over a loaded document cannot exhaust the stack.
    std::string deep;
    // 10000 nested open elements, each with the gml prefix bound on the root element.
    for (int i = 0; i < 10000; ++i)
        deep += "<gml:x>";
    EXPECT_THROW(TXmlDocument::LoadXml("<a xmlns:gml=\"urn:g\">" + deep), EXmlError);
    // An external DTD on an unreachable host is not fetched: the document loads at once.
    const auto doc = TXmlDocument::LoadXml("<!DOCTYPE a SYSTEM \"http://192.0.2.1/x.dtd\"><a>1</a>");
    EXPECT_EQ(doc->Root().Text(), "1");
}

// Reading a text expands the references to the document's own entities: a document whose references
// stand for more than the bound of the NAS file's parser (at most 8 MiB, less for a small document) is
// refused when it loads, however the references are spread or nested; entities as real documents use
// them load and read whole.
TEST(XmlDom, EntityReferencesStandingForTooMuchTextAreRefused) {
    // One entity of 100,000 characters; 200 references to it stand for 20,000,000 characters, well
    // above the 8 MiB (8,388,608) bound.
    const std::string big = "<!ENTITY e \"" + std::string(100 * 1000, 'y') + "\">";
    std::string refs;
    for (int i = 0; i < 200; ++i)
        refs += "&e;";
    // Nested two deep, each level within libxml2's own amplification check (which refuses deeper ones).
    std::string nested = "<!ENTITY n0 \"" + std::string(100 * 1000, 'n') + "\"><!ENTITY n1 \"";
    for (int i = 0; i < 10; ++i)
        nested += "&n0;";
    nested += "\">";
    const struct {
        const char* name;
        std::string xml;
    } refused[] = {
        {"one entity referenced again and again in a text",
         "<!DOCTYPE a [" + big + "]><a><b>" + refs + "</b></a>"},
        {"spread over many elements", "<!DOCTYPE a [" + big + "]><a>" +
                                          [&] {
                                              // Each of the 200 elements alone stands for only
                                              // 100,000 characters; the refusal shows that the
                                              // bound applies to the whole document, not to each
                                              // text.
                                              std::string many;
                                              for (int i = 0; i < 200; ++i)
                                                  many += "<b>&e;</b>";
                                              return many;
                                          }() +
                                          "</a>"},
        {"in an attribute value", "<!DOCTYPE a [" + big + "]><a><b c=\"" + refs + "\"/></a>"},
        {"entities nested in one another",
         "<!DOCTYPE a [" + nested + "]><a><b>&n1;&n1;&n1;&n1;&n1;&n1;&n1;&n1;&n1;&n1;</b></a>"},
    };
    TTempDir dir;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Every case is tried through both LoadXml and LoadFile; the file is rewritten under the
        // same name each time.
        for (const bool fromFile : {false, true}) {
            try {
                if (fromFile)
                    TXmlDocument::LoadFile(dir.Write("entities.xml", c.xml));
                else
                    TXmlDocument::LoadXml(c.xml);
                ADD_FAILURE() << "loaded";
            } catch (const EXmlError& e) {
                // rfind with start position 0 only matches at the very beginning, so this checks
                // that the message starts with the fixed prefix.
                EXPECT_EQ(
                    std::string(e.what()).rfind("Die Entitätsverweise ergeben zu viel Text: mehr als ", 0),
                    0u)
                    << e.what();
            }
        }
    }
    // 500 references to a 1000-character entity stand for 500,000 characters, within the bound, so
    // the document loads.
    std::string fine;
    for (int i = 0; i < 500; ++i)
        fine += "<b>&k;</b>";
    const auto doc = TXmlDocument::LoadXml("<!DOCTYPE a [<!ENTITY k \"" + std::string(1000, 'k') +
                                           "\">]><a>" + fine + "</a>");
    // The root's Text concatenates the texts of all its elements in order.
    EXPECT_EQ(doc->Root().Text(), std::string(500 * 1000, 'k'));
}

TEST(XmlDom, BuildsSerialisesSavesAndLoadsAgain) {
    TTempDir dir;
    TXmlDocument doc;
    // A fresh document has no root and serialises to nothing, and its Active flag starts true.
    EXPECT_TRUE(doc.Root().IsNull());
    EXPECT_EQ(doc.Xml(), "");
    EXPECT_TRUE(doc.Active);

    TXmlNode root = doc.CreateRoot("import");
    root.AddChild("date").AddText("10.12.2026");
    TXmlNode objects = root.AddChild("objects");
    objects.AddChild("AX_Flurstueck").AddText("12");
    TXmlNode file = root.AddChild("file");
    file.SetAttribute("name", "a&b<\"c\".xml");
    // The expected serialisation below holds a single name attribute, which shows the second call
    // replaced the first.
    file.SetAttribute("name", "a&b<\"c\".xml"); // setting again replaces
    file.AddText("x < y & z");
    // A node's Xml has no declaration and no indentation; &, < and " are escaped inside the
    // attribute, and & and < inside the text.
    EXPECT_EQ(root.Xml(),
              "<import><date>10.12.2026</date><objects><AX_Flurstueck>12</AX_Flurstueck></objects>"
              "<file name=\"a&amp;b&lt;&quot;c&quot;.xml\">x &lt; y &amp; z</file></import>");
    EXPECT_NE(doc.Xml().find("<?xml version=\"1.0\""), std::string::npos);

    const std::string path = dir.File("tmp.xml");
    doc.SaveFile(path);
    const auto again = TXmlDocument::LoadFile(path);
    // The saved file is indented, but the reload drops white-space-only texts, so the trees
    // compare equal.
    EXPECT_EQ(again->Root().Xml(), root.Xml()) << "the saved indentation does not come back as texts";
    // Child 2 is the file element; its attribute comes back unescaped, exactly as it was set.
    EXPECT_EQ(again->Root().ChildNodes()[2].Attribute("name"), "a&b<\"c\".xml");

    // Loading in place replaces the content and keeps the flag; a failed load changes nothing.
    TXmlDocument log;
    log.Active = false;
    log.LoadFromFile(path);
    EXPECT_EQ(log.Root().Xml(), root.Xml());
    EXPECT_FALSE(log.Active);
    // The failed load throws and leaves the previously loaded tree in place.
    EXPECT_THROW(log.LoadFromXml("<broken"), EXmlError);
    EXPECT_EQ(log.Root().NodeName(), "import");
    log.LoadFromXml("<html/>");
    // The whole document serialises with a UTF-8 declaration, a newline after it and a trailing
    // newline.
    EXPECT_EQ(log.Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html/>\n");
    // The moved-to document owns the tree from then on; log is not used again.
    TXmlDocument moved = std::move(log);
    EXPECT_EQ(moved.Root().NodeName(), "html");

    // Clearing the root keeps the root; a new root replaces the old one.
    root.RemoveChildren();
    EXPECT_EQ(root.Xml(), "<import/>");
    root.AddChild("date");
    // CreateRoot on a document that already has a root replaces it.
    EXPECT_EQ(doc.CreateRoot("other").Xml(), "<other/>");
    EXPECT_EQ(doc.Root().NodeName(), "other");

    // Saving into a missing folder, saving a document without a root and loading a missing file
    // each throw EXmlError.
    EXPECT_THROW(doc.SaveFile(dir.File("no/such/folder/x.xml")), EXmlError);
    EXPECT_THROW(TXmlDocument().SaveFile(dir.File("empty.xml")), EXmlError);
    EXPECT_THROW(TXmlDocument::LoadFile(dir.File("missing.xml")), EXmlError);
}

TEST(XmlDom, NamespacedElementsAndCopiesKeepTheirNamespaces) {
    const char* gmd = "http://www.isotc211.org/2005/gmd";
    const char* gco = "http://www.isotc211.org/2005/gco";
    const auto doc = TXmlDocument::LoadXml(
        std::string("<attr xmlns=\"urn:nas\" xmlns:gmd=\"") + gmd + "\" xmlns:gco=\"" + gco +
        "\"><gmd:LI_Lineage><gmd:processStep><gco:CharacterString>A"
        "</gco:CharacterString></gmd:processStep><gmd:processStep>"
        "<gmd:x><gmd:processStep/></gmd:x></gmd:processStep></gmd:LI_Lineage>"
        "</attr>");
    const TXmlNode lineage = doc->Root().FirstChild();

    // Matches by qualified name over the descendants only, in document order, depth first.
    const auto steps = doc->Root().ElementsByName("gmd:processStep");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].Parent() == lineage);
    EXPECT_EQ(steps[2].Parent().NodeName(), "gmd:x") << "document order, nested ones after their ancestor";
    // The first step holds only a CharacterString, and the element itself is not part of its own
    // result.
    EXPECT_TRUE(steps[0].ElementsByName("gmd:processStep").empty());

    // The copy declares on its root the namespaces declared further up.
    const auto copy = TXmlDocument::FromNode(lineage);
    const TXmlNode croot = copy->Root();
    EXPECT_EQ(croot.NodeName(), "gmd:LI_Lineage");
    EXPECT_EQ(croot.NamespaceURI(), gmd);
    EXPECT_EQ(croot.ElementsByName("gmd:processStep").size(), 3u);
    // The reload can only resolve gco because the copy's root declares it, even though it was
    // declared on the original's root.
    const auto reloaded = TXmlDocument::LoadXml(copy->Xml());
    EXPECT_EQ(reloaded->Root().ElementsByName("gco:CharacterString")[0].NamespaceURI(), gco);
    EXPECT_EQ(reloaded->Root().Text(), "A");
    EXPECT_EQ(doc->Root().FirstChild().NodeName(), "gmd:LI_Lineage") << "the original stays as it was";

    // A declared prefix binds new elements; an undeclared one is kept as written.
    TXmlDocument built;
    TXmlNode r = built.CreateRoot("attr");
    // Declaring the prefix through a plain attribute is enough for later AddChild calls to bind
    // it.
    r.SetAttribute("xmlns:gmd", gmd);
    TXmlNode step = r.AddChild("gmd:processStep");
    EXPECT_EQ(step.NodeName(), "gmd:processStep");
    EXPECT_EQ(step.NamespaceURI(), gmd);
    // An unprefixed child gets no namespace, since this root declares no default one.
    EXPECT_EQ(r.AddChild("plain").NamespaceURI(), "");
    const auto back = TXmlDocument::LoadXml(built.Xml());
    EXPECT_EQ(back->Root().ElementsByName("gmd:processStep").size(), 1u);
    EXPECT_EQ(back->Root().Attribute("xmlns:gmd"), gmd);

    // A default-constructed node is null, and copying it throws.
    EXPECT_THROW(TXmlDocument::FromNode(TXmlNode()), EXmlError);
}

TEST(XslTransformer, TransformsAndReportsFailures) {
    TTempDir dir;
    const auto doc = TXmlDocument::LoadXml("<import><date>10.12.2026</date><objects><AX_Wald>3</AX_Wald>"
                                           "<AX_Turm>1</AX_Turm></objects></import>");
    const std::string header = "<xsl:stylesheet version=\"1.0\" "
                               "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
    // The sheet writes the date into a paragraph and one list item per object, as name=value.
    const std::string sheet = dir.Write(
        "Kelpora.XSL", header + "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
                                "<xsl:template match=\"/import\"><html><p><xsl:value-of select=\"date\"/></p>"
                                "<xsl:for-each select=\"objects/*\"><li><xsl:value-of select=\"name()\"/>="
                                "<xsl:value-of select=\".\"/></li></xsl:for-each></html></xsl:template>"
                                "</xsl:stylesheet>");
    const TXslTransformer xslt;
    // omit-xml-declaration makes the output start at <html>; serialisation adds the trailing
    // newline.
    EXPECT_EQ(xslt.Transform(*doc, sheet),
              "<html><p>10.12.2026</p><li>AX_Wald=3</li><li>AX_Turm=1</li></html>\n");

    // A missing sheet, a malformed sheet, an unknown XSLT element and a document without a root
    // each throw.
    EXPECT_THROW(xslt.Transform(*doc, dir.File("missing.XSL")), EXmlError);
    EXPECT_THROW(xslt.Transform(*doc, dir.Write("bad.XSL", header + "<xsl:template>")), EXmlError);
    EXPECT_THROW(xslt.Transform(*doc, dir.Write("notxsl.XSL", header + "<xsl:bogus/></xsl:stylesheet>")),
                 EXmlError);
    EXPECT_THROW(xslt.Transform(TXmlDocument(), sheet), EXmlError);
    // A terminating xsl:message ends the transform, and its text is carried into the exception
    // message.
    try {
        xslt.Transform(
            *doc, dir.Write("msg.XSL", header + "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">"
                                                "stopped here</xsl:message></xsl:template>"
                                                "</xsl:stylesheet>"));
        ADD_FAILURE() << "a terminating style sheet succeeded";
    } catch (const EXmlError& e) {
        EXPECT_NE(std::string(e.what()).find("stopped here"), std::string::npos) << e.what();
    }

    // A style sheet may not write files.
    const std::string target = dir.File("written.txt");
    // xsl:document asks the processor to write a file; the transform must fail, and the check
    // below shows no file was written.
    EXPECT_THROW(
        xslt.Transform(*doc, dir.Write("write.XSL", "<xsl:stylesheet version=\"1.1\" "
                                                    "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                                    "<xsl:template match=\"/\"><xsl:document href=\"" +
                                                        target +
                                                        "\">x</xsl:document><r/></xsl:template>"
                                                        "</xsl:stylesheet>")),
        EXmlError);
    EXPECT_FALSE(fs::exists(target));
}
