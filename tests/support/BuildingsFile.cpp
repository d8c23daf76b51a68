/*
 * Writes a synthetic building update extract to `path`: a fixed XML header and feature collection,
 * then one AX_Gebaeude feature for each n from 0 to count - 1, then the closing tags. Each
 * feature's gml:id is idPrefix followed by n zero-padded to ten digits, and a ground plan from
 * ArcPosition is added only when `arcs` is set.
 */
#include "BuildingsFile.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {
// A square of 20 m at (x, y) whose last side bulges out as an arc.
std::string ArcPosition(double x, double y) {
    char segments[512];
    // The straight segment runs through the corners (x,y), (x+20,y), (x+20,y+20) and (x,y+20); the
    // arc then goes from (x,y+20) through (x-5,y+10) back to (x,y), which closes the ring.
    std::snprintf(segments, sizeof segments,
                  "<gml:LineStringSegment><gml:posList>%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f</gml:posList>"
                  "</gml:LineStringSegment><gml:Arc><gml:posList>%.3f %.3f %.3f %.3f %.3f %.3f</gml:posList>"
                  "</gml:Arc>",
                  x, y, x + 20, y, x + 20, y + 20, x, y + 20, x, y + 20, x - 5, y + 10, x, y);
    return std::string(
               "<position><gml:Surface srsName=\"urn:adv:crs:ETRS89_UTM32\"><gml:patches>"
               "<gml:PolygonPatch><gml:exterior><gml:Ring><gml:curveMember><gml:Curve><gml:segments>") +
           segments +
           "</gml:segments></gml:Curve></gml:curveMember></gml:Ring></gml:exterior></gml:PolygonPatch>"
           "</gml:patches></gml:Surface></position>";
}
} // namespace

void WriteBuildingsFile(const std::string& path, int count, const std::string& idPrefix, bool arcs) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<AX_NutzerbezogeneBestandsdatenaktualisierung_NBA "
           "xmlns=\"http://www.adv-online.de/namespaces/adv/gid/6.0\" "
           "xmlns:gml=\"http://www.opengis.net/gml/3.2\" "
           "xmlns:wfs=\"http://www.adv-online.de/namespaces/adv/gid/wfs\">\n"
           "<enthaelt><wfs:FeatureCollection>\n";
    for (int n = 0; n < count; ++n) {
        char number[11];
        // Eleven bytes hold ten digits and the terminator; n = 42 gives 0000000042, and no
        // non-negative int has more than ten digits.
        std::snprintf(number, sizeof number, "%010d", n);
        out << "<gml:featureMember><AX_Gebaeude gml:id=\"" << idPrefix << number
            << "\"><lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2024-01-10T08:00:00Z</beginnt>"
               "</AA_Lebenszeitintervall></lebenszeitintervall>"
            << (arcs ? ArcPosition(360000.0 + (n % 100) * 50.0, 5610000.0 + (n / 100) * 50.0) : std::string())
            << "<gebaeudefunktion>2000</gebaeudefunktion></AX_Gebaeude></gml:featureMember>\n";
    }
    out << "</wfs:FeatureCollection></enthaelt></AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
}
