// kelpora-nasgen: writes large synthetic NAS files for benchmarks.
//
//   kelpora-nasgen --features N --out file.xml [--small | --district] [--nba [--new-from K]]
//                  [--entity-refs R] [--protocol-entity-refs R]
//
// Without --nba: a full extract (AX_Bestandsdatenauszug, enthaelt/wfs:FeatureCollection/gml:featureMember)
// of N features that cycle through four shapes taken from real ALKIS data: parcels (AX_Flurstueck, a
// MultiSurface of curve segments with one arc per ring), buildings (AX_Gebaeude with lineage quality
// data), points with heights (AX_PunktortAU with lineage quality data) and address objects without
// geometry (AX_LagebezeichnungOhneHausnummer). Every gml:id is unique (16 characters).
// With --small: smaller features, half of them with an arc, about 2.7 KB a feature instead of 4.2 KB: the
// parcels have one surface instead of two, and special parcel boundaries (AX_BesondereFlurstuecksgrenze, a
// curve of a line segment and an arc) stand in for the buildings.
// With --district: a full extract of N objects with the structure of a district's ALKIS data, for the
// post-processing: ten Gemarkungen and 500 streets of the catalogue first, then for every two parcels
// (AX_Flurstueck, istGebucht) their bookings (AX_Buchungsstelle, istBestandteilVon) in one sheet
// (AX_Buchungsblatt), a name number (AX_Namensnummer, istBestandteilVon the sheet, benennt) of a person
// (AX_Person, hat) with an address (AX_Anschrift), and per parcel a building (AX_Gebaeude, zeigtAuf) with
// its encoded address (AX_LagebezeichnungMitHausnummer) and a point with a height (AX_PunktortAU).
// Fourteen objects per two parcels; a reference may point past the last object when N cuts a group short.
// With --nba: an update (AX_NutzerbezogeneBestandsdatenaktualisierung_NBA) whose wfs:Transaction holds N
// operations for the same N objects: a Replace (new version) for every third, a Delete for the next, and an
// Insert of a new object for the one after, so that it applies to the extract of the same N. The new objects
// are numbered from K on (default N): an update of N features for an extract of K >= N features.
// With --entity-refs R: a hostile file, for the memory bound of entity expansion. The document type declares
// one internal entity of 100 000 bytes, and the address text of the first address object references it R
// times (20 000 references: 2 GB of text from a file of some 60 KB plus 100 KB of declaration).
// With --protocol-entity-refs R: the same inside the export protocol (the text of erlaeuterung, an XML
// document of its own that the import loads): its document type declares an entity of 100 000 bytes and
// its message text references it R times.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

long long EntityRefs = 0;         // --entity-refs
long long ProtocolEntityRefs = 0; // --protocol-entity-refs
bool Small = false;               // --small
bool District = false;            // --district
// Set by the first address object that receives the entity references, so only one object in the
// file carries them, however many address objects follow.
bool EntityRefsWritten = false;

// Every writer of this file takes a TWriter by reference and appends to the one stream, so the
// call order is the document order; nothing is buffered per element.
struct TWriter {
    std::FILE* f;
    // The format attribute names argument 2 as the format and 3 as the first variadic, because the
    // implicit this is argument 1; that lets the compiler check each call's arguments against its
    // format string.
    void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(f, fmt, ap);
        va_end(ap);
    }
};

// A 16-character object identifier: "DENW36AL" and eight characters counting in base 62.
std::string Oid(long long n) {
    // Index k holds the character for digit value k, so n % 62 picks a digit directly.
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Starting from eight '0' characters keeps the length fixed: n = 0 gives "00000000", and high
    // digits that n never reaches stay '0'.
    std::string s(8, '0');
    // Fills from the rightmost position leftwards, dividing n by 62 after each digit; for example
    // n = 63 = 1 * 62 + 1 gives "00000011". Identifiers are distinct only for n below 62 to the
    // power 8, since higher digits are dropped.
    for (int i = 7; i >= 0; --i, n /= 62)
        s[static_cast<std::size_t>(i)] = digits[n % 62];
    return "DENW36AL" + s;
}

// Repeated on every feature's opening tag by Head, so each feature element declares its own
// prefixes.
const char* const AdvNs =
    "xmlns:adv=\"http://www.adv-online.de/namespaces/adv/gid/7.1\" "
    "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
// Eight spaces: the depth of a feature element inside featureMember, to which each line adds its
// own further spaces.
const char* const Indent = "        ";

// Four shapes in turn by index: i = 0, 4, 8 are parcels, i = 1, 5 buildings or boundaries, i = 2
// points, i = 3 address objects. Feature switches on the same i % 4, and the update's Delete
// reuses this for typeName, so an update and its extract must agree on --small.
const char* TypeOf(long long i) {
    switch (i % 4) {
    case 0:
        return "AX_Flurstueck";
    case 1:
        return Small ? "AX_BesondereFlurstuecksgrenze" : "AX_Gebaeude";
    case 2:
        return "AX_PunktortAU";
    default:
        return "AX_LagebezeichnungOhneHausnummer";
    }
}

// Writes the opening tag and the members every feature shares; the caller writes the type's own
// members and then the closing tag.
void Head(TWriter& w, const std::string& oid, const char* type, const char* idSuffix, const char* begins) {
    // The versioned gml:id appends idSuffix to the oid while the identifier below keeps the bare
    // oid, so a replaced version differs from the old one in gml:id only.
    w("%s<adv:%s gml:id=\"%s%s\" %s>\n", Indent, type, oid.c_str(), idSuffix, AdvNs);
    w("%s  <gml:identifier codeSpace=\"http://www.adv-online.de/\">urn:adv:oid:%s</gml:identifier>\n", Indent,
      oid.c_str());
    w("%s  <adv:lebenszeitintervall>\n%s    <adv:AA_Lebenszeitintervall>\n"
      "%s      <adv:beginnt>%s</adv:beginnt>\n%s    </adv:AA_Lebenszeitintervall>\n%s  "
      "</adv:lebenszeitintervall>\n",
      Indent, Indent, Indent, begins, Indent, Indent);
    w("%s  <adv:modellart>\n%s    <adv:AA_Modellart>\n%s      "
      "<adv:advStandardModell>DLKM</adv:advStandardModell>\n"
      "%s    </adv:AA_Modellart>\n%s  </adv:modellart>\n",
      Indent, Indent, Indent, Indent, Indent);
    w("%s  <adv:anlass "
      "xlink:href=\"https://registry.gdi-de.org/codelist/de.adv-online.gid/AA_Anlassart/010704\" "
      "xlink:title=\"Qualitätssicherung und Datenpflege\"/>\n",
      Indent);
}

// geom is shared by reference with SurfaceOpen and the MultiSurface tag, and each call consumes
// one number, so every gml:id within one feature is distinct.
void Segment(TWriter& w, const std::string& oid, int& geom, const char* kind, const char* posList) {
    w("%s            <gml:curveMember>\n%s              <gml:Curve gml:id=\"%s.Geom_%d\">\n"
      "%s                <gml:segments>\n%s                  <gml:%s>\n"
      "%s                    <gml:posList>%s</gml:posList>\n%s                  </gml:%s>\n"
      "%s                </gml:segments>\n%s              </gml:Curve>\n%s            </gml:curveMember>\n",
      Indent, Indent, oid.c_str(), geom++, Indent, Indent, kind, Indent, posList, Indent, kind, Indent,
      Indent, Indent);
}

// A ring around the rectangle (x0,y0)-(x1,y1), counter-clockwise, its west side bulging out as an arc.
// The bulge stays narrower than the gap between neighbouring surfaces, so a parcel stays a valid
// multipolygon.
void Ring(TWriter& w, const std::string& oid, int& geom, double x0, double y0, double x1, double y1,
          bool arc) {
    // Holds at most six coordinates with three decimals each; the grid coordinates stay below
    // eight integer digits, well within 256 characters.
    char buf[256];
    w("%s        <gml:Ring>\n", Indent);
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x0, y0, x1, y0);
    Segment(w, oid, geom, "LineStringSegment", buf);
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x1, y0, x1, y1);
    Segment(w, oid, geom, "LineStringSegment", buf);
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x1, y1, x0, y1);
    Segment(w, oid, geom, "LineStringSegment", buf);
    // An arc ring has three straight sides and one arc, four curve members either way, so an arc
    // ring uses the same four geometry numbers as a straight one.
    if (arc) {
        // The arc runs from the north-west corner through a midpoint pushed west by a tenth of the
        // ring's height back to the south-west corner; for a parcel part of height 35 m the
        // midpoint lies 3.5 m west of the side, less than the 5 m gap between the two parts.
        std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f %.3f %.3f", x0, y1, x0 - (y1 - y0) * 0.1,
                      (y0 + y1) / 2, x0, y0);
        Segment(w, oid, geom, "Arc", buf);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x0, y1, x0, y0);
        Segment(w, oid, geom, "LineStringSegment", buf);
    }
    w("%s        </gml:Ring>\n", Indent);
}

// Opens Surface, patches, PolygonPatch and exterior; the caller writes exactly one Ring and then
// calls SurfaceClose, which closes the same four elements in reverse order.
void SurfaceOpen(TWriter& w, const std::string& oid, int& geom, const char* srs) {
    w("%s    <gml:Surface gml:id=\"%s.Geom_%d\"%s>\n%s      <gml:patches>\n%s        <gml:PolygonPatch>\n"
      "%s          <gml:exterior>\n",
      Indent, oid.c_str(), geom++, srs, Indent, Indent, Indent);
}
void SurfaceClose(TWriter& w) {
    w("%s          </gml:exterior>\n%s        </gml:PolygonPatch>\n%s      </gml:patches>\n%s    "
      "</gml:Surface>\n",
      Indent, Indent, Indent, Indent);
}

// Writes qualitaetsangaben and the dq element opened but not closed, ending after herkunft; the
// caller adds any further members and closes both elements itself.
void Lineage(TWriter& w, const char* dq, const char* description, const char* source, bool dated) {
    w("%s  <adv:qualitaetsangaben>\n%s    <adv:%s>\n%s      <adv:herkunft>\n"
      "%s        <gmd:LI_Lineage xmlns:gmd=\"http://www.isotc211.org/2005/gmd\">\n"
      "%s          <gmd:processStep>\n%s            <gmd:LI_ProcessStep>\n"
      "%s              <gmd:description>\n%s                <adv:%s>Erhebung</adv:%s>\n%s              "
      "</gmd:description>\n",
      Indent, Indent, dq, Indent, Indent, Indent, Indent, Indent, Indent, description, description, Indent);
    // Only the point variant passes dated = true; the building's lineage has no dateTime.
    if (dated)
        w("%s              <gmd:dateTime>\n%s                <gco:DateTime "
          "xmlns:gco=\"http://www.isotc211.org/2005/gco\">2017-07-20T11:20:04Z</gco:DateTime>\n"
          "%s              </gmd:dateTime>\n",
          Indent, Indent, Indent);
    w("%s              <gmd:processor>\n%s                <gmd:CI_ResponsibleParty>\n"
      "%s                  <gmd:organisationName>\n%s                    <gco:CharacterString "
      "xmlns:gco=\"http://www.isotc211.org/2005/gco\">Amt für Bodenmanagement und Geoinformation "
      "Bonn</gco:CharacterString>\n"
      "%s                  </gmd:organisationName>\n%s                  <gmd:role>\n"
      "%s                    <gmd:CI_RoleCode codeList=\"http://www.isotc211.org/2005/gmd#CI_RoleCode\" "
      "codeListValue=\"processor\">processor</gmd:CI_RoleCode>\n"
      "%s                  </gmd:role>\n%s                </gmd:CI_ResponsibleParty>\n%s              "
      "</gmd:processor>\n",
      Indent, Indent, Indent, Indent, Indent, Indent, Indent, Indent, Indent, Indent);
    // The source description uses the source element name for both tags, so the caller's type name
    // appears as the element name.
    w("%s              <gmd:source>\n%s                <gmd:LI_Source>\n%s                  "
      "<gmd:description>\n"
      "%s                    <adv:%s>1000</adv:%s>\n%s                  </gmd:description>\n"
      "%s                </gmd:LI_Source>\n%s              </gmd:source>\n"
      "%s            </gmd:LI_ProcessStep>\n%s          </gmd:processStep>\n%s        </gmd:LI_Lineage>\n"
      "%s      </adv:herkunft>\n",
      Indent, Indent, Indent, Indent, source, source, Indent, Indent, Indent, Indent, Indent, Indent, Indent);
}

// idSuffix and begins are empty and the extract's timestamp in an extract; the update passes a
// version suffix and the new timestamp for Replace and Insert. i alone chooses the shape, position
// and references, independently of the oid.
void Feature(TWriter& w, long long i, const std::string& oid, const char* idSuffix, const char* begins) {
    const char* type = TypeOf(i);
    // Objects on a grid of 50 m cells east and north of a corner in Bonn.
    const double x = 360000.0 + static_cast<double>(i % 1000) * 50.0;
    const double y = 5610000.0 + static_cast<double>((i / 1000) % 1000) * 50.0;
    // Restarts at 0 for each feature, since the gml:ids only have to be unique with the oid
    // prefix.
    int geom = 0;
    Head(w, oid, type, idSuffix, begins);
    switch (i % 4) {
    case 0: { // parcel
        w("%s  <adv:istTeilVon xlink:href=\"urn:adv:oid:DENW36ALl800005x\"/>\n", Indent);
        w("%s  <adv:position>\n%s    <gml:MultiSurface gml:id=\"%s.Geom_%d\" "
          "srsName=\"urn:adv:crs:ETRS89_UTM32\">\n",
          Indent, Indent, oid.c_str(), geom++);
        // Two parts side by side (x + 5 to x + 20 and x + 25 to x + 40) leave a 5 m gap; --small
        // keeps only the first.
        for (int part = 0; part < (Small ? 1 : 2); ++part) {
            w("%s    <gml:surfaceMember>\n", Indent);
            SurfaceOpen(w, oid, geom, "");
            // With two parts the numbers run MultiSurface 0, first Surface 1, its segments 2 to 5,
            // second Surface 6, its segments 7 to 10.
            Ring(w, oid, geom, x + 5 + part * 20, y + 5, x + 20 + part * 20, y + 40, true);
            SurfaceClose(w);
            w("%s    </gml:surfaceMember>\n", Indent);
        }
        w("%s    </gml:MultiSurface>\n%s  </adv:position>\n", Indent, Indent);
        w("%s  <adv:gemarkung>\n%s    <adv:AX_Gemarkung_Schluessel>\n%s      <adv:land>05</adv:land>\n"
          "%s      <adv:gemarkungsnummer>4320</adv:gemarkungsnummer>\n%s    </adv:AX_Gemarkung_Schluessel>\n"
          "%s  </adv:gemarkung>\n",
          Indent, Indent, Indent, Indent, Indent, Indent);
        // Four consecutive indices share i / 4, so each parcel gets its own number counting from
        // 1.
        w("%s  <adv:flurstuecksnummer>\n%s    <adv:AX_Flurstuecksnummer>\n%s      "
          "<adv:zaehler>%lld</adv:zaehler>\n"
          "%s    </adv:AX_Flurstuecksnummer>\n%s  </adv:flurstuecksnummer>\n",
          Indent, Indent, Indent, i / 4 + 1, Indent, Indent);
        // The modulo keeps the number at five digits; beyond 100 000 parcels the kennzeichen
        // repeat.
        w("%s  <adv:flurstueckskennzeichen>054320025%05lld______</adv:flurstueckskennzeichen>\n", Indent,
          (i / 4) % 100000);
        // Areas range from 500 to 1496, varying with i % 997.
        w("%s  <adv:amtlicheFlaeche uom=\"urn:adv:uom:m2\">%lld.0</adv:amtlicheFlaeche>\n", Indent,
          500 + i % 997);
        w("%s  <adv:flurnummer>25</adv:flurnummer>\n%s  "
          "<adv:zeitpunktDerEntstehung>1861-01-01</adv:zeitpunktDerEntstehung>\n",
          Indent, Indent);
        w("%s  <adv:gemeindezugehoerigkeit>\n%s    <adv:AX_Gemeindekennzeichen>\n%s      "
          "<adv:land>05</adv:land>\n"
          "%s      <adv:regierungsbezirk>3</adv:regierungsbezirk>\n%s      <adv:kreis>14</adv:kreis>\n"
          "%s      <adv:gemeinde>000</adv:gemeinde>\n%s    </adv:AX_Gemeindekennzeichen>\n"
          "%s  </adv:gemeindezugehoerigkeit>\n",
          Indent, Indent, Indent, Indent, Indent, Indent, Indent, Indent);
        // Points at the object with the next index, which the shown cycle makes a building (or a
        // boundary with --small).
        w("%s  <adv:istGebucht xlink:href=\"urn:adv:oid:%s\"/>\n", Indent, Oid(i + 1).c_str());
        break;
    }
    case 1: { // building, or with --small a parcel boundary: a curve whose second segment is an arc
        if (Small) {
            // Writes its single geometry id as Geom_0 directly instead of through the geom
            // counter; the straight segment ends where the arc starts.
            w("%s  <adv:position>\n%s    <gml:Curve gml:id=\"%s.Geom_0\" "
              "srsName=\"urn:adv:crs:ETRS89_UTM32\">\n"
              "%s      <gml:segments>\n%s        <gml:LineStringSegment>\n"
              "%s          <gml:posList>%.3f %.3f %.3f %.3f</gml:posList>\n%s        "
              "</gml:LineStringSegment>\n"
              "%s        <gml:Arc>\n%s          <gml:posList>%.3f %.3f %.3f %.3f %.3f %.3f</gml:posList>\n"
              "%s        </gml:Arc>\n%s      </gml:segments>\n%s    </gml:Curve>\n%s  </adv:position>\n",
              Indent, Indent, oid.c_str(), Indent, Indent, Indent, x + 5, y + 45, x + 25, y + 45, Indent,
              Indent, Indent, x + 25, y + 45, x + 35, y + 42, x + 45, y + 45, Indent, Indent, Indent, Indent);
            w("%s  <adv:artDerFlurstuecksgrenze>3000</adv:artDerFlurstuecksgrenze>\n%s  "
              "<adv:artDerFlurstuecksgrenze>7003</adv:artDerFlurstuecksgrenze>\n",
              Indent, Indent);
            break;
        }
        w("%s  <adv:position>\n", Indent);
        SurfaceOpen(w, oid, geom, " srsName=\"urn:adv:crs:ETRS89_UTM32\"");
        Ring(w, oid, geom, x + 10, y + 10, x + 30, y + 25, false);
        SurfaceClose(w);
        // Buildings have i % 4 == 1, so i % 8 == 1 selects every other building: i = 1, 9, 17 get
        // 2000, i = 5, 13 get 1000.
        w("%s  </adv:position>\n%s  <adv:gebaeudefunktion>%d</adv:gebaeudefunktion>\n", Indent, Indent,
          i % 8 == 1 ? 2000 : 1000);
        Lineage(w, "AX_DQMitDatenerhebung", "AX_LI_ProcessStep_MitDatenerhebung_Description",
                "AX_Datenerhebung", false);
        // Closes what Lineage left open; the building adds nothing inside the dq element.
        w("%s    </adv:AX_DQMitDatenerhebung>\n%s  </adv:qualitaetsangaben>\n", Indent, Indent);
        // i - 1 is the parcel just before this building in the cycle, so every building references
        // a parcel.
        w("%s  <adv:zeigtAuf xlink:href=\"urn:adv:oid:%s\"/>\n", Indent, Oid(i - 1).c_str());
        break;
    }
    case 2: { // point with height
        w("%s  <adv:istTeilVon xlink:href=\"urn:adv:oid:DENW36AL1IC000KO\"/>\n", Indent);
        // Heights step by 0.125 over i % 500, from 60 to 122.375.
        w("%s  <adv:position>\n%s    <gml:Point gml:id=\"%s.Geom_0\" srsDimension=\"3\">\n"
          "%s      <gml:pos>%.3f %.3f %.3f</gml:pos>\n%s    </gml:Point>\n%s  </adv:position>\n",
          Indent, Indent, oid.c_str(), Indent, x + 1.5, y + 2.25, 60.0 + static_cast<double>(i % 500) * 0.125,
          Indent, Indent);
        w("%s  <adv:kartendarstellung>true</adv:kartendarstellung>\n%s  "
          "<adv:koordinatenstatus>1000</adv:koordinatenstatus>\n",
          Indent, Indent);
        Lineage(w, "AX_DQPunktort", "AX_LI_ProcessStep_Punktort_Description", "AX_Datenerhebung_Punktort",
                true);
        // The point adds its genauigkeitsstufe inside the dq element before closing what Lineage
        // opened.
        w("%s      <adv:genauigkeitsstufe>2100</adv:genauigkeitsstufe>\n%s    </adv:AX_DQPunktort>\n"
          "%s  </adv:qualitaetsangaben>\n",
          Indent, Indent, Indent);
        break;
    }
    default: // address without geometry
        // Only when the header declared the entity: Header writes the DOCTYPE under the same
        // EntityRefs > 0 condition, so each &gross; reference has a definition. In an update the
        // first address object, i = 3, is a Replace, so the references go into a replacing
        // version.
        if (EntityRefs > 0 && !EntityRefsWritten) {
            EntityRefsWritten = true;
            w("%s  <adv:lagebezeichnung>\n%s    <adv:AX_Lagebezeichnung>\n%s      <adv:unverschluesselt>",
              Indent, Indent, Indent);
            // One write per reference, so R references cost R calls but only seven bytes of file
            // each.
            for (long long r = 0; r < EntityRefs; ++r)
                w("&gross;");
            w("</adv:unverschluesselt>\n%s    </adv:AX_Lagebezeichnung>\n%s  </adv:lagebezeichnung>\n",
              Indent, Indent);
            break;
        }
        // The ampersand is written escaped so that the text parses as Straße & Weg followed by the
        // index.
        w("%s  <adv:lagebezeichnung>\n%s    <adv:AX_Lagebezeichnung>\n"
          "%s      <adv:unverschluesselt>Straße &amp; Weg %lld</adv:unverschluesselt>\n"
          "%s    </adv:AX_Lagebezeichnung>\n%s  </adv:lagebezeichnung>\n",
          Indent, Indent, Indent, i, Indent, Indent);
        break;
    }
    // type was taken at the start, so the closing tag always matches the opening one written by
    // Head.
    w("%s</adv:%s>\n", Indent, type);
}

// --district: the objects before the first parcel, and the kinds of the fourteen objects of two parcels.
constexpr long long DistrictGemarkungen = 10;
constexpr long long DistrictStreets = 500;
// Indices below 510 are the fixed catalogue: 0 to 9 Gemarkungen, 10 to 509 streets.
constexpr long long DistrictFixed = DistrictGemarkungen + DistrictStreets;
// Ten slots for two parcels (five each) plus four shared by both.
constexpr long long DistrictGroup = 14;
// The enumerators equal slot numbers within a group, so first + dkSheet, first + dkPerson and so
// on give a shared object's index, and own + dkBooking and own + dkAddress one of the parcel's
// own.
enum TDistrictKind {
    dkParcel,
    dkBooking,
    dkBuilding,
    dkAddress,
    dkPoint,
    dkSheet = 10,
    dkNameNumber,
    dkPerson,
    dkPostalAddress
};

// Derives the oid from the index alone, so a reference can be written before its target or to an
// index beyond the file.
void Ref(TWriter& w, const char* relation, long long target) {
    w("%s  <adv:%s xlink:href=\"urn:adv:oid:%s\"/>\n", Indent, relation, Oid(target).c_str());
}

void Text(TWriter& w, const char* name, const std::string& value) {
    w("%s  <adv:%s>%s</adv:%s>\n", Indent, name, value.c_str(), name);
}

// A data type of one level: <outer><type><member>value</member>...</type></outer>.
void DataType(TWriter& w, const char* outer, const char* type,
              std::initializer_list<std::pair<const char*, std::string>> members) {
    w("%s  <adv:%s>\n%s    <adv:%s>\n", Indent, outer, Indent, type);
    for (const auto& [name, value] : members)
        w("%s      <adv:%s>%s</adv:%s>\n", Indent, name, value.c_str(), name);
    w("%s    </adv:%s>\n%s  </adv:%s>\n", Indent, type, Indent, outer);
}

// Zero-pads to at least width digits; a wider value is not truncated, so Padded(123456, 5) gives
// "123456".
std::string Padded(long long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

// The first five slots of a group are the first parcel's objects, the next five the second's.
long long DistrictKind(long long slot) {
    // Slots 5 to 9 repeat the kinds of 0 to 4 for the second parcel; slots 10 to 13 return
    // themselves and so match the shared enumerators.
    return slot < 10 ? slot % 5 : slot;
}

const char* DistrictType(long long i) {
    if (i < DistrictGemarkungen)
        return "AX_Gemarkung";
    if (i < DistrictFixed)
        return "AX_LagebezeichnungKatalogeintrag";
    // Example: i = 530 is offset 20, slot 20 % 14 = 6, kind 1, so an AX_Buchungsstelle.
    switch (DistrictKind((i - DistrictFixed) % DistrictGroup)) {
    case dkParcel:
        return "AX_Flurstueck";
    case dkBooking:
        return "AX_Buchungsstelle";
    case dkBuilding:
        return "AX_Gebaeude";
    case dkAddress:
        return "AX_LagebezeichnungMitHausnummer";
    case dkPoint:
        return "AX_PunktortAU";
    case dkSheet:
        return "AX_Buchungsblatt";
    case dkNameNumber:
        return "AX_Namensnummer";
    case dkPerson:
        return "AX_Person";
    default:
        return "AX_Anschrift";
    }
}

// Unlike Feature, the oid here is always Oid(i) with no version suffix, because --district is
// refused together with --nba.
void DistrictFeature(TWriter& w, long long i, const char* begins) {
    const char* type = DistrictType(i);
    const std::string oid = Oid(i);
    Head(w, oid, type, "", begins);
    if (i < DistrictGemarkungen) {
        DataType(w, "schluessel", "AX_Gemarkung_Schluessel",
                 {{"land", "05"}, {"gemarkungsnummer", std::to_string(4320 + i)}});
        Text(w, "bezeichnung", "Gemarkung " + std::to_string(i + 1));
        w("%s</adv:%s>\n", Indent, type);
        return;
    }
    if (i < DistrictFixed) {
        const long long street = i - DistrictGemarkungen;
        DataType(w, "schluessel", "AX_VerschluesselteLagebezeichnung",
                 {{"land", "05"},
                  {"regierungsbezirk", "3"},
                  {"kreis", "14"},
                  {"gemeinde", "000"},
                  {"lage", Padded(street, 5)}});
        Text(w, "bezeichnung", "Straße " + std::to_string(street + 1));
        w("%s</adv:%s>\n", Indent, type);
        return;
    }
    // Continuing i = 530: group 1, slot 6, first = 510 + 14 = 524.
    const long long group = (i - DistrictFixed) / DistrictGroup;
    const long long slot = (i - DistrictFixed) % DistrictGroup;
    const long long first = DistrictFixed + group * DistrictGroup; // the group's first object
    // Slots 5 to 9 belong to the group's second parcel: for group 1 and slot 6 the parcel number
    // is 3.
    const long long parcel = group * 2 + (slot >= 5 && slot < 10 ? 1 : 0);
    // The shared slots use the group's first object; for i = 530 own = 524 + 5 = 529, so the
    // booking's parcel is 529 and the parcel books 529 + dkBooking = 530.
    const long long own = slot < 10 ? first + (slot >= 5 ? 5 : 0) : first; // the parcel's first object
    // Parcels on a grid of 50 m cells east and north of a corner in Bonn.
    const double x = 360000.0 + static_cast<double>(parcel % 1000) * 50.0;
    const double y = 5610000.0 + static_cast<double>((parcel / 1000) % 1000) * 50.0;
    int geom = 0;
    switch (DistrictKind(slot)) {
    case dkParcel:
        w("%s  <adv:position>\n%s    <gml:MultiSurface gml:id=\"%s.Geom_%d\" "
          "srsName=\"urn:adv:crs:ETRS89_UTM32\">\n%s    <gml:surfaceMember>\n",
          Indent, Indent, oid.c_str(), geom++, Indent);
        SurfaceOpen(w, oid, geom, "");
        Ring(w, oid, geom, x + 5, y + 5, x + 45, y + 45, false);
        SurfaceClose(w);
        w("%s    </gml:surfaceMember>\n%s    </gml:MultiSurface>\n%s  </adv:position>\n", Indent, Indent,
          Indent);
        DataType(w, "gemarkung", "AX_Gemarkung_Schluessel",
                 {{"land", "05"}, {"gemarkungsnummer", std::to_string(4320 + parcel % DistrictGemarkungen)}});
        DataType(w, "flurstuecksnummer", "AX_Flurstuecksnummer", {{"zaehler", std::to_string(parcel + 1)}});
        // The kennzeichen starts with the parcel's Gemarkung key and ends with its number padded
        // to five digits.
        Text(w, "flurstueckskennzeichen",
             "05" + std::to_string(4320 + parcel % DistrictGemarkungen) + "001" +
                 Padded((parcel + 1) % 100000, 5) + "______");
        w("%s  <adv:amtlicheFlaeche uom=\"urn:adv:uom:m2\">%lld.0</adv:amtlicheFlaeche>\n", Indent,
          1500 + parcel % 997);
        Text(w, "flurnummer", "1");
        // Both parcels book their own Buchungsstelle, the slot after the parcel.
        Ref(w, "istGebucht", own + dkBooking);
        break;
    case dkBooking:
        Text(w, "buchungsart", "1100");
        // The two bookings of a group get laufende Nummer 0001 and 0002 from the parcel's parity.
        Text(w, "laufendeNummer", Padded(parcel % 2 + 1, 4));
        // Both bookings of a group belong to the same sheet at slot 10.
        Ref(w, "istBestandteilVon", first + dkSheet);
        break;
    case dkBuilding:
        w("%s  <adv:position>\n", Indent);
        SurfaceOpen(w, oid, geom, " srsName=\"urn:adv:crs:ETRS89_UTM32\"");
        Ring(w, oid, geom, x + 10, y + 10, x + 30, y + 25, false);
        SurfaceClose(w);
        w("%s  </adv:position>\n", Indent);
        Text(w, "gebaeudefunktion", parcel % 4 == 0 ? "2000" : "1000");
        // The building references the address object two slots later within the same parcel's
        // five.
        Ref(w, "zeigtAuf", own + dkAddress);
        break;
    case dkAddress:
        w("%s  <adv:lagebezeichnung>\n%s    <adv:AX_Lagebezeichnung>\n%s      <adv:verschluesselt>\n"
          "%s        <adv:AX_VerschluesselteLagebezeichnung>\n%s          <adv:land>05</adv:land>\n"
          "%s          <adv:regierungsbezirk>3</adv:regierungsbezirk>\n%s          "
          "<adv:kreis>14</adv:kreis>\n"
          "%s          <adv:gemeinde>000</adv:gemeinde>\n%s          <adv:lage>%s</adv:lage>\n"
          "%s        </adv:AX_VerschluesselteLagebezeichnung>\n%s      </adv:verschluesselt>\n"
          "%s    </adv:AX_Lagebezeichnung>\n%s  </adv:lagebezeichnung>\n",
          Indent, Indent, Indent, Indent, Indent, Indent, Indent, Indent, Indent,
          Padded(parcel % DistrictStreets, 5).c_str(), Indent, Indent, Indent, Indent);
        // parcel % 500 picks one of the catalogue's streets and parcel / 500 counts up the house
        // number, so no two parcels share street and number until the catalogue repeats.
        Text(w, "hausnummer", std::to_string(parcel / DistrictStreets + 1));
        break;
    case dkPoint:
        w("%s  <adv:position>\n%s    <gml:Point gml:id=\"%s.Geom_0\" srsDimension=\"3\">\n"
          "%s      <gml:pos>%.3f %.3f %.3f</gml:pos>\n%s    </gml:Point>\n%s  </adv:position>\n",
          Indent, Indent, oid.c_str(), Indent, x + 5, y + 5, 60.0 + static_cast<double>(parcel % 500) * 0.125,
          Indent, Indent);
        Text(w, "kartendarstellung", "true");
        break;
    case dkSheet:
        // The group number labels the sheet; Padded widens past six digits instead of cutting.
        Text(w, "buchungsblattkennzeichen", "0543200" + Padded(group, 6));
        Text(w, "buchungsblattnummerMitBuchstabenerweiterung", Padded(group % 1000000, 7));
        break;
    case dkNameNumber:
        Text(w, "laufendeNummerNachDIN1421", "0001");
        DataType(w, "anteil", "AX_Anteil", {{"zaehler", "1"}, {"nenner", "1"}});
        // The name number belongs to the group's sheet and names the group's person, who in turn
        // has the group's postal address.
        Ref(w, "istBestandteilVon", first + dkSheet);
        Ref(w, "benennt", first + dkPerson);
        break;
    case dkPerson:
        Text(w, "nachnameOderFirma", "Familie " + std::to_string(group));
        Text(w, "vorname", group % 3 == 0 ? "Anna" : "Bernd");
        Ref(w, "hat", first + dkPostalAddress);
        break;
    default:
        // Street name and house number follow the group number as the addresses follow the parcel
        // number.
        Text(w, "strasse", "Straße " + std::to_string(group % DistrictStreets + 1));
        Text(w, "hausnummer", std::to_string(group / DistrictStreets + 1));
        Text(w, "postleitzahlPostzustellung", "531" + Padded(group % 100, 2));
        Text(w, "ort_Post", "Bonn");
        break;
    }
    w("%s</adv:%s>\n", Indent, type);
}

// Writes everything up to the feature container; the caller writes either the extract's or the
// update's body and the closing root tag.
void Header(TWriter& w, bool nba) {
    w("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Synthetic NAS test data written by kelpora-nasgen "
      "-->\n");
    // The internal subset must precede the root element, and its DOCTYPE name follows the same
    // choice of root as the start tag below.
    if (EntityRefs > 0)
        w("<!DOCTYPE %s [\n<!ENTITY gross \"%s\">\n]>\n",
          nba ? "AX_NutzerbezogeneBestandsdatenaktualisierung_NBA" : "AX_Bestandsdatenauszug",
          std::string(100000, 'y').c_str());
    w("<%s xmlns=\"http://www.adv-online.de/namespaces/adv/gid/6.0\" "
      "xmlns:gml=\"http://www.opengis.net/gml/3.2\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:wfs=\"http://www.adv-online.de/namespaces/adv/gid/wfs\" "
      "xmlns:wfsext=\"http://www.adv-online.de/namespaces/adv/gid/wfsext\" "
      "xmlns:ogc=\"http://www.adv-online.de/namespaces/adv/gid/ogc\" "
      "xmlns:gmd=\"http://www.isotc211.org/2005/gmd\" "
      "xmlns:gco=\"http://www.isotc211.org/2005/gco\" "
      "xsi:schemaLocation=\"http://www.adv-online.de/namespaces/adv/gid/6.0 NAS-Operationen.xsd\">\n",
      nba ? "AX_NutzerbezogeneBestandsdatenaktualisierung_NBA" : "AX_Bestandsdatenauszug");
    // The protocol is written as escaped text inside erlaeuterung, so the outer parser sees a text
    // node that becomes an XML document only once the import parses it separately.
    w("  <erlaeuterung>&lt;?xml version=\"1.0\" encoding=\"utf-8\"?&gt;");
    // This inner declaration is escaped like the rest of the protocol and is read only by that
    // second parse, not by the outer one.
    if (ProtocolEntityRefs > 0)
        w("&lt;!DOCTYPE Protocol [&lt;!ENTITY gross \"%s\"&gt;]&gt;", std::string(100000, 'y').c_str());
    w("&lt;Protocol "
      "xmlns=\"http://www.aed-sicad.de/namespaces/va\"&gt;&lt;auftragsid&gt;AMGR000000000001&lt;/"
      "auftragsid&gt;"
      "&lt;nasoperation&gt;%s&lt;/nasoperation&gt;&lt;status&gt;beendet&lt;/status&gt;&lt;Message&gt;"
      "&lt;MessageText&gt;Synthetische "
      "Testdaten",
      nba ? "NutzerbezogeneBestandsdatenaktualisierung_NBA" : "Bestandsdatenauszug");
    // Each reference is written as &amp;gross;, so the outer parse yields the literal text &gross;
    // and only the inner parse expands it.
    for (long long r = 0; r < ProtocolEntityRefs; ++r)
        w("&amp;gross;");
    w("&lt;/MessageText&gt;&lt;/Message&gt;&lt;/Protocol&gt;</erlaeuterung>\n");
    w("  <erfolgreich>true</erfolgreich>\n  <antragsnummer>Synth_000000000000_0001</antragsnummer>\n");
    // Only an update gets the folgeverarbeitung member; the extract passes an empty string for
    // that slot.
    w("  <allgemeineAngaben>\n    <AX_K_Benutzungsergebnis>\n%s      <empfaenger>\n        <AA_Empfaenger>\n"
      "          <direkt>true</direkt>\n        </AA_Empfaenger>\n      </empfaenger>\n"
      "    </AX_K_Benutzungsergebnis>\n  </allgemeineAngaben>\n",
      nba ? "      <folgeverarbeitung>\n        <AX_FOLGEVA />\n      </folgeverarbeitung>\n" : "");
    w("  <koordinatenangaben>\n    <AA_Koordinatenreferenzsystemangaben>\n"
      "      <crs xlink:href=\"urn:adv:crs:ETRS89_UTM32\"/>\n      "
      "<anzahlDerNachkommastellen>3</anzahlDerNachkommastellen>\n"
      "      <standard>true</standard>\n    </AA_Koordinatenreferenzsystemangaben>\n  "
      "</koordinatenangaben>\n");
}

// Exit status 2 for bad arguments, as distinct from 1 for file errors.
int Usage() {
    std::fprintf(stderr, "usage: kelpora-nasgen --features N --out file.xml [--small | --district] "
                         "[--nba [--new-from K]] [--entity-refs R] [--protocol-entity-refs R]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // -1 marks --features as missing; a given value of 0 yields a file with an empty collection.
    long long features = -1;
    const char* out = nullptr;
    bool nba = false;
    long long newFrom = -1;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value matches only when one follows; otherwise it falls through
        // to Usage. atoll turns a non-numeric value into 0.
        if (std::strcmp(argv[i], "--features") == 0 && i + 1 < argc)
            features = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--small") == 0)
            Small = true;
        else if (std::strcmp(argv[i], "--district") == 0)
            District = true;
        else if (std::strcmp(argv[i], "--nba") == 0)
            nba = true;
        else if (std::strcmp(argv[i], "--new-from") == 0 && i + 1 < argc)
            newFrom = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--entity-refs") == 0 && i + 1 < argc)
            EntityRefs = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--protocol-entity-refs") == 0 && i + 1 < argc)
            ProtocolEntityRefs = std::atoll(argv[++i]);
        else
            return Usage();
    }
    // --district can be combined only with --protocol-entity-refs among the other options.
    if (features < 0 || out == nullptr || (District && (Small || nba || EntityRefs > 0)))
        return Usage();
    // Raising K to at least N keeps inserted oids clear of the extract's 0 to N - 1; with N = 9
    // and no --new-from the inserts at i = 2, 5, 8 get Oid(11), Oid(14), Oid(17).
    if (newFrom < features)
        newFrom = features;
    std::FILE* f = std::fopen(out, "w");
    if (!f) {
        std::perror(out);
        return 1;
    }
    // Static so the buffer outlives the stream until fclose and the 1 MiB stays off the stack.
    static char buffer[1 << 20];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    TWriter w{f};
    Header(w, nba);
    // Written as the beginnt of every extract object; the update's filters name these old versions
    // by the same time in compact form.
    const char* const oldVersion = "2024-10-15T07:55:13Z";
    if (!nba) {
        w("  <enthaelt>\n    <wfs:FeatureCollection gml:id=\"FC_Synth_0001\">\n");
        for (long long i = 0; i < features; ++i) {
            w("      <gml:featureMember>\n");
            if (District)
                DistrictFeature(w, i, oldVersion);
            else
                Feature(w, i, Oid(i), "", oldVersion);
            w("      </gml:featureMember>\n");
        }
        w("    </wfs:FeatureCollection>\n  </enthaelt>\n");
    } else {
        w("  <geaenderteObjekte>\n    <wfs:Transaction version=\"1.0.0\" service=\"WFS\">\n");
        const char* const newVersion = "2024-10-16T08:00:00Z";
        for (long long i = 0; i < features; ++i) {
            const std::string oid = Oid(i);
            // The operation cycle of three runs against the type cycle of four, so over twelve
            // indices each type gets each operation: i = 0 replaces a parcel, i = 1 deletes a
            // building, i = 2 inserts a point, i = 3 replaces an address object.
            switch (i % 3) {
            case 0:
                w("      <wfsext:Replace vendorId=\"AdV\" safeToIgnore=\"false\">\n");
                // The new version keeps the oid and shape of index i but carries the new suffix in
                // its gml:id.
                Feature(w, i, oid, "20241016T080000Z", newVersion);
                // The filter names the version the extract wrote, oid plus the old timestamp,
                // which is what this Replace supersedes.
                w("        <ogc:Filter>\n          <ogc:FeatureId fid=\"%s20241015T075513Z\" />\n        "
                  "</ogc:Filter>\n"
                  "      </wfsext:Replace>\n",
                  oid.c_str());
                break;
            case 1:
                // typeName comes from TypeOf(i), the same type Feature wrote for index i in the
                // extract.
                w("      <wfs:Delete typeName=\"%s\">\n        <ogc:Filter>\n"
                  "          <ogc:FeatureId fid=\"%s20241015T075513Z\" />\n        </ogc:Filter>\n      "
                  "</wfs:Delete>\n",
                  TypeOf(i), oid.c_str());
                break;
            default:
                w("      <wfs:Insert>\n");
                // The new object takes its type, position and references from index i, so its
                // references point at extract objects while its own oid lies at K + i or beyond.
                Feature(w, i, Oid(newFrom + i), "20241016T080000Z", newVersion);
                w("      </wfs:Insert>\n");
                break;
            }
        }
        w("    </wfs:Transaction>\n  </geaenderteObjekte>\n  "
          "<auftragsnummer>Synth_000000000000_001_0001</auftragsnummer>\n");
        w("  <portionskennung>\n    <AX_Portionskennung>\n      <profilkennung>SynthTest</profilkennung>\n"
          "      <datum>2024-10-16T08:15:00Z</datum>\n      "
          "<laufendeNummerVonGesamtzahl>1</laufendeNummerVonGesamtzahl>\n"
          "      <gesamtzahl>1</gesamtzahl>\n      <suedwestEcke>360000.000 5610000.000</suedwestEcke>\n"
          "    </AX_Portionskennung>\n  </portionskennung>\n");
    }
    // The root name matches the one Header opened for the same nba value.
    w("</%s>\n", nba ? "AX_NutzerbezogeneBestandsdatenaktualisierung_NBA" : "AX_Bestandsdatenauszug");
    // Buffered output is flushed only here, so a failed write, such as a full disk, can first show
    // up as fclose failing.
    if (std::fclose(f) != 0) {
        std::perror(out);
        return 1;
    }
    return 0;
}
